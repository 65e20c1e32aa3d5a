// TIFF files through libtiff: grey pages of 1, 2, 4, 8 or 16 bits, in
// strips or tiles, of any compression the library decodes, in either byte
// order. libtiff gives every sample in the machine's byte order and the
// bits of a byte in their first-pixel-high order; the samples are given as
// stored, MinIsWhite as MinIsBlack alike, and those of fewer than 8 bits
// scaled to 0..255 as a PNG's are.
//
// Where programs can load libraries as they run, libtiff is loaded when the
// first TIFF file is read, as libpng is (png_file.cpp): a run that reads no
// TIFF file loads neither it nor the libraries of its codecs.

#include <tiffio.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "files/grey_decoder.hpp"
#include "files/grey_file.hpp"

#ifndef _WIN32
#include <unistd.h>

#include "files/loaded_library.hpp"
#endif

namespace objmeasure {

namespace {

// clang-format off
#define OBJMEASURE_TIFF_FUNCTIONS(X) \
  X(TIFFClientOpenExt) \
  X(TIFFClose) \
  X(TIFFComputeTile) \
  X(TIFFGetField) \
  X(TIFFGetFieldDefaulted) \
  X(TIFFIsByteSwapped) \
  X(TIFFIsTiled) \
  X(TIFFNumberOfDirectories) \
  X(TIFFOpenOptionsAlloc) \
  X(TIFFOpenOptionsFree) \
  X(TIFFOpenOptionsSetErrorHandlerExtR) \
  X(TIFFOpenOptionsSetMaxSingleMemAlloc) \
  X(TIFFOpenOptionsSetWarningHandlerExtR) \
  X(TIFFReadDirectory) \
  X(TIFFReadEncodedStrip) \
  X(TIFFReadEncodedTile) \
  X(TIFFReadScanline) \
  X(TIFFStripSize) \
  X(TIFFTileSize)
// clang-format on

// The functions of libtiff that the decoder calls.
struct TiffApi {
// NOLINTNEXTLINE(bugprone-macro-parentheses): the argument is a name, declared
#define OBJMEASURE_MEMBER(name) decltype(&::name) name = nullptr;
  OBJMEASURE_TIFF_FUNCTIONS(OBJMEASURE_MEMBER)
#undef OBJMEASURE_MEMBER
  std::string error;  // why the library could not be loaded, or ""
};

TiffApi loadTiffApi() {
  TiffApi api;
#ifdef _WIN32
#define OBJMEASURE_LINKED(name) api.name = &::name;
  OBJMEASURE_TIFF_FUNCTIONS(OBJMEASURE_LINKED)
#undef OBJMEASURE_LINKED
#else
  void* library = openLibrary(OBJMEASURE_TIFF_SONAME, api.error);
  if (library == nullptr) return api;
#define OBJMEASURE_LOADED(name) \
  loadFunction(library, OBJMEASURE_TIFF_SONAME, api.name, #name, api.error);
  OBJMEASURE_TIFF_FUNCTIONS(OBJMEASURE_LOADED)
#undef OBJMEASURE_LOADED
#endif
  return api;
}

// Loaded once, by the first caller.
const TiffApi& tiffLib() {
  static const TiffApi api = loadTiffApi();
  return api;
}

// The bytes of the file as libtiff reads them, in any order: a regular
// file by its descriptor, at the offsets from where the TIFF starts; any
// other (a pipe) read whole into memory first.
struct TiffBytes {
  int descriptor = -1;
  std::uint64_t start = 0;  // of a regular file: where the TIFF starts
  std::uint64_t size = 0;
  std::vector<std::uint8_t> memory;  // the whole file, when not regular
  std::uint64_t at = 0;
  int error = 0;  // errno of a failed read

  static tmsize_t read(thandle_t handle, void* to, tmsize_t n) {
    auto& b = *static_cast<TiffBytes*>(handle);
    if (n <= 0 || b.at >= b.size) return 0;
    const std::uint64_t count = std::min(static_cast<std::uint64_t>(n), b.size - b.at);
    auto* out = static_cast<std::uint8_t*>(to);
    if (b.descriptor < 0) {
      std::memcpy(out, b.memory.data() + b.at, static_cast<std::size_t>(count));
      b.at += count;
      return static_cast<tmsize_t>(count);
    }
#ifndef _WIN32
    std::uint64_t got = 0;
    while (got < count) {
      const ssize_t part = pread(b.descriptor, out + got, static_cast<std::size_t>(count - got),
                                 static_cast<off_t>(b.start + b.at + got));
      if (part < 0 && errno == EINTR) continue;
      if (part < 0) {
        b.error = errno;
        return -1;
      }
      if (part == 0) break;
      got += static_cast<std::uint64_t>(part);
    }
    b.at += got;
    return static_cast<tmsize_t>(got);
#else
    return -1;
#endif
  }
  static tmsize_t write(thandle_t, void*, tmsize_t) { return 0; }
  static toff_t seek(thandle_t handle, toff_t offset, int whence) {
    auto& b = *static_cast<TiffBytes*>(handle);
    std::uint64_t base = 0;
    if (whence == SEEK_CUR) base = b.at;
    if (whence == SEEK_END) base = b.size;
    if (offset > std::numeric_limits<std::uint64_t>::max() - base) return static_cast<toff_t>(-1);
    b.at = base + offset;
    return b.at;
  }
  static int close(thandle_t) { return 0; }
  static toff_t sizeOf(thandle_t handle) { return static_cast<TiffBytes*>(handle)->size; }
  static int map(thandle_t, void**, toff_t*) { return 0; }
  static void unmap(thandle_t, void*, toff_t) {}
};

// What the source holds from where it stands, as libtiff will read it.
void takeBytes(ByteSource& source, TiffBytes& bytes) {
#ifndef _WIN32
  std::FILE* file = source.file();
  const std::optional<std::uint64_t> left = source.bytesLeft();
  if (left && fileno(file) >= 0) {
    const off_t end = lseek(fileno(file), 0, SEEK_END);
    if (end >= 0 && static_cast<std::uint64_t>(end) >= *left) {
      bytes.descriptor = fileno(file);
      bytes.size = *left;
      bytes.start = static_cast<std::uint64_t>(end) - *left;
      return;
    }
  }
#endif
  std::uint8_t part[64 * 1024];
  for (;;) {
    const std::size_t got = source.read(part, sizeof part);
    source.throwIfFailed();
    bytes.memory.insert(bytes.memory.end(), part, part + got);
    if (got < sizeof part) break;
  }
  bytes.size = bytes.memory.size();
}

// One sample of `bits` (1, 2 or 4) bits a pixel, the first pixel in the
// high bits, each scaled to 0..255.
void unpackRow(const std::uint8_t* packed, int bits, std::int32_t first, std::int32_t count,
               std::uint8_t* out) {
  const auto maxval = static_cast<std::uint32_t>((1 << bits) - 1);
  for (std::int32_t k = 0; k < count; ++k) {
    const auto bit = static_cast<std::uint64_t>(first + k) * static_cast<std::uint64_t>(bits);
    const auto shift = static_cast<unsigned>(8 - bits) - static_cast<unsigned>(bit % 8);
    const std::uint32_t sample = static_cast<std::uint32_t>(packed[bit / 8] >> shift) & maxval;
    out[k] = scaledSample(sample, maxval);
  }
}

class TiffDecoder : public GreyFileReader::Decoder {
 public:
  TiffDecoder(ByteSource& source, GreyHeader& header) {
    takeBytes(source, bytes_);
    std::unique_ptr<TIFFOpenOptions, void (*)(TIFFOpenOptions*)> options(
        tiffLib().TIFFOpenOptionsAlloc(), tiffLib().TIFFOpenOptionsFree);
    if (!options) throw std::bad_alloc();
    tiffLib().TIFFOpenOptionsSetErrorHandlerExtR(options.get(), onError, this);
    tiffLib().TIFFOpenOptionsSetWarningHandlerExtR(options.get(), onWarning, this);
#ifdef OBJMEASURE_FUZZING
    // The library's own buffers within what the fuzzer allows.
    tiffLib().TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), tmsize_t{64} << 20);
#endif
    // "m": the file is read, never mapped.
    handle_.reset(tiffLib().TIFFClientOpenExt(
        "TIFF", "rm", &bytes_, TiffBytes::read, TiffBytes::write, TiffBytes::seek, TiffBytes::close,
        TiffBytes::sizeOf, TiffBytes::map, TiffBytes::unmap, options.get()));
    tiff_ = handle_.get();
    if (tiff_ == nullptr) fail();
    pages_ = static_cast<std::int32_t>(
        std::min<tdir_t>(tiffLib().TIFFNumberOfDirectories(tiff_),
                         static_cast<tdir_t>(std::numeric_limits<std::int32_t>::max())));
    if (pages_ < 1) pages_ = 1;
    header.pages = pages_;
    readPage(header);
  }
  TiffDecoder(const TiffDecoder&) = delete;
  TiffDecoder& operator=(const TiffDecoder&) = delete;

