#pragma once

// The pattern counts of each label (objmeasure::PatternCounts), from the
// rows of runs that the scan of region sums hands over (row_runs.hpp). The
// work is done where the labels of the rows held change, not pixel by
// pixel: between two such places the windows and the border codes repeat.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "measure/properties/row_runs.hpp"
#include "objmeasure/properties.hpp"

namespace objmeasure_detail {

// The slot of a label whose counts are not kept (the background left out):
// its pixels are still no other label's.
inline constexpr std::uint32_t notCounted = 0xFFFFFFFFu;

// The scan cuts the region into pieces of rows, each scanned apart (on any
// thread) into a table of its labels, whose slots index `counts`. For each
// piece it makes one PatternCounter and hands it, in order, the rows from
// up to contextRows rows above the piece to up to contextRows rows below
// it, within the region (the region is the image: outside it lie no
// pixels). Each label of those rows, in the piece or not, has a slot (or
// notCounted), its own (no two labels share one) and the same until
// finish(), which adds the counts to counts[slot] (an entry for every
// slot). Labels are told apart by their slots alone. Each pattern is counted by
// exactly one piece, so that the pieces' counts add up to the region's:
// - a border pixel (objmeasure::PatternCounts::borders): by the piece of
//   its row;
// - a 2 x 2 window over rows t and t + 1, for each label L among its
//   pixels: by the piece of row t + 1 where L has a pixel in row t + 1, else
//   by the piece of row t. A piece thus adds only to the labels of its own
//   rows; the slots of labels of the context alone get nothing.
// Quads alone need one row of context each side, borders two. A piece
// holds fewer than 2^32 pixels.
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

  // In place of finish(), the counts as the counter holds them, moved out
  // (no copy by slot): quads[slot + 1][1..15] and borders[slot + 1][0..49]
  // are what finish() adds to counts[slot]; a table of counts not asked for
  // holds no entry past 0.
  struct CountsByPlace {
    std::vector<std::array<std::uint64_t, 16>> quads;
    std::vector<std::array<std::uint32_t, 50>> borders;
  };
  CountsByPlace takeCounts();

 private:
  // Columns from the end of the segment before to end - 1, of one label,
  // whose counts lie at `place` of the counter's tables: its slot + 1, or
  // 0 (never read) for labels not counted and outside the region, which
  // may share it since nothing of theirs is counted. Places tell labels
  // apart. In rows of border pixels: the place of the label's border
  // pixels, 0 for the others.
  struct Segment {
    std::uint32_t end = 0;
    std::uint32_t place = 0;
  };
  using Segments = std::vector<Segment>;

  void push(const RowOfRuns* runs, bool inPiece);
  void countQuads(const Segments& top, const Segments& bottom, bool topCounted, bool bottomCounted);
  void bordersOf(const Segments& above, const Segments& row, const Segments& below,
                 Segments& into) const;
  void countBorders(const Segments& above, const Segments& row, const Segments& below);

  bool active_ = false;
  bool quads_ = false;
  bool borders_ = false;
  std::uint32_t columns_ = 0;
  std::uint64_t pushed_ = 0;  // rows pushed, those outside the region included
  // The last three rows pushed (row k at k mod 3) and whether each is of
  // the piece; the rows of border pixels of the last three that have one.
  Segments rows_[3];
  bool inPiece_[3] = {};
  Segments borderRows_[3];
  // The counts of the piece by place, added to the caller's at finish():
  // every label's place is at hand, and a label not counted costs no test.
  // quads by configuration.
  std::vector<std::array<std::uint64_t, 16>> quadTable_;
  // Border codes in 32 bits, half the memory: a piece counts the border
  // pixels of its own rows alone, so a piece of fewer than 2^32 pixels
  // cannot wrap them (the scan's pieces: whole rows of about 2^20 pixels,
  // or one row of fewer than 2^31).
  std::vector<std::array<std::uint32_t, 50>> borderTable_;
  Segment outside_{};  // a pixel outside the region
};

// The properties of a label's counts: scikit-image's perimeter
// (4-neighbourhood), perimeter_crofton (4 directions) and euler_number
// (8-connected pixels).
double perimeterOf(const objmeasure::PatternCounts& counts);
double perimeterCroftonOf(const objmeasure::PatternCounts& counts);
std::int64_t eulerNumberOf(const objmeasure::PatternCounts& counts);

}  // namespace objmeasure_detail
