#pragma once

// Readers of grey-level image files whose size is in the file (PGM, PNG,
// TIFF) or given by the caller (raw pixels). The rows come in bands of whole
// rows, so an image of any size can be measured as it streams, with one
// band's buffer. Pixels are of 8 bits (a byte each) or 16 (an unsigned
// 16-bit integer each, in the machine's own byte order).

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <stdexcept>

namespace objmeasure {

enum class FileFormat { pgm, png, raw, tiff };

enum class ByteOrder { little, big };

struct ImageSize {
  std::int32_t rows;
  std::int32_t cols;
};

// Raw pixels: their size, 8 or 16 bits each, and the order of a 16-bit
// pixel's two bytes.
struct RawLayout {
  ImageSize size;
  int bits = 8;
  ByteOrder byteOrder = ByteOrder::little;
};

struct GreyHeader {
  FileFormat format;
  ImageSize size;
  // The largest sample the file holds: a PGM's maxval, 2^depth - 1 for a
  // grey PNG or TIFF of fewer than 8 bits, 65535 for one of 16, else 255.
  // Below 255 the samples are given scaled to 0..255 (scaledSample); from
  // 256 up they are 16-bit and given as stored.
  std::uint32_t maxval = 255;
  // 8: a byte a pixel; 16: two bytes a pixel, one std::uint16_t.
  int bits = 8;
  // Which image of the file this is, from 0, and how many it holds: a TIFF
  // file's pages; one for every other format.
  std::int32_t page = 0;
  std::int32_t pages = 1;
  // 16-bit pixels given with their two bytes swapped, as the file stores
  // them, because the caller asked for it (giveStoredByteOrder).
  bool swapped = false;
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

// Whether TIFF files can be read: false where the program was built without
// libtiff.
bool tiffSupported();

// Makes standard input give its bytes as they are: in Windows' text mode
// CR LF would become LF and the byte 0x1A would end the file.
void readStdinAsBytes();

class ByteSource;

// Reads the images of `file` (not owned), from where it stands. With a raw
// layout, the file is raw pixels of that size; without, a PGM (P5, P2), PNG
// or TIFF file, told by its first bytes. The file's bytes are read as they
// are needed, never all at once (but a TIFF file that is not a regular one,
// such as a pipe, which libtiff must read in any order, is read whole first).
//
// Throws FormatError for a file that breaks its format (truncated, a bad
// header, a sample above the maxval, a raw file of another size), for a
// file that is not grey of 16 bits or fewer (colour, alpha, floating
// point), and for PNG or TIFF where the program has no library for it; and
// std::system_error, with errno of the failing call, when a read fails.
class GreyFileReader {
 public:
  // Raw pixels of rawSize have rawBits (8 or 16) each, in rawOrder.
  GreyFileReader(std::FILE* file, std::optional<ImageSize> rawSize, int rawBits = 8,
                 ByteOrder rawOrder = ByteOrder::little);
  ~GreyFileReader();
  GreyFileReader(const GreyFileReader&) = delete;
  GreyFileReader& operator=(const GreyFileReader&) = delete;

  const GreyHeader& header() const { return header_; }

  // Bytes a pixel: 1 for 8 bits, 2 for 16.
  std::size_t pixelBytes() const { return header_.bits == 16 ? 2 : 1; }

  // Before any readRows: where the file holds every pixel as the reader
  // gives it, in one run (a binary PGM of maxval 255, a raw file of 8 bits
  // or of 16 in the machine's byte order), the offset of the first from the
  // start of the file, for a caller that maps the file; none otherwise.
  std::optional<std::uint64_t> pixelOffset() const;

  // Fills `rows` (room for maxRows x cols pixels of pixelBytes() each,
  // aligned for std::uint16_t, maxRows > 0) with the next rows of the
  // image, row-major, and returns how many. Returns 0 once every row was
  // given; that call checks the end of the file as the format asks (a raw
  // file must end there).
  std::int32_t readRows(std::uint8_t* rows, std::int32_t maxRows);

  // Before any readRows: asks for 16-bit pixels as the file stores them
  // where that is the other byte order than the machine's, which saves
  // turning each (a caller measuring one value looks for that value's
  // bytes swapped instead). Returns whether they come so (header().swapped);
  // not where the reader must turn them to check them (a PGM of maxval
  // below 65535).
  bool giveStoredByteOrder();

  // Once readRows returned 0: moves to the file's next image (a TIFF
  // file's next page), whose header header() then gives, and returns true;
  // false where the file holds no more. Throws as the constructor does for
  // a page that cannot be read.
  bool nextPage();

  class Decoder;

 private:
  std::unique_ptr<ByteSource> source_;
  std::unique_ptr<Decoder> decoder_;  // reads from *source_
  GreyHeader header_{};
  std::int32_t rowsGiven_ = 0;
  bool finished_ = false;
};

}  // namespace objmeasure