  std::uint32_t maxval() const override { return maxval_; }
  int bits() const override { return bits_ == 16 ? 16 : 8; }

  bool nextPage(GreyHeader& header) override {
    message_.clear();
    if (tiffLib().TIFFReadDirectory(tiff_) != 1) {
      if (!message_.empty()) fail();
      return false;
    }
    header.page = ++page_;
    readPage(header);
    header.maxval = maxval_;
    header.bits = bits();
    return true;
  }

  void readRows(std::uint8_t* rows, std::int32_t count) override {
    const std::size_t rowBytes = static_cast<std::size_t>(size_.cols) * pixelBytes();
    while (count > 0) {
      if (!tiled_ && mostExpansion(compression_) == 0) {
        // Strips of a compression that may give far more than the bytes of
        // the file, a row at a time: the library decodes a strip as its
        // rows are asked for, and no memory is taken for those its header
        // claims before their bytes have given them.
        const std::int32_t take = std::min(count, size_.rows - nextRow_);
        readScanlines(rows, take);
        nextRow_ += take;
        rows += static_cast<std::size_t>(take) * rowBytes;
        count -= take;
        continue;
      }
      if (bandLeft_ == 0) {
        // The others a strip or row of tiles at a time, each checked first
        // against the bytes the file holds of it.
        const std::int32_t chunkRows = std::min(chunkRows_, size_.rows - nextRow_);
        checkChunk();
        if (count >= chunkRows) {
          // A whole strip or row of tiles goes straight into the caller's
          // rows, and uncompressed strips of whole bytes that follow each
          // other in the file in one read, not one call of the library
          // each (a strip is often a row).
          std::int32_t read = 0;
          if (tiled_)
            readTileRow(rows);
          else if (!compressed_ && bits_ >= 8)
            read = readStoredStrips(rows, count);
          if (read == 0) {
            if (!tiled_) readStrip(rows);
            read = chunkRows;
          }
          nextRow_ += read;
          rows += static_cast<std::size_t>(read) * rowBytes;
          count -= read;
          continue;
        }
        if (!band_)
          band_ = std::make_unique_for_overwrite<std::uint8_t[]>(
              static_cast<std::size_t>(chunkRows_) * rowBytes);
        if (tiled_)
          readTileRow(band_.get());
        else
          readStrip(band_.get());
        bandAt_ = 0;
        bandLeft_ = chunkRows;
        nextRow_ += chunkRows;
      }
      const std::int32_t take = std::min(count, bandLeft_);
      std::memcpy(rows, band_.get() + static_cast<std::size_t>(bandAt_) * rowBytes,
                  static_cast<std::size_t>(take) * rowBytes);
      rows += static_cast<std::size_t>(take) * rowBytes;
      bandAt_ += take;
      bandLeft_ -= take;
      count -= take;
    }
  }

