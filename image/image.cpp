#include "image/image.hpp"

#include <cassert>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>
#include <system_error>

namespace {

constexpr const char* inputName = "16x16-ballRaw.raw";

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Takes errno as the reason, so it must be called right after the failing call.
[[noreturn]] void fail(const char* action, const char* fileName) {
  throw std::system_error(errno, std::generic_category(), std::string(action) + ' ' + fileName);
}

std::size_t rowBytes(const Image* Img) {
  assert(Img->Rows >= 0 && Img->Cols >= 0);
  return static_cast<std::size_t>(Img->Cols);
}

}  // namespace

void Img_in(Image* Img) {
  File ifile(std::fopen(inputName, "rb"));
  if (!ifile) fail("cannot open", inputName);

  const std::size_t cols = rowBytes(Img);
  for (std::int32_t i = 0; i < Img->Rows; ++i) {
    std::uint8_t* row = Img->Data + static_cast<std::size_t>(i) * cols;
    if (std::fread(row, 1, cols, ifile.get()) == cols) continue;
    if (std::ferror(ifile.get())) fail("cannot read", inputName);
    break;  // end of file: the rest of the buffer stays as it was
  }
}
