#include "measure/properties/pattern_counter.hpp"

#include <algorithm>
#include <array>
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

// The labels of a 2 x 2 window (pixels 0 top left, 1 top right, 2 bottom
// left, 3 bottom right), by which pixels lie in the image (bits 0..3) and
// which pairs are of one label (bits 4..9: pairs 01, 02, 03, 12, 13, 23):
// for each label, its configuration and the pixel whose slot takes it (a
// bottom one where it has one: the piece of the bottom row counts it).
struct WindowLabels {
  unsigned char labels = 0;
  unsigned char mask[4] = {};
  unsigned char pixel[4] = {};
};

constexpr std::array<WindowLabels, 1024> windowLabels = [] {
  std::array<WindowLabels, 1024> table{};
  constexpr unsigned pairs[6][2] = {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}};
  for (unsigned key = 0; key < 1024; ++key) {
    unsigned group[4] = {0, 1, 2, 3};
    for (int pass = 0; pass < 3; ++pass)
      for (unsigned e = 0; e < 6; ++e) {
        const unsigned a = pairs[e][0], b = pairs[e][1];
        if ((key >> a & 1) && (key >> b & 1) && (key >> (4 + e) & 1))
          group[a] = group[b] = std::min(group[a], group[b]);
      }
    WindowLabels& w = table[key];
    for (unsigned i = 0; i < 4; ++i) {
      if (!(key >> i & 1) || group[i] != i) continue;
      unsigned mask = 0;
      for (unsigned j = 0; j < 4; ++j)
        if ((key >> j & 1) && group[j] == i) mask |= 1u << j;
      w.mask[w.labels] = static_cast<unsigned char>(mask);
      w.pixel[w.labels] = static_cast<unsigned char>(mask & bottomLeft    ? 2
                                                     : mask & bottomRight ? 3
                                                                          : i);
      ++w.labels;
    }
  }
  return table;
}();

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
  const bool counted[2] = {topCounted, bottomCounted};
  // One window that straddles a change of label: each label of its pixels
  // with its configuration, from the table of the pixels' equalities.
  const auto window = [&](const Segment& p0, const Segment& p1, const Segment& p2,
                          const Segment& p3) {
    const Segment* p[4] = {&p0, &p1, &p2, &p3};
    const auto same = [](const Segment& a, const Segment& b) {
      return static_cast<unsigned>(a.present & b.present & (a.label == b.label));
    };
    const unsigned key =
        static_cast<unsigned>(p0.present) | static_cast<unsigned>(p1.present) << 1 |
        static_cast<unsigned>(p2.present) << 2 | static_cast<unsigned>(p3.present) << 3 |
        same(p0, p1) << 4 | same(p0, p2) << 5 | same(p0, p3) << 6 | same(p1, p2) << 7 |
        same(p1, p3) << 8 | same(p2, p3) << 9;
    const WindowLabels& w = windowLabels[key];
    for (unsigned g = 0; g < w.labels; ++g) {
      const unsigned mask = w.mask[g];
      const bool bottom = (mask & (bottomLeft | bottomRight)) != 0;
      const std::uint32_t slot = p[w.pixel[g]]->slot;
      if (counted[bottom] && slot != notCounted) ++counts[slot].quads[mask];
    }
  };
  // n windows over columns where the top's label and the bottom's stay.
  const auto stretch = [&](const Segment& a, const Segment& b, std::uint64_t n) {
    if (a.present && b.present && a.label == b.label) {
      if (bottomCounted && b.slot != notCounted) counts[b.slot].quads[15] += n;
      return;
    }
    if (a.present && topCounted && a.slot != notCounted) counts[a.slot].quads[3] += n;
    if (b.present && bottomCounted && b.slot != notCounted) counts[b.slot].quads[12] += n;
  };
  const Segment* leftTop = &outside_;
  const Segment* leftBottom = &outside_;
  std::size_t i = 0, j = 0;
  for (std::uint64_t x = 0; x < columns_;) {
    const Segment& a = top[i];
    const Segment& b = bottom[j];
    window(*leftTop, a, *leftBottom, b);
    const std::uint64_t y = std::min(a.end, b.end);
    if (y - x > 1) stretch(a, b, y - x - 1);
    leftTop = &a;
    leftBottom = &b;
    i += a.end == y;
    j += b.end == y;
    x = y;
  }
  window(*leftTop, outside_, *leftBottom, outside_);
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
  // The segment of a row that holds column c, from a place near it.
  struct Reader {
    const Segment* segments;
    std::size_t k = 0;
    const Segment& at(std::uint64_t c) {
      while (segments[k].end <= c) ++k;
      while (k > 0 && segments[k - 1].end > c) --k;
      return segments[k];
    }
  };
  Reader up{above.data()}, down{below.data()};
  const std::uint64_t last = columns_ - 1;
  const auto of = [](const Segment& s, std::uint64_t label) -> unsigned {
    return s.border && s.label == label;
  };
  std::uint64_t x = 0;
  for (const Segment& s : row) {
    const std::uint64_t y = s.end, begin = x;
    x = y;
    if (!s.border || s.slot == notCounted) continue;
    // Border pixels of one label side by side: each one's neighbours left
    // and right are border pixels of the label inside the segment, never
    // outside it (the segments beside are of other labels, or not border).
    auto& borders = counts[s.slot].borders;
    const std::uint64_t label = s.label;
    const auto one = [&](std::uint64_t c) {
      const unsigned sides =
          (c > begin) + (c + 1 < y) + of(up.at(c), label) + of(down.at(c), label);
      unsigned corners = 0;
      if (c > 0) corners += of(up.at(c - 1), label) + of(down.at(c - 1), label);
      if (c < last) corners += of(up.at(c + 1), label) + of(down.at(c + 1), label);
      ++borders[1 + 2 * sides + 10 * corners];
    };
    // Stretches where the rows above and below stay: inside them (and
    // inside the segment) every pixel has the same code.
    for (std::uint64_t p = begin; p < y;) {
      const Segment& u = up.at(p);
      const Segment& d = down.at(p);
      const std::uint64_t q = std::min({u.end, d.end, y});
      const std::uint64_t from = std::max(p + 1, begin + 1), to = std::min(q - 1, y - 1);
      if (from < to) {
        for (std::uint64_t c = p; c < from; ++c) one(c);
        const unsigned vertical = of(u, label) + of(d, label);
        borders[1 + 2 * (2 + vertical) + 20 * vertical] += to - from;
        for (std::uint64_t c = to; c < q; ++c) one(c);
      } else {
        for (std::uint64_t c = p; c < q; ++c) one(c);
      }
      p = q;
    }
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
