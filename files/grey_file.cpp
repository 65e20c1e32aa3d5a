#include "files/grey_file.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

#include "files/grey_decoder.hpp"
#include "files/mapped_file.hpp"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

namespace objmeasure {

namespace {

// Reads pass this buffer by when they are at least its size: large images
// go from the file straight into the caller's rows.
constexpr std::size_t sourceBufferSize = 64 * 1024;

std::string sizeText(ImageSize size) {
  return std::to_string(size.rows) + 'x' + std::to_string(size.cols);
}

std::uint64_t pixelCount(ImageSize size) {
  return static_cast<std::uint64_t>(size.rows) * static_cast<std::uint64_t>(size.cols);
}

// The whitespace of pgm(5): blanks, TABs, CRs and LFs. netpbm skips no
// other byte before a number (a vertical tab or a form feed is "junk").
bool isSpace(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isDigit(int c) { return c >= '0' && c <= '9'; }

// A byte of the file as a message shows it: a printable one quoted, any
// other by its code, so that no control byte reaches a terminal.
std::string shownByte(int c) {
  if (c > ' ' && c < 0x7f && c != '\'') return std::string{'\'', static_cast<char>(c), '\''};
  constexpr char hex[] = "0123456789abcdef";
  return std::string("byte 0x") + hex[(c >> 4) & 0xf] + hex[c & 0xf];
}

// The next byte of a PGM header or plain raster, where a comment (from '#'
// through the end of its line) stands for the line break that ends it.
int getSkippingComment(ByteSource& source) {
  int c = source.get();
  if (c == '#') {
    do c = source.get();
    while (c != '\n' && c != '\r' && c != -1);
  }
  return c;
}

// An unsigned decimal number after any whitespace and comments, and the one
// byte of whitespace (or comment) that ends it. Returns false where there is
// no number; throws for one above `max`.
bool readDecimal(ByteSource& source, std::uint32_t max, const char* what, std::uint32_t& value) {
  int c = getSkippingComment(source);
  while (isSpace(c)) c = getSkippingComment(source);
  if (!isDigit(c)) {
    source.throwIfFailed();
    return false;
  }
  std::uint64_t number = 0;
  for (; isDigit(c); c = getSkippingComment(source)) {
    number = number * 10 + static_cast<std::uint64_t>(c - '0');
    if (number > max)
      throw FormatError(std::string("bad PGM header: ") + what + " above " + std::to_string(max));
  }
  source.throwIfFailed();
  if (c != -1 && !isSpace(c))
    throw FormatError(std::string("bad PGM header: ") + what + " followed by " + shownByte(c) +
                      " where whitespace belongs");
  value = static_cast<std::uint32_t>(number);
  return true;
}

struct PgmHeader {
  bool plain;
  ImageSize size;
  std::uint32_t maxval;
};

// After the magic number: the width, the height and the maxval, as pgm(5)
// has them.
PgmHeader readPgmHeader(ByteSource& source, bool plain) {
  const int afterMagic = source.get();
  if (!isSpace(afterMagic) && afterMagic != '#') {
    source.throwIfFailed();
    throw FormatError("bad PGM header: no whitespace after the magic number");
  }
  constexpr auto maxSide = static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max());
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t maxval = 0;
  if (afterMagic == '#') {
    int c = afterMagic;
    while (c != '\n' && c != '\r' && c != -1) c = source.get();
  }
  if (!readDecimal(source, maxSide, "width", width)) throw FormatError("bad PGM header: no width");
  if (!readDecimal(source, maxSide, "height", height))
    throw FormatError("bad PGM header: no height");
  if (!readDecimal(source, 65535, "maxval", maxval)) throw FormatError("bad PGM header: no maxval");
  if (width == 0) throw FormatError("bad PGM header: the width is 0");
  if (height == 0) throw FormatError("bad PGM header: the height is 0");
  if (maxval == 0) throw FormatError("bad PGM header: the maxval is 0");
  return {plain, {static_cast<std::int32_t>(height), static_cast<std::int32_t>(width)}, maxval};
}

[[noreturn]] void failTruncated(const char* format, std::uint64_t got, ImageSize size) {
  throw FormatError(std::string("truncated ") + format + ": " + std::to_string(got) + " of the " +
                    std::to_string(pixelCount(size)) + " pixels of a " + sizeText(size) + " image");
}

// Each sample of 0..maxval at its place on 0..255.
std::array<std::uint8_t, 256> scaleOf(std::uint32_t maxval) {
  std::array<std::uint8_t, 256> scale{};
  for (std::uint32_t s = 0; s <= maxval && s < scale.size(); ++s)
    scale[s] = scaledSample(s, maxval);
  return scale;
}

void checkMaxval(const std::uint8_t* pixels, std::size_t n, std::uint32_t maxval) {
  if (maxval >= 255) return;
  const std::uint8_t* above =
      std::find_if(pixels, pixels + n, [&](std::uint8_t p) { return p > maxval; });
  if (above != pixels + n)
    throw FormatError("bad PGM: sample " + std::to_string(*above) + " above the maxval " +
                      std::to_string(maxval));
}

constexpr ByteOrder nativeOrder() {
  return std::endian::native == std::endian::big ? ByteOrder::big : ByteOrder::little;
}

// Two bytes a sample, the high one first (pgm(5)) or last, made the
// machine's own std::uint16_t in place: a swap of each pair where the order
// is not the machine's, in a loop that the compiler makes vector shuffles.
void toNativeSamples(std::uint8_t* bytes, std::size_t n, ByteOrder order) {
  if (order == nativeOrder()) return;
  for (std::size_t k = 0; k < n; ++k) {
    std::uint16_t sample;
    std::memcpy(&sample, bytes + 2 * k, sizeof sample);
    sample = static_cast<std::uint16_t>(sample << 8 | sample >> 8);
    std::memcpy(bytes + 2 * k, &sample, sizeof sample);
  }
}

// The first 16-bit sample above the maxval, or none.
std::optional<std::uint16_t> sampleAbove(const std::uint8_t* bytes, std::size_t n,
                                         std::uint32_t maxval) {
  if (maxval >= 65535) return std::nullopt;
  std::uint16_t most = 0;
  for (std::size_t k = 0; k < n; ++k) {
    std::uint16_t sample;
    std::memcpy(&sample, bytes + 2 * k, sizeof sample);
    most = std::max(most, sample);
  }
  if (most <= maxval) return std::nullopt;
  for (std::size_t k = 0;; ++k) {
    std::uint16_t sample;
    std::memcpy(&sample, bytes + 2 * k, sizeof sample);
    if (sample > maxval) return sample;
  }
}

// A binary PGM of maxval 256 to 65535: two bytes a sample, the high one
// first, given as stored.
class BinaryPgm16 : public GreyFileReader::Decoder {
 public:
  BinaryPgm16(ByteSource& source, const PgmHeader& header) : source_(source), header_(header) {}
  std::uint32_t maxval() const override { return header_.maxval; }
  int bits() const override { return 16; }
  // Every sample is within a maxval of 65535: none needs checking.
  bool giveStoredOrder() override {
    stored_ = header_.maxval == 65535 && nativeOrder() != ByteOrder::big;
    return stored_;
  }
  void readRows(std::uint8_t* rows, std::int32_t count) override {
    const std::size_t n =
        static_cast<std::size_t>(count) * static_cast<std::size_t>(header_.size.cols);
    const std::size_t got = source_.read(rows, 2 * n);
    source_.throwIfFailed();
    pixelsRead_ += got / 2;
    if (got < 2 * n) failTruncated("PGM", pixelsRead_, header_.size);
    if (stored_) return;
    toNativeSamples(rows, n, ByteOrder::big);
    if (const auto above = sampleAbove(rows, n, header_.maxval))
      throw FormatError("bad PGM: sample " + std::to_string(*above) + " above the maxval " +
                        std::to_string(header_.maxval));
  }

