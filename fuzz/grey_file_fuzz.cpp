// libFuzzer target: reads its input as an image file (PGM, PNG, or raw
// pixels of a given size) with the program's reader, in bands of two sizes,
// and checks that both give the same pixels or both fail; a raw file
// must give its bytes exactly when it has the size's length, else fail.
//
// Input: a byte of switches (bit 0: raw pixels; bits 1-3: the band's rows -
// 1), the raw size's rows - 1 and columns - 1 (a byte each, modulo 16),
// then the file's bytes.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "files/grey_file.hpp"

namespace {

using objmeasure::FormatError;
using objmeasure::GreyFileReader;
using objmeasure::ImageSize;

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// Larger images are skipped: their buffers alone would take the fuzzer's
// memory, and the reader treats them as it does small ones.
constexpr std::uint64_t mostPixels = std::uint64_t{1} << 24;

struct Outcome {
  bool skipped = false;
  std::vector<std::uint8_t> pixels;
  std::string error;  // "" when the file was read whole
};

Outcome readAll(const std::uint8_t* bytes, std::size_t n, std::optional<ImageSize> rawSize,
                std::int32_t band) {
  Outcome outcome;
  const std::unique_ptr<std::FILE, FileCloser> file(
      fmemopen(const_cast<std::uint8_t*>(bytes), n, "rb"));
  if (!file) std::abort();
  try {
    GreyFileReader reader(file.get(), rawSize);
    const ImageSize size = reader.header().size;
    if (size.rows <= 0 || size.cols <= 0) std::abort();  // the reader refuses an empty image
    const auto cols = static_cast<std::size_t>(size.cols);
    if (static_cast<std::uint64_t>(size.rows) * cols > mostPixels) {
      outcome.skipped = true;
      return outcome;
    }
    std::vector<std::uint8_t> rows(static_cast<std::size_t>(band) * cols);
    std::int32_t total = 0;
    while (const std::int32_t got = reader.readRows(rows.data(), band)) {
      if (got < 0 || got > band) std::abort();
      total += got;
      outcome.pixels.insert(outcome.pixels.end(), rows.begin(),
                            rows.begin() + static_cast<std::ptrdiff_t>(got) * size.cols);
    }
    if (total != size.rows) std::abort();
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
  const std::optional<ImageSize> rawSize =
      raw ? std::optional<ImageSize>(ImageSize{1 + data[1] % 16, 1 + data[2] % 16}) : std::nullopt;
  const std::uint8_t* bytes = data + header;
  const std::size_t n = size - header;

  const Outcome a = readAll(bytes, n, rawSize, band);
  const Outcome b = readAll(bytes, n, rawSize, 1);
  // A file with two faults may name either first, as its bands reach them.
  if (a.skipped != b.skipped || a.error.empty() != b.error.empty()) std::abort();
  if (a.error.empty() && a.pixels != b.pixels) std::abort();
  if (raw && !a.skipped) {
    const auto expected = static_cast<std::size_t>(rawSize->rows * rawSize->cols);
    if (a.error.empty() != (n == expected)) std::abort();
    if (a.error.empty() && std::vector<std::uint8_t>(bytes, bytes + n) != a.pixels) std::abort();
  }
  return 0;
}
