#include <cerrno>
#include <cstddef>
#include <cstdio>

#include "image/image.hpp"
#include "image/raw_file.hpp"

namespace objmeasure_detail {

int readRows(std::FILE* ifile, Image* Img) {
  if (!hasPixels(Img)) return 0;
  // Unbuffered, each row is one read of just its bytes: nothing past the
  // image is taken from the file, and a pipe keeps the rest for its next
  // reader.
  std::setvbuf(ifile, nullptr, _IONBF, 0);
  const auto cols = static_cast<std::size_t>(Img->Cols);
  for (std::int32_t i = 0; i < Img->Rows; ++i) {
    std::uint8_t* row = Img->Data + static_cast<std::size_t>(i) * cols;
    if (std::fread(row, 1, cols, ifile) == cols) continue;
    if (std::ferror(ifile)) return errno;
    break;  // end of file: the rest of the buffer stays as it was
  }
  return 0;
}

}  // namespace objmeasure_detail

// Opens its fixed name without a std::filesystem::path: that keeps the
// paths' library code, and the start-up work of loading what it needs, out
// of programs that read only this name.
void Img_in(Image* Img) {
  using namespace objmeasure_detail;
  constexpr const char* inputName = "16x16-ballRaw.raw";
  checkImage(Img, "Img_in");
  File ifile(std::fopen(inputName, "rb"));
  if (!ifile) fail(errno, "cannot open", inputName);
  if (const int error = readRows(ifile.get(), Img)) fail(error, "cannot read", inputName);
}
