#pragma once

// Sums of indices that hold every region an Image can have: up to 2^62
// pixels, each with an index below 2^31, sum to less than 2^93. A kernel's
// scan sums in 64 bits, so no scan gets more than mostScanPixels pixels,
// and the scans' sums are merged in 128 bits.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "measure/kernels.hpp"
#include "measure/measure.hpp"

namespace objmeasure_detail {

__extension__ typedef unsigned __int128 WideSum;

struct ExactSums {
  std::uint64_t count = 0;
  WideSum columnSum = 0;
  WideSum rowSum = 0;
};

// A scan of at most 2^32 pixels, each with an index below 2^31, sums to
// less than 2^63.
inline constexpr std::uint64_t mostScanPixels = std::uint64_t{1} << 32;

// Adds the sums of the part whose first row is row `firstRow` of the whole.
inline void addPart(ExactSums& whole, const ExactSums& part, std::uint64_t firstRow) {
  whole.count += part.count;
  whole.columnSum += part.columnSum;
  whole.rowSum += WideSum{firstRow} * part.count + part.rowSum;
}

inline ExactSums exact(const Sums& s) { return {s.count, s.columnSum, s.rowSum}; }

// The scans of the kernel in use, in bands of whole rows small enough that
// no scan's sums wrap.
inline ExactSums sumExactly(const Pixels& px, std::uint8_t value) {
  const std::size_t rowsPerScan =
      static_cast<std::size_t>(std::max<std::uint64_t>(1, mostScanPixels / px.cols));
  if (px.rows <= rowsPerScan) return exact(sumMatches(px, value));
  ExactSums whole;
  for (std::size_t first = 0; first < px.rows; first += rowsPerScan) {
    const Pixels band{px.first + first * px.stride, std::min(rowsPerScan, px.rows - first), px.cols,
                      px.stride};
    addPart(whole, exact(sumMatches(band, value)), first);
  }
  return whole;
}

// A scan's sums, counted from the rectangle's corner at row `firstRow` and
// column `firstCol`, as sums from the image's corner.
inline ExactSums fromImageCorner(const ExactSums& scanned, std::uint64_t firstRow,
                                 std::uint64_t firstCol) {
  return {scanned.count, WideSum{firstCol} * scanned.count + scanned.columnSum,
          WideSum{firstRow} * scanned.count + scanned.rowSum};
}

// The sums as the 64-bit record, or std::overflow_error naming the function
// when a sum does not fit in it.
inline sums narrowed(const char* function, const ExactSums& s) {
  const auto fits = [](WideSum sum) { return sum <= UINT64_MAX; };
  if (!fits(s.columnSum) || !fits(s.rowSum))
    throw std::overflow_error(std::string(function) + ": the sum of the " +
                              (fits(s.columnSum) ? "row" : "column") +
                              " indices of the matches exceeds 2^64 - 1, which sums cannot hold");
  return {s.count, static_cast<std::uint64_t>(s.columnSum), static_cast<std::uint64_t>(s.rowSum)};
}

// The exact count divides: area's float is not exact past 2^24 pixels.
// Below 2^64 a sum converts to the double that its 64-bit value gives.
inline coord meanOf(const ExactSums& s) {
  if (s.count == 0) return {-1.0f, -1.0f};
  const auto mean = [&s](WideSum sum) {
    return static_cast<float>(static_cast<double>(sum) / static_cast<double>(s.count));
  };
  return {mean(s.columnSum), mean(s.rowSum)};
}

}  // namespace objmeasure_detail
