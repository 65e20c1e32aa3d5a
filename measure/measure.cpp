#include "measure/measure.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "measure/dispatch.hpp"

namespace {

bool isEmpty(std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2) {
  return x1 > x2 || y1 > y2;
}

bool liesInside(const Image* In, std::int32_t x1, std::int32_t y1, std::int32_t x2,
                std::int32_t y2) {
  return 0 <= x1 && x2 < In->Rows && 0 <= y1 && y2 < In->Cols;
}

[[noreturn]] void throwOutside(const char* function, const Image* In, std::int32_t x1,
                               std::int32_t y1, std::int32_t x2, std::int32_t y2) {
  using std::to_string;
  throw std::out_of_range(std::string(function) + ": region of rows " + to_string(x1) + ".." +
                          to_string(x2) + " and columns " + to_string(y1) + ".." + to_string(y2) +
                          " lies outside the " + to_string(In->Rows) + " x " + to_string(In->Cols) +
                          " image");
}

// A non-empty region is read, so it must lie inside the image: an empty one
// is valid with any bounds. An image with pixels must have their buffer.
void requireInside(const char* function, const Image* In, std::int32_t x1, std::int32_t y1,
                   std::int32_t x2, std::int32_t y2) {
  if (In->Data == nullptr && In->Rows > 0 && In->Cols > 0)
    throw std::invalid_argument(std::string(function) + ": the " + std::to_string(In->Rows) +
                                " x " + std::to_string(In->Cols) +
                                " image has no pixel buffer (Data is null)");
  if (!isEmpty(x1, y1, x2, y2) && !liesInside(In, x1, y1, x2, y2))
    throwOutside(function, In, x1, y1, x2, y2);
}

const std::uint8_t* pixelAt(const Image* In, std::int32_t i, std::int32_t j) {
  return In->Data + static_cast<std::size_t>(i) * static_cast<std::size_t>(In->Cols) +
         static_cast<std::size_t>(j);
}

std::size_t span(std::int32_t first, std::int32_t last) {
  return static_cast<std::size_t>(static_cast<std::int64_t>(last) - first + 1);
}

// The loops below are plain C++ that the compiler turns into vector code.
// They are templates forced inline so that each variant of the entry points
// (see dispatch below) gets its own copy compiled for its instruction set.
#if defined(__GNUC__) || defined(__clang__)
#define OBJMEASURE_INLINE inline __attribute__((always_inline))
#else
#define OBJMEASURE_INLINE inline
#endif

// A byte-wide counter can take this many increments before it wraps.
constexpr std::size_t maxByteCounts = 255;

// Lanes a block: four SSE2 vectors, or one.
constexpr std::size_t wideLanes = 64;
constexpr std::size_t narrowLanes = 16;

// The sum of `lanes` byte counters, written as a sum of absolute differences
// from zero, which the compiler turns into psadbw. The zeros live in another
// file so that it cannot fold the difference away.
template <std::size_t lanes>
OBJMEASURE_INLINE std::uint32_t sumOfBytes(const std::uint8_t* counters) {
  static_assert(lanes <= sizeof objmeasure_detail::zeroBytes);
  std::int32_t sum = 0;
  const auto addLane = [&](std::size_t k) {
    sum += std::abs(std::int32_t{counters[k]} - std::int32_t{objmeasure_detail::zeroBytes[k]});
  };
  if constexpr (lanes > narrowLanes) {
    for (std::size_t k = 0; k < lanes; ++k) addLane(k);
  } else {
    // A single vector: kept a loop, so that the compiler vectorizes it
    // rather than unroll it into bytes first.
#pragma GCC unroll 1
    for (std::size_t k = 0; k < lanes; ++k) addLane(k);
  }
  return static_cast<std::uint32_t>(sum);
}

// Number of bytes equal to value in p[0..n). The matches of each block of
// `lanes` bytes go into byte-wide counters, one a lane, which the compiler
// turns into a compare and a subtract for a whole vector of bytes; the lanes
// are added into the wide total before they can wrap.
template <std::size_t lanes>
OBJMEASURE_INLINE std::uint64_t countEqual(const std::uint8_t* p, std::size_t n,
                                           std::uint8_t value) {
  std::uint64_t total = 0;
  while (n >= lanes) {
    const std::size_t blocks = std::min(n / lanes, maxByteCounts);
    std::uint8_t laneCount[lanes] = {};
    // The pointer moves inside the lane loop: with p[k] instead, g++ unrolls
    // and jams two blocks at a cost of an instruction a vector.
    for (std::size_t b = 0; b < blocks; ++b)
      for (std::size_t k = 0; k < lanes; ++k, ++p)
        laneCount[k] = static_cast<std::uint8_t>(laneCount[k] + (*p == value));
    total += sumOfBytes<lanes>(laneCount);
    n -= blocks * lanes;
  }
  // What is left of a row is counted a vector at a time too.
  if constexpr (lanes > narrowLanes) {
    if (n >= narrowLanes) return total + countEqual<narrowLanes>(p, n, value);
  }
  for (; n != 0; --n) total += *p++ == value;
  return total;
}

template <std::size_t lanes>
OBJMEASURE_INLINE std::uint64_t countRegion(const Image* In, std::int32_t x1, std::int32_t y1,
                                            std::int32_t x2, std::int32_t y2, std::uint8_t value) {
  const std::size_t cols = span(y1, y2);
  if (cols == static_cast<std::size_t>(In->Cols))  // whole rows lie one after another
    return countEqual<lanes>(pixelAt(In, x1, 0), span(x1, x2) * cols, value);
  std::uint64_t count = 0;
  for (std::int32_t i = x1; i <= x2; ++i)
    count += countEqual<lanes>(pixelAt(In, i, y1), cols, value);
  return count;
}

struct Sums {
  std::uint64_t count = 0;
  std::uint64_t xSum = 0;  // column indices
  std::uint64_t ySum = 0;  // row indices
};

// The index sums come from groups of blocks of `lanes` bytes, `stride` bytes
// apart: the blocks of a row one after another, or the rows of a column
// strip one below another. Two byte-wide counters a lane hold, over a
// group, S (the matches so far) and T (the sum of S before each block), so
// that the matches of block b, weighted by b and summed over the group, are
// (g - 1) * S - T. No state is kept per column; the lanes' own offsets are
// weighed only when their wider totals are flushed.
constexpr std::size_t maxGroupBlocks = 23;  // T reaches 23 * 22 / 2 = 253
static_assert(maxGroupBlocks * (maxGroupBlocks - 1) / 2 <= maxByteCounts);

struct GroupCount {
  std::uint64_t count;
  std::uint64_t weighted;  // the matches of each block times its index in the group
};

// The matches of each lane over the last few groups, byte-wide, weighted by
// their columns and added to xSum before they can wrap.
template <std::size_t lanes>
struct LaneTotals {
  static constexpr std::size_t maxGroups = maxByteCounts / maxGroupBlocks;
  std::uint64_t& xSum;
  std::uint64_t firstColumn;  // of lane 0
  std::uint8_t recent[lanes] = {};
  std::size_t groups = 0;