 private:
  std::size_t pixelBytes() const { return bits_ == 16 ? 2 : 1; }

  template <class T>
  T field(ttag_t tag, T otherwise) const {
    T value = otherwise;
    if (tiffLib().TIFFGetFieldDefaulted(tiff_, tag, &value) != 1) return otherwise;
    return value;
  }

  // The current page's header, checked: grey, one sample of 1 to 16 bits.
  void readPage(GreyHeader& header) {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    if (tiffLib().TIFFGetField(tiff_, TIFFTAG_IMAGEWIDTH, &width) != 1 ||
        tiffLib().TIFFGetField(tiff_, TIFFTAG_IMAGELENGTH, &height) != 1)
      throw FormatError("bad TIFF: no image width or length");
    constexpr auto maxSide = static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max());
    if (width == 0 || height == 0 || width > maxSide || height > maxSide)
      throw FormatError("bad TIFF: an image of " + std::to_string(width) + " x " +
                        std::to_string(height) + " pixels");
    std::uint16_t photometric = PHOTOMETRIC_MINISBLACK;
    tiffLib().TIFFGetField(tiff_, TIFFTAG_PHOTOMETRIC, &photometric);
    const auto samples = field<std::uint16_t>(TIFFTAG_SAMPLESPERPIXEL, 1);
    const auto bits = field<std::uint16_t>(TIFFTAG_BITSPERSAMPLE, 1);
    const auto format = field<std::uint16_t>(TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_UINT);
    const bool grey =
        photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE;
    if (!grey) notRead(colourName(photometric));
    if (samples != 1) notRead(samples == 2 ? "grey and alpha" : "grey of several samples a pixel");
    if (format == SAMPLEFORMAT_IEEEFP) notRead("floating-point");
    if (format == SAMPLEFORMAT_INT) notRead("signed-integer");
    if (format != SAMPLEFORMAT_UINT) notRead("complex");
    if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16)
      notRead(std::to_string(bits) + "-bit");
    bits_ = bits;
    compression_ = field<std::uint16_t>(TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    compressed_ = compression_ != COMPRESSION_NONE;
    maxval_ = bits == 16 ? 65535 : bits < 8 ? (1u << bits) - 1 : 255;
    size_ = {static_cast<std::int32_t>(height), static_cast<std::int32_t>(width)};
    tiled_ = tiffLib().TIFFIsTiled(tiff_) != 0;
    if (tiled_) {
      std::uint32_t tileWidth = 0;
      std::uint32_t tileLength = 0;
      tiffLib().TIFFGetField(tiff_, TIFFTAG_TILEWIDTH, &tileWidth);
      tiffLib().TIFFGetField(tiff_, TIFFTAG_TILELENGTH, &tileLength);
      if (tileWidth == 0 || tileLength == 0) throw FormatError("bad TIFF: a tile of no pixels");
      tileWidth_ = tileWidth;
      chunkRows_ = static_cast<std::int32_t>(std::min(tileLength, height));
      chunkBytes_ = tiffLib().TIFFTileSize(tiff_);
    } else {
      const auto stripRows = field<std::uint32_t>(TIFFTAG_ROWSPERSTRIP, height);
      chunkRows_ = static_cast<std::int32_t>(std::clamp<std::uint32_t>(stripRows, 1, height));
      chunkBytes_ = tiffLib().TIFFStripSize(tiff_);
    }
    if (chunkBytes_ <= 0) fail();
#ifdef OBJMEASURE_FUZZING
    if (chunkBytes_ > tmsize_t{64} << 20) throw FormatError("bad TIFF: a strip or tile too large");
#endif
    nextRow_ = 0;
    // The first strip or row of tiles must be able to give its pixels
    // before the caller takes memory for a band of rows (a row may be of
    // GiB), as the others are checked before they are decoded.
    checkChunk();
    bandLeft_ = 0;
    band_.reset();
    chunk_.reset();
    packed_.reset();
    header.format = FileFormat::tiff;
    header.size = size_;
    header.page = page_;
  }

