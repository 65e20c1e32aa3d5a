// The every-value scans of 8-bit pixels. The rectangle is cut into tiles
// of whole rows of about 64 KiB, each scanned by one of three scans and
// added to the rectangle's sums; every scan gives the same integer sums, so
// the choice, made tile by tile, never changes a result.

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "measure/bands.hpp"
#include "measure/kernels.hpp"
#include "measure/label_scans.hpp"
#include "measure/runs.hpp"

// Compiled twice: as it is, and by value_scans_avx2.cpp for AVX2, whose
// runs scan steps 128 bytes at a time.
#ifndef OBJMEASURE_EVERY_AVX2
#define OBJMEASURE_EVERY_NS base
#else
#define OBJMEASURE_EVERY_NS avx2
#endif

namespace objmeasure_detail::OBJMEASURE_EVERY_NS {

constexpr std::size_t tileBytes = std::size_t{1} << 16;

// The values seen so far, in the order first seen.
struct Seen {
  std::array<bool, 256> is{};
  std::vector<std::uint8_t> values;

  void add(const ValueSums& tile) {
    for (std::size_t v = 0; v < 256; ++v)
      if (tile.count[v] != 0 && !is[v]) {
        is[v] = true;
        values.push_back(static_cast<std::uint8_t>(v));
      }
  }
};

// Adds a tile's sums, counted from the tile's first row, to the total.
void addTile(ValueSums& total, const ValueSums& tile, std::uint64_t firstRow) {
  for (std::size_t v = 0; v < 256; ++v) {
    total.count[v] += tile.count[v];
    total.columnSum[v] += tile.columnSum[v];
    total.rowSum[v] += tile.rowSum[v] + firstRow * tile.count[v];
  }
}

// Returns the number of runs. The places where runs begin come 64 columns
// at a time as a mask; a run's sums need only its value, start and end, so
// no run waits on finding the next.
std::size_t scanRuns(const Pixels& px, ValueSums& s) {
  std::size_t runs = 0;
  for (std::size_t i = 0; i < px.rows; ++i) {
    const std::uint8_t* row = px.first + i * px.stride;
    std::size_t start = 0;
    const auto endRun = [&](std::size_t end) {
      const std::uint8_t v = row[start];
      const std::uint64_t length = end - start;
      s.count[v] += length;
      // start + (start + 1) + ... + (end - 1); one of length and start + end - 1 is even.
      s.columnSum[v] += length * (start + end - 1) / 2;
      s.rowSum[v] += length * i;
      start = end;
    };
    std::size_t j = 1;
    for (; j + 64 <= px.cols; j += 64)
      for (std::uint64_t begins = changesIn64(row + j); begins != 0; begins &= begins - 1, ++runs)
        endRun(j + static_cast<std::size_t>(std::countr_zero(begins)));
    for (; j < px.cols; ++j)
      if (row[j] != row[j - 1]) {
        endRun(j);
        ++runs;
      }
    endRun(px.cols);
    ++runs;
  }
  return runs;
}

// The number of places where a pixel differs from the one before it in its
// row, plus one for each row: the number of runs, at a fraction of the cost
// of finding them.
std::size_t countRuns(const Pixels& px) {
  std::size_t breaks = 0;
  for (std::size_t i = 0; i < px.rows; ++i) {
    const std::uint8_t* row = px.first + i * px.stride;
    std::size_t j = 1;
    for (; j + 8 <= px.cols; j += 8) {
      std::uint64_t here, before;
      std::memcpy(&here, row + j, sizeof here);
      std::memcpy(&before, row + j - 1, sizeof before);
      std::uint64_t x = here ^ before;
      // A 1 in the low bit of each byte that is not 0.
      x |= x >> 4;
      x |= x >> 2;
      x |= x >> 1;
      breaks += static_cast<std::size_t>(std::popcount(x & 0x0101010101010101u));
    }
    for (; j < px.cols; ++j) breaks += row[j] != row[j - 1];
  }
  return breaks + px.rows;
}

// The histogram adds each pixel to its value's entry with one addition of
// a 64-bit word that packs three fields, for a block of at most 2^14
// pixels of `width` columns and `height` rows:
//   bits 0..14   the count (at most 2^14),
//   bits 15..    the sum of columns from the block's first (below 2^14 *
//                width: 14 + ceil(log2 width) bits),
//   the rest     the sum of rows from the block's first (below 2^14 *
//                height); since width * height <= 2^14 the three fit in 59
//                bits.
// Four tables, by column modulo 4, keep equal neighbours from waiting on
// each other's additions.
constexpr std::size_t blockPixels = std::size_t{1} << 14;
constexpr unsigned columnShift = 15;

unsigned bitsFor(std::size_t n) {  // ceil(log2 n), for n >= 1
  return static_cast<unsigned>(std::bit_width(n - 1));
}

void histogramBlock(const Pixels& px, std::size_t firstRow, std::size_t firstCol,
                    std::size_t height, std::size_t width, ValueSums& s) {
  std::uint64_t tables[4][256] = {};
  const unsigned rowShift = columnShift + 14 + bitsFor(width);
  const std::uint64_t columnStep = std::uint64_t{1} << columnShift;
  for (std::size_t i = 0; i < height; ++i) {
    const std::uint8_t* row = px.first + (firstRow + i) * px.stride + firstCol;
    // The increment of the pixel in column j of the block: 1 + j * columnStep + i * rowStep.
    std::uint64_t step = 1 + (std::uint64_t{i} << rowShift);
    std::size_t j = 0;
    for (; j + 4 <= width; j += 4) {
      tables[0][row[j]] += step;
      tables[1][row[j + 1]] += step + columnStep;
      tables[2][row[j + 2]] += step + 2 * columnStep;
      tables[3][row[j + 3]] += step + 3 * columnStep;
      step += 4 * columnStep;
    }
    for (; j < width; ++j, step += columnStep) tables[0][row[j]] += step;
  }
  const std::uint64_t columnMask = (std::uint64_t{1} << (rowShift - columnShift)) - 1;
  for (std::size_t v = 0; v < 256; ++v) {
    const std::uint64_t packed = tables[0][v] + tables[1][v] + tables[2][v] + tables[3][v];
    const std::uint64_t count = packed & ((std::uint64_t{1} << columnShift) - 1);
    s.count[v] += count;
    s.columnSum[v] += ((packed >> columnShift) & columnMask) + firstCol * count;
    s.rowSum[v] += (packed >> rowShift) + firstRow * count;
  }
}

void scanHistogram(const Pixels& px, ValueSums& s) {
  const std::size_t width = std::min(px.cols, blockPixels);
  const std::size_t height = std::max<std::size_t>(1, blockPixels / width);
  for (std::size_t i = 0; i < px.rows; i += height)
    for (std::size_t j = 0; j < px.cols; j += width)
      histogramBlock(px, i, j, std::min(height, px.rows - i), std::min(width, px.cols - j), s);
}

// The kernel in use for each value seen; false, with s unchanged, when some
// pixel of the tile holds a value not seen yet.
bool scanPerValue(const Pixels& px, const Seen& seen, ValueSums& s) {
  std::array<Sums, 256> found;
  std::uint64_t total = 0;
  for (const std::uint8_t v : seen.values) {
    found[v] = sumMatches(px, v);
    total += found[v].count;
  }
  if (total != std::uint64_t{px.rows} * px.cols) return false;
  for (const std::uint8_t v : seen.values) {
    s.count[v] += found[v].count;
    s.columnSum[v] += found[v].columnSum;
    s.rowSum[v] += found[v].rowSum;
  }
  return true;
}

// Rows of a tile: about tileBytes, at least one row.
std::size_t tileRows(const Pixels& px) { return std::max<std::size_t>(1, tileBytes / px.cols); }

// Average run lengths at which one scan overtakes another, and the most
// values that the per-value scan takes on, from bench/labels_bench.
constexpr std::size_t runsPixelsPerRun = 6;
constexpr std::size_t perValueMost = 24;

// From the runs of the tile's first rows, about 4096 pixels: enough to
// tell cells from noise at a few percent of the tile's cost.
ValueScan choose(const Pixels& tile, const Seen& seen) {
  const Pixels sample{tile.first, std::min(tile.rows, std::max<std::size_t>(1, 4096 / tile.cols)),
                      tile.cols, tile.stride};
  const std::size_t runs = countRuns(sample);
  if (runs * runsPixelsPerRun <= sample.rows * sample.cols) return ValueScan::runs;
  return seen.values.size() <= perValueMost && !seen.values.empty() ? ValueScan::perValue
                                                                    : ValueScan::histogram;
}

ValueSums sumEveryValue(const Pixels& px, ValueScan scan) {
  ValueSums total;
  Seen seen;
  const std::size_t rowsPerTile = tileRows(px);
  // After a tile of long runs the next is taken to be one too: the runs
  // scan counts its runs as it goes, and only a tile of short runs costs a
  // count of its own.
  bool lastHadLongRuns = false;
  for (std::size_t first = 0; first < px.rows; first += rowsPerTile) {
    const Pixels tile{px.first + first * px.stride, std::min(rowsPerTile, px.rows - first), px.cols,
                      px.stride};
    ValueScan use = scan;
    if (scan == ValueScan::automatic) use = lastHadLongRuns ? ValueScan::runs : choose(tile, seen);
    ValueSums sums;
    if (use == ValueScan::perValue && !scanPerValue(tile, seen, sums)) use = ValueScan::histogram;
    if (use == ValueScan::runs) {
      const std::size_t runs = scanRuns(tile, sums);
      lastHadLongRuns = runs * runsPixelsPerRun <= tile.rows * tile.cols;
    } else {
      lastHadLongRuns = false;
    }
    if (use == ValueScan::histogram) scanHistogram(tile, sums);
    if (use != ValueScan::perValue) seen.add(sums);
    addTile(total, sums, first);
  }
  return total;
}

}  // namespace objmeasure_detail::OBJMEASURE_EVERY_NS

