#pragma once

// The counts of small patterns of one label's pixels that its perimeters and
// its Euler number are functions of, in namespace objmeasure: the 2 x 2
// windows by the pixels of the label they hold, and the label's border
// pixels by their code of border neighbours. Integer counts, exact; the
// properties are made of them at the end.

#include <array>
#include <cstdint>

#include "measure/export.hpp"

namespace objmeasure {

// A 2 x 2 window's configuration: which of its four pixels are the label's,
// one bit each.
inline constexpr unsigned quadTopLeft = 1;
inline constexpr unsigned quadTopRight = 2;
inline constexpr unsigned quadBottomLeft = 4;
inline constexpr unsigned quadBottomRight = 8;

// The codes of border pixels that count toward the perimeter. A border
// pixel is one of the label's with a 4-neighbour that is not (outside the
// image is not); its code is 1 + 2 * (its 4-neighbours that are border
// pixels of the label) + 10 * (its diagonal neighbours that are). Every
// other code weighs nothing.
inline constexpr std::array<unsigned, 10> borderCodes{5, 7, 13, 15, 17, 21, 23, 25, 27, 33};

// The patterns of one label (of a label image, or of one connected object).
// quads[q]: the 2 x 2 windows that hold at least one of its pixels, those
// that overhang the image's edges included, whose configuration is q
// (quads[0] stays 0). borders[i]: its border pixels of code borderCodes[i].
struct PatternCounts {
  std::array<std::uint64_t, 16> quads{};
  std::array<std::uint64_t, 10> borders{};
};

// Adds the counts of other rows (or another part) of the same label.
inline void addPatterns(PatternCounts& into, const PatternCounts& more) {
  for (std::size_t q = 0; q < into.quads.size(); ++q) into.quads[q] += more.quads[q];
  for (std::size_t b = 0; b < into.borders.size(); ++b) into.borders[b] += more.borders[b];
}

// The perimeter of the label's border pixels (4-neighbourhood): 1 for each
// of codes 5, 7, 15, 17, 25, 27, sqrt(2) for 21 and 33, (1 + sqrt(2)) / 2
// for 13 and 23; scikit-image's `perimeter`. Needs the borders.
OBJMEASURE_MEASURE_EXPORT double perimeter(const PatternCounts& counts);

// The Crofton perimeter in 4 directions of the windows' configurations;
// scikit-image's `perimeter_crofton`. Needs the quads.
OBJMEASURE_MEASURE_EXPORT double perimeterCrofton(const PatternCounts& counts);

// The Euler number of the 8-connected pixels of the label (objects less
// holes), by Gray's formula (n(Q1) - n(Q3) - 2 n(QD)) / 4 over the windows;
// scikit-image's `euler_number`. Needs the quads.
OBJMEASURE_MEASURE_EXPORT std::int64_t eulerNumber(const PatternCounts& counts);

}  // namespace objmeasure
