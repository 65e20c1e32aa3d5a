#pragma once

// A row of labels as the scan of region sums sees it: runs of equal labels
// that cover the row, each with its label and the slot of that label in the
// table of the piece being scanned. The pattern counts (pattern_counter.hpp)
// take their rows in this form, so the pass over the labels stays one pass.

#include <cstddef>
#include <cstdint>

namespace objmeasure_detail {

// The columns from the end of the run before (0 for the row's first) to
// `end` (one past the run's last column), all of `label`.
struct RowRun {
  std::uint64_t label;
  std::uint32_t slot;
  std::uint32_t end;
};

// One row: `count` runs, the last ending at the row's last column + 1.
struct RowOfRuns {
  const RowRun* runs;
  std::size_t count;
};

}  // namespace objmeasure_detail