  static const char* colourName(std::uint16_t photometric) {
    switch (photometric) {
      case PHOTOMETRIC_RGB:
        return "colour (RGB)";
      case PHOTOMETRIC_PALETTE:
        return "colour palette";
      case PHOTOMETRIC_YCBCR:
        return "colour (YCbCr)";
      case PHOTOMETRIC_SEPARATED:
        return "colour (CMYK)";
      case PHOTOMETRIC_MASK:
        return "transparency mask";
      default:
        return "non-grey";
    }
  }

  [[noreturn]] void notRead(const std::string& what) const {
    throw FormatError("a " + what + " TIFF" + (pages_ > 1 ? " page" : std::string()) +
                      "; only grey TIFF files of 1 to 16 bits are measured: " + tiffConvertHint);
  }

  // What libtiff said went wrong, the system's reason first.
  [[noreturn]] void fail() const {
    if (bytes_.error != 0) throw std::system_error(bytes_.error, std::generic_category());
    throw FormatError("bad TIFF: " + (message_.empty()
                                          ? std::string("no image directory can be read")
                                          : message_));
  }

  // Zeroed as the system gives memory (calloc), so that its pages are
  // taken only as a codec writes them: a header may claim a strip far
  // larger than the file's data.
  std::uint8_t* chunk() {
    if (!chunk_) {
      chunk_.reset(
          static_cast<std::uint8_t*>(std::calloc(static_cast<std::size_t>(chunkBytes_), 1)));
      if (!chunk_) throw std::bad_alloc();
    }
    return chunk_.get();
  }

