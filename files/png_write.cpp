// PNG files written with libpng, into memory. As for reading (png_file.cpp),
// libpng reports errors with longjmp: each call into it goes through
// callPng, whose frame holds nothing that needs a destructor, and C++
// exceptions are thrown only after it returns. The library is loaded when
// the first PNG file is written, so that a run that writes none loads none.

#include <png.h>

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "files/grey_file.hpp"
#include "files/picture_file.hpp"
#include "files/png_library.hpp"

namespace objmeasure {

namespace {

// clang-format off
#define OBJMEASURE_PNG_WRITE_FUNCTIONS(X) \
  X(png_create_info_struct) \
  X(png_create_write_struct) \
  X(png_destroy_write_struct) \
  X(png_error) \
  X(png_get_error_ptr) \
  X(png_get_io_ptr) \
  X(png_longjmp) \
  X(png_set_IHDR) \
  X(png_set_longjmp_fn) \
  X(png_set_write_fn) \
  X(png_write_end) \
  X(png_write_info) \
  X(png_write_row)
// clang-format on

// The functions of libpng that the encoder calls.
struct PngWriteApi {
// NOLINTNEXTLINE(bugprone-macro-parentheses): the argument is a name, declared
#define OBJMEASURE_MEMBER(name) decltype(&::name) name = nullptr;
  OBJMEASURE_PNG_WRITE_FUNCTIONS(OBJMEASURE_MEMBER)
#undef OBJMEASURE_MEMBER
  std::string error;  // why the library could not be loaded, or ""
};

PngWriteApi loadPngWriteApi() {
  PngWriteApi api;
#ifdef _WIN32
#define OBJMEASURE_LINKED(name) api.name = &::name;
  OBJMEASURE_PNG_WRITE_FUNCTIONS(OBJMEASURE_LINKED)
#undef OBJMEASURE_LINKED
#else
  void* library = openPngLibrary(api.error);
  if (library == nullptr) return api;
#define OBJMEASURE_LOADED(name) loadPngFunction(library, api.name, #name, api.error);
  OBJMEASURE_PNG_WRITE_FUNCTIONS(OBJMEASURE_LOADED)
#undef OBJMEASURE_LOADED
#endif
  return api;
}

const PngWriteApi& writeApi() {
  static const PngWriteApi api = loadPngWriteApi();
  return api;
}

class PngEncoder {
 public:
  PngEncoder(const std::uint8_t* samples, std::int32_t rows, std::int32_t cols, PngPixels kind)
      : samples_(samples), rows_(rows), cols_(cols), kind_(kind) {
    png_ = writeApi().png_create_write_struct(PNG_LIBPNG_VER_STRING, this, onError, onWarning);
    if (png_ != nullptr) info_ = writeApi().png_create_info_struct(png_);
    if (info_ == nullptr) {
      writeApi().png_destroy_write_struct(&png_, nullptr);
      throw std::bad_alloc();
    }
  }
  ~PngEncoder() { writeApi().png_destroy_write_struct(&png_, &info_); }
  PngEncoder(const PngEncoder&) = delete;
  PngEncoder& operator=(const PngEncoder&) = delete;

  std::vector<std::uint8_t> encode() {
    if (!callPngRaw()) {
      if (outOfMemory_) throw std::bad_alloc();
      throw FormatError(message_);
    }
    return std::move(bytes_);
  }

 private:
  bool callPngRaw() {
    if (setjmp(*writeApi().png_set_longjmp_fn(png_, std::longjmp, sizeof(std::jmp_buf))) != 0)
      return false;
    const bool grey = kind_ == PngPixels::grey16;
    writeApi().png_set_write_fn(png_, this, onWrite, onFlush);
    writeApi().png_set_IHDR(png_, info_, static_cast<png_uint_32>(cols_),
                            static_cast<png_uint_32>(rows_), grey ? 16 : 8,
                            grey ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                            PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    writeApi().png_write_info(png_, info_);
    const std::size_t rowBytes = static_cast<std::size_t>(cols_) * (grey ? 2 : 3);
    for (std::int32_t i = 0; i < rows_; ++i)
      writeApi().png_write_row(png_, samples_ + static_cast<std::size_t>(i) * rowBytes);
    writeApi().png_write_end(png_, info_);
    return true;
  }

  static PngEncoder& of(png_structp png) {
    return *static_cast<PngEncoder*>(writeApi().png_get_error_ptr(png));
  }
  static void onError(png_structp png, png_const_charp text) {
    // Into a buffer made beforehand: nothing here may throw.
    std::snprintf(of(png).message_, sizeof of(png).message_, "PNG library: %s", text);
    writeApi().png_longjmp(png, 1);
  }
  static void onWarning(png_structp, png_const_charp) {}
  static void onWrite(png_structp png, png_bytep data, png_size_t n) {
    auto& e = *static_cast<PngEncoder*>(writeApi().png_get_io_ptr(png));
    try {
      e.bytes_.insert(e.bytes_.end(), data, data + n);
    } catch (const std::bad_alloc&) {
      e.outOfMemory_ = true;
      writeApi().png_error(png, "out of memory");
    }
  }
  static void onFlush(png_structp) {}

  const std::uint8_t* samples_;
  std::int32_t rows_;
  std::int32_t cols_;
  PngPixels kind_;
  png_structp png_ = nullptr;
  png_infop info_ = nullptr;
  bool outOfMemory_ = false;
  char message_[256] = {};
  std::vector<std::uint8_t> bytes_;
};

}  // namespace

std::vector<std::uint8_t> encodedPng(const std::uint8_t* samples, std::int32_t rows,
                                     std::int32_t cols, PngPixels kind) {
  if (!writeApi().error.empty())
    throw FormatError("the PNG library cannot be loaded: " + writeApi().error);
  PngEncoder encoder(samples, rows, cols, kind);
  return encoder.encode();
}

}  // namespace objmeasure
