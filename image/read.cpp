#include <cerrno>
#include <cstddef>
#include <cstdio>

#include "image/image.hpp"
#include "image/raw_file.hpp"

using objmeasure_detail::fail;
using objmeasure_detail::File;
using objmeasure_detail::hasPixels;
using objmeasure_detail::rowBytes;

void Img_in(Image* Img) {
  constexpr const char* inputName = "16x16-ballRaw.raw";
  const std::size_t cols = rowBytes(Img, "Img_in");
  File ifile(std::fopen(inputName, "rb"));
  if (!ifile) fail(errno, "cannot open", inputName);
  if (!hasPixels(Img)) return;

  for (std::int32_t i = 0; i < Img->Rows; ++i) {
    std::uint8_t* row = Img->Data + static_cast<std::size_t>(i) * cols;
    if (std::fread(row, 1, cols, ifile.get()) == cols) continue;
    if (std::ferror(ifile.get())) fail(errno, "cannot read", inputName);
    break;  // end of file: the rest of the buffer stays as it was
  }
}
