// The region properties as functions of one label's sums, by scikit-image's
// definitions. Central moments come from the raw ones, exact or summed in
// double, in long double about the centroid.

#include <cmath>
#include <limits>
#include <numbers>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "measure/properties/int256.hpp"
#include "objmeasure/properties.hpp"

namespace objmeasure {

namespace {

// Derives each property from one label's sums, whose moments count from the corner of its box. Raw
// moments go to long double, are moved to the centroid, divided by powers of the total and
// combined into the Hu values; weighted moments take the same path. The inertia tensor comes apart
// from this, from exact integers, and leads to eigenvalues, orientation, eccentricity and axis
// lengths. The functions of one property run their whole chain at each call, while
// fillPropertyColumns runs each shared step once a label, in the order in which the steps feed
// each other.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

using Long = long double;
using LongMatrix = std::array<std::array<Long, 4>, 4>;

Long wideToLong(const Int256& x);

// Of one word below 2^63 (as most moments are), the same value at once.
inline Long toLong(const Int256& x) {
  // Bit 63 must be clear as well, or the cast to a signed integer would turn the value negative.
  // Negative numbers have their upper words set and take the long way.
  if ((x.words[1] | x.words[2] | x.words[3]) == 0 && x.words[0] >> 63 == 0)
    return static_cast<Long>(static_cast<std::int64_t>(x.words[0]));
  return wideToLong(x);
}

Long wideToLong(const Int256& x) {
  const bool negative = objmeasure_detail::isNegative(x);
  const Int256 m = negative ? objmeasure_detail::negated(x) : x;
  // From the highest word that is not 0 (the words above add 0, exactly):
  // most moments fit one or two words, and this is most of the derived
  // properties' time.
  int top = 3;
  while (top > 0 && m.words[static_cast<std::size_t>(top)] == 0) --top;
  Long v = 0;
  // Horner's rule in base 2^64: the words {5, 2, 0, 0} start at top 1 and give 2, then 2 * 2^64 +
  // 5.
  for (int k = top; k >= 0; --k)
    v = v * 18446744073709551616.0L + static_cast<Long>(m.words[static_cast<std::size_t>(k)]);
  return negative ? -v : v;
}

// Row p holds the coefficients of (x + y)^p; the zeros past the diagonal are not read, as the
// loops stop at a = p.
constexpr Long binomial[4][4] = {{1, 0, 0, 0}, {1, 1, 0, 0}, {1, 2, 1, 0}, {1, 3, 3, 1}};

// The moments about (r, c) of raw moments about (0, 0); mu01 and mu10 are
// 0 about the centroid.
LongMatrix centralOf(const LongMatrix& raw, Long r, Long c) {
  // Moved along the rows, then along the columns (the binomial sums
  // separate), with the powers of -r and -c by products, not std::pow:
  // this is most of the time of every property of the central moments.
  const Long rowPowers[4] = {1, -r, r * r, -r * r * r};
  // Entry k is (-c)^k, so the signs alternate and the sums below need only additions.
  const Long columnPowers[4] = {1, -c, c * c, -c * c * c};
  // Each sum from 0 in a local, not in a matrix zeroed first (the same
  // terms in the same order).
  // The coefficients binomial * power made once (the same products that
  // each term multiplies first).
  LongMatrix rowTerms{}, columnTerms{};
  for (std::size_t p = 0; p < 4; ++p)
    for (std::size_t a = 0; a <= p; ++a) {
      // For p = 2 the terms are r^2, -2r and 1, so that mu20 = r^2 * m00 - 2r * m10 + m20. Pixels
      // at rows 0 and 2 have m00 = 2, m10 = 2, m20 = 4 and r = 1, which gives 2 - 4 + 4 = 2.
      rowTerms[p][a] = binomial[p][a] * rowPowers[p - a];
      columnTerms[p][a] = binomial[p][a] * columnPowers[p - a];
    }
  // Left without values: the loops write all 16 entries before the second pass reads any.
  LongMatrix rows;
  for (std::size_t p = 0; p < 4; ++p)
    for (std::size_t q = 0; q < 4; ++q) {
      Long sum = 0;
      for (std::size_t a = 0; a <= p; ++a) sum += rowTerms[p][a] * raw[a][q];
      rows[p][q] = sum;
    }
  LongMatrix mu;
  for (std::size_t p = 0; p < 4; ++p)
    for (std::size_t q = 0; q < 4; ++q) {
      Long sum = 0;
      // Reads the moments already moved along the rows, not the raw ones; taking raw here would
      // lose the first pass.
      for (std::size_t b = 0; b <= q; ++b) sum += columnTerms[q][b] * rows[p][b];
      mu[p][q] = sum;
    }
  // What remains of them is rounding, unless NaN or infinite intensities,
  // or a total of 0, leave no centroid: then NaN, as every other moment.
  if (std::isfinite(mu[0][1])) mu[0][1] = 0;
  // Tested apart from mu01, since one axis can be finite while the other is not.
  if (std::isfinite(mu[1][0])) mu[1][0] = 0;
  return mu;
}

// The first index is the power of the row, the second that of the column, here and in each matrix
// of moments below.
LongMatrix rawLong(const RegionSums& s) {
  LongMatrix m;
  for (std::size_t p = 0; p < 4; ++p)
    for (std::size_t q = 0; q < 4; ++q) m[p][q] = toLong(s.moments[p][q]);
  return m;
}

// Integer intensities are taken from the exact sums, others from the sums in double, so that only
// the latter carry rounding from the scan.
LongMatrix weightedLong(const RegionSums& s) {
  LongMatrix m;
  for (std::size_t p = 0; p < 4; ++p)
    for (std::size_t q = 0; q < 4; ++q)
      m[p][q] = s.intensity.integer ? toLong(s.intensity.exact[p][q])
                                    : static_cast<Long>(s.intensity.weighted[p][q]);
  return m;
}

// A total of 0 is not caught here: the division gives NaN or infinity, which centralOf passes on.
LongMatrix centralAboutCentroid(const LongMatrix& raw) {
  return centralOf(raw, raw[1][0] / raw[0][0], raw[0][1] / raw[0][0]);
}

// Rounding to double is left to this last step, so the terms that cancel in the central moments do
// so in long double.
Matrix4 toDoubles(const LongMatrix& m) {
  Matrix4 d;
  for (std::size_t p = 0; p < 4; ++p)
    for (std::size_t q = 0; q < 4; ++q) d[p][q] = static_cast<double>(m[p][q]);
  return d;
}

Matrix4 normalizedOf(const LongMatrix& mu) {
  // mu00^((p + q) / 2 + 1) as mu00 * sqrt(mu00)^(p + q), by products; of a
  // negative mu00 (negative intensities) by std::pow, NaN for odd p + q.
  std::array<Long, 7> scale{mu[0][0]};
  // Of a negative total this is NaN, but then the loop takes the std::pow branch for each k and
  // does not use it.
  const Long root = std::sqrt(mu[0][0]);
  // Entry k is mu00^(k / 2 + 1): a total of 4 has the root 2 and gives 4, 8, 16, 32 and so on, 16
  // being 4^2 for order 2.
  for (std::size_t k = 1; k < scale.size(); ++k)
    scale[k] = mu[0][0] < 0 ? std::pow(mu[0][0], Long(k) / 2 + 1) : scale[k - 1] * root;
  // Orders 0 and 1 are set to NaN, as the normalized moments are defined from order 2 on.
  Matrix4 nu;
  for (std::size_t p = 0; p < 4; ++p)
    for (std::size_t q = 0; q < 4; ++q)
      nu[p][q] = p + q < 2 ? nan : static_cast<double>(mu[p][q] / scale[p + q]);
  return nu;
}

Hu huOf(const Matrix4& nu) {
  // Reads orders 2 and 3 only, so the NaN entries of the lower orders do not reach the result.
  const double n20 = nu[2][0], n02 = nu[0][2], n11 = nu[1][1];
  const double n30 = nu[3][0], n03 = nu[0][3], n21 = nu[2][1], n12 = nu[1][2];
  const double a = n30 + n12, b = n21 + n03;
  const double c = n30 - 3 * n12, e = 3 * n21 - n03;
  // Mirroring the columns flips the signs of n11, b and e. The first six values keep theirs and
  // the seventh changes its own, which tells a shape from its mirror image.
  return {n20 + n02,
          (n20 - n02) * (n20 - n02) + 4 * n11 * n11,
          c * c + e * e,
          a * a + b * b,
          c * a * (a * a - 3 * b * b) + e * b * (3 * a * a - b * b),
          (n20 - n02) * (a * a - b * b) + 4 * n11 * a * b,
          e * a * (a * a - 3 * b * b) - c * b * (3 * a * a - b * b)};
}

// The larger value comes first, and the eccentricity and the axis lengths depend on that order.
std::array<double, 2> eigvalsOf(const Matrix2& t) {
  const double a = t[0][0], b = t[0][1], c = t[1][1];
  // The closed form for a symmetric 2 x 2 matrix: {{2, 1}, {1, 2}} has mean 2 and half 1, so the
  // values are 3 and 1.
  const double mean = (a + c) / 2, half = std::hypot((a - c) / 2, b);
  // Negative ones (of rounding) are taken as 0.
  return {std::max(0.0, mean + half), std::max(0.0, mean - half)};
}

double orientationOf(const Matrix2& t) {
  const double a = t[0][0], b = t[0][1], c = t[1][1];
  // Equal spreads along both axes are decided here; a b of 0, as for a square, gives pi / 4, where
  // atan2(0, 0) would give 0.
  if (a - c == 0) return b < 0 ? -std::numbers::pi / 4 : std::numbers::pi / 4;
  // The angle is measured from the row axis: pixels in one column have a = 0 and c > 0, which
  // gives 0.
  return 0.5 * std::atan2(-2 * b, c - a);
}

double eccentricityOf(const std::array<double, 2>& l) {
  // A single pixel has no spread, and the ratio below would be 0 / 0.
  if (l[0] == 0) return 0;
  // With the larger value below the line the ratio is at most 1, so the root is real: 4 and 1 give
  // sqrt(0.75), about 0.866.
  return std::sqrt(1 - l[1] / l[0]);
}

Point centroidWeightedLocalOf(const LongMatrix& m) {
  return {static_cast<double>(m[1][0] / m[0][0]), static_cast<double>(m[0][1] / m[0][0])};
}

// From coordinates within the box to those of the image.
Point plus(const Point& local, const Region& box) {
  return {local.row + static_cast<double>(box.firstRow),
          local.column + static_cast<double>(box.firstColumn)};
}

}  // namespace

// Both ends belong to the box, hence the 1 added to each side: rows 2 to 5 and columns 0 to 9 give
// 4 * 10 = 40. The sides are widened to 64 bits before they are multiplied.
std::uint64_t areaBbox(const RegionSums& s) {
  return static_cast<std::uint64_t>(s.box.lastRow - s.box.firstRow + 1) *
         static_cast<std::uint64_t>(s.box.lastColumn - s.box.firstColumn + 1);
}

// The row is the sum of row indices over the area, the column likewise.
Point centroidLocal(const RegionSums& s) {
  const double n = static_cast<double>(s.area);
  return {toDouble(s.moments[1][0]) / n, toDouble(s.moments[0][1]) / n};
}

Point centroid(const RegionSums& s) { return plus(centroidLocal(s), s.box); }

double extent(const RegionSums& s) {
  return static_cast<double>(s.area) / static_cast<double>(areaBbox(s));
}

// The diameter d of the circle whose area pi * d^2 / 4 is the label's.
double equivalentDiameterArea(const RegionSums& s) {
  return std::sqrt(4 * static_cast<double>(s.area) / std::numbers::pi);
}

Matrix4 momentsRaw(const RegionSums& s) {
  Matrix4 m;
  // Straight from 256 bits to double, rounded once; going through long double could round twice.
  for (std::size_t p = 0; p < 4; ++p)
    for (std::size_t q = 0; q < 4; ++q) m[p][q] = toDouble(s.moments[p][q]);
  return m;
}

Matrix4 momentsCentral(const RegionSums& s) { return toDoubles(centralAboutCentroid(rawLong(s))); }

Matrix4 momentsNormalized(const RegionSums& s) {
  return normalizedOf(centralAboutCentroid(rawLong(s)));
}

Hu momentsHu(const RegionSums& s) { return huOf(momentsNormalized(s)); }

Matrix2 inertiaTensor(const RegionSums& s) {
  // The central moments of order 2 alone (six properties ask for them): n
  // times each, n * m20 - m10^2 and the like, exact in 256 bits, over n^2.
  using objmeasure_detail::multiply, objmeasure_detail::subtract;
  const Int256 &n = s.moments[0][0], &r = s.moments[1][0], &c = s.moments[0][1];
  // m20 / n - (m10 / n)^2 brought over n^2, so the subtraction that cancels most digits is done in
  // integers. Two pixels of one column at rows 0 and 2 give 2 * 4 - 2 * 2 = 4, and over n^2 = 4 a
  // spread of 1.
  const Long rows = toLong(subtract(multiply(n, s.moments[2][0]), multiply(r, r)));
  const Long columns = toLong(subtract(multiply(n, s.moments[0][2]), multiply(c, c)));
  const Long both = toLong(subtract(multiply(n, s.moments[1][1]), multiply(r, c)));
  const Long squared = toLong(n) * toLong(n);
  // The spread of the columns stands first and that of the rows last, with the mixed term negated,
  // as in a tensor of inertia; orientationOf counts on this layout and sign.
  return {{{static_cast<double>(columns / squared), static_cast<double>(-both / squared)},
           {static_cast<double>(-both / squared), static_cast<double>(rows / squared)}}};
}

std::array<double, 2> inertiaTensorEigvals(const RegionSums& s) {
  return eigvalsOf(inertiaTensor(s));
}

double orientation(const RegionSums& s) { return orientationOf(inertiaTensor(s)); }

double eccentricity(const RegionSums& s) { return eccentricityOf(inertiaTensorEigvals(s)); }

// The full axis of the ellipse with the same second moments: along a semi-axis h its variance is
// h^2 / 4, so 2h is 4 times the root of the eigenvalue.
double axisMajorLength(const RegionSums& s) { return 4 * std::sqrt(inertiaTensorEigvals(s)[0]); }
double axisMinorLength(const RegionSums& s) { return 4 * std::sqrt(inertiaTensorEigvals(s)[1]); }

double intensityMean(const RegionSums& s) {
  // An integer total is exact until this conversion, so it is rounded once before the division.
  const double sum =
      s.intensity.integer ? toDouble(s.intensity.exact[0][0]) : s.intensity.weighted[0][0];
  return sum / static_cast<double>(s.area);
}

double intensityMin(const RegionSums& s) { return s.intensity.min; }
double intensityMax(const RegionSums& s) { return s.intensity.max; }

Point centroidWeightedLocal(const RegionSums& s) {
  return centroidWeightedLocalOf(weightedLong(s));
}

Point centroidWeighted(const RegionSums& s) { return plus(centroidWeightedLocal(s), s.box); }

// Taken from the matrix in double even for integer intensities, unlike the central moments, so
// that matrix must be filled beside the exact one.
Matrix4 momentsWeighted(const RegionSums& s) { return s.intensity.weighted; }

Matrix4 momentsWeightedCentral(const RegionSums& s) {
  return toDoubles(centralAboutCentroid(weightedLong(s)));
}

Matrix4 momentsWeightedNormalized(const RegionSums& s) {
  return normalizedOf(centralAboutCentroid(weightedLong(s)));
}

Hu momentsWeightedHu(const RegionSums& s) { return huOf(momentsWeightedNormalized(s)); }

namespace {

// The properties that fillPropertyColumns writes, by their catalogue names.
enum class Column {
  label,
  area,
  areaBbox,
  bbox,
  centroid,
  centroidLocal,
  extent,
  equivalentDiameterArea,
  moments,
  momentsCentral,
  momentsNormalized,
  momentsHu,
  inertiaTensor,
  inertiaTensorEigvals,
  orientation,
  eccentricity,
  axisMajorLength,
  axisMinorLength,
  perimeter,
  perimeterCrofton,
  eulerNumber,
  intensityMean,
  intensityMin,
  intensityMax,
  centroidWeighted,
  centroidWeightedLocal,
  momentsWeighted,
  momentsWeightedCentral,
  momentsWeightedNormalized,
  momentsWeightedHu
};

// The slice has no entry, as its value is not a plain column. A property added here needs its
// enumerator, a case in fillPropertyColumns and, if it uses shared steps, one in sharedOf.
constexpr std::pair<std::string_view, Column> columnNames[] = {
    {"label", Column::label},
    {"area", Column::area},
    {"area_bbox", Column::areaBbox},
    {"bbox", Column::bbox},
    {"centroid", Column::centroid},
    {"centroid_local", Column::centroidLocal},
    {"extent", Column::extent},
    {"equivalent_diameter_area", Column::equivalentDiameterArea},
    {"moments", Column::moments},
    {"moments_central", Column::momentsCentral},
    {"moments_normalized", Column::momentsNormalized},
    {"moments_hu", Column::momentsHu},
    {"inertia_tensor", Column::inertiaTensor},
    {"inertia_tensor_eigvals", Column::inertiaTensorEigvals},
    {"orientation", Column::orientation},
    {"eccentricity", Column::eccentricity},
    {"axis_major_length", Column::axisMajorLength},
    {"axis_minor_length", Column::axisMinorLength},
    {"perimeter", Column::perimeter},
    {"perimeter_crofton", Column::perimeterCrofton},
    {"euler_number", Column::eulerNumber},
    {"intensity_mean", Column::intensityMean},
    {"intensity_min", Column::intensityMin},
    {"intensity_max", Column::intensityMax},
    {"centroid_weighted", Column::centroidWeighted},
    {"centroid_weighted_local", Column::centroidWeightedLocal},
    {"moments_weighted", Column::momentsWeighted},
    {"moments_weighted_central", Column::momentsWeightedCentral},
    {"moments_weighted_normalized", Column::momentsWeightedNormalized},
    {"moments_weighted_hu", Column::momentsWeightedHu},
};

Column columnOf(const Property& p) {
  for (const auto& [name, column] : columnNames)
    if (name == p.name) return column;
  // Reached by a property that the catalogue has but the table above lacks.
  throw std::invalid_argument("fillPropertyColumns: no columns for '" + std::string(p.name) + "'");
}

// What a label's properties share, each computed once when any asks.
struct Shared {
  // Each flag stands for one step of the chain, and a later step's flag is set only together with
  // those of the steps it reads.
  bool central = false, normalized = false, tensor = false, eigvals = false;
  bool weighted = false, weightedCentral = false, weightedNormalized = false;
};

// The cases fall through from a derived value to what it is made of: moments_hu alone sets
// normalized and central, and eccentricity sets eigvals and tensor.
Shared sharedOf(const std::vector<Column>& asked) {
  Shared n;
  for (const Column c : asked) switch (c) {
      case Column::momentsHu:
      case Column::momentsNormalized:
        n.normalized = true;
        [[fallthrough]];
      case Column::momentsCentral:
        n.central = true;
        break;
      case Column::inertiaTensorEigvals:
      case Column::eccentricity:
      case Column::axisMajorLength:
      case Column::axisMinorLength:
        n.eigvals = true;
        [[fallthrough]];
      case Column::inertiaTensor:
      case Column::orientation:
        n.tensor = true;
        break;
      case Column::momentsWeightedHu:
      case Column::momentsWeightedNormalized:
        n.weightedNormalized = true;
        [[fallthrough]];
      case Column::momentsWeightedCentral:
        n.weightedCentral = true;
        // The weighted chain is one step longer: its raw matrix is shared too, since the weighted
        // centroids read it directly.
        [[fallthrough]];
      case Column::centroidWeighted:
      case Column::centroidWeightedLocal:
        n.weighted = true;
        break;
      // The others are computed from the label's sums in their own case.
      default:
        break;
    }
  return n;
}

// Writes values into the columns at row i.
struct Row {
  // A reference, so a Row must not outlive the columns it was made from; the loop below makes one
  // for each property and label.
  const PropertyColumns& out;
  std::size_t i;
  // Component first, then label: each component is an array of its own with one element a label.
  void real(std::size_t k, double v) const { out.reals[k][i] = v; }
  void integer(std::size_t k, std::int64_t v) const { out.integers[k][i] = v; }
  template <std::size_t N>
  void reals(const std::array<double, N>& v) const {
    for (std::size_t k = 0; k < N; ++k) real(k, v[k]);
  }
  template <std::size_t N>
  void reals(const std::array<std::array<double, N>, N>& v) const {
    // Numbers the components row by row, r * N + c, in the same order as propertyValues: entry (1,
    // 2) of a 4 x 4 matrix goes to column 6.
    for (std::size_t r = 0; r < N; ++r)
      for (std::size_t c = 0; c < N; ++c) real(r * N + c, v[r][c]);
  }
  void reals(const Point& p) const { real(0, p.row), real(1, p.column); }
};

void checkColumns(const PropertyColumns& c) {
  // Must come first, since the lines below read through the property's pointer.
  if (c.property == nullptr || c.property->kind == ValueKind::slice)
    throw std::invalid_argument("fillPropertyColumns: a slice or no property");
  const bool integer = c.property->kind == ValueKind::integer;
  // One array is needed for each component, four for a bbox, and only those of the property's own
  // kind are looked at.
  for (std::size_t k = 0; k < static_cast<std::size_t>(valueCount(*c.property)); ++k)
    if (integer ? c.integers[k] == nullptr : c.reals[k] == nullptr)
      throw std::invalid_argument(std::string("fillPropertyColumns: a column of ") +
                                  c.property->name + " missing");
}

}  // namespace

// Columns of the asked properties over all labels: element i of each array belongs to sums[i], so
// the arrays must hold at least sums.size() elements. With no labels nothing is written, but the
// columns are still checked.
void fillPropertyColumns(const std::vector<RegionSums>& sums,
                         const std::vector<PropertyColumns>& columns) {
  std::vector<Column> asked;
  for (const PropertyColumns& c : columns) {
    // All columns are checked and named before the first label, so a bad one throws with no array
    // written to.
    checkColumns(c);
    // Keeps asked[k] in step with columns[k], so the names are compared once a call and not once a
    // label.
    asked.push_back(columnOf(*c.property));
  }
  const Shared shared = sharedOf(asked);
  const auto toInt = [](auto x) { return static_cast<std::int64_t>(x); };
  // Made once, each label's overwriting the last's where asked (zeroing
  // 1 KB a label was a fifth of the time).
  LongMatrix mu{}, weighted{}, weightedMu{};
  Matrix4 nu{}, weightedNu{};
  Matrix2 tensor{};
  std::array<double, 2> eigvals{};
  for (std::size_t i = 0; i < sums.size(); ++i) {
    const RegionSums& s = sums[i];
    // The order of these steps matters: mu before nu, tensor before eigvals, and weighted before
    // weightedMu before weightedNu. Moved ahead of its source, a step would use the matrix of the
    // label before.
    if (shared.central) mu = centralAboutCentroid(rawLong(s));
    if (shared.normalized) nu = normalizedOf(mu);
    if (shared.tensor) tensor = inertiaTensor(s);
    if (shared.eigvals) eigvals = eigvalsOf(tensor);
    if (shared.weighted) weighted = weightedLong(s);
    if (shared.weightedCentral) weightedMu = centralAboutCentroid(weighted);
    if (shared.weightedNormalized) weightedNu = normalizedOf(weightedMu);
    for (std::size_t k = 0; k < columns.size(); ++k) {
      const Row row{columns[k], i};
      const Region& b = s.box;
      // A matrix read in a case must have its flag set in sharedOf for that property; otherwise it
      // keeps its initial zeros or holds values nobody refreshed.
      switch (asked[k]) {
        case Column::label:
          row.integer(0, toInt(s.label));
          break;
        case Column::area:
          row.integer(0, toInt(s.area));
          break;
        case Column::areaBbox:
          row.integer(0, toInt(areaBbox(s)));
          break;
        case Column::bbox:
          // The ends lie one past the last row and column, as in propertyValues.
          row.integer(0, b.firstRow), row.integer(1, b.firstColumn);
          row.integer(2, b.lastRow + 1), row.integer(3, b.lastColumn + 1);
          break;
        case Column::eulerNumber:
          row.integer(0, eulerNumber(s));
          break;
        case Column::centroid:
          row.reals(centroid(s));
          break;
        case Column::centroidLocal:
          row.reals(centroidLocal(s));
          break;
        case Column::extent:
          row.real(0, extent(s));
          break;
        case Column::equivalentDiameterArea:
          row.real(0, equivalentDiameterArea(s));
          break;
        case Column::moments:
          // The raw moments are rounded straight from the integers, so they use no shared matrix.
          row.reals(momentsRaw(s));
          break;
        case Column::momentsCentral:
          row.reals(toDoubles(mu));
          break;
        case Column::momentsNormalized:
          row.reals(nu);
          break;
        case Column::momentsHu:
          // The last step of momentsHu, on the shared normalized moments; the result is the same
          // without the chain being run again.
          row.reals(huOf(nu));
          break;
        case Column::inertiaTensor:
          row.reals(tensor);
          break;
        case Column::inertiaTensorEigvals:
          row.reals(eigvals);
          break;
        case Column::orientation:
          row.real(0, orientationOf(tensor));
          break;
        case Column::eccentricity:
          row.real(0, eccentricityOf(eigvals));
          break;
        case Column::axisMajorLength:
          // Repeats the formula of axisMajorLength on the shared eigenvalues, as the next case
          // does that of axisMinorLength; a change to one must be made to the other.
          row.real(0, 4 * std::sqrt(eigvals[0]));
          break;
        case Column::axisMinorLength:
          row.real(0, 4 * std::sqrt(eigvals[1]));
          break;
        case Column::perimeter:
          row.real(0, perimeter(s));
          break;
        case Column::perimeterCrofton:
          row.real(0, perimeterCrofton(s));
          break;
        case Column::intensityMean:
          row.real(0, intensityMean(s));
          break;
        case Column::intensityMin:
          row.real(0, intensityMin(s));
          break;
        case Column::intensityMax:
          row.real(0, intensityMax(s));
          break;
        case Column::centroidWeightedLocal:
          row.reals(centroidWeightedLocalOf(weighted));
          break;
        case Column::centroidWeighted:
          // The local centroid moved by the box's corner, from the same shared matrix as the local
          // one.
          row.reals(plus(centroidWeightedLocalOf(weighted), b));
          break;
        case Column::momentsWeighted:
          row.reals(momentsWeighted(s));
          break;
        case Column::momentsWeightedCentral:
          row.reals(toDoubles(weightedMu));
          break;
        case Column::momentsWeightedNormalized:
          row.reals(weightedNu);
          break;
        case Column::momentsWeightedHu:
          row.reals(huOf(weightedNu));
          break;
      }
    }
  }
}

}  // namespace objmeasure
