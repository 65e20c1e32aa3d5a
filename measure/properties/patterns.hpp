#pragma once

// The pattern counts of every label of a band of rows, fed row by row as
// runs by the scan of the labels: each 2 x 2 window and each border pixel is
// counted once over all the bands of a rectangle. Work is done where the
// labels of the rows held change, not pixel by pixel. None of this is
// exported from a shared library.

#include <cstdint>
#include <span>
#include <vector>

#include "objmeasure/patterns.hpp"

namespace objmeasure_detail {

using objmeasure::PatternCounts;

// The slot of labels whose counts are not kept (the background when it is
// left out): such pixels are still not the pixels of any other label.
inline constexpr std::uint32_t notMeasured = 0xFFFFFFFFu;

// A run of one label in a row: columns first..last (both included), the
// label, and the slot of its counts in the band's table. The runs of a row
// cover it, in order of columns. Pixels are of one label when their labels
// are equal; the slot says only where the counts go, so the runs of the
// rows of context above and below a band may carry any slot (their counts
// are never added: see PatternFeeder).
struct PatternRun {
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  std::uint64_t label = 0;
  std::uint32_t slot = notMeasured;
};

// Which counts to keep: quads (perimeter_crofton, euler_number) need one
// row of context above and below a band, borders (perimeter) two.
struct PatternsNeeded {
  bool quads = false;
  bool borders = false;
};

// A band of rows firstRow..endRow - 1 of a rectangle of `rows` rows of
// `columns` labels (rows outside the rectangle are no label's).
struct PatternBand {
  std::uint64_t firstRow = 0;
  std::uint64_t endRow = 0;
  std::uint64_t rows = 0;
  std::uint64_t columns = 0;
};

// Which band counts what, so that every split of the rows counts each
// pattern once:
// - a border pixel: the band of its row;
// - a window over rows t and t + 1, for each label L it holds: the band of
//   row t + 1 where L has a pixel in row t + 1, else the band of row t. So a
//   band adds counts only to the labels of its own rows, and a label of a
//   row of context alone needs no slot.
// The feeder is fed the rectangle's rows fedFirst()..fedEnd() - 1, in
// order (the band and its context inside the rectangle); it stands for the
// rows outside the rectangle itself. Counts go to counts(slot), for the
// slots of the band's rows; a slot must stay one label's for the whole
// band.
class PatternFeeder {
 public:
  PatternFeeder() = default;
  PatternFeeder(PatternBand band, PatternsNeeded needed) { start(band, needed); }

  // Starts a band, with every count 0, keeping the memory of the last one.
  void start(PatternBand band, PatternsNeeded needed);

  std::uint64_t fedFirst() const;
  std::uint64_t fedEnd() const;

  // The next row's runs.
  void row(std::span<const PatternRun> runs);

  // After the last row: counts what the rows past the rectangle complete.
  void finish();

  // The counts of a slot of the band's rows (all 0 for a slot never seen),
  // once finish() is called; slots() is one past the largest slot seen.
  const PatternCounts& counts(std::uint32_t slot) const;
  std::size_t slots() const { return counts_.size(); }

 private:
  // Columns ..end - 1 from the end of the segment before, of one label
  // (present: a row outside the rectangle is one segment of no label);
  // in rows of border pixels, whether they are the label's border pixels.
  struct Segment {
    std::uint64_t end = 0;
    std::uint64_t label = 0;
    std::uint32_t slot = notMeasured;
    bool present = false;
    bool border = false;
  };
  using Segments = std::vector<Segment>;

  PatternCounts& at(std::uint32_t slot) {
    if (slot >= counts_.size()) counts_.resize(std::size_t{slot} + 1);
    return counts_[slot];
  }
  void push(std::span<const PatternRun> runs, bool present);
  void countQuads(const Segments& top, const Segments& bottom, bool topCounted, bool bottomCounted);
  void bordersOf(const Segments& above, const Segments& row, const Segments& below,
                 Segments& into) const;
  void countBorders(const Segments& above, const Segments& row, const Segments& below);

  PatternBand band_{};
  PatternsNeeded needed_{};
  std::int64_t next_ = 0;  // the row that the next push stands for
  // The last three rows pushed (row k at k mod 3), and the rows of border
  // pixels of the last three rows that have them (likewise).
  Segments rows_[3];
  Segments borders_[3];
  std::vector<PatternCounts> counts_;
};

}  // namespace objmeasure_detail