 private:
  ByteSource& source_;
  PgmHeader header_;
  std::uint64_t pixelsRead_ = 0;
  bool stored_ = false;  // samples given as stored, high byte first
};

class BinaryPgm : public GreyFileReader::Decoder {
 public:
  BinaryPgm(ByteSource& source, const PgmHeader& header)
      : source_(source),
        header_(header),
        start_(source.position()),
        scale_(scaleOf(header.maxval)) {}
  std::uint32_t maxval() const override { return header_.maxval; }
  std::optional<std::uint64_t> pixelOffset() const override {
    if (header_.maxval != 255 || pixelsRead_ != 0) return std::nullopt;
    return start_;
  }
  void readRows(std::uint8_t* rows, std::int32_t count) override {
    const std::size_t n =
        static_cast<std::size_t>(count) * static_cast<std::size_t>(header_.size.cols);
    const std::size_t got = source_.read(rows, n);
    source_.throwIfFailed();
    pixelsRead_ += got;
    if (got < n) failTruncated("PGM", pixelsRead_, header_.size);
    checkMaxval(rows, n, header_.maxval);
    if (header_.maxval != 255)
      for (std::size_t k = 0; k < n; ++k) rows[k] = scale_[rows[k]];
  }

 private:
  ByteSource& source_;
  PgmHeader header_;
  std::uint64_t start_;
  std::uint64_t pixelsRead_ = 0;
  std::array<std::uint8_t, 256> scale_;
};

class PlainPgm : public GreyFileReader::Decoder {
 public:
  PlainPgm(ByteSource& source, const PgmHeader& header)
      : source_(source), header_(header), scale_(scaleOf(header.maxval)) {}
  std::uint32_t maxval() const override { return header_.maxval; }
  int bits() const override { return header_.maxval > 255 ? 16 : 8; }
  void readRows(std::uint8_t* rows, std::int32_t count) override {
    const std::size_t n =
        static_cast<std::size_t>(count) * static_cast<std::size_t>(header_.size.cols);
    for (std::size_t k = 0; k < n; ++k) {
      std::uint32_t sample = 0;
      if (!readSample(sample)) failTruncated("PGM", pixelsRead_, header_.size);
      if (sample > header_.maxval)
        throw FormatError("bad PGM: sample " +
                          (longSample_.empty() ? std::to_string(sample) : longSample_) +
                          " above the maxval " + std::to_string(header_.maxval));
      if (header_.maxval > 255) {
        const auto wide = static_cast<std::uint16_t>(sample);
        std::memcpy(rows + 2 * k, &wide, sizeof wide);
      } else {
        rows[k] = scale_[sample];
      }
      ++pixelsRead_;
    }
  }

