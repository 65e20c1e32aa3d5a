#pragma once

// What the reader and the writer of raw image files share.

#include <cstddef>
#include <cstdio>
#include <filesystem>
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

// Messages name the file as it was given; in UTF-8, which holds any name,
// where Windows' code page may not.
[[noreturn]] inline void fail(int error, const char* action, const std::filesystem::path& file) {
  const std::u8string name = file.u8string();
  fail(error, action, std::string(name.begin(), name.end()).c_str());
}

// An image without pixels may have no buffer at all.
inline bool hasPixels(const Image* Img) { return Img->Rows > 0 && Img->Cols > 0; }

// Throws std::invalid_argument, naming the function, for an image that the
// reader or the writer cannot use.
inline void checkImage(const Image* Img, const char* function) {
  const auto misuse = [&](const char* before, const char* after) {
    return std::invalid_argument(std::string(function) + before + std::to_string(Img->Rows) +
                                 " x " + std::to_string(Img->Cols) + after);
  };
  if (Img == nullptr)
    throw std::invalid_argument(std::string(function) + ": no image (the Image pointer is null)");
  if (Img->Rows < 0 || Img->Cols < 0) throw misuse(": negative image size ", "");
  if (hasPixels(Img) && Img->Data == nullptr)
    throw misuse(": the ", " image has no pixel buffer (Data is null)");
}

// Reads the rows of a checked image from `ifile`, which nothing has read
// yet, and never a byte past them. Returns 0, or errno of a failed read.
int readRows(std::FILE* ifile, Image* Img);

}  // namespace objmeasure_detail
