#include "measure/properties/pattern_counter.hpp"

#include <algorithm>
#include <array>
#include <numbers>
#include <utility>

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
// bottom one where it has one: the piece of the bottom row counts it);
// `labels` of them.
struct WindowLabels {
  unsigned char labels = 0;
  unsigned char mask[4] = {};
  unsigned char pixel[4] = {};
  unsigned char bottom[4] = {};  // 1 where the label has a bottom pixel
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
      w.bottom[w.labels] = (mask & (bottomLeft | bottomRight)) != 0;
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
      columns_(static_cast<std::uint32_t>(columns)) {}

void PatternCounter::addRow(const RowOfRuns& row, bool inPiece, bool regionFirst, bool regionLast,
                            std::vector<objmeasure::PatternCounts>&) {
  // Outside the region lie rows of no label: two above its first row, two
  // below its last.
  if (regionFirst)
    for (int k = 0; k < 2; ++k) push(nullptr, false);
  push(&row, inPiece);
  if (regionLast)
    for (int k = 0; k < 2; ++k) push(nullptr, false);
}

void PatternCounter::finish(std::vector<objmeasure::PatternCounts>& counts) {
  // Place 0 holds what no slot takes.
  for (std::size_t place = 1; place < quadTable_.size() && place <= counts.size(); ++place)
    for (std::size_t q = 1; q < 16; ++q) counts[place - 1].quads[q] += quadTable_[place][q];
  for (std::size_t place = 1; place < borderTable_.size() && place <= counts.size(); ++place)
    for (std::size_t b = 0; b < 50; ++b) counts[place - 1].borders[b] += borderTable_[place][b];
  quadTable_.clear();
  borderTable_.clear();
}

PatternCounter::CountsByPlace PatternCounter::takeCounts() {
  CountsByPlace counts{std::move(quadTable_), std::move(borderTable_)};
  quadTable_.clear();
  borderTable_.clear();
  return counts;
}

void PatternCounter::push(const RowOfRuns* runs, bool inPiece) {
  const std::uint64_t k = pushed_++;
  Segments& row = rows_[ringOf(k)];
  inPiece_[ringOf(k)] = inPiece;
  if (runs != nullptr) {
    // Resized, not cleared: the ring's rows keep about the same length.
    row.resize(runs->count);
    Segment* out = row.data();
    std::uint32_t most = 0;
    for (std::size_t r = 0; r < runs->count; ++r) {
      const RowRun& run = runs->runs[r];
      const std::uint32_t place = run.slot + 1;  // notCounted: 0
      most = std::max(most, place);
      out[r] = {run.end, place};
    }
    if (quads_ && most >= quadTable_.size()) quadTable_.resize(std::size_t{most} + 1);
    if (borders_ && most >= borderTable_.size()) borderTable_.resize(std::size_t{most} + 1);
  } else {
    // Outside the region: as a label not counted.
    row.clear();
    if (columns_ > 0) row.push_back({columns_, 0});
  }
  if (quadTable_.empty()) quadTable_.resize(1);
  if (borderTable_.empty()) borderTable_.resize(1);
  const auto of = [&](std::uint64_t i) { return inPiece_[ringOf(i)]; };
  if (quads_ && k >= 1 && (of(k - 1) || of(k)))
    countQuads(rows_[ringOf(k - 1)], row, of(k - 1), of(k));
  if (borders_) {
    // The border pixels of row k - 1 (where a row of the piece needs them),
    // then the codes of row k - 2.
    if (k >= 2 && (of(k - 2) || of(k - 1) || of(k)))
      bordersOf(rows_[ringOf(k - 2)], rows_[ringOf(k - 1)], row, borderRows_[ringOf(k - 1)]);
    if (k >= 3 && of(k - 2))
      countBorders(borderRows_[ringOf(k - 3)], borderRows_[ringOf(k - 2)],
                   borderRows_[ringOf(k - 1)]);
  }
}

void PatternCounter::countQuads(const Segments& top, const Segments& bottom, bool topCounted,
                                bool bottomCounted) {
  if (columns_ == 0) return;
  std::array<std::uint64_t, 16>* const q = quadTable_.data();
  // A place, or 0 where the row's piece does not count: [0] top, [1] bottom.
  const std::uint32_t keep[2] = {topCounted ? ~0u : 0u, bottomCounted ? ~0u : 0u};
  // One window that straddles a change of label: each label among its
  // pixels with its configuration, from the table (pixels of labels not
  // counted and outside the region add to place 0). A loop over the
  // window's labels alone: most windows hold two, which the branch
  // predicts, and adds to spare counts for the labels a window lacks cost
  // more, each waiting on the one before at the same place.
  const auto window = [&](const Segment& p0, const Segment& p1, const Segment& p2,
                          const Segment& p3) {
    const unsigned key = 15u | static_cast<unsigned>(p0.place == p1.place) << 4 |
                         static_cast<unsigned>(p0.place == p2.place) << 5 |
                         static_cast<unsigned>(p0.place == p3.place) << 6 |
                         static_cast<unsigned>(p1.place == p2.place) << 7 |
                         static_cast<unsigned>(p1.place == p3.place) << 8 |
                         static_cast<unsigned>(p2.place == p3.place) << 9;
    const WindowLabels& w = windowLabels[key];
    const std::uint32_t places[4] = {p0.place, p1.place, p2.place, p3.place};
    for (unsigned g = 0; g < w.labels; ++g) ++q[places[w.pixel[g]] & keep[w.bottom[g]]][w.mask[g]];
  };
  // n windows (n >= 0) over columns where the top's label and the
  // bottom's stay.
  const auto stretch = [&](const Segment& a, const Segment& b, std::uint32_t n) {
    const bool same = a.place == b.place;
    q[a.place & keep[0] & (same ? 0u : ~0u)][3] += n;
    q[b.place & keep[1]][same ? 15 : 12] += n;
  };
  window(outside_, top[0], outside_, bottom[0]);
  std::uint32_t x = std::min(top[0].end, bottom[0].end);
  stretch(top[0], bottom[0], x - 1);
  std::size_t i = top[0].end == x, j = bottom[0].end == x;
  const Segment* leftTop = top.data();
  const Segment* leftBottom = bottom.data();
  while (x < columns_) {
    const Segment& a = top[i];
    const Segment& b = bottom[j];
    window(*leftTop, a, *leftBottom, b);
    const std::uint32_t y = std::min(a.end, b.end);
    stretch(a, b, y - x - 1);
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
  std::size_t ia = 0, ib = 0;
  std::uint32_t x = 0;
  // Segments of the row's border pixels by their place, of other pixels
  // with place 0; each differs from the one before.
  const auto emit = [&](std::uint32_t end, std::uint32_t place) {
    if (!into.empty() && into.back().place == place)
      into.back().end = end;
    else
      into.push_back({end, place});
  };
  for (std::size_t r = 0; r < row.size(); ++r) {
    const Segment& run = row[r];
    const std::uint32_t y = run.end, place = run.place;
    if (place == 0) {
      // A label not counted: its border pixels are no other label's, so
      // none is told apart.
      emit(y, 0);
      x = y;
      continue;
    }
    // The run's ends are border pixels where the label beside them differs.
    const std::uint32_t innerFirst = x + (r == 0 || row[r - 1].place != place);
    const std::uint32_t innerEnd = y - (r + 1 == row.size() || row[r + 1].place != place);
    // Columns innerFirst..innerEnd - 1 in stretches where the labels above
    // and below stay: inner where both are the run's (a run of one or two
    // pixels is all border).
    for (std::uint32_t u = innerFirst; u < innerEnd;) {
      while (above[ia].end <= u) ++ia;
      while (below[ib].end <= u) ++ib;
      const std::uint32_t v = std::min({above[ia].end, below[ib].end, innerEnd});
      if (above[ia].place == place && below[ib].place == place) {
        if (u > x) emit(u, place);
        emit(v, 0);
        x = v;
      }
      u = v;
    }
    if (y > x) emit(y, place);
    x = y;
  }
}

void PatternCounter::countBorders(const Segments& above, const Segments& row,
                                  const Segments& below) {
  const std::uint32_t columns = columns_;
  std::size_t iu = 0, id = 0;
  std::uint32_t x = 0;
  for (const Segment& s : row) {
    const std::uint32_t y = s.end, begin = x, place = s.place;
    x = y;
    if (place == 0) continue;
    // Border pixels of one label side by side: each one's neighbours left
    // and right are border pixels of the label inside the segment, never
    // outside it (the segments beside are of other places).
    auto& borders = borderTable_[place];
    const auto of = [place](const Segment& t) -> unsigned { return t.place == place; };
    // Stretches p..q - 1 where the segments above and below stay, with the
    // columns just left and right of them.
    for (std::uint32_t p = begin; p < y;) {
      while (above[iu].end <= p) ++iu;
      while (below[id].end <= p) ++id;
      const Segment& u = above[iu];
      const Segment& d = below[id];
      const std::uint32_t q = std::min({u.end, d.end, y});
      const std::uint32_t uBegin = iu == 0 ? 0 : above[iu - 1].end;
      const std::uint32_t dBegin = id == 0 ? 0 : below[id - 1].end;
      const unsigned upLeft = p == 0 ? 0 : of(p > uBegin ? u : above[iu - 1]);
      const unsigned downLeft = p == 0 ? 0 : of(p > dBegin ? d : below[id - 1]);
      const unsigned upRight = q >= columns ? 0 : of(q < u.end ? u : above[iu + 1]);
      const unsigned downRight = q >= columns ? 0 : of(q < d.end ? d : below[id + 1]);
      const unsigned up = of(u), down = of(d), vertical = up + down;
      const unsigned left = p > begin, right = q < y;
      if (q - p == 1) {
        ++borders[1 + 2 * (vertical + left + right) +
                  10 * (upLeft + upRight + downLeft + downRight)];
      } else {
        ++borders[1 + 2 * (vertical + left + 1) + 10 * (upLeft + up + downLeft + down)];
        ++borders[1 + 2 * (vertical + 1 + right) + 10 * (up + upRight + down + downRight)];
        borders[1 + 2 * (vertical + 2) + 20 * vertical] += q - p - 2;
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