  // The whole strips from row nextRow_ on that fit in `count` rows, read
  // as they lie where they are uncompressed, in the machine's byte order
  // and one run of the file; returns their rows, or 0 where they are not so
  // (or are fewer than two), for the library to read.
  std::int32_t readStoredStrips(std::uint8_t* to, std::int32_t count) {
    if (compressed_ || (bits_ == 16 && tiffLib().TIFFIsByteSwapped(tiff_) != 0)) return 0;
    const std::uint64_t* offsets = nullptr;
    const std::uint64_t* sizes = nullptr;
    if (tiffLib().TIFFGetField(tiff_, TIFFTAG_STRIPOFFSETS, &offsets) != 1 ||
        tiffLib().TIFFGetField(tiff_, TIFFTAG_STRIPBYTECOUNTS, &sizes) != 1 || offsets == nullptr ||
        sizes == nullptr)
      return 0;
    const std::size_t rowBytes = static_cast<std::size_t>(size_.cols) * pixelBytes();
    const auto first = static_cast<std::size_t>(nextRow_ / chunkRows_);
    std::int32_t rows = 0;
    std::uint64_t bytes = 0;
    for (std::size_t strip = first;; ++strip) {
      const std::int32_t stripRows = std::min(chunkRows_, size_.rows - nextRow_ - rows);
      if (stripRows <= 0 || stripRows > count - rows) break;
      const std::uint64_t want = static_cast<std::uint64_t>(stripRows) * rowBytes;
      if (sizes[strip] != want || offsets[strip] != offsets[first] + bytes) break;
      rows += stripRows;
      bytes += want;
    }
    if (rows == 0) return 0;
    bytes_.at = offsets[first];
    const tmsize_t got = TiffBytes::read(&bytes_, to, static_cast<tmsize_t>(bytes));
    if (got < 0) fail();
    if (static_cast<std::uint64_t>(got) < bytes) {
      // The first strip cut short, named alike however many were read.
      const std::uint64_t stripBytes = static_cast<std::uint64_t>(chunkRows_) * rowBytes;
      const std::uint64_t whole = static_cast<std::uint64_t>(got) / stripBytes;
      const std::uint64_t held = static_cast<std::uint64_t>(got) - whole * stripBytes;
      const std::uint64_t rowsLeft =
          static_cast<std::uint64_t>(rows) - whole * static_cast<std::uint64_t>(chunkRows_);
      throw FormatError("bad TIFF: strip " + std::to_string(first + whole) + " holds " +
                        std::to_string(held) + " of its " +
                        std::to_string(std::min<std::uint64_t>(stripBytes, rowsLeft * rowBytes)) +
                        " bytes");
    }
    return rows;
  }

  // The strip that starts at row nextRow_, whole, as pixels into `to`.
  void readStrip(std::uint8_t* to) {
    const std::int32_t rows = std::min(chunkRows_, size_.rows - nextRow_);
    const auto strip = static_cast<std::uint32_t>(nextRow_ / chunkRows_);
    const std::size_t packedRow =
        (static_cast<std::size_t>(size_.cols) * static_cast<std::size_t>(bits_) + 7) / 8;
    const std::size_t want = static_cast<std::size_t>(rows) * packedRow;
    // A codec may end a damaged strip early and still call it decoded: it
    // decodes into the strip buffer, so that what it leaves is what that
    // held (0, or the strip before), never memory that nothing wrote.
    std::uint8_t* into = bits_ >= 8 && !compressed_ ? to : chunk();
    message_.clear();
    const tmsize_t got =
        tiffLib().TIFFReadEncodedStrip(tiff_, strip, into, static_cast<tmsize_t>(want));
    if (got < 0 || !message_.empty()) fail();
    if (static_cast<std::size_t>(got) < want)
      throw FormatError("bad TIFF: strip " + std::to_string(strip) + " holds " +
                        std::to_string(got) + " of its " + std::to_string(want) + " bytes");
    if (bits_ >= 8) {
      if (into != to) std::memcpy(to, into, want);
      return;
    }
    for (std::int32_t r = 0; r < rows; ++r)
      unpackRow(into + static_cast<std::size_t>(r) * packedRow, bits_, 0, size_.cols,
                to + static_cast<std::size_t>(r) * static_cast<std::size_t>(size_.cols));
  }