  OBJMEASURE_INLINE void add(const std::uint8_t* groupCounts) {
    for (std::size_t k = 0; k < lanes; ++k)
      recent[k] = static_cast<std::uint8_t>(recent[k] + groupCounts[k]);
    if (++groups == maxGroups) flush();
  }

  // Each lane's count times its offset k, as a sum of products of 16-bit
  // numbers, which the compiler turns into pmaddwd. Neither a product nor
  // the 32-bit sum can wrap: at most 128 lanes of 255 each, weighted by at
  // most 127.
  OBJMEASURE_INLINE void flush() {
    static_assert(lanes <= 128);
    static constexpr auto offsets = [] {
      std::array<std::int16_t, lanes> k{};
      for (std::size_t j = 0; j < lanes; ++j) k[j] = static_cast<std::int16_t>(j);
      return k;
    }();
    std::int32_t weighted = 0;
    for (std::size_t k = 0; k < lanes; ++k)
      weighted += std::int32_t{std::int16_t{recent[k]}} * std::int32_t{offsets[k]};
    xSum += firstColumn * sumOfBytes<lanes>(recent) + static_cast<std::uint32_t>(weighted);
    std::fill_n(recent, lanes, std::uint8_t{0});
    groups = 0;
  }
};

// `keep`, when masked, is 1 for the lanes to count and 0 for the others.
template <std::size_t lanes, bool masked>
OBJMEASURE_INLINE GroupCount scanGroup(const std::uint8_t* p, std::size_t stride, std::size_t g,
                                       std::uint8_t value, const std::uint8_t* keep,
                                       LaneTotals<lanes>& totals) {
  std::uint8_t S[lanes] = {};
  std::uint8_t T[lanes] = {};
  const auto addLane = [&](std::uint8_t pixel, std::size_t k) {
    auto match = static_cast<std::uint8_t>(pixel == value);
    if constexpr (masked) match &= keep[k];
    T[k] = static_cast<std::uint8_t>(T[k] + S[k]);
    S[k] = static_cast<std::uint8_t>(S[k] + match);
  };
  // Unrolled over blocks too, which saves a third of the loop's overhead.
#pragma GCC unroll 4
  for (std::size_t b = 0; b < g; ++b, p += stride) {
    if constexpr (lanes > narrowLanes) {
      // As in countEqual, the pointer moves inside the lane loop.
      const std::uint8_t* pixel = p;
      for (std::size_t k = 0; k < lanes; ++k, ++pixel) addLane(*pixel, k);
    } else {
      // Kept a loop, so that the compiler vectorizes it rather than unroll
      // it into bytes first.
#pragma GCC unroll 1
      for (std::size_t k = 0; k < lanes; ++k) addLane(p[k], k);
    }
  }
  totals.add(S);
  const std::uint32_t count = sumOfBytes<lanes>(S);
  return {count, (g - 1) * count - sumOfBytes<lanes>(T)};
}

// Rows x1..x2 of the region, `blocks` whole blocks from column y1 on.
template <std::size_t lanes>
OBJMEASURE_INLINE void addRowRunSums(const Image* In, std::int32_t x1, std::int32_t y1,
                                     std::int32_t x2, std::size_t blocks, std::uint8_t value,
                                     Sums& sums) {
  LaneTotals<lanes> totals{sums.xSum, static_cast<std::uint64_t>(y1)};
  for (std::int64_t i = x1; i <= x2; ++i) {
    const std::uint8_t* row = pixelAt(In, static_cast<std::int32_t>(i), y1);
    std::uint64_t rowCount = 0;
    std::uint64_t rowWeighted = 0;  // in blocks
    for (std::size_t first = 0; first < blocks; first += maxGroupBlocks) {
      const std::size_t g = std::min(maxGroupBlocks, blocks - first);
      const GroupCount c =
          scanGroup<lanes, false>(row + first * lanes, lanes, g, value, nullptr, totals);
      rowCount += c.count;
      rowWeighted += first * c.count + c.weighted;
    }
    sums.count += rowCount;
    sums.ySum += rowCount * static_cast<std::uint64_t>(i);
    sums.xSum += lanes * rowWeighted;
  }
  totals.flush();
}

// Columns column..column + lanes - 1 of rows x1..x2.
template <std::size_t lanes, bool masked>
OBJMEASURE_INLINE void addStripSums(const Image* In, std::int32_t x1, std::int32_t x2,
                                    std::int32_t column, std::uint8_t value,
                                    const std::uint8_t* keep, Sums& sums) {
  LaneTotals<lanes> totals{sums.xSum, static_cast<std::uint64_t>(column)};
  const auto stride = static_cast<std::size_t>(In->Cols);
  const std::uint8_t* top = pixelAt(In, x1, column);
  const std::size_t rows = span(x1, x2);
  for (std::size_t first = 0; first < rows; first += maxGroupBlocks) {
    const std::size_t g = std::min(maxGroupBlocks, rows - first);
    const GroupCount c =
        scanGroup<lanes, masked>(top + first * stride, stride, g, value, keep, totals);
    sums.count += c.count;
    sums.ySum += (static_cast<std::uint64_t>(x1) + first) * c.count + c.weighted;
  }
  totals.flush();
}

// Rows at least two blocks of `rowLanes` wide are scanned along; narrower
// regions and the columns left over down strips.
template <std::size_t rowLanes>
OBJMEASURE_INLINE void addRegionSums(const Image* In, std::int32_t x1, std::int32_t y1,
                                     std::int32_t x2, std::int32_t y2, std::uint8_t value,
                                     Sums& sums) {
  const std::size_t width = span(y1, y2);
  std::size_t done = 0;  // columns from y1 on
  if (width >= 2 * rowLanes) {
    const std::size_t blocks = width / rowLanes;
    addRowRunSums<rowLanes>(In, x1, y1, x2, blocks, value, sums);
    done = blocks * rowLanes;
  }
  const auto columnAt = [y1](std::size_t offset) {
    return static_cast<std::int32_t>(static_cast<std::size_t>(y1) + offset);
  };
  for (; width - done >= wideLanes; done += wideLanes)
    addStripSums<wideLanes, false>(In, x1, x2, columnAt(done), value, nullptr, sums);
  for (; width - done >= narrowLanes; done += narrowLanes)
    addStripSums<narrowLanes, false>(In, x1, x2, columnAt(done), value, nullptr, sums);
  if (done == width) return;

  if (width >= narrowLanes) {
    // The last few columns: a strip that ends at y2, whose lanes over columns
    // already counted are masked off.
    const std::size_t overlap = narrowLanes - (width - done);
    std::uint8_t keep[narrowLanes];
    for (std::size_t k = 0; k < narrowLanes; ++k) keep[k] = k >= overlap;
    addStripSums<narrowLanes, true>(In, x1, x2, columnAt(width - narrowLanes), value, keep, sums);
    return;
  }
  for (std::int32_t i = x1; i <= x2; ++i) {
    const std::uint8_t* row = pixelAt(In, i, y1);
    for (std::size_t k = done; k < width; ++k) {
      const bool match = row[k] == value;
      sums.count += match;
      sums.xSum += match * (static_cast<std::uint64_t>(y1) + k);
      sums.ySum += match * static_cast<std::uint64_t>(i);
    }
  }
}

// Each entry point exists once for the x86-64 baseline and, where the
// compiler can dispatch at run time, once for AVX2, chosen by the CPU.
#if OBJMEASURE_RUNTIME_DISPATCH && (defined(__x86_64__) || defined(__i386__)) && \
    (defined(__GNUC__) || defined(__clang__))
#define OBJMEASURE_HAS_AVX2_VARIANT 1

std::atomic<bool> portableOnly{false};

bool cpuHasAvx2() {
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return has;
}

bool useAvx2() { return cpuHasAvx2() && !portableOnly.load(std::memory_order_relaxed); }

__attribute__((target("avx2"), flatten)) std::uint64_t countRegionAvx2(
    const Image* In, std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2,
    std::uint8_t value) {
  return countRegion<wideLanes>(In, x1, y1, x2, y2, value);
}

__attribute__((target("avx2"), flatten)) void addRegionSumsAvx2(const Image* In, std::int32_t x1,
                                                                std::int32_t y1, std::int32_t x2,
                                                                std::int32_t y2, std::uint8_t value,
                                                                Sums& sums) {
  // Twice the lanes of the portable code: AVX2 has as many registers, each
  // twice as wide.
  addRegionSums<2 * wideLanes>(In, x1, y1, x2, y2, value, sums);
}
#else
#define OBJMEASURE_HAS_AVX2_VARIANT 0
#endif

std::uint64_t countMatches(const Image* In, std::int32_t x1, std::int32_t y1, std::int32_t x2,
                           std::int32_t y2, std::uint8_t value) {
#if OBJMEASURE_HAS_AVX2_VARIANT
  if (useAvx2()) return countRegionAvx2(In, x1, y1, x2, y2, value);
#endif
  return countRegion<wideLanes>(In, x1, y1, x2, y2, value);
}

Sums sumMatches(const Image* In, std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2,
                std::uint8_t value) {
  Sums sums;
#if OBJMEASURE_HAS_AVX2_VARIANT
  if (useAvx2()) {
    addRegionSumsAvx2(In, x1, y1, x2, y2, value, sums);
    return sums;
  }
#endif
  addRegionSums<wideLanes>(In, x1, y1, x2, y2, value, sums);
  return sums;
}

}  // namespace

