// libFuzzer target: reads its input as an image file (PGM, PNG, TIFF, or
// raw pixels of a given size) with the program's reader, every page of it,
// in bands of two sizes, and checks that both give the same pixels or both
// fail; a raw file must give its bytes (of 8 bits, or of 16 in the order
// asked for) exactly when it has the size's length, else fail.
//
// Input: a byte of switches (bit 0: raw pixels; bits 1-3: the band's rows -
// 1; bit 4: raw pixels of 16 bits; bit 5: big-endian), the raw size's rows
// - 1 and columns - 1 (a byte each, modulo 16), then the file's bytes.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "files/grey_file.hpp"

namespace {

using objmeasure::ByteOrder;
using objmeasure::FormatError;
using objmeasure::GreyFileReader;
using objmeasure::ImageSize;

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// Larger images are skipped: their buffers alone would take the fuzzer's
// memory, and the reader treats them as it does small ones.
constexpr std::uint64_t mostPixels = std::uint64_t{1} << 24;
// Pages past these are not read.
constexpr int mostPages = 8;

struct Outcome {
  bool skipped = false;
  std::vector<std::uint8_t> pixels;
  std::string error;  // "" when the file was read whole
};

Outcome readAll(const std::uint8_t* bytes, std::size_t n, std::optional<ImageSize> rawSize,
                int rawBits, ByteOrder order, std::int32_t band) {
  Outcome outcome;
  const std::unique_ptr<std::FILE, FileCloser> file(
      fmemopen(const_cast<std::uint8_t*>(bytes), n, "rb"));
  if (!file) std::abort();
  try {
    GreyFileReader reader(file.get(), rawSize, rawBits, order);
    int pages = 0;
    do {
      const ImageSize size = reader.header().size;
      if (size.rows <= 0 || size.cols <= 0) std::abort();  // the reader refuses an empty image
      if (reader.header().page != pages) std::abort();
      const int bits = reader.header().bits;
      if ((bits != 8 && bits != 16) || reader.pixelBytes() * 8 != static_cast<std::size_t>(bits))
        std::abort();
      const std::size_t rowBytes = static_cast<std::size_t>(size.cols) * reader.pixelBytes();
      if (static_cast<std::uint64_t>(size.rows) * static_cast<std::uint64_t>(size.cols) >
          mostPixels) {
        outcome.skipped = true;
        return outcome;
      }
      // Aligned for 16-bit pixels, as the reader's callers give it.
      std::vector<std::uint16_t> room((static_cast<std::size_t>(band) * rowBytes + 1) / 2);
      auto* rows = reinterpret_cast<std::uint8_t*>(room.data());
      std::int32_t total = 0;
      while (const std::int32_t got = reader.readRows(rows, band)) {
        if (got < 0 || got > band) std::abort();
        total += got;
        outcome.pixels.insert(outcome.pixels.end(), rows,
                              rows + static_cast<std::size_t>(got) * rowBytes);
      }
      if (total != size.rows) std::abort();
    } while (++pages < mostPages && reader.nextPage());
  } catch (const FormatError& error) {
    outcome.error = error.what();
    if (outcome.error.empty()) std::abort();
  } catch (const std::system_error& error) {
    outcome.error = std::string("system: ") + error.what();
  }
  return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  constexpr std::size_t header = 3;
  // fmemopen takes no empty buffer.
  if (size <= header) return 0;
  const bool raw = (data[0] & 1) != 0;
  const auto band = static_cast<std::int32_t>(1 + (data[0] >> 1 & 7));
  const int rawBits = (data[0] & 16) != 0 ? 16 : 8;
  const ByteOrder order = (data[0] & 32) != 0 ? ByteOrder::big : ByteOrder::little;
  const std::optional<ImageSize> rawSize =
      raw ? std::optional<ImageSize>(ImageSize{1 + data[1] % 16, 1 + data[2] % 16}) : std::nullopt;
  const std::uint8_t* bytes = data + header;
  const std::size_t n = size - header;

  const Outcome a = readAll(bytes, n, rawSize, rawBits, order, band);
  const Outcome b = readAll(bytes, n, rawSize, rawBits, order, 1);
  // A file with two faults may name either first, as its bands reach them.
  if (a.skipped != b.skipped || a.error.empty() != b.error.empty()) std::abort();
  if (a.error.empty() && a.pixels != b.pixels) std::abort();
  if (raw && !a.skipped) {
    const auto expected = static_cast<std::size_t>(rawSize->rows * rawSize->cols * rawBits / 8);
    if (a.error.empty() != (n == expected)) std::abort();
    // 16-bit pixels in the machine's order: the file's bytes, each pair
    // turned where its order is not the machine's.
    std::vector<std::uint8_t> file(bytes, bytes + n);
    const bool swap =
        rawBits == 16 && (order == ByteOrder::big) != (std::endian::native == std::endian::big);
    if (swap)
      for (std::size_t k = 0; k + 1 < file.size(); k += 2) std::swap(file[k], file[k + 1]);
    if (a.error.empty() && file != a.pixels) std::abort();
  }
  return 0;
}