  // `count` rows from row nextRow_ on, as pixels into `to`, decoded a row
  // at a time. A codec may end a damaged strip early and still call it
  // decoded: each row is zeroed before, so that what it leaves is 0, never
  // memory that nothing wrote.
  void readScanlines(std::uint8_t* to, std::int32_t count) {
    const std::size_t rowBytes = static_cast<std::size_t>(size_.cols) * pixelBytes();
    const std::size_t packedRow =
        (static_cast<std::size_t>(size_.cols) * static_cast<std::size_t>(bits_) + 7) / 8;
    if (bits_ < 8 && !packed_) packed_ = std::make_unique_for_overwrite<std::uint8_t[]>(packedRow);
    for (std::int32_t r = 0; r < count; ++r) {
      const std::int32_t row = nextRow_ + r;
      std::uint8_t* out = to + static_cast<std::size_t>(r) * rowBytes;
      std::uint8_t* into = bits_ >= 8 ? out : packed_.get();
      std::memset(into, 0, packedRow);
      message_.clear();
      if (tiffLib().TIFFReadScanline(tiff_, into, static_cast<std::uint32_t>(row), 0) != 1 ||
          !message_.empty())
        fail();
      if (bits_ < 8) unpackRow(into, bits_, 0, size_.cols, out);
    }
  }

  // How many bytes of pixels a byte of the file gives at the most, by the
  // page's compression; 0 where it has no small bound (CCITT, ZSTD, ...).
  // Deflate gives 1032 (a match of 258 bytes in 2 bits), LZW 4096 (a
  // string of its table of 4096 in a code of 9 bits or more), PackBits 64
  // (a run of 128 in 2 bytes).
  static std::uint64_t mostExpansion(std::uint16_t compression) {
    switch (compression) {
      case COMPRESSION_NONE:
        return 1;
      case COMPRESSION_ADOBE_DEFLATE:
      case COMPRESSION_DEFLATE:
        return 1032;
      case COMPRESSION_LZW:
        return 4096;
      case COMPRESSION_PACKBITS:
        return 64;
      default:
        return 0;
    }
  }

  // Whether the chunk (strip or tile) `index` can decode to `want` bytes
  // of pixels from the bytes the file holds of it, checked before any
  // memory is taken for them: a header may claim chunks far larger than the
  // file, and the library decodes a chunk whole, or fails.
  void checkHeld(ttag_t offsetsTag, ttag_t sizesTag, const char* kind, std::uint32_t index,
                 std::uint64_t want) const {
    const std::uint64_t most = mostExpansion(compression_);
    const std::uint64_t* offsets = nullptr;
    const std::uint64_t* sizes = nullptr;
    if (most == 0 || tiffLib().TIFFGetField(tiff_, offsetsTag, &offsets) != 1 ||
        tiffLib().TIFFGetField(tiff_, sizesTag, &sizes) != 1 || offsets == nullptr ||
        sizes == nullptr)
      return;
    const std::uint64_t held =
        offsets[index] >= bytes_.size ? 0 : std::min(sizes[index], bytes_.size - offsets[index]);
    if (held < (want + most - 1) / most)
      throw FormatError("bad TIFF: " + std::string(kind) + " " + std::to_string(index) + " holds " +
                        std::to_string(held) + " bytes, too few for its " + std::to_string(want) +
                        " bytes of pixels");
  }

  // The strip, or each tile of the row of tiles, at row nextRow_.
  void checkChunk() const {
    if (!tiled_) {
      const std::size_t packedRow =
          (static_cast<std::size_t>(size_.cols) * static_cast<std::size_t>(bits_) + 7) / 8;
      const std::int32_t rows = std::min(chunkRows_, size_.rows - nextRow_);
      checkHeld(TIFFTAG_STRIPOFFSETS, TIFFTAG_STRIPBYTECOUNTS, "strip",
                static_cast<std::uint32_t>(nextRow_ / chunkRows_),
                static_cast<std::uint64_t>(rows) * packedRow);
      return;
    }
    for (std::uint64_t x = 0; x < static_cast<std::uint64_t>(size_.cols); x += tileWidth_)
      checkHeld(TIFFTAG_TILEOFFSETS, TIFFTAG_TILEBYTECOUNTS, "tile",
                tiffLib().TIFFComputeTile(tiff_, static_cast<std::uint32_t>(x),
                                          static_cast<std::uint32_t>(nextRow_), 0, 0),
                static_cast<std::uint64_t>(chunkBytes_));
  }