#ifndef OBJMEASURE_EVERY_AVX2
namespace objmeasure_detail {

#if OBJMEASURE_KERNEL_AVX2
namespace avx2 {
ValueSums sumEveryValue(const Pixels& px, ValueScan scan);
}
#endif

const char* valueScanName(ValueScan scan) {
  switch (scan) {
    case ValueScan::runs:
      return "runs";
    case ValueScan::histogram:
      return "histogram";
    case ValueScan::perValue:
      return "per-value";
    case ValueScan::automatic:
      break;
  }
  return "automatic";
}

// The scans of the kernel in use: those built for AVX2 with it, the others
// with every other kernel.
ValueSums sumEveryValue(const Pixels& px, ValueScan scan) {
#if OBJMEASURE_KERNEL_AVX2
  // Every CPU with AVX-512BW has AVX2.
  if (kernelInUse() == Kernel::avx2 || kernelInUse() == Kernel::avx512)
    return avx2::sumEveryValue(px, scan);
#endif
  return base::sumEveryValue(px, scan);
}

ValueSums sumEveryValueInBands(const Pixels& px, Split split, ValueScan scan) {
  const std::size_t bands = std::min(split.bands, px.rows);
  if (bands <= 1) return sumEveryValue(px, scan);
  std::vector<ValueSums> parts(bands);
  forEachBand(bands, std::min(split.threads, bands),
              [&](std::size_t k) { parts[k] = sumEveryValue(band(px, k, bands), scan); });
  ValueSums total;
  for (std::size_t k = 0; k < bands; ++k) base::addTile(total, parts[k], bandStart(px, k, bands));
  return total;
}

}  // namespace objmeasure_detail
#endif
