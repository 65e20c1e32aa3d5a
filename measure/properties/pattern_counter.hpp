#pragma once

// The pattern counts of each label (objmeasure::PatternCounts), from the
// rows of runs that the scan of region sums hands over (row_runs.hpp).
// TODO(patterns): the pattern component fills this in; the scan calls it
// as below.

#include <cstddef>
#include <vector>

#include "measure/properties/row_runs.hpp"
#include "objmeasure/properties.hpp"

namespace objmeasure_detail {

// The scan cuts the region into pieces of rows, each scanned apart (on any
// thread) into a table of its labels, whose slots index `counts`. For each
// piece it makes one PatternCounter and hands it, in order, the rows from
// up to contextRows rows above the piece to up to contextRows rows below
// it, within the region (the region is the image: outside it lie no
// pixels). Each label of those rows, in the piece or not, has a slot, and
// counts holds an entry for every slot when a row is added. Each pattern
// must be counted by exactly one piece, so that the pieces' counts add up
// to the region's.
class PatternCounter {
 public:
  static constexpr std::size_t contextRows = 2;

  PatternCounter(const objmeasure::SumsNeeded& needed, std::size_t columns);

  // Whether any pattern is counted; the scan hands no row otherwise.
  bool active() const { return active_; }

  // A row; inPiece: whether it is a row of the piece (else a row of
  // context); regionFirst, regionLast: whether it is the region's first or
  // last row.
  void addRow(const RowOfRuns& row, bool inPiece, bool regionFirst, bool regionLast,
              std::vector<objmeasure::PatternCounts>& counts);
  // After the piece's last row (and its context).
  void finish(std::vector<objmeasure::PatternCounts>& counts);

 private:
  bool active_ = false;
};

}  // namespace objmeasure_detail
