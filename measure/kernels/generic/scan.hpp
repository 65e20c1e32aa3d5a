#pragma once

// The two scans that a kernel gives area and centroid, written once over
// the lane operations of its instruction set (scan_lanes.hpp): each region
// goes to the narrow scans or to the scans of whole rows by its width.

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "measure/kernels/generic/scan16.hpp"
#include "measure/kernels/generic/scan_flags.hpp"
#include "measure/kernels/generic/scan_lanes.hpp"
#include "measure/kernels/generic/scan_narrow.hpp"
#include "measure/kernels/generic/scan_periodic.hpp"
#include "measure/kernels/generic/scan_rows.hpp"
#include "measure/kernels/kernels.hpp"

namespace objmeasure_detail::OBJMEASURE_KERNEL_NAMESPACE {
namespace {

// Regions up to this wide, but wider than the narrow scans take, are
// scanned in stripes of columns: faster than a row at a time where rows end
// in a remainder of a block (1000 columns: 2.5 times for AVX2's centroid),
// slower over whole 1920-column frames, whose rows are whole blocks.
constexpr std::size_t stripedCols = 1024;

// Each scan on its own, so that a call sets up only what its scan needs.
template <class L, std::uint64_t (*scan)(const Pixels&, ValueOf<L>)>
[[gnu::noinline]] std::uint64_t countAndLeave(const std::uint8_t* first, std::size_t rows,
                                              std::size_t cols, std::size_t stride,
                                              ValueOf<L> value) {
  const std::uint64_t count = scan({first, rows, cols, stride}, value);
  leaveKernel<L>();
  return count;
}

// Rows that lie one after another are counted as one run of bytes
// (countOneRun), however narrow.
template <class L>
std::uint64_t countRegion(const std::uint8_t* first, std::size_t rows, std::size_t cols,
                          std::size_t stride, ValueOf<L> value) {
  if (cols == stride) return countAndLeave<L, countOneRun<L>>(first, rows, cols, stride, value);
  if (cols > stripedCols) return countAndLeave<L, countPixels<L>>(first, rows, cols, stride, value);
  if (cols <= narrowChunks * L::lanes)
    return countAndLeave<L, countNarrow<L>>(first, rows, cols, stride, value);
  return countAndLeave<L, countStripes<L>>(first, rows, cols, stride, value);
}

template <class L, MatchSums (*scan)(const Pixels&, ValueOf<L>)>
[[gnu::noinline]] MatchSums sumAndLeave(const std::uint8_t* first, std::size_t rows,
                                        std::size_t cols, std::size_t stride, ValueOf<L> value) {
  const MatchSums sums = scan({first, rows, cols, stride}, value);
  leaveKernel<L>();
  return sums;
}

// The sums scan `sumVectors` vectors of L at a time along a row. Whole
// images of few columns are scanned as one run (scan_periodic.hpp).
template <class L, std::size_t sumVectors>
MatchSums sumRegion(const std::uint8_t* first, std::size_t rows, std::size_t cols,
                    std::size_t stride, ValueOf<L> value) {
  if (periodicTakes<L, sumVectors>({first, rows, cols, stride}))
    return sumAndLeave<L, sumPeriodic<L, sumVectors>>(first, rows, cols, stride, value);
  if (cols <= narrowChunks * L::lanes)
    return sumAndLeave<L, sumNarrow<L>>(first, rows, cols, stride, value);
  if (cols <= stripedCols) return sumAndLeave<L, sumStripes<L>>(first, rows, cols, stride, value);
  // Sets that give laneSums keep the sums of wide rows in lanes; those
  // scans too ask for rows that lie apart.
  if constexpr (L::gives.laneSums) {
    if (L::gives.readAhead || cols != stride)
      return sumAndLeave<L, sumRowsInLanes<L, sumVectors, true>>(first, rows, cols, stride, value);
    return sumAndLeave<L, sumRowsInLanes<L, sumVectors, false>>(first, rows, cols, stride, value);
  }
  // Rows that lie apart ask for the next row as they go, a cache line a
  // block at least (not with the word kernel's blocks of 8 bytes).
  if constexpr (sumVectors * L::lanes >= cacheLine)
    if (cols != stride)
      return sumAndLeave<L, sumPixels<L, sumVectors, true>>(first, rows, cols, stride, value);
  return sumAndLeave<L, sumPixels<L, sumVectors>>(first, rows, cols, stride, value);
}

// The scans of 16-bit pixels: over the kernel's 16-bit lanes L16 where it
// has them, its flags F alone where not (L16 void: the word kernel).
template <class L16, class F, class Key, auto countBytes>
constexpr auto count16() {
  if constexpr (std::is_void_v<L16>)
    return countFlagged<F, std::uint16_t, Key, countBytes>;
  else
    return countRegion16<L16, F, Key, countBytes>;
}
template <class L16, class F, class Key, auto sumBytes>
constexpr auto sum16() {
  if constexpr (std::is_void_v<L16>)
    return sumFlagged<F, std::uint16_t, Key, sumBytes>;
  else
    return sumRegion16<L16, F, Key, sumBytes>;
}

// A kernel's entry: its two scans over its lane set L, which must hold the
// concept Lanes (scan_lanes.hpp), as must every narrower set it passes work
// to, the same of 16-bit pixels and ranges through its flag operations F
// (scan_flags.hpp), and the other scans of its instruction set.
template <class L, std::size_t sumVectors, class F, class L16 = void>
constexpr KernelScans scansOf(MatchBits matchBits, TableBuild values, TableBuild labels,
                              SpanBits spanBits, SpanBits16 spanBits16) {
  static_assert(everyLaneSetHolds<L>() && everyLaneSetHolds<SpanLanes<L>>());
  constexpr auto count = countRegion<L>;
  constexpr auto sum = sumRegion<L, sumVectors>;
  return {count,
          sum,
          matchBits,
          values,
          labels,
          countRegion<SpanLanes<L>>,
          sumRegion<SpanLanes<L>, sumVectors>,
          count16<L16, F, std::uint16_t, count>(),
          sum16<L16, F, std::uint16_t, sum>(),
          count16<L16, F, Span, count>(),
          sum16<L16, F, Span, sum>(),
          spanBits,
          spanBits16};
}

}  // namespace
}  // namespace objmeasure_detail::OBJMEASURE_KERNEL_NAMESPACE
