#pragma once

// The every-value scans of 16-bit pixels: the sums of each of the 65 536
// values of a rectangle, from its corner. Nothing here is exported from a
// shared library.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "measure/kernels/kernels.hpp"
#include "measure/tables/label_scans.hpp"
#include "measure/threads/bands.hpp"

namespace objmeasure_detail {

// One value's sums.
struct WideValueSums {
  std::uint64_t count = 0;
  std::uint64_t columnSum = 0;
  std::uint64_t rowSum = 0;
};

// How the every-value scan of 16-bit pixels walks them:
// - labels: the scan of label images (label_scans.hpp), each run of equal
//   pixels added to its value's sums and box; the values present are then
//   put in their places;
// - histogram: every pixel added to its value's entry of one table of
//   65 536 (1.5 MiB), one table a thread;
// - automatic: the one that bench/labels_bench measured faster for runs
//   as long as those of 8 rows spread over the rectangle (wide_values.cpp).
enum class WideValueScan { automatic, labels, histogram };
inline constexpr WideValueScan everyWideValueScan[] = {
    WideValueScan::labels, WideValueScan::histogram, WideValueScan::automatic};
const char* wideValueScanName(WideValueScan scan);

// Every value's sums (65 536 entries), band by band on split.threads
// threads. The rectangle must hold fewer than 2^32 pixels, so that no
// 64-bit sum wraps.
std::vector<WideValueSums> sumEveryWideValue(const Pixels16& px, Split split,
                                             WideValueScan scan = WideValueScan::automatic);

}  // namespace objmeasure_detail
