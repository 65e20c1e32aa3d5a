#pragma once

// What the readers of each format share: the bytes of the file, read through
// a small buffer that the header is parsed from and passed by for the
// pixels, and the decoder of one format.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

#include "files/grey_file.hpp"

namespace objmeasure {

// Never throws: a failed read is kept as its errno, for the caller to report
// (the PNG library calls in here from C).
class ByteSource {
 public:
  explicit ByteSource(std::FILE* file);

  // The next byte, or -1 at the end of the file or after a failed read.
  int get() {
    if (next_ == end_ && !refill()) return -1;
    return buffer_[next_++];
  }
  // Reads up to n bytes into `to`; fewer only at the end of the file or when
  // a read fails.
  std::size_t read(std::uint8_t* to, std::size_t n);
  // Whether the file starts with these bytes; consumes nothing.
  bool startsWith(const unsigned char* bytes, std::size_t n);
  // Copies up to n of the bytes that no read took yet (fewer at the end of
  // a short file) to `to`; consumes nothing. Returns how many.
  std::size_t peek(unsigned char* to, std::size_t n);
  // Whether the file has no byte left; reads at most one byte to know, for
  // a pipe may give no more for a while, and a device never ends.
  bool atEnd();
  // Whether `n` more bytes are there to be read, reading ahead (into a
  // buffer grown to hold them) to know; consumes nothing.
  bool canGive(std::size_t n);
  // How many bytes are left, where the file is a regular one and has a
  // size; none otherwise (a pipe, a device).
  std::optional<std::uint64_t> bytesLeft() const;

  // How many bytes of the file were handed out so far.
  std::uint64_t position() const { return fetched_ - (end_ - next_); }

  // The file read (for a reader that must read it in any order).
  std::FILE* file() const { return file_; }

  // errno of the first failed read, or 0.
  int error() const { return error_; }
  // Throws std::system_error when a read has failed.
  void throwIfFailed() const;

 private:
  bool refill();
  std::FILE* file_;
  std::vector<std::uint8_t> buffer_;
  std::size_t next_ = 0;
  std::size_t end_ = 0;
  std::uint64_t fetched_ = 0;  // bytes read from the file
  int error_ = 0;
};

class GreyFileReader::Decoder {
 public:
  virtual ~Decoder() = default;
  // Reads exactly `count` rows into `rows`, or throws.
  virtual void readRows(std::uint8_t* rows, std::int32_t count) = 0;
  // Called once every row was read: checks what may follow the image.
  virtual void finish() {}
  // Where the file holds every pixel as one byte, in one run that nothing
  // read yet: the offset of the first, from the start of the file.
  virtual std::optional<std::uint64_t> pixelOffset() const { return std::nullopt; }
  // The largest sample of the file, which readRows gives as 255 where it
  // is below 255.
  virtual std::uint32_t maxval() const { return 255; }
  // 8 or 16: the bits of each pixel that readRows gives.
  virtual int bits() const { return 8; }
  // From now on gives 16-bit samples that the file stores in the other
  // byte order than the machine's as they are stored, not turned; returns
  // whether it does (false where it must turn them, to check them).
  virtual bool giveStoredOrder() { return false; }
  // Moves to the file's next image, whose header it writes; false where
  // there is none.
  virtual bool nextPage(GreyHeader&) { return false; }
};

// The PNG decoder (png_file.cpp, or no_png.cpp without a PNG library), for a
// source whose first bytes are the PNG signature. Sets `size`.
std::unique_ptr<GreyFileReader::Decoder> pngDecoder(ByteSource& source, ImageSize& size);

// The TIFF decoder (tiff_file.cpp, or no_tiff.cpp without libtiff), for a
// source whose first bytes are a TIFF header. Sets `header` for the first
// page.
std::unique_ptr<GreyFileReader::Decoder> tiffDecoder(ByteSource& source, GreyHeader& header);

// Whether these first bytes (`at` of them) start a TIFF file: classic or
// BigTIFF, either byte order.
bool startsTiff(const unsigned char* first, std::size_t at);

inline constexpr unsigned char pngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// How to make an 8-bit grey file of another, for error messages. Without
// -alpha off, ImageMagick keeps a transparent file's alpha channel; without
// png:bit-depth=8 it writes an image of two greys as a 1-bit PNG.
#define OBJMEASURE_CONVERT_HINT(extension) \
  "convert it with: convert in." extension \
  " -alpha off -colorspace Gray "          \
  "-depth 8 -define png:bit-depth=8 out.png"
inline constexpr const char* convertHint = OBJMEASURE_CONVERT_HINT("png");
// A grey TIFF of 16 bits, unsigned, of any other TIFF (colour, alpha,
// floating point, 32 bits), every page kept.
inline constexpr const char* tiffConvertHint =
    "convert it with: convert in.tif -alpha off -colorspace Gray -depth 16 "
    "-define quantum:format=unsigned out.tif";

}  // namespace objmeasure