  // The tiles of the row of tiles that starts at row nextRow_, their
  // pixels inside the image into `to`.
  void readTileRow(std::uint8_t* to) {
    const std::int32_t rows = std::min(chunkRows_, size_.rows - nextRow_);
    const std::size_t packedRow =
        (static_cast<std::size_t>(tileWidth_) * static_cast<std::size_t>(bits_) + 7) / 8;
    const std::size_t rowBytes = static_cast<std::size_t>(size_.cols) * pixelBytes();
    std::uint8_t* tile = chunk();
    for (std::uint64_t x = 0; x < static_cast<std::uint64_t>(size_.cols); x += tileWidth_) {
      const auto columns = static_cast<std::int32_t>(
          std::min<std::uint64_t>(tileWidth_, static_cast<std::uint64_t>(size_.cols) - x));
      const std::uint32_t index = tiffLib().TIFFComputeTile(
          tiff_, static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(nextRow_), 0, 0);
      message_.clear();
      const tmsize_t got = tiffLib().TIFFReadEncodedTile(tiff_, index, tile, chunkBytes_);
      if (got < 0 || !message_.empty()) fail();
      if (static_cast<std::size_t>(got) < static_cast<std::size_t>(rows) * packedRow)
        throw FormatError("bad TIFF: tile " + std::to_string(index) + " holds " +
                          std::to_string(got) + " bytes, too few for its rows");
      for (std::int32_t r = 0; r < rows; ++r) {
        const std::uint8_t* from = tile + static_cast<std::size_t>(r) * packedRow;
        std::uint8_t* out = to + static_cast<std::size_t>(r) * rowBytes + x * pixelBytes();
        if (bits_ >= 8)
          std::memcpy(out, from, static_cast<std::size_t>(columns) * pixelBytes());
        else
          unpackRow(from, bits_, 0, columns, out);
      }
    }
  }

  // The first error of a call is kept (the later ones follow from it),
  // its bytes that a terminal would act on made '?'.
  static int onError(TIFF*, void* user, const char*, const char* format, va_list arguments) {
    auto& d = *static_cast<TiffDecoder*>(user);
    if (!d.message_.empty()) return 1;
    char text[256];
    std::vsnprintf(text, sizeof text, format, arguments);
    for (char* c = text; *c != '\0'; ++c)
      if (static_cast<unsigned char>(*c) < 0x20 || static_cast<unsigned char>(*c) > 0x7e) *c = '?';
    // Some messages start with the name the file was opened by.
    const std::string_view name = "TIFF: ";
    d.message_ = std::string_view(text).starts_with(name) ? text + name.size() : text;
    return 1;
  }
  static int onWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

  // Closed also when the constructor throws (a page that is not read).
  struct Closer {
    void operator()(TIFF* tiff) const { tiffLib().TIFFClose(tiff); }
  };
  TiffBytes bytes_;
  std::unique_ptr<TIFF, Closer> handle_;
  TIFF* tiff_ = nullptr;
  std::string message_;
  std::int32_t page_ = 0;
  std::int32_t pages_ = 1;
  ImageSize size_{};
  int bits_ = 8;
  std::uint32_t maxval_ = 255;
  bool tiled_ = false;
  bool compressed_ = false;
  std::uint16_t compression_ = COMPRESSION_NONE;
  std::uint32_t tileWidth_ = 0;
  std::int32_t chunkRows_ = 1;  // rows of a strip, or of a row of tiles
  tmsize_t chunkBytes_ = 0;     // bytes of a strip or tile, as stored
  std::int32_t nextRow_ = 0;    // the first row not yet decoded
  struct Freer {
    void operator()(std::uint8_t* memory) const { std::free(memory); }
  };
  std::unique_ptr<std::uint8_t, Freer> chunk_;  // a strip decoded or of packed bits, or a tile
  std::unique_ptr<std::uint8_t[]> band_;        // decoded rows of tiles not yet given
  std::unique_ptr<std::uint8_t[]> packed_;      // a row of packed bits
  std::int32_t bandAt_ = 0;
  std::int32_t bandLeft_ = 0;
};

}  // namespace

bool tiffSupported() { return true; }

std::unique_ptr<GreyFileReader::Decoder> tiffDecoder(ByteSource& source, GreyHeader& header) {
  if (!tiffLib().error.empty())
    throw FormatError("a TIFF file, and the TIFF library cannot be loaded: " + tiffLib().error);
  return std::make_unique<TiffDecoder>(source, header);
}

}  // namespace objmeasure
