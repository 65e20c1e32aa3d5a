// The catalogue of region properties: each name with the sums it needs and
// the shape of its value, and each property's values of one label's sums.

#include <cmath>
#include <iterator>
#include <stdexcept>
#include <string>

#include "measure/properties/int256.hpp"
#include "objmeasure/properties.hpp"

namespace objmeasure {

namespace {

// Keeps the region properties in a constant table and answers from it: which sums a list of names
// needs, how many doubles a value takes, and the value itself from one label's sums, flattened row
// by row. A caller ors the needs of its names together before scanning, then asks for values label
// by label. Values are chosen by name again, so a table entry and a branch of propertyValues go
// together: a name without a branch throws. The last functions turn 256-bit integers into doubles,
// rounded once, and into decimal text.
constexpr SumsNeeded none{};
// An order of -1 asks for none of those moments and lies below order 0, so the maximum taken in
// operator| lets any order asked for win over it.
constexpr SumsNeeded moments1{1, false, -1, false, false};
constexpr SumsNeeded moments2{2, false, -1, false, false};
constexpr SumsNeeded moments3{3, false, -1, false, false};
constexpr SumsNeeded perimeterSums{-1, false, -1, true, false};
constexpr SumsNeeded quadSums{-1, false, -1, false, true};
// The weighted order stays -1: mean, minimum and maximum rest on the intensity flag alone, though
// intensityMean takes its total from entry [0][0] of the weighted sums.
constexpr SumsNeeded intensitySums{-1, true, -1, false, false};
constexpr SumsNeeded weighted1{-1, true, 1, false, false};
constexpr SumsNeeded weighted3{-1, true, 3, false, false};

constexpr ValueKind integer = ValueKind::integer, real = ValueKind::real;

// Constant, not a vector made before main: a program that links the
// catalogue (objmeasure) allocates nothing for it until it is asked for.
constexpr Property catalogue[] = {
    {"label", none, false, integer, 0, {0, 0}},
    {"area", none, false, integer, 0, {0, 0}},
    {"area_bbox", none, false, integer, 0, {0, 0}},
    {"bbox", none, false, integer, 1, {4, 0}},
    {"slice", none, false, ValueKind::slice, 1, {2, 0}},
    {"centroid", moments1, false, real, 1, {2, 0}},
    {"centroid_local", moments1, false, real, 1, {2, 0}},
    {"extent", none, false, real, 0, {0, 0}},
    {"equivalent_diameter_area", none, false, real, 0, {0, 0}},
    {"moments", moments3, false, real, 2, {4, 4}},
    {"moments_central", moments3, false, real, 2, {4, 4}},
    {"moments_normalized", moments3, false, real, 2, {4, 4}},
    {"moments_hu", moments3, false, real, 1, {7, 0}},
    {"inertia_tensor", moments2, false, real, 2, {2, 2}},
    {"inertia_tensor_eigvals", moments2, false, real, 1, {2, 0}},
    {"orientation", moments2, false, real, 0, {0, 0}},
    {"eccentricity", moments2, false, real, 0, {0, 0}},
    {"axis_major_length", moments2, false, real, 0, {0, 0}},
    {"axis_minor_length", moments2, false, real, 0, {0, 0}},
    {"perimeter", perimeterSums, false, real, 0, {0, 0}},
    {"perimeter_crofton", quadSums, false, real, 0, {0, 0}},
    {"euler_number", quadSums, false, integer, 0, {0, 0}},
    {"intensity_mean", intensitySums, true, real, 0, {0, 0}},
    {"intensity_min", intensitySums, true, real, 0, {0, 0}},
    {"intensity_max", intensitySums, true, real, 0, {0, 0}},
    {"centroid_weighted", weighted1, true, real, 1, {2, 0}},
    {"centroid_weighted_local", weighted1, true, real, 1, {2, 0}},
    {"moments_weighted", weighted3, true, real, 2, {4, 4}},
    {"moments_weighted_central", weighted3, true, real, 2, {4, 4}},
    {"moments_weighted_normalized", weighted3, true, real, 2, {4, 4}},
    {"moments_weighted_hu", weighted3, true, real, 1, {7, 0}},
};

template <std::size_t N>
void append(std::vector<double>& out, const std::array<double, N>& values) {
  out.insert(out.end(), values.begin(), values.end());
}

// Flattens row by row through the overload above: entry (p, q) of a 4 x 4 matrix lands 4p + q
// places after the first.
template <std::size_t N>
void append(std::vector<double>& out, const std::array<std::array<double, N>, N>& values) {
  for (const auto& row : values) append(out, row);
}

// Row before column, the order in which the bounding box is given too.
void append(std::vector<double>& out, const Point& p) {
  out.push_back(p.row);
  out.push_back(p.column);
}

}  // namespace

// The least needs that cover both: a higher order includes the lower ones, so moments1 | moments3
// asks for order 3, and moments1 | intensitySums for order 1 with intensities.
SumsNeeded operator|(const SumsNeeded& a, const SumsNeeded& b) {
  return {std::max(a.momentOrder, b.momentOrder), a.intensity || b.intensity,
          std::max(a.weightedOrder, b.weightedOrder), a.perimeterPatterns || b.perimeterPatterns,
          a.quadPatterns || b.quadPatterns};
}

const std::vector<Property>& properties() {
  // Built at the first call and kept until the program ends, so references to its elements, as
  // property() returns, stay valid.
  static const std::vector<Property> all(std::begin(catalogue), std::end(catalogue));
  return all;
}

// The match is exact, case included; a name not in the table throws.
const Property& property(std::string_view name) {
  for (const Property& p : properties())
    if (name == p.name) return p;
  std::string names;
  // The separator is left out only before the first name, while the list is still empty.
  for (const Property& p : catalogue) names += std::string(names.empty() ? "" : ", ") + p.name;
  throw std::invalid_argument("unknown region property '" + std::string(name) +
                              "': the properties are " + names);
}

// Repeated names change nothing, an empty list gives the default needs, and an unknown name throws
// from property().
SumsNeeded sumsNeeded(const std::vector<std::string>& names) {
  SumsNeeded needed;
  for (const std::string& name : names) needed = needed | property(name).needs;
  return needed;
}

int valueCount(const Property& p) {
  // A scalar has the shape {0, 0}, whose product would count no value, so rank 0 is answered
  // first.
  if (p.rank == 0) return 1;
  const int n = p.rank == 1 ? p.shape[0] : p.shape[0] * p.shape[1];
  // A slice is a start and a stop for each axis: shape {2, 0} gives 4 doubles, as against 16 for a
  // matrix of {4, 4}.
  return p.kind == ValueKind::slice ? 2 * n : n;
}

// Integers come out as doubles too, exact up to 2^53.
std::vector<double> propertyValues(const Property& p, const RegionSums& s) {
  const std::string_view name = p.name;
  const auto d = [](auto x) { return static_cast<double>(x); };
  std::vector<double> out;
  out.reserve(static_cast<std::size_t>(valueCount(p)));
  const Region& b = s.box;
  // The box includes its last row and column, so bbox and slice add 1 for ends that lie outside:
  // rows 2 to 5 give 2 and 6. The bbox lists both firsts and then both ends, the slice a start and
  // stop for each axis.
  if (name == "label")
    out.push_back(d(s.label));
  else if (name == "area")
    out.push_back(d(s.area));
  else if (name == "area_bbox")
    out.push_back(d(areaBbox(s)));
  else if (name == "bbox")
    out = {d(b.firstRow), d(b.firstColumn), d(b.lastRow + 1), d(b.lastColumn + 1)};
  else if (name == "slice")
    out = {d(b.firstRow), d(b.lastRow + 1), d(b.firstColumn), d(b.lastColumn + 1)};
  else if (name == "centroid")
    append(out, centroid(s));
  else if (name == "centroid_local")
    append(out, centroidLocal(s));
  else if (name == "extent")
    out.push_back(extent(s));
  else if (name == "equivalent_diameter_area")
    out.push_back(equivalentDiameterArea(s));
  else if (name == "moments")
    append(out, momentsRaw(s));
  else if (name == "moments_central")
    append(out, momentsCentral(s));
  else if (name == "moments_normalized")
    append(out, momentsNormalized(s));
  else if (name == "moments_hu")
    append(out, momentsHu(s));
  else if (name == "inertia_tensor")
    append(out, inertiaTensor(s));
  else if (name == "inertia_tensor_eigvals")
    append(out, inertiaTensorEigvals(s));
  else if (name == "orientation")
    out.push_back(orientation(s));
  else if (name == "eccentricity")
    out.push_back(eccentricity(s));
  else if (name == "axis_major_length")
    out.push_back(axisMajorLength(s));
  else if (name == "axis_minor_length")
    out.push_back(axisMinorLength(s));
  else if (name == "perimeter")
    out.push_back(perimeter(s));
  else if (name == "perimeter_crofton")
    out.push_back(perimeterCrofton(s));
  else if (name == "euler_number")
    out.push_back(d(eulerNumber(s)));
  else if (name == "intensity_mean")
    out.push_back(intensityMean(s));
  else if (name == "intensity_min")
    out.push_back(intensityMin(s));
  else if (name == "intensity_max")
    out.push_back(intensityMax(s));
  else if (name == "centroid_weighted")
    append(out, centroidWeighted(s));
  else if (name == "centroid_weighted_local")
    append(out, centroidWeightedLocal(s));
  else if (name == "moments_weighted")
    append(out, momentsWeighted(s));
  else if (name == "moments_weighted_central")
    append(out, momentsWeightedCentral(s));
  else if (name == "moments_weighted_normalized")
    append(out, momentsWeightedNormalized(s));
  else if (name == "moments_weighted_hu")
    append(out, momentsWeightedHu(s));
  else
    throw std::invalid_argument("propertyValues: no values for '" + std::string(name) + "'");
  return out;
}

Int256 int256Of(std::int64_t x) { return objmeasure_detail::fromSigned(x); }

double toDouble(const Int256& x) {
  using objmeasure_detail::U128;
  const bool negative = objmeasure_detail::isNegative(x);
  // The words are read as unsigned below, so they must be those of the magnitude; the sign is put
  // back at the end.
  const Int256 m = negative ? objmeasure_detail::negated(x) : x;
  int top = 3;
  while (top > 0 && m.words[static_cast<std::size_t>(top)] == 0) --top;
  // A value of one word, 0 included, is rounded once by the cast itself.
  if (top == 0) {
    const double v = static_cast<double>(m.words[0]);
    return negative ? -v : v;
  }
  // The 64 bits below the highest set bit, the rest or-ed into the last as
  // a sticky bit, round once to 53 bits.
  const auto w = [&m](int k) { return m.words[static_cast<std::size_t>(k)]; };
  // The count of leading zeros is undefined for 0, but here top is at least 1 and its word is not
  // 0.
  const int lead = 63 - __builtin_clzll(w(top));  // bit of the word
  // For 2^64, top is 1 and lead 0, so shift is 1: kept becomes 2^63 and ldexp by 1 restores 2^64.
  const int shift = 64 * top + lead - 63;         // bits below the 64 kept
  std::uint64_t kept = 0;
  bool sticky = false;
  {
    const int word = shift / 64, bit = shift % 64;
    // A bit of 0 is a case apart because a shift by 64 is undefined. Otherwise word + 1 is top, so
    // the index stays within the four words.
    kept = bit == 0 ? w(word) : (w(word) >> bit) | (w(word + 1) << (64 - bit));
    if (bit != 0 && (w(word) & ((std::uint64_t{1} << bit) - 1)) != 0) sticky = true;
    for (int k = 0; k < word; ++k) sticky = sticky || w(k) != 0;
  }
  // The sticky bit only decides ties. For 2^64 + 2^11 + 1, kept is 2^63 + 2^10, halfway between
  // two doubles; the lost 1 makes it round up, where a plain tie would go down to the even 2^63.
  const double v = std::ldexp(static_cast<double>(kept | (sticky ? 1u : 0u)), shift);
  return negative ? -v : v;
}

std::string toString(const Int256& x) {
  const bool negative = objmeasure_detail::isNegative(x);
  Int256 m = negative ? objmeasure_detail::negated(x) : x;
  std::string digits;
  // Runs at least once, so that 0 gives "0" and not an empty string.
  do {
    // Divides by 10 word by word from the top.
    std::uint64_t rest = 0;
    for (int k = 3; k >= 0; --k) {
      // The rest is below 10, so cur is below 10 * 2^64 and its quotient fits back into one word.
      const objmeasure_detail::U128 cur =
          (objmeasure_detail::U128{rest} << 64) | m.words[static_cast<std::size_t>(k)];
      m.words[static_cast<std::size_t>(k)] = static_cast<std::uint64_t>(cur / 10);
      rest = static_cast<std::uint64_t>(cur % 10);
    }
    // Digits come lowest first, so each goes in front of those before it.
    digits.insert(digits.begin(), static_cast<char>('0' + rest));
  } while (m != Int256{});
  return negative ? "-" + digits : digits;
}

}  // namespace objmeasure
