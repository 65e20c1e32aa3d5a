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

#include "measure/kernels/kernels.hpp"
#include "measure/tables/label_scans.hpp"
#include "measure/tables/runs.hpp"
#include "measure/threads/bands.hpp"

// Compiled as it is, and again for each wider instruction set by a file
// that names the scans' namespace first (value_scans_avx2.cpp,
// value_scans_avx512.cpp): their masks of where runs begin take fewer
// instructions.
#ifndef OBJMEASURE_EVERY_NS
#define OBJMEASURE_EVERY_NS base
#define OBJMEASURE_EVERY_DISPATCH
#endif

namespace objmeasure_detail::OBJMEASURE_EVERY_NS {

constexpr std::size_t tileBytes = std::size_t{1} << 16;

// The values present in s.
std::vector<std::uint8_t> valuesIn(const ValueSums& s) {
  std::vector<std::uint8_t> values;
  for (std::size_t v = 0; v < 256; ++v)
    if (s.count[v] != 0) values.push_back(static_cast<std::uint8_t>(v));
  return values;
}

// Adds a tile's sums, counted from the tile's first row, to the total.
void addTile(ValueSums& total, const ValueSums& tile, std::uint64_t firstRow) {
  for (std::size_t v = 0; v < 256; ++v) {
    total.count[v] += tile.count[v];
    total.columnSum[v] += tile.columnSum[v];
    total.rowSum[v] += tile.rowSum[v] + firstRow * tile.count[v];
  }
}

// Writes the places where runs begin in columns [j, j + 128) of a row,
// from their masks `low` and `high`, to out; returns their number. The
// first is written unconditionally (past the masks' bits, a place of no
// use that the next ones overwrite), so that the steps of label images,
// with at most one run beginning, cost no branch on where the runs lie.
inline std::size_t writeBegins(std::uint64_t low, std::uint64_t high, std::uint32_t j,
                               std::uint32_t* out) {
  const auto inHigh = 64 + static_cast<std::uint32_t>(std::countr_zero(high));
  *out = j + (low != 0 ? static_cast<std::uint32_t>(std::countr_zero(low)) : inHigh);
  const auto n =
      static_cast<std::size_t>(std::popcount(low)) + static_cast<std::size_t>(std::popcount(high));
  if (n > 1) [[unlikely]] {
    for (; low != 0; low &= low - 1) *out++ = j + static_cast<std::uint32_t>(std::countr_zero(low));
    for (; high != 0; high &= high - 1)
      *out++ = j + 64 + static_cast<std::uint32_t>(std::countr_zero(high));
  }
  return n;
}

// Columns of a row taken at a time: the places where their runs begin fit
// a buffer on the stack.
constexpr std::size_t spanCols = 4096;

// Adds each run to s, its rows counted from firstRow; returns the number of
// runs. The places where runs begin are listed first, 128 columns at a time
// from masks, and then each run is added from its start and the next
// one's: no branch waits on where the runs lie but those of steps where
// more than one begins.
std::size_t scanRuns(const Pixels& px, ValueSums& s, std::uint64_t firstRow) {
  std::size_t runs = 0;
  std::uint32_t begins[spanCols + 1];
  for (std::size_t i = 0; i < px.rows; ++i) {
    const std::uint8_t* row = px.first + i * px.stride;
    const std::uint64_t r = firstRow + i;
    std::uint32_t start = 0;  // of the run that goes on into the span
    const auto add = [&](std::uint32_t end) {
      const std::uint8_t v = row[start];
      const std::uint64_t length = end - start;
      s.count[v] += length;
      // start + (start + 1) + ... + (end - 1); one of length and start + end - 1 is even.
      s.columnSum[v] += length * (std::uint64_t{start} + end - 1) / 2;
      s.rowSum[v] += length * r;
      start = end;
    };
    for (std::size_t from = 0; from < px.cols; from += spanCols) {
      const std::size_t to = std::min(px.cols, from + spanCols);
      std::size_t n = 0;
      std::size_t j = std::max<std::size_t>(from, 1);
      for (; j + 128 <= to; j += 128)
        n += writeBegins(changesIn64(row + j), changesIn64(row + j + 64),
                         static_cast<std::uint32_t>(j), begins + n);
      for (; j + 64 <= to; j += 64)
        n += writeBegins(changesIn64(row + j), 0, static_cast<std::uint32_t>(j), begins + n);
      if (j < to && to >= 65) {
        // The last columns, from the mask of the 64 that end at `to`.
        const std::size_t at = to - 64;
        n += writeBegins(changesIn64(row + at) >> (j - at), 0, static_cast<std::uint32_t>(j),
                         begins + n);
      } else {
        for (; j < to; ++j)
          if (row[j] != row[j - 1]) begins[n++] = static_cast<std::uint32_t>(j);
      }
      // The runs that end in the span; the last goes on into the next.
      for (std::size_t k = 0; k < n; ++k) add(begins[k]);
      runs += n;
    }
    add(static_cast<std::uint32_t>(px.cols));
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
bool scanPerValue(const Pixels& px, const std::vector<std::uint8_t>& seen, ValueSums& s) {
  std::array<MatchSums, 256> found;
  std::uint64_t total = 0;
  for (const std::uint8_t v : seen) {
    found[v] = sumMatches(px, v);
    total += found[v].count;
  }
  if (total != std::uint64_t{px.rows} * px.cols) return false;
  for (const std::uint8_t v : seen) {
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
ValueScan choose(const Pixels& tile, const ValueSums& sofar) {
  const Pixels sample{tile.first, std::min(tile.rows, std::max<std::size_t>(1, 4096 / tile.cols)),
                      tile.cols, tile.stride};
  const std::size_t runs = countRuns(sample);
  if (runs * runsPixelsPerRun <= sample.rows * sample.cols) return ValueScan::runs;
  const std::size_t seen = valuesIn(sofar).size();
  return seen <= perValueMost && seen != 0 ? ValueScan::perValue : ValueScan::histogram;
}

ValueSums sumEveryValue(const Pixels& px, ValueScan scan) {
  ValueSums total;
  const std::size_t rowsPerTile = tileRows(px);
  // After a tile of long runs the next is taken to be one too: the runs
  // scan counts its runs as it goes, and only a tile of short runs costs a
  // count of its own.
  bool lastHadLongRuns = false;
  for (std::size_t first = 0; first < px.rows; first += rowsPerTile) {
    const Pixels tile{px.first + first * px.stride, std::min(rowsPerTile, px.rows - first), px.cols,
                      px.stride};
    ValueScan use = scan;
    if (scan == ValueScan::automatic) use = lastHadLongRuns ? ValueScan::runs : choose(tile, total);
    lastHadLongRuns = false;
    if (use == ValueScan::runs) {
      // Into the total itself: no sums of the tile to merge.
      const std::size_t runs = scanRuns(tile, total, first);
      lastHadLongRuns = runs * runsPixelsPerRun <= tile.rows * tile.cols;
      continue;
    }
    ValueSums sums;
    if (use == ValueScan::perValue && !scanPerValue(tile, valuesIn(total), sums))
      use = ValueScan::histogram;
    if (use == ValueScan::histogram) scanHistogram(tile, sums);
    addTile(total, sums, first);
  }
  return total;
}

}  // namespace objmeasure_detail::OBJMEASURE_EVERY_NS

#ifdef OBJMEASURE_EVERY_DISPATCH
namespace objmeasure_detail {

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

#if OBJMEASURE_KERNEL_AVX2
namespace avx2 {
ValueSums sumEveryValue(const Pixels& px, ValueScan scan);
}
#endif
#if OBJMEASURE_KERNEL_AVX512
namespace avx512 {
ValueSums sumEveryValue(const Pixels& px, ValueScan scan);
}
#endif

// The scans of the build that the kernel in use names (kernels.hpp).
ValueSums sumEveryValue(const Pixels& px, ValueScan scan) {
  switch (kernelScansInUse().values) {
#if OBJMEASURE_KERNEL_AVX512
    case TableBuild::avx512:
      return avx512::sumEveryValue(px, scan);
#endif
#if OBJMEASURE_KERNEL_AVX2
    case TableBuild::avx2:
      return avx2::sumEveryValue(px, scan);
#endif
    default:
      return base::sumEveryValue(px, scan);
  }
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
