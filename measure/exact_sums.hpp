#pragma once

// Sums of indices that hold every region a view can have: up to 2^62
// pixels, each with an index below 2^31, sum to less than 2^93. A kernel's
// scan sums in 64 bits, so no scan gets more than mostScanPixels pixels,
// and the scans' sums are merged in 128 bits, as objmeasure::Moments.

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "measure/kernels/kernels.hpp"
#include "objmeasure/measure.hpp"

namespace objmeasure_detail {

// The exact sums of a rectangle, from its top-left corner.
using ExactSums = objmeasure::Moments;

// A scan of at most 2^32 pixels, each with an index below 2^31, sums to
// less than 2^63.
inline constexpr std::uint64_t mostScanPixels = std::uint64_t{1} << 32;

// Adds the sums of a band of rows that starts at row `firstRow` of the whole.
inline void addPart(ExactSums& whole, const ExactSums& part, std::uint64_t firstRow) {
  whole = whole + objmeasure::movedTo(part, firstRow, 0);
}

// Every internal record of sums (the kernels' MatchSums, a label's LabelSums,
// an object's ObjectSums) lists count, columnSum, rowSum, as the installed
// global sums does; the installed Moments lists rowSum before columnSum and
// cannot change for its callers' aggregate initialisation. They meet here
// alone, field by name.
template <class Sums>
ExactSums exact(const Sums& s) {
  ExactSums e;
  e.count = s.count;
  e.rowSum = s.rowSum;
  e.columnSum = s.columnSum;
  return e;
}

// The scans of the kernel in use, in bands of whole rows small enough that
// no scan's sums wrap.
template <class Rectangle, class Match>
inline ExactSums sumExactly(const Rectangle& px, Match value) {
  if (px.rows * px.cols <= mostScanPixels) return exact(sumMatches(px, value));  // no division
  const std::size_t rowsPerScan =
      static_cast<std::size_t>(std::max<std::uint64_t>(1, mostScanPixels / px.cols));
  ExactSums whole;
  for (std::size_t first = 0; first < px.rows; first += rowsPerScan) {
    const Rectangle band{px.first + first * px.stride, std::min(rowsPerScan, px.rows - first),
                         px.cols, px.stride};
    addPart(whole, exact(sumMatches(band, value)), first);
  }
  return whole;
}

}  // namespace objmeasure_detail
