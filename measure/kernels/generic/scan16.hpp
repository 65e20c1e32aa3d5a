#pragma once

// The scans of rows of 16-bit pixels wide enough for vectors of 16-bit
// lanes (at least rowLanes16Cols pixels, or the set's flagsBelow): a row
// at a time, or one run where the rows lie one after another (counts),
// each lane a counter of 16 bits; narrower regions go to the flags of
// scan_flags.hpp and the scans of bytes.
//
// A set of 16-bit lanes L gives: `lanes` (pixels a vector), Vec, zero(),
// load(const std::uint16_t*), key(std::uint16_t) and key(Span) (the value
// or range in every lane), addMatches(counts, pixels, key) (+1 in each lane
// that matches), add(a, b), sum(v) (the lanes' sum, each at most 32767) and
// weightedSum(v) (each lane times its index, summed), and leave().
//
// The sums of a row come from groups of blocks (a vector each), as the
// scans of bytes take them: over a group, S counts the matches of each
// lane and T sums S before each block, so that the matches weighted by
// their block are (g - 1) * S - T.

#include <cstddef>
#include <cstdint>

#include "measure/kernels/compiler.hpp"
#include "measure/kernels/generic/scan_flags.hpp"
#include "measure/kernels/kernels.hpp"

namespace objmeasure_detail::OBJMEASURE_KERNEL_NAMESPACE {
namespace {

// Rows at least this wide take the scans below (the vectors of a row
// then outweigh its setup and its last pixels, which go one at a time);
// a set may say otherwise (flagsBelow).
constexpr std::size_t rowLanes16Cols = 256;

template <class L>
constexpr std::size_t flagsBelowOf() {
  if constexpr (requires { L::flagsBelow; })
    return L::flagsBelow;
  else
    return rowLanes16Cols;
}
// T reaches 256 * 255 / 2 = 32640, below 2^15: madd's signed lanes hold it.
constexpr std::size_t groupBlocks16 = 256;
// A count's lanes stay below 2^15 too.
constexpr std::size_t countRounds16 = 32767;

// Where L asks for it (readAhead), the scans ask for the bytes
// prefetchBytes16 ahead of each block: as for the AVX-512 scans of bytes,
// the processor's own prefetching alone left the AVX-512 sums of a 16-bit
// 4096 x 4096 image at 0.72 x memchr.
constexpr std::size_t prefetchBytes16 = 8192;

template <class L>
OBJMEASURE_INLINE void readAhead16(const std::uint16_t* p) {
  if constexpr (L::readAhead)
    OBJMEASURE_PREFETCH(
        reinterpret_cast<const void*>(reinterpret_cast<std::uintptr_t>(p) + prefetchBytes16));
}

template <std::size_t n, class F>
OBJMEASURE_INLINE void unrolled16(F&& f) {
  for (std::size_t k = 0; k < n; ++k) f(k);
}

template <class L, class Key>
std::uint64_t countRun16(const std::uint16_t* p, std::size_t n, Key key) {
  using Vec = typename L::Vec;
  const auto k = L::key(key);
  constexpr std::size_t step = 4 * L::lanes;
  std::uint64_t count = 0;
  while (n >= step) {
    const std::size_t rounds = n / step < countRounds16 ? n / step : countRounds16;
    Vec c0 = L::zero(), c1 = L::zero(), c2 = L::zero(), c3 = L::zero();
    for (std::size_t r = 0; r < rounds; ++r, p += step) {
      // A round is 4 vectors: a cache line each with AVX-512.
      unrolled16<4>([&](std::size_t v)
                        OBJMEASURE_LAMBDA_INLINE { readAhead16<L>(p + v * L::lanes); });
      c0 = L::addMatches(c0, L::load(p), k);
      c1 = L::addMatches(c1, L::load(p + L::lanes), k);
      c2 = L::addMatches(c2, L::load(p + 2 * L::lanes), k);
      c3 = L::addMatches(c3, L::load(p + 3 * L::lanes), k);
    }
    count += L::sum(c0) + L::sum(c1) + L::sum(c2) + L::sum(c3);
    n -= rounds * step;
  }
  Vec c = L::zero();
  for (; n >= L::lanes; n -= L::lanes, p += L::lanes) c = L::addMatches(c, L::load(p), k);
  count += L::sum(c);
  for (std::size_t j = 0; j < n; ++j) count += matchesOne(p[j], key);
  return count;
}

template <class L, class Key>
MatchSums sumRow16(const std::uint16_t* p, std::size_t n, Key key) {
  using Vec = typename L::Vec;
  const auto k = L::key(key);
  const std::size_t blocks = n / L::lanes;
  MatchSums row;  // rowSum unused: the caller weighs the count by the row
  for (std::size_t first = 0; first < blocks;) {
    const std::size_t g = blocks - first < groupBlocks16 ? blocks - first : groupBlocks16;
    const std::uint16_t* at = p + first * L::lanes;
    Vec S = L::addMatches(L::zero(), L::load(at), k), T = L::zero();
    for (std::size_t b = 1; b < g; ++b) {
      readAhead16<L>(at + b * L::lanes);
      T = L::add(T, S);
      S = L::addMatches(S, L::load(at + b * L::lanes), k);
    }
    const std::uint64_t count = L::sum(S);
    row.count += count;
    row.columnSum += L::lanes * ((first + g - 1) * count - L::sum(T)) + L::weightedSum(S);
    first += g;
  }
  for (std::size_t j = blocks * L::lanes; j < n; ++j)
    if (matchesOne(p[j], key)) {
      ++row.count;
      row.columnSum += j;
    }
  return row;
}

// Narrow regions a pixel at a time: for sets
// that say so (narrowOneAtATime), whose flags and scans of bytes cost more
// there than the plain loops.
template <class L>
constexpr bool narrowOneAtATime() {
  if constexpr (requires { L::narrowOneAtATime; })
    return L::narrowOneAtATime;
  else
    return false;
}

template <class Key>
MatchSums sumOneAtATime16(const std::uint16_t* first, std::size_t rows, std::size_t cols,
                          std::size_t stride, Key key) {
  MatchSums sums;
  for (std::size_t i = 0; i < rows; ++i) {
    const std::uint16_t* row = first + i * stride;
    // A row below 256 pixels sums below 2^16: 32-bit sums, which vector
    // code of a compiler widens less.
    std::uint32_t count = 0, columnSum = 0;
    for (std::uint32_t j = 0; j < cols; ++j)
      if (matchesOne(row[j], key)) {
        ++count;
        columnSum += j;
      }
    sums.count += count;
    sums.columnSum += columnSum;
    sums.rowSum += i * count;
  }
  return sums;
}

// The kernel's entries of 16-bit pixels: the lanes above on wide rows, the
// flags F and the scans of bytes otherwise.
template <class L, class F, class Key,
          std::uint64_t (*countBytes)(const std::uint8_t*, std::size_t, std::size_t, std::size_t,
                                      std::uint8_t)>
std::uint64_t countRegion16(const std::uint16_t* first, std::size_t rows, std::size_t cols,
                            std::size_t stride, Key key) {
  std::uint64_t count = 0;
  if (cols == stride && rows * cols >= flagsBelowOf<L>()) {
    count = countRun16<L>(first, rows * cols, key);
  } else if (cols >= flagsBelowOf<L>()) {
    for (std::size_t i = 0; i < rows; ++i) count += countRun16<L>(first + i * stride, cols, key);
  } else if constexpr (narrowOneAtATime<L>()) {
    return sumOneAtATime16(first, rows, cols, stride, key).count;
  } else {
    return countFlagged<F, std::uint16_t, Key, countBytes>(first, rows, cols, stride, key);
  }
  L::leave();
  return count;
}

template <class L, class F, class Key,
          MatchSums (*sumBytes)(const std::uint8_t*, std::size_t, std::size_t, std::size_t,
                                std::uint8_t)>
MatchSums sumRegion16(const std::uint16_t* first, std::size_t rows, std::size_t cols,
                      std::size_t stride, Key key) {
  if (cols < flagsBelowOf<L>()) {
    if constexpr (narrowOneAtATime<L>())
      return sumOneAtATime16(first, rows, cols, stride, key);
    else
      return sumFlagged<F, std::uint16_t, Key, sumBytes>(first, rows, cols, stride, key);
  }
  MatchSums sums;
  for (std::size_t i = 0; i < rows; ++i) {
    const MatchSums row = sumRow16<L>(first + i * stride, cols, key);
    sums.count += row.count;
    sums.columnSum += row.columnSum;
    sums.rowSum += i * row.count;
  }
  L::leave();
  return sums;
}

}  // namespace
}  // namespace objmeasure_detail::OBJMEASURE_KERNEL_NAMESPACE
