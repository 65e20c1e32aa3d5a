#include "measure/properties/pattern_counter.hpp"

#include <algorithm>
#include <numbers>

namespace objmeasure_detail {

double perimeterOf(const objmeasure::PatternCounts& counts) {
  const auto& b = counts.borders;
  // Codes 1 + 2 * (border 4-neighbours) + 10 * (border diagonal ones): a
  // step along a side weighs 1, along a diagonal sqrt(2), at a corner
  // between the two (1 + sqrt(2)) / 2; the rest nothing.
  const std::uint64_t sides = b[5] + b[7] + b[15] + b[17] + b[25] + b[27];
  const std::uint64_t diagonals = b[21] + b[33];
  const std::uint64_t corners = b[13] + b[23];
  const double root2 = std::numbers::sqrt2;
  return static_cast<double>(sides) + static_cast<double>(diagonals) * root2 +
         static_cast<double>(corners) * ((1 + root2) / 2);
}

double perimeterCroftonOf(const objmeasure::PatternCounts& counts) {
  const auto& q = counts.quads;
  // One pixel or three of the window: the boundary passes it at a corner;
  // two side by side: along a side; two diagonal: across it.
  const std::uint64_t corners = q[1] + q[2] + q[4] + q[8] + q[7] + q[11] + q[13] + q[14];
  const std::uint64_t sides = q[3] + q[5] + q[10] + q[12];
  const std::uint64_t across = q[6] + q[9];
  const double pi = std::numbers::pi, root2 = std::numbers::sqrt2;
  return static_cast<double>(corners) * (pi / 8 * (1 + 1 / root2)) +
         static_cast<double>(sides) * (pi / 8 * (1 + root2)) +
         static_cast<double>(across) * (pi / 4);
}

std::int64_t eulerNumberOf(const objmeasure::PatternCounts& counts) {
  const auto& q = counts.quads;
  // Gray's (n(Q1) - n(Q3) - 2 n(QD)) / 4, in 64 bits modulo 2^64: the
  // true difference, four times the Euler number, is small beside it.
  const std::uint64_t ones = q[1] + q[2] + q[4] + q[8];
  const std::uint64_t threes = q[7] + q[11] + q[13] + q[14];
  const std::uint64_t diagonals = q[6] + q[9];
  return static_cast<std::int64_t>(ones - threes - 2 * diagonals) / 4;
}

namespace {

std::size_t ringOf(std::uint64_t k) { return static_cast<std::size_t>(k % 3); }

// The bits of a window's configuration (objmeasure::PatternCounts::quads)
// of its bottom pixels.
constexpr unsigned bottomLeft = 4, bottomRight = 8;

}  // namespace

PatternCounter::PatternCounter(const objmeasure::SumsNeeded& needed, std::size_t columns)
    : active_(needed.perimeterPatterns || needed.quadPatterns),
      quads_(needed.quadPatterns),
      borders_(needed.perimeterPatterns),
      columns_(columns) {}

void PatternCounter::addRow(const RowOfRuns& row, bool inPiece, bool regionFirst, bool regionLast,
                            std::vector<objmeasure::PatternCounts>& counts) {
  // Outside the region lie rows of no label: two above its first row, two
  // below its last.
  if (regionFirst)
    for (int k = 0; k < 2; ++k) push(nullptr, false, counts);
  push(&row, inPiece, counts);
  if (regionLast)
    for (int k = 0; k < 2; ++k) push(nullptr, false, counts);
}

void PatternCounter::finish(std::vector<objmeasure::PatternCounts>&) {}

void PatternCounter::push(const RowOfRuns* runs, bool inPiece,
                          std::vector<objmeasure::PatternCounts>& counts) {
  const std::uint64_t k = pushed_++;
  Segments& row = rows_[ringOf(k)];
  inPiece_[ringOf(k)] = inPiece;
  row.clear();
  if (runs != nullptr) {
    for (std::size_t r = 0; r < runs->count; ++r) {
      const RowRun& run = runs->runs[r];
      row.push_back({run.end, run.label, run.slot, true, false});
    }
  } else if (columns_ > 0) {
    row.push_back({columns_, 0, notCounted, false, false});
  }
  const auto of = [&](std::uint64_t i) { return inPiece_[ringOf(i)]; };
  if (quads_ && k >= 1 && (of(k - 1) || of(k)))
    countQuads(rows_[ringOf(k - 1)], row, of(k - 1), of(k), counts);
  if (borders_) {
    // The border pixels of row k - 1 (where a row of the piece needs them),
    // then the codes of row k - 2.
    if (k >= 2 && (of(k - 2) || of(k - 1) || of(k)))
      bordersOf(rows_[ringOf(k - 2)], rows_[ringOf(k - 1)], row, borderRows_[ringOf(k - 1)]);
    if (k >= 3 && of(k - 2))
      countBorders(borderRows_[ringOf(k - 3)], borderRows_[ringOf(k - 2)],
                   borderRows_[ringOf(k - 1)], counts);
  }
}

void PatternCounter::countQuads(const Segments& top, const Segments& bottom, bool topCounted,
                                bool bottomCounted,
                                std::vector<objmeasure::PatternCounts>& counts) const {
  const auto at = [&](std::uint32_t slot) -> objmeasure::PatternCounts& { return counts[slot]; };
  struct Pixel {
    std::uint64_t label;
    std::uint32_t slot;
    bool present;
  };
  const Pixel none{0, notCounted, false};
  const auto pixel = [](const Segment& s) { return Pixel{s.label, s.slot, s.present}; };
  // One window that straddles a change of label: each label of its pixels
  // with its configuration.
  const auto window = [&](const Pixel(&p)[4]) {
    for (unsigned i = 0; i < 4; ++i) {
      if (!p[i].present) continue;
      bool seen = false;
      for (unsigned j = 0; j < i; ++j) seen |= p[j].present && p[j].label == p[i].label;
      if (seen) continue;
      unsigned mask = 1u << i;
      for (unsigned j = i + 1; j < 4; ++j)
        if (p[j].present && p[j].label == p[i].label) mask |= 1u << j;
      std::uint32_t slot = notCounted;
      if (mask & (bottomLeft | bottomRight)) {
        if (bottomCounted) slot = (mask & bottomLeft) ? p[2].slot : p[3].slot;
      } else if (topCounted) {
        slot = p[i].slot;
      }
      if (slot != notCounted) ++at(slot).quads[mask];
    }
  };
  // n windows over columns where the top's label and the bottom's stay.
  const auto stretch = [&](const Segment& a, const Segment& b, std::uint64_t n) {
    if (a.present && b.present && a.label == b.label) {
      if (bottomCounted && b.slot != notCounted) at(b.slot).quads[15] += n;
      return;
    }
    if (a.present && topCounted && a.slot != notCounted) at(a.slot).quads[3] += n;
    if (b.present && bottomCounted && b.slot != notCounted) at(b.slot).quads[12] += n;
  };
  Pixel leftTop = none, leftBottom = none;
  std::size_t i = 0, j = 0;
  for (std::uint64_t x = 0; x < columns_;) {
    const Segment& a = top[i];
    const Segment& b = bottom[j];
    const Pixel rightTop = pixel(a), rightBottom = pixel(b);
    window({leftTop, rightTop, leftBottom, rightBottom});
    const std::uint64_t y = std::min(a.end, b.end);
    if (y - x > 1) stretch(a, b, y - x - 1);
    leftTop = rightTop;
    leftBottom = rightBottom;
    i += a.end == y;
    j += b.end == y;
    x = y;
  }
  window({leftTop, none, leftBottom, none});
}

void PatternCounter::bordersOf(const Segments& above, const Segments& row, const Segments& below,
                               Segments& into) const {
  into.clear();
  if (row.empty() || !row.front().present) {
    if (columns_ > 0) into.push_back({columns_, 0, notCounted, false, false});
    return;
  }
  std::size_t ia = 0, ib = 0;
  std::uint64_t x = 0;
  for (std::size_t r = 0; r < row.size(); ++r) {
    const Segment& run = row[r];
    const std::uint64_t y = run.end;
    // The run's ends are border pixels where the label beside them differs.
    const std::uint64_t innerFirst = x + (r == 0 || row[r - 1].label != run.label);
    const std::uint64_t innerEnd = y - (r + 1 == row.size() || row[r + 1].label != run.label);
    std::uint64_t at = x;  // the first column not yet given a segment
    const auto emit = [&](std::uint64_t end, bool border) {
      if (end <= at) return;
      if (!into.empty() && into.back().label == run.label && into.back().slot == run.slot &&
          into.back().border == border && into.back().present)
        into.back().end = end;
      else
        into.push_back({end, run.label, run.slot, true, border});
      at = end;
    };
    // Columns x..y - 1 in stretches where the labels above and below stay:
    // inner where both are the run's.
    for (std::uint64_t u = x; u < y;) {
      while (above[ia].end <= u) ++ia;
      while (below[ib].end <= u) ++ib;
      const Segment& a = above[ia];
      const Segment& b = below[ib];
      const std::uint64_t v = std::min({a.end, b.end, y});
      const bool inner = a.present && a.label == run.label && b.present && b.label == run.label;
      if (inner) {
        const std::uint64_t from = std::max(u, innerFirst), to = std::min(v, innerEnd);
        if (from < to) {
          emit(from, true);
          emit(to, false);
        }
      }
      u = v;
    }
    emit(y, true);
    x = y;
  }
}

void PatternCounter::countBorders(const Segments& above, const Segments& row, const Segments& below,
                                  std::vector<objmeasure::PatternCounts>& counts) const {
  if (row.empty() || !row.front().present) return;
  const std::uint64_t columns = columns_;
  // Whether segment s holds border pixels of label.
  const auto of = [](const Segment& s, std::uint64_t label) {
    return s.border && s.label == label;
  };
  // The segment of column c (or none) of a row whose segment k holds
  // column c0 = c - 1, c or c + 1.
  const auto beside = [&](const Segments& segs, std::size_t k, std::uint64_t c0, bool left,
                          std::uint64_t label) -> unsigned {
    if (left) {
      if (c0 == 0) return 0;
      const std::uint64_t begin = k == 0 ? 0 : segs[k - 1].end;
      return of(c0 - 1 >= begin ? segs[k] : segs[k - 1], label);
    }
    if (c0 + 1 >= columns) return 0;
    return of(c0 + 1 < segs[k].end ? segs[k] : segs[k + 1], label);
  };
  std::size_t iu = 0, ic = 0, id = 0;
  const auto codeAt = [&](std::uint64_t c, std::uint64_t label) {
    const unsigned sides = of(above[iu], label) + of(below[id], label) +
                           beside(row, ic, c, true, label) + beside(row, ic, c, false, label);
    const unsigned corners = beside(above, iu, c, true, label) +
                             beside(above, iu, c, false, label) +
                             beside(below, id, c, true, label) + beside(below, id, c, false, label);
    return 1 + 2 * sides + 10 * corners;
  };
  const auto add = [&](std::uint32_t slot, unsigned code, std::uint64_t n) {
    if (slot != notCounted) counts[slot].borders[code] += n;
  };
  for (std::uint64_t x = 0; x < columns;) {
    const Segment& u = above[iu];
    const Segment& c = row[ic];
    const Segment& d = below[id];
    const std::uint64_t y = std::min({u.end, c.end, d.end});
    if (c.border) {
      // Inside the stretch every pixel's neighbours are alike; its two ends
      // look past it.
      add(c.slot, codeAt(x, c.label), 1);
      if (y - x > 1) add(c.slot, codeAt(y - 1, c.label), 1);
      if (y - x > 2) {
        const unsigned up = of(u, c.label), down = of(d, c.label);
        add(c.slot, 1 + 2 * (2 + up + down) + 10 * (2 * up + 2 * down), y - x - 2);
      }
    }
    iu += u.end == y;
    ic += c.end == y;
    id += d.end == y;
    x = y;
  }
}

}  // namespace objmeasure_detail

namespace objmeasure {

double perimeter(const RegionSums& s) { return objmeasure_detail::perimeterOf(s.patterns); }
double perimeterCrofton(const RegionSums& s) {
  return objmeasure_detail::perimeterCroftonOf(s.patterns);
}
std::int64_t eulerNumber(const RegionSums& s) {
  return objmeasure_detail::eulerNumberOf(s.patterns);
}

}  // namespace objmeasure
