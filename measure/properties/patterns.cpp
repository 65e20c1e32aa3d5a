#include "measure/properties/patterns.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace objmeasure {

// The place of each code in borderCodes, or -1 for a code that weighs
// nothing (codes run from 1 to 1 + 2 * 4 + 10 * 4).
static constexpr std::array<int, 50> borderPlaces = [] {
  std::array<int, 50> places{};
  places.fill(-1);
  for (std::size_t i = 0; i < borderCodes.size(); ++i) places[borderCodes[i]] = static_cast<int>(i);
  return places;
}();

namespace {

// The codes' counts in three groups of equal weight, summed exactly.
struct BorderGroups {
  std::uint64_t ones = 0, diagonals = 0, halves = 0;
};

BorderGroups groupsOf(const PatternCounts& counts) {
  BorderGroups g;
  for (std::size_t i = 0; i < borderCodes.size(); ++i) {
    const unsigned code = borderCodes[i];
    if (code == 21 || code == 33)
      g.diagonals += counts.borders[i];
    else if (code == 13 || code == 23)
      g.halves += counts.borders[i];
    else
      g.ones += counts.borders[i];
  }
  return g;
}

}  // namespace

double perimeter(const PatternCounts& counts) {
  const BorderGroups g = groupsOf(counts);
  const double root2 = std::numbers::sqrt2;
  return static_cast<double>(g.ones) + static_cast<double>(g.diagonals) * root2 +
         static_cast<double>(g.halves) * ((1 + root2) / 2);
}

double perimeterCrofton(const PatternCounts& counts) {
  const auto& q = counts.quads;
  // One pixel or three of the window: the window meets the boundary at a
  // corner; two side by side: along a side; two diagonal: across.
  const std::uint64_t corners = q[1] + q[2] + q[4] + q[8] + q[7] + q[11] + q[13] + q[14];
  const std::uint64_t sides = q[3] + q[5] + q[10] + q[12];
  const std::uint64_t across = q[6] + q[9];
  const double pi = std::numbers::pi, root2 = std::numbers::sqrt2;
  return static_cast<double>(corners) * (pi / 8 * (1 + 1 / root2)) +
         static_cast<double>(sides) * (pi / 8 * (1 + root2)) +
         static_cast<double>(across) * (pi / 4);
}

std::int64_t eulerNumber(const PatternCounts& counts) {
  const auto& q = counts.quads;
  // In 64 bits modulo 2^64: the true difference, four times the Euler
  // number, is small beside it.
  const std::uint64_t ones = q[1] + q[2] + q[4] + q[8];
  const std::uint64_t threes = q[7] + q[11] + q[13] + q[14];
  const std::uint64_t diagonals = q[6] + q[9];
  return static_cast<std::int64_t>(ones - threes - 2 * diagonals) / 4;
}

}  // namespace objmeasure

namespace objmeasure_detail {

namespace {

const PatternCounts noCounts{};

// The row k of the ring of three.
std::size_t ringOf(std::int64_t k) { return static_cast<std::size_t>(((k % 3) + 3) % 3); }

}  // namespace

void PatternFeeder::start(PatternBand band, PatternsNeeded needed) {
  band_ = band;
  needed_ = needed;
  counts_.clear();
  next_ = static_cast<std::int64_t>(band.firstRow) - (needed.borders ? 2 : 1);
  while (next_ < 0) push({}, false);
}

std::uint64_t PatternFeeder::fedFirst() const {
  const std::uint64_t context = needed_.borders ? 2 : 1;
  return band_.firstRow < context ? 0 : band_.firstRow - context;
}

std::uint64_t PatternFeeder::fedEnd() const {
  const std::uint64_t context = needed_.borders ? 2 : 1;
  return std::min(band_.rows, band_.endRow + context);
}

void PatternFeeder::row(std::span<const PatternRun> runs) { push(runs, true); }

void PatternFeeder::finish() {
  const auto end = static_cast<std::int64_t>(band_.endRow) + (needed_.borders ? 2 : 1);
  while (next_ < end) push({}, false);
}

const PatternCounts& PatternFeeder::counts(std::uint32_t slot) const {
  return slot < counts_.size() ? counts_[slot] : noCounts;
}

void PatternFeeder::push(std::span<const PatternRun> runs, bool present) {
  const std::int64_t k = next_++;
  Segments& row = rows_[ringOf(k)];
  row.clear();
  if (present) {
    for (const PatternRun& r : runs) row.push_back({r.last + 1, r.label, r.slot, true, false});
  } else if (band_.columns > 0) {
    row.push_back({band_.columns, 0, notMeasured, false, false});
  }
  const auto first = static_cast<std::int64_t>(band_.firstRow);
  const auto end = static_cast<std::int64_t>(band_.endRow);
  const auto inBand = [&](std::int64_t i) { return i >= first && i < end; };
  if (!needed_.quads && !needed_.borders) return;
  if (needed_.quads && (inBand(k - 1) || inBand(k)))
    countQuads(rows_[ringOf(k - 1)], row, inBand(k - 1), inBand(k));
  if (needed_.borders) {
    // The border pixels of row k - 1, then the codes of row k - 2.
    if (k - 1 >= first - 1 && k - 1 <= end)
      bordersOf(rows_[ringOf(k - 2)], rows_[ringOf(k - 1)], row, borders_[ringOf(k - 1)]);
    if (inBand(k - 2))
      countBorders(borders_[ringOf(k - 3)], borders_[ringOf(k - 2)], borders_[ringOf(k - 1)]);
  }
}

void PatternFeeder::countQuads(const Segments& top, const Segments& bottom, bool topCounted,
                               bool bottomCounted) {
  struct Pixel {
    std::uint64_t label;
    std::uint32_t slot;
    bool present;
  };
  const Pixel none{0, notMeasured, false};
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
      std::uint32_t slot = notMeasured;
      if (mask & (objmeasure::quadBottomLeft | objmeasure::quadBottomRight)) {
        if (bottomCounted) slot = (mask & objmeasure::quadBottomLeft) ? p[2].slot : p[3].slot;
      } else if (topCounted) {
        slot = p[i].slot;
      }
      if (slot != notMeasured) ++at(slot).quads[mask];
    }
  };
  // n windows over columns where the top's label and the bottom's stay.
  const auto stretch = [&](const Segment& a, const Segment& b, std::uint64_t n) {
    if (a.present && b.present && a.label == b.label) {
      if (bottomCounted && b.slot != notMeasured) at(b.slot).quads[15] += n;
      return;
    }
    if (a.present && topCounted && a.slot != notMeasured) at(a.slot).quads[3] += n;
    if (b.present && bottomCounted && b.slot != notMeasured) at(b.slot).quads[12] += n;
  };
  Pixel leftTop = none, leftBottom = none;
  std::size_t i = 0, j = 0;
  for (std::uint64_t x = 0; x < band_.columns;) {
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

void PatternFeeder::bordersOf(const Segments& above, const Segments& row, const Segments& below,
                              Segments& into) const {
  into.clear();
  if (row.empty() || !row.front().present) {
    if (band_.columns > 0) into.push_back({band_.columns, 0, notMeasured, false, false});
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

void PatternFeeder::countBorders(const Segments& above, const Segments& row,
                                 const Segments& below) {
  if (row.empty() || !row.front().present) return;
  const std::uint64_t columns = band_.columns;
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
    const int place = objmeasure::borderPlaces[code];
    if (place >= 0 && slot != notMeasured) at(slot).borders[static_cast<std::size_t>(place)] += n;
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