 private:
  // A decimal sample after whitespace and comments; false at the end.
  bool readSample(std::uint32_t& sample) {
    int c = getSkippingComment(source_);
    while (isSpace(c)) c = getSkippingComment(source_);
    source_.throwIfFailed();
    if (c == -1) return false;
    if (!isDigit(c))
      throw FormatError("bad plain PGM: " + shownByte(c) + " where a sample belongs");
    // Past 8 digits any number is above the maxval: its first 20 digits are
    // kept for the message, as they stand.
    std::uint32_t number = 0;
    longSample_.clear();
    for (; isDigit(c); c = getSkippingComment(source_)) {
      if (!longSample_.empty()) {
        if (longSample_.size() < 20)
          longSample_ += static_cast<char>(c);
        else if (longSample_.size() == 20)
          longSample_ += "...";
        continue;
      }
      number = number * 10 + static_cast<std::uint32_t>(c - '0');
      if (number > 99999999) longSample_ = std::to_string(number);
    }
    source_.throwIfFailed();
    if (c != -1 && !isSpace(c) && !isDigit(c))
      throw FormatError("bad plain PGM: " + shownByte(c) + " where whitespace belongs");
    sample = number;
    return true;
  }

  ByteSource& source_;
  PgmHeader header_;
  std::uint64_t pixelsRead_ = 0;
  std::string longSample_;  // the last sample's digits, when past 8
  std::array<std::uint8_t, 256> scale_;
};

// Exactly rows x cols pixels of one byte, or of two in the layout's byte
// order: a file of any other size is refused.
class RawPixels : public GreyFileReader::Decoder {
 public:
  RawPixels(ByteSource& source, const RawLayout& layout)
      : source_(source), size_(layout.size), layout_(layout) {}
  int bits() const override { return layout_.bits; }
  bool giveStoredOrder() override {
    stored_ = layout_.bits == 16 && layout_.byteOrder != nativeOrder();
    return stored_;
  }
  std::uint32_t maxval() const override { return layout_.bits == 16 ? 65535 : 255; }
  std::optional<std::uint64_t> pixelOffset() const override {
    if (bytesRead_ != 0 || (layout_.bits == 16 && layout_.byteOrder != nativeOrder() && !stored_))
      return std::nullopt;
    return source_.position();
  }
  void readRows(std::uint8_t* rows, std::int32_t count) override {
    const std::size_t n = static_cast<std::size_t>(count) * static_cast<std::size_t>(size_.cols);
    const std::size_t bytes = n * pixelBytes();
    const std::size_t got = source_.read(rows, bytes);
    source_.throwIfFailed();
    bytesRead_ += got;
    if (got < bytes) failSize(bytesRead_);
    if (layout_.bits == 16 && !stored_) toNativeSamples(rows, n, layout_.byteOrder);
  }
  // One byte past the pixels refuses the file: counting the rest would
  // read a large file through, and a device such as /dev/zero for ever.
  // The message gives the file's length where it has a size.
  void finish() override {
    const bool more = !source_.atEnd();
    source_.throwIfFailed();
    if (!more) return;
    const std::optional<std::uint64_t> left = source_.bytesLeft();
    if (left && *left != 0) failSize(std::to_string(bytesRead_ + *left));
    failSize("more than " + std::to_string(bytesRead_));
  }