namespace objmeasure_detail {

bool vectorVariantAvailable() {
#if OBJMEASURE_HAS_AVX2_VARIANT
  return cpuHasAvx2();
#else
  return false;
#endif
}

void usePortableCodeOnly([[maybe_unused]] bool portable) {
#if OBJMEASURE_HAS_AVX2_VARIANT
  portableOnly.store(portable);
#endif
}

}  // namespace objmeasure_detail

float area(const Image* In, std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2,
           std::uint8_t ObjVal) {
  requireInside("area", In, x1, y1, x2, y2);
  if (isEmpty(x1, y1, x2, y2)) return 0.0f;
  return static_cast<float>(countMatches(In, x1, y1, x2, y2, ObjVal));
}

coord centroid(const Image* In, std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2,
               std::uint8_t ObjVal) {
  requireInside("centroid", In, x1, y1, x2, y2);
  const float calculatedArea = area(In, x1, y1, x2, y2, ObjVal);
  if (calculatedArea == 0.0f) return {-1.0f, -1.0f};

  // The count is taken again with the sums because the float from area is
  // not exact past 2^24 pixels.
  const Sums sums = sumMatches(In, x1, y1, x2, y2, ObjVal);
  const auto mean = [&sums](std::uint64_t sum) {
    return static_cast<float>(static_cast<double>(sum) / static_cast<double>(sums.count));
  };
  return {mean(sums.xSum), mean(sums.ySum)};
}
