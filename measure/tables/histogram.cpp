// The histogram scans (histogram.hpp). A pixel adds one to its value's
// entry; equal neighbours, common in photographs, would make each add wait
// for the store of the one before to the same entry, so neighbouring
// pixels go to different tables (eight of 8-bit values, 8 KiB in all; two of
// 16-bit ones, 512 KiB, which stay in a core's L2 cache), added together at
// the end. The tables count in 32 bits, a quarter of the cache a 64-bit
// table takes, and are added to the 64-bit counts after every 2^32 - 1
// pixels at most, so that no entry wraps.

#include "measure/tables/histogram.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "measure/threads/bands.hpp"

namespace objmeasure_detail {
namespace {

constexpr std::uint64_t mostTablePixels = (std::uint64_t{1} << 32) - 1;

// Eight 8-bit pixels a word: byte k of each word to table k
// (in whatever order the machine's bytes lie: the counts do not
// depend on it).
void countRow(const std::uint8_t* row, std::size_t cols, std::uint32_t (&t)[8][256]) {
  std::size_t j = 0;
  for (; j + 16 <= cols; j += 16) {
    std::uint64_t a;
    std::uint64_t b;
    std::memcpy(&a, row + j, 8);
    std::memcpy(&b, row + j + 8, 8);
    // Sixteen equal pixels (flat grounds, label-like images) at once.
    if (a == b && a == (a & 0xff) * 0x0101010101010101u) {
      t[0][a & 0xff] += 16;
      continue;
    }
    for (int k = 0; k < 8; ++k) {
      ++t[k][(a >> (8 * k)) & 0xff];
    }
    for (int k = 0; k < 8; ++k) {
      ++t[k][(b >> (8 * k)) & 0xff];
    }
  }
  for (; j < cols; ++j) ++t[j & 7][row[j]];
}

void countRow(const std::uint16_t* row, std::size_t cols, std::uint32_t* t0, std::uint32_t* t1) {
  std::size_t j = 0;
  for (; j + 8 <= cols; j += 8) {
    std::uint64_t a;
    std::uint64_t b;
    std::memcpy(&a, row + j, 8);
    std::memcpy(&b, row + j + 4, 8);
    // Eight equal pixels at once.
    if (a == b && a == (a & 0xffff) * 0x0001000100010001u) {
      t0[row[j]] += 8;
      continue;
    }
    ++t0[row[j]];
    ++t1[row[j + 1]];
    ++t0[row[j + 2]];
    ++t1[row[j + 3]];
    ++t0[row[j + 4]];
    ++t1[row[j + 5]];
    ++t0[row[j + 6]];
    ++t1[row[j + 7]];
  }
  for (; j < cols; ++j) ++(j & 1 ? t1 : t0)[row[j]];
}

// Rows at a time of at most mostTablePixels pixels (a row holds fewer).
template <class Rectangle>
std::size_t rowsPerCount(const Rectangle& px) {
  return static_cast<std::size_t>(std::max<std::uint64_t>(1, mostTablePixels / px.cols));
}

void addHistogram(const Pixels& px, std::uint64_t* into) {
  const std::size_t perCount = rowsPerCount(px);
  for (std::size_t first = 0; first < px.rows; first += perCount) {
    std::uint32_t t[8][256] = {};
    const std::size_t last = std::min(px.rows, first + perCount);
    for (std::size_t i = first; i < last; ++i) countRow(px.first + i * px.stride, px.cols, t);
    for (std::size_t v = 0; v < 256; ++v)
      into[v] += std::uint64_t{t[0][v]} + t[1][v] + t[2][v] + t[3][v] + t[4][v] + t[5][v] +
                 t[6][v] + t[7][v];
  }
}

void addHistogram(const Pixels16& px, std::uint64_t* into) {
  constexpr std::size_t values = 65536;
  std::vector<std::uint32_t> tables(2 * values);
  std::uint32_t* const t0 = tables.data();
  std::uint32_t* const t1 = t0 + values;
  const std::size_t perCount = rowsPerCount(px);
  for (std::size_t first = 0; first < px.rows; first += perCount) {
    const std::size_t last = std::min(px.rows, first + perCount);
    for (std::size_t i = first; i < last; ++i) countRow(px.first + i * px.stride, px.cols, t0, t1);
    for (std::size_t v = 0; v < values; ++v) into[v] += std::uint64_t{t0[v]} + t1[v];
    std::fill(tables.begin(), tables.end(), 0);
  }
}

// Each band counted into a histogram of its own, the bands' added; 16-bit
// tables are large, so those bands are one a thread.
template <class Rectangle>
std::vector<std::uint64_t> inBands(const Rectangle& px, std::size_t values, std::size_t bands,
                                   std::size_t threads) {
  std::vector<std::uint64_t> whole(values);
  bands = std::min(bands, px.rows);
  if (bands <= 1) {
    addHistogram(px, whole.data());
    return whole;
  }
  std::vector<std::uint64_t> parts(bands * values);
  forEachBand(bands, std::min(threads, bands),
              [&](std::size_t k) { addHistogram(band(px, k, bands), parts.data() + k * values); });
  for (std::size_t k = 0; k < bands; ++k)
    for (std::size_t v = 0; v < values; ++v) whole[v] += parts[k * values + v];
  return whole;
}

}  // namespace

std::vector<std::uint64_t> histogramInBands(const Pixels& px, Split split) {
  return inBands(px, 256, split.bands, split.threads);
}

std::vector<std::uint64_t> histogramInBands(const Pixels16& px, Split split) {
  return inBands(px, 65536, split.threads, split.threads);
}

}  // namespace objmeasure_detail