 private:
  std::size_t pixelBytes() const { return layout_.bits == 16 ? 2 : 1; }
  [[noreturn]] void failSize(std::uint64_t bytes) const { failSize(std::to_string(bytes)); }
  [[noreturn]] void failSize(const std::string& bytes) const {
    throw FormatError("the file holds " + bytes + " bytes; --size " + sizeText(size_) +
                      (layout_.bits == 16 ? " --bits=16" : "") + " needs " +
                      std::to_string(pixelCount(size_) * pixelBytes()));
  }
  ByteSource& source_;
  ImageSize size_;
  RawLayout layout_;
  std::uint64_t bytesRead_ = 0;
  bool stored_ = false;  // 16-bit pixels given as stored
};

// An image format that is not read, told by its first bytes (`at` of them),
// with the command that converts it.
struct OtherFormat {
  const char* name;
  bool (*matches)(const unsigned char* first, std::size_t at);
  const char* convert;
};

bool netpbmMagic(const unsigned char* first, std::size_t at, char kind) {
  return at >= 3 && first[0] == 'P' && first[1] == static_cast<unsigned char>(kind) &&
         isSpace(first[2]);
}

bool same(const unsigned char* first, std::size_t at, std::string_view start,
          std::size_t from = 0) {
  return at >= from + start.size() && std::memcmp(first + from, start.data(), start.size()) == 0;
}

constexpr OtherFormat otherFormats[] = {
    {"JPEG", [](const unsigned char* f, std::size_t at) { return same(f, at, "\xFF\xD8\xFF"); },
     OBJMEASURE_CONVERT_HINT("jpg")},
    // "BM", then the file's size, then four reserved bytes of 0.
    {"BMP",
     [](const unsigned char* f, std::size_t at) {
       return same(f, at, "BM") && same(f, at, {"\0\0\0\0", 4}, 6);
     },
     OBJMEASURE_CONVERT_HINT("bmp")},
    {"GIF",
     [](const unsigned char* f, std::size_t at) {
       return same(f, at, "GIF87a") || same(f, at, "GIF89a");
     },
     OBJMEASURE_CONVERT_HINT("gif")},
    {"WebP",
     [](const unsigned char* f, std::size_t at) {
       return same(f, at, "RIFF") && same(f, at, "WEBP", 8);
     },
     OBJMEASURE_CONVERT_HINT("webp")},
    // pamdepth 255 makes a netpbm file of 16 bits one of 8.
    {"PPM (colour netpbm)",
     [](const unsigned char* f, std::size_t at) {
       return netpbmMagic(f, at, '6') || netpbmMagic(f, at, '3');
     },
     "convert it with: ppmtopgm in.ppm | pamdepth 255 > out.pgm"},
    // pamdepth keeps PBM's meaning: its 1 (black) becomes 0, its 0 255.
    {"PBM (bitmap netpbm)",
     [](const unsigned char* f, std::size_t at) {
       return netpbmMagic(f, at, '4') || netpbmMagic(f, at, '1');
     },
     "convert it with: pamdepth 255 in.pbm > out.pgm"},
    {"PAM (netpbm)", [](const unsigned char* f, std::size_t at) { return netpbmMagic(f, at, '7'); },
     "convert it with: pamtopnm in.pam | ppmtopgm | pamdepth 255 > out.pgm"},
};

// Why a file that is neither PGM nor PNG is not read: its format where its
// first bytes tell it, else that raw pixels need their size.
std::string notReadMessage(ByteSource& source) {
  unsigned char first[12];
  const std::size_t at = source.peek(first, sizeof first);
  source.throwIfFailed();
  if (at == 0) return "the file is empty";
  for (const OtherFormat& other : otherFormats)
    if (other.matches(first, at))
      return std::string("a ") + other.name +
             " file; only PGM, PNG, TIFF and raw pixels are read: " + other.convert;
  return "neither a PGM (P5, P2), a PNG nor a TIFF file; for raw pixels give --size ROWSxCOLS";
}

}  // namespace

bool startsTiff(const unsigned char* f, std::size_t at) {
  return same(f, at, {"II*\0", 4}) || same(f, at, {"MM\0*", 4}) || same(f, at, {"II+\0", 4}) ||
         same(f, at, {"MM\0+", 4});
}

ByteSource::ByteSource(std::FILE* file) : file_(file), buffer_(sourceBufferSize) {
  // Large reads go straight to the caller's buffer, with no copy on the way.
  std::setvbuf(file_, nullptr, _IONBF, 0);
}

bool ByteSource::refill() {
  if (error_ != 0) return false;
  next_ = 0;
  end_ = std::fread(buffer_.data(), 1, buffer_.size(), file_);
  fetched_ += end_;
  if (end_ == 0 && std::ferror(file_)) error_ = errno != 0 ? errno : EIO;
  return end_ != 0;
}

std::size_t ByteSource::read(std::uint8_t* to, std::size_t n) {
  std::size_t got = std::min(n, end_ - next_);
  std::memcpy(to, buffer_.data() + next_, got);
  next_ += got;
  if (got == n || error_ != 0) return got;
  if (n - got >= buffer_.size()) {
    const std::size_t direct = std::fread(to + got, 1, n - got, file_);
    fetched_ += direct;
    if (direct < n - got && std::ferror(file_)) error_ = errno != 0 ? errno : EIO;
    return got + direct;
  }
  while (got < n && refill()) {
    const std::size_t part = std::min(n - got, end_);
    std::memcpy(to + got, buffer_.data(), part);
    next_ = part;
    got += part;
  }
  return got;
}

bool ByteSource::startsWith(const unsigned char* bytes, std::size_t n) {
  if (end_ - next_ < n && next_ == 0 && end_ < buffer_.size() && error_ == 0) {
    // Pipes may give the first bytes in several reads.
    while (end_ < n) {
      const std::size_t got = std::fread(buffer_.data() + end_, 1, n - end_, file_);
      if (got == 0) {
        if (std::ferror(file_)) error_ = errno != 0 ? errno : EIO;
        break;
      }
      end_ += got;
      fetched_ += got;
    }
  }
  return end_ - next_ >= n && std::memcmp(buffer_.data() + next_, bytes, n) == 0;
}

std::size_t ByteSource::peek(unsigned char* to, std::size_t n) {
  canGive(n);
  const std::size_t got = std::min(n, end_ - next_);
  std::memcpy(to, buffer_.data() + next_, got);
  return got;
}

bool ByteSource::canGive(std::size_t n) {
  if (end_ - next_ >= n) return true;
  std::memmove(buffer_.data(), buffer_.data() + next_, end_ - next_);
  end_ -= next_;
  next_ = 0;
  if (buffer_.size() < n) buffer_.resize(n);
  while (end_ < n && error_ == 0) {
    const std::size_t got = std::fread(buffer_.data() + end_, 1, n - end_, file_);
    if (got == 0) {
      if (std::ferror(file_)) error_ = errno != 0 ? errno : EIO;
      break;
    }
    end_ += got;
    fetched_ += got;
  }
  return end_ >= n;
}

bool ByteSource::atEnd() {
  if (next_ != end_) return false;
  if (error_ != 0) return true;
  next_ = 0;
  end_ = std::fread(buffer_.data(), 1, 1, file_);
  fetched_ += end_;
  if (end_ == 0 && std::ferror(file_)) error_ = errno != 0 ? errno : EIO;
  return end_ == 0;
}

// Unbuffered, the stream stands where the descriptor does.
std::optional<std::uint64_t> ByteSource::bytesLeft() const {
  const std::optional<std::uint64_t> size = regularFileSize(file_);
  if (!size) return std::nullopt;
#ifdef _WIN32
  const std::int64_t at = _ftelli64(file_);
#else
  const std::int64_t at = ftello(file_);
#endif
  if (at < 0 || static_cast<std::uint64_t>(at) > *size) return std::nullopt;
  return *size - static_cast<std::uint64_t>(at) + (end_ - next_);
}

void ByteSource::throwIfFailed() const {
  if (error_ != 0) throw std::system_error(error_, std::generic_category());
}

void readStdinAsBytes() {
#ifdef _WIN32
  _setmode(_fileno(stdin), _O_BINARY);
#endif
}

GreyFileReader::GreyFileReader(std::FILE* file, std::optional<ImageSize> rawSize, int rawBits,
                               ByteOrder rawOrder) {
  auto source = std::make_unique<ByteSource>(file);
  unsigned char first[4];
  if (rawSize) {
    header_ = {FileFormat::raw, *rawSize};
    decoder_ = std::make_unique<RawPixels>(*source, RawLayout{*rawSize, rawBits, rawOrder});
  } else if (source->startsWith(pngSignature, sizeof pngSignature)) {
    header_.format = FileFormat::png;
    decoder_ = pngDecoder(*source, header_.size);
  } else if (source->startsWith(reinterpret_cast<const unsigned char*>("P5"), 2) ||
             source->startsWith(reinterpret_cast<const unsigned char*>("P2"), 2)) {
    source->get();
    const bool plain = source->get() == '2';
    const PgmHeader pgm = readPgmHeader(*source, plain);
    header_ = {FileFormat::pgm, pgm.size};
    if (plain)
      decoder_ = std::make_unique<PlainPgm>(*source, pgm);
    else if (pgm.maxval > 255)
      decoder_ = std::make_unique<BinaryPgm16>(*source, pgm);
    else
      decoder_ = std::make_unique<BinaryPgm>(*source, pgm);
  } else if (startsTiff(first, source->peek(first, sizeof first))) {
    header_.format = FileFormat::tiff;
    decoder_ = tiffDecoder(*source, header_);
  } else {
    throw FormatError(notReadMessage(*source));
  }
  header_.maxval = decoder_->maxval();
  header_.bits = decoder_->bits();
  source_ = std::move(source);
}

bool GreyFileReader::giveStoredByteOrder() {
  if (rowsGiven_ == 0 && header_.bits == 16) header_.swapped = decoder_->giveStoredOrder();
  return header_.swapped;
}

bool GreyFileReader::nextPage() {
  if (!decoder_->nextPage(header_)) return false;
  rowsGiven_ = 0;
  finished_ = false;
  return true;
}

GreyFileReader::~GreyFileReader() = default;

std::optional<std::uint64_t> GreyFileReader::pixelOffset() const {
  if (rowsGiven_ != 0) return std::nullopt;
  return decoder_->pixelOffset();
}

std::int32_t GreyFileReader::readRows(std::uint8_t* rows, std::int32_t maxRows) {
  const std::int32_t count = std::min(maxRows, header_.size.rows - rowsGiven_);
  if (count > 0) {
    decoder_->readRows(rows, count);
    rowsGiven_ += count;
    return count;
  }
  if (!finished_) {
    finished_ = true;
    decoder_->finish();
  }
  return 0;
}

}  // namespace objmeasure
