#pragma once

// The two scans that a kernel gives area and centroid, written once over
// the lane operations of its instruction set (scan_lanes.hpp): each region
// goes to the narrow scans or to the scans of whole rows by its width.

#include <cstddef>
#include <cstdint>

#include "measure/kernels.hpp"
#include "measure/scan_lanes.hpp"
#include "measure/scan_narrow.hpp"
#include "measure/scan_rows.hpp"

namespace objmeasure_detail {
namespace {

// Regions up to this wide, but wider than the narrow scans take, are
// scanned in bands of columns: faster than a row at a time where rows end
// in a remainder of a block (1000 columns: 2.5 times for AVX2's centroid),
// slower over whole 1920-column frames, whose rows are whole blocks.
constexpr std::size_t bandedCols = 1024;

// What a kernel must do before it returns, where its set says (AVX2 clears
// the upper halves of its registers, so that SSE code after it runs at speed).
template <class L>
OBJMEASURE_INLINE void leaveKernel() {
  if constexpr (requires { L::leave(); }) L::leave();
}

// Rows that lie one after another are counted as one run of bytes
// (countPixels), however narrow.
template <class L>
std::uint64_t countRegion(const Pixels& px, std::uint8_t value) {
  std::uint64_t count;
  if (px.cols == px.stride || px.cols > bandedCols)
    count = countPixels<L>(px, value);
  else if (px.cols <= narrowChunks * L::lanes)
    count = countNarrow<L>(px, value);
  else
    count = countBands<L>(px, value);
  leaveKernel<L>();
  return count;
}

// The sums scan `sumVectors` vectors of L at a time along a row. A column
// of bytes one after another is one row turned on its side: its column
// sums are the column's row sums.
template <class L, std::size_t sumVectors>
Sums sumRegion(const Pixels& px, std::uint8_t value) {
  Sums sums;
  if (px.cols == 1 && px.stride == 1) {
    const Sums row = sumPixels<L, sumVectors>({px.first, 1, px.rows, px.rows}, value);
    sums = {row.count, 0, row.columnSum};
  } else if (px.cols <= narrowChunks * L::lanes) {
    sums = sumNarrow<L>(px, value);
  } else if (px.cols <= bandedCols) {
    sums = sumBands<L>(px, value);
  } else {
    sums = sumPixels<L, sumVectors>(px, value);
  }
  leaveKernel<L>();
  return sums;
}

template <class L, std::size_t sumVectors>
constexpr KernelScans scansOf() {
  return {countRegion<L>, sumRegion<L, sumVectors>};
}

}  // namespace
}  // namespace objmeasure_detail
