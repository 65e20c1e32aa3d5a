// libFuzzer target: builds an image and a region from its input and checks
// area and centroid, with every kernel that this CPU runs, against plain
// loops, and so the sums of every value at once by every scan. The image's
// buffer is exactly Rows x Cols bytes, so that AddressSanitizer catches a
// kernel that reads past a region at the edge of the buffer.
//
// Input: rows - 1, cols - 1 (two bytes each, little-endian, taken modulo
// 512 and 4096), x1, y1, x2, y2 as offsets from the image's edges (one byte
// each, so that regions outside it occur too), the object value, then the
// pixels, repeated as needed.
//
// Built as measure_fuzz_large (OBJMEASURE_FUZZ_LARGE), the image is large:
// rows - 1 is the first byte and the low six bits of the second (up to
// 16384 rows), and cols - 1 the next two bytes and, as its 17th bit, the
// second byte's bit 6 (up to 131072 columns), with the rows cut down to at
// most 2^25 pixels. So its inputs reach counts past 2^24, which a float
// does not hold, and column sums of a row past 2^32, while the pixels are
// still the few bytes of the input repeated. A target of its own: one such
// input takes up to two seconds under ASan, so that mixed with the small
// ones the fuzzer tried twenty times fewer inputs a minute. Its seeds (the
// top bit of their second byte set, as the small target once took it) are
// in measure_large_corpus/.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <stdexcept>

#include "measure/kernels/kernels.hpp"
#include "measure/measure.hpp"
#include "measure/tables/label_scans.hpp"
#include "test_support/every_kernel.hpp"
#include "test_support/plain_loops.hpp"

namespace {

using objmeasure_detail::Kernel;

// A bound near an edge: offsets 0..127 count in from the low edge (some of
// them below it), 128..255 back from the high edge (some past it).
std::int32_t bound(std::uint8_t offset, std::int32_t size) {
  return offset < 128 ? offset - 8 : size - 1 - (offset - 128) + 8;
}

// Every value at once, by every scan, against one plain pass over the
// region, and the fuzzed value's sums against moments.
objmeasure_detail::Pixels regionOf(const Image& img, std::int32_t x1, std::int32_t y1,
                                   std::int32_t x2, std::int32_t y2) {
  const auto stride = static_cast<std::size_t>(img.Cols);
  return {img.Data + static_cast<std::size_t>(x1) * stride + static_cast<std::size_t>(y1),
          static_cast<std::size_t>(x2 - x1 + 1), static_cast<std::size_t>(y2 - y1 + 1), stride};
}

// One plain pass, made once an input: the kernels' checks share it.
objmeasure_detail::ValueSums everyValueByLoops(const objmeasure_detail::Pixels& px) {
  objmeasure_detail::ValueSums expected;
  for (std::size_t i = 0; i < px.rows; ++i)
    for (std::size_t j = 0; j < px.cols; ++j) {
      const std::uint8_t v = px.first[i * px.stride + j];
      ++expected.count[v];
      expected.columnSum[v] += j;
      expected.rowSum[v] += i;
    }
  return expected;
}

void checkEveryValue(const objmeasure_detail::Pixels& px,
                     const objmeasure_detail::ValueSums& expected, std::int32_t x1, std::int32_t y1,
                     const sums& fromMoments, std::uint8_t value) {
  using objmeasure_detail::ValueSums;
  if (expected.count[value] != fromMoments.count ||
      expected.columnSum[value] + static_cast<std::uint64_t>(y1) * fromMoments.count !=
          fromMoments.xSum ||
      expected.rowSum[value] + static_cast<std::uint64_t>(x1) * fromMoments.count !=
          fromMoments.ySum)
    std::abort();
  // Bands merged on the calling thread: waking the pool for every input cut
  // fuzzing to a tenth; the threaded scans are the tests'.
  for (const objmeasure_detail::ValueScan scan : objmeasure_detail::everyValueScan) {
    const ValueSums got = objmeasure_detail::sumEveryValueInBands(px, {1, 5}, scan);
    if (got.count != expected.count || got.columnSum != expected.columnSum ||
        got.rowSum != expected.rowSum)
      std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  constexpr std::size_t header = 9;
  if (size < header) return 0;
#ifdef OBJMEASURE_FUZZ_LARGE
  constexpr bool large = true;
#else
  constexpr bool large = false;
#endif
  std::int32_t rows = 1 + (data[0] | data[1] << 8) % 512;
  std::int32_t cols = 1 + (data[2] | data[3] << 8) % 4096;
  if (large) {
    constexpr std::int32_t mostPixels = 1 << 25;
    cols = 1 + (data[2] | data[3] << 8 | (data[1] & 0x40) << 10);
    rows = std::min(1 + (data[0] | (data[1] & 0x3F) << 8), mostPixels / cols);
  }
  const std::int32_t x1 = bound(data[4], rows), y1 = bound(data[5], cols);
  const std::int32_t x2 = bound(data[6], rows), y2 = bound(data[7], cols);
  const std::uint8_t value = data[8];

  const std::size_t pixelCount = static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols);
  const auto pixels = std::make_unique<std::uint8_t[]>(pixelCount);
  const std::size_t supplied = size - header;
  // The supplied bytes once, then what is filled so far copied after it.
  if (supplied == 0) {
    std::fill_n(pixels.get(), pixelCount, value);
  } else {
    std::copy_n(data + header, std::min(supplied, pixelCount), pixels.get());
    for (std::size_t filled = supplied; filled < pixelCount; filled *= 2)
      std::copy_n(pixels.get(), std::min(filled, pixelCount - filled), pixels.get() + filled);
  }
  const Image img{rows, cols, pixels.get()};

  const bool empty = x1 > x2 || y1 > y2;
  const bool inside = 0 <= x1 && x2 < rows && 0 <= y1 && y2 < cols;
  const PlainMeasure expected =
      empty || inside ? measureByLoops(img, x1, y1, x2, y2, value) : PlainMeasure{};
  // The scans' sums past 2^24 are the tests'; here, the regions of a few
  // scans' time.
  const bool everyValue =
      !empty && inside && std::int64_t{x2 - x1 + 1} * (y2 - y1 + 1) <= std::int64_t{1} << 16;
  const objmeasure_detail::Pixels region =
      everyValue ? regionOf(img, x1, y1, x2, y2) : objmeasure_detail::Pixels{};
  const objmeasure_detail::ValueSums everyExpected =
      everyValue ? everyValueByLoops(region) : objmeasure_detail::ValueSums{};
  forEveryKernel([&](Kernel) {
    if (!empty && !inside) {
      try {
        area(&img, x1, y1, x2, y2, value);
        std::abort();  // a region outside the image was measured
      } catch (const std::out_of_range&) {
      }
      return;
    }
    const coord got = centroid(&img, x1, y1, x2, y2, value);
    if (area(&img, x1, y1, x2, y2, value) != expected.area || got.x != expected.centroid.x ||
        got.y != expected.centroid.y)
      std::abort();
    const sums parts = moments(&img, x1, y1, x2, y2, value);
    const sums onThreads = moments(&img, x1, y1, x2, y2, value, 0);
    if (parts.count != onThreads.count || parts.xSum != onThreads.xSum ||
        parts.ySum != onThreads.ySum || static_cast<float>(parts.count) != expected.area)
      std::abort();
    if (everyValue) checkEveryValue(region, everyExpected, x1, y1, parts, value);
  });
  return 0;
}
