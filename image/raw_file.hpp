#pragma once

// What the reader and the writer of raw image files share.

#include <cstddef>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>

#include "image/image.hpp"

namespace objmeasure_detail {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Callers pass errno as it was right after the failing call: building the
// message allocates, and allocation may change errno.
[[noreturn]] inline void fail(int error, const char* action, const char* fileName) {
  throw std::system_error(error, std::generic_category(), std::string(action) + ' ' + fileName);
}

// An image without pixels may have no buffer at all.
inline bool hasPixels(const Image* Img) { return Img->Rows > 0 && Img->Cols > 0; }

// The bytes of a row, once the image's size and buffer are checked.
inline std::size_t rowBytes(const Image* Img, const char* function) {
  const auto misuse = [&](const char* before, const char* after) {
    return std::invalid_argument(std::string(function) + before + std::to_string(Img->Rows) +
                                 " x " + std::to_string(Img->Cols) + after);
  };
  if (Img == nullptr)
    throw std::invalid_argument(std::string(function) + ": no image (the Image pointer is null)");
  if (Img->Rows < 0 || Img->Cols < 0) throw misuse(": negative image size ", "");
  if (hasPixels(Img) && Img->Data == nullptr)
    throw misuse(": the ", " image has no pixel buffer (Data is null)");
  return static_cast<std::size_t>(Img->Cols);
}

}  // namespace objmeasure_detail
