#pragma once

// Readers of grey-level image files whose size is in the file (PGM, PNG) or
// given by the caller (raw pixels). The rows come in bands of whole rows, so
// an image of any size can be measured as it streams, with one band's buffer.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <stdexcept>

namespace objmeasure {

enum class FileFormat { pgm, png, raw };

struct ImageSize {
  std::int32_t rows;
  std::int32_t cols;
};

struct GreyHeader {
  FileFormat format;
  ImageSize size;
  // The largest sample the file holds: a PGM's maxval, 2^depth - 1 for a
  // grey PNG of fewer than 8 bits, else 255. Below 255 the samples are
  // given scaled to 0..255 (scaledSample).
  std::uint32_t maxval = 255;
};

// A sample of 0..maxval (1..255) on the scale 0..255, rounded half up, as
// netpbm's pamdepth 255 makes it and libpng expands a grey PNG of 1, 2 or
// 4 bits: sample x 255 / maxval.
constexpr std::uint8_t scaledSample(std::uint32_t sample, std::uint32_t maxval) {
  return static_cast<std::uint8_t>((sample * 255 + maxval / 2) / maxval);
}

// A file that is not what its format asks for; what() says what is wrong,
// without the file's name.
class FormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Whether PNG files can be read: false where the program was built without
// a PNG library.
bool pngSupported();

// The name of the PNG library and its version, or "none".
const char* pngLibrary();

// Makes standard input give its bytes as they are: in Windows' text mode
// CR LF would become LF and the byte 0x1A would end the file.
void readStdinAsBytes();

class ByteSource;

// Reads one image from `file` (not owned), from where it stands. With
// rawSize, the file is raw pixels of that size; without, a PGM (P5, P2) or a
// PNG file, told by its first bytes. The file's bytes are read as they are
// needed, never all at once.
//
// Throws FormatError for a file that breaks its format (truncated, a bad
// header, a sample above the maxval, a raw file of another size), for a PNG
// or PGM that is not grey of 8 bits or fewer, and for PNG without PNG
// support; and
// std::system_error, with errno of the failing call, when a read fails.
class GreyFileReader {
 public:
  GreyFileReader(std::FILE* file, std::optional<ImageSize> rawSize);
  ~GreyFileReader();
  GreyFileReader(const GreyFileReader&) = delete;
  GreyFileReader& operator=(const GreyFileReader&) = delete;

  const GreyHeader& header() const { return header_; }

  // Before any readRows: where the file holds every pixel as one byte (a
  // binary PGM of maxval 255, a raw file), the offset of the first from the
  // start of the file, for a caller that maps the file; none otherwise.
  std::optional<std::uint64_t> pixelOffset() const;

  // Fills `rows` (room for maxRows x cols bytes, maxRows > 0) with the next
  // rows of the image, row-major, and returns how many. Returns 0 once every
  // row was given; that call checks the end of the file as the format asks
  // (a raw file must end there).
  std::int32_t readRows(std::uint8_t* rows, std::int32_t maxRows);

  class Decoder;

 private:
  std::unique_ptr<ByteSource> source_;
  std::unique_ptr<Decoder> decoder_;  // reads from *source_
  GreyHeader header_{};
  std::int32_t rowsGiven_ = 0;
  bool finished_ = false;
};

}  // namespace objmeasure
