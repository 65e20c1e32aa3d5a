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

inline std::size_t rowBytes(const Image* Img, const char* function) {
  if (Img->Rows < 0 || Img->Cols < 0)
    throw std::invalid_argument(std::string(function) + ": negative image size " +
                                std::to_string(Img->Rows) + " x " + std::to_string(Img->Cols));
  return static_cast<std::size_t>(Img->Cols);
}

// An image without pixels may have no buffer at all.
inline bool hasPixels(const Image* Img) { return Img->Rows > 0 && Img->Cols > 0; }

}  // namespace objmeasure_detail
