// The region properties as functions of one label's sums, by scikit-image's
// definitions. Central moments come from the raw ones, exact or summed in
// double, in long double about the centroid.

#include <cmath>
#include <limits>
#include <numbers>

#include "measure/properties/int256.hpp"
#include "objmeasure/properties.hpp"

namespace objmeasure {

namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

using Long = long double;
using LongMatrix = std::array<std::array<Long, 4>, 4>;

Long toLong(const Int256& x) {
  const bool negative = objmeasure_detail::isNegative(x);
  const Int256 m = negative ? objmeasure_detail::negated(x) : x;
  Long v = 0;
  for (int k = 3; k >= 0; --k)
    v = v * 18446744073709551616.0L + static_cast<Long>(m.words[static_cast<std::size_t>(k)]);
  return negative ? -v : v;
}

constexpr Long binomial[4][4] = {{1, 0, 0, 0}, {1, 1, 0, 0}, {1, 2, 1, 0}, {1, 3, 3, 1}};

// The moments about (r, c) of raw moments about (0, 0); mu01 and mu10 are
// 0 about the centroid.
LongMatrix centralOf(const LongMatrix& raw, Long r, Long c) {
  // Moved along the rows, then along the columns (the binomial sums
  // separate), with the powers of -r and -c by products, not std::pow:
  // this is most of the time of every property of the central moments.
  const Long rowPowers[4] = {1, -r, r * r, -r * r * r};
  const Long columnPowers[4] = {1, -c, c * c, -c * c * c};
  LongMatrix rows{};
  for (std::size_t p = 0; p < 4; ++p)
    for (std::size_t q = 0; q < 4; ++q)
      for (std::size_t a = 0; a <= p; ++a)
        rows[p][q] += binomial[p][a] * rowPowers[p - a] * raw[a][q];
  LongMatrix mu{};
  for (std::size_t p = 0; p < 4; ++p)
    for (std::size_t q = 0; q < 4; ++q)
      for (std::size_t b = 0; b <= q; ++b)
        mu[p][q] += binomial[q][b] * columnPowers[q - b] * rows[p][b];
  // What remains of them is rounding, unless NaN or infinite intensities,
  // or a total of 0, leave no centroid: then NaN, as every other moment.
  if (std::isfinite(mu[0][1])) mu[0][1] = 0;
  if (std::isfinite(mu[1][0])) mu[1][0] = 0;
  return mu;
}

LongMatrix rawLong(const RegionSums& s) {
  LongMatrix m{};
  for (std::size_t p = 0; p < 4; ++p)
    for (std::size_t q = 0; q < 4; ++q) m[p][q] = toLong(s.moments[p][q]);
  return m;
}

LongMatrix weightedLong(const RegionSums& s) {
  LongMatrix m{};
  for (std::size_t p = 0; p < 4; ++p)
    for (std::size_t q = 0; q < 4; ++q)
      m[p][q] = s.intensity.integer ? toLong(s.intensity.exact[p][q])
                                    : static_cast<Long>(s.intensity.weighted[p][q]);
  return m;
}

LongMatrix centralAboutCentroid(const LongMatrix& raw) {
  return centralOf(raw, raw[1][0] / raw[0][0], raw[0][1] / raw[0][0]);
}

Matrix4 toDoubles(const LongMatrix& m) {
  Matrix4 d{};
  for (std::size_t p = 0; p < 4; ++p)
    for (std::size_t q = 0; q < 4; ++q) d[p][q] = static_cast<double>(m[p][q]);
  return d;
}

Matrix4 normalizedOf(const LongMatrix& mu) {
  // mu00^((p + q) / 2 + 1) as mu00 * sqrt(mu00)^(p + q), by products; of a
  // negative mu00 (negative intensities) by std::pow, NaN for odd p + q.
  std::array<Long, 7> scale{mu[0][0]};
  const Long root = std::sqrt(mu[0][0]);
  for (std::size_t k = 1; k < scale.size(); ++k)
    scale[k] = mu[0][0] < 0 ? std::pow(mu[0][0], Long(k) / 2 + 1) : scale[k - 1] * root;
  Matrix4 nu{};
  for (std::size_t p = 0; p < 4; ++p)
    for (std::size_t q = 0; q < 4; ++q)
      nu[p][q] = p + q < 2 ? nan : static_cast<double>(mu[p][q] / scale[p + q]);
  return nu;
}

Hu huOf(const Matrix4& nu) {
  const double n20 = nu[2][0], n02 = nu[0][2], n11 = nu[1][1];
  const double n30 = nu[3][0], n03 = nu[0][3], n21 = nu[2][1], n12 = nu[1][2];
  const double a = n30 + n12, b = n21 + n03;
  const double c = n30 - 3 * n12, e = 3 * n21 - n03;
  return {n20 + n02,
          (n20 - n02) * (n20 - n02) + 4 * n11 * n11,
          c * c + e * e,
          a * a + b * b,
          c * a * (a * a - 3 * b * b) + e * b * (3 * a * a - b * b),
          (n20 - n02) * (a * a - b * b) + 4 * n11 * a * b,
          e * a * (a * a - 3 * b * b) - c * b * (3 * a * a - b * b)};
}

Point plus(const Point& local, const Region& box) {
  return {local.row + static_cast<double>(box.firstRow),
          local.column + static_cast<double>(box.firstColumn)};
}

}  // namespace

std::uint64_t areaBbox(const RegionSums& s) {
  return static_cast<std::uint64_t>(s.box.lastRow - s.box.firstRow + 1) *
         static_cast<std::uint64_t>(s.box.lastColumn - s.box.firstColumn + 1);
}

Point centroidLocal(const RegionSums& s) {
  const double n = static_cast<double>(s.area);
  return {toDouble(s.moments[1][0]) / n, toDouble(s.moments[0][1]) / n};
}

Point centroid(const RegionSums& s) { return plus(centroidLocal(s), s.box); }

double extent(const RegionSums& s) {
  return static_cast<double>(s.area) / static_cast<double>(areaBbox(s));
}

double equivalentDiameterArea(const RegionSums& s) {
  return std::sqrt(4 * static_cast<double>(s.area) / std::numbers::pi);
}

Matrix4 momentsRaw(const RegionSums& s) {
  Matrix4 m{};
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
  const Long rows = toLong(subtract(multiply(n, s.moments[2][0]), multiply(r, r)));
  const Long columns = toLong(subtract(multiply(n, s.moments[0][2]), multiply(c, c)));
  const Long both = toLong(subtract(multiply(n, s.moments[1][1]), multiply(r, c)));
  const Long squared = toLong(n) * toLong(n);
  return {{{static_cast<double>(columns / squared), static_cast<double>(-both / squared)},
           {static_cast<double>(-both / squared), static_cast<double>(rows / squared)}}};
}

std::array<double, 2> inertiaTensorEigvals(const RegionSums& s) {
  const Matrix2 t = inertiaTensor(s);
  const double a = t[0][0], b = t[0][1], c = t[1][1];
  const double mean = (a + c) / 2, half = std::hypot((a - c) / 2, b);
  // Negative ones (of rounding) are taken as 0.
  return {std::max(0.0, mean + half), std::max(0.0, mean - half)};
}

double orientation(const RegionSums& s) {
  const Matrix2 t = inertiaTensor(s);
  const double a = t[0][0], b = t[0][1], c = t[1][1];
  if (a - c == 0) return b < 0 ? -std::numbers::pi / 4 : std::numbers::pi / 4;
  return 0.5 * std::atan2(-2 * b, c - a);
}

double eccentricity(const RegionSums& s) {
  const auto l = inertiaTensorEigvals(s);
  if (l[0] == 0) return 0;
  return std::sqrt(1 - l[1] / l[0]);
}

double axisMajorLength(const RegionSums& s) { return 4 * std::sqrt(inertiaTensorEigvals(s)[0]); }
double axisMinorLength(const RegionSums& s) { return 4 * std::sqrt(inertiaTensorEigvals(s)[1]); }

double intensityMean(const RegionSums& s) {
  const double sum =
      s.intensity.integer ? toDouble(s.intensity.exact[0][0]) : s.intensity.weighted[0][0];
  return sum / static_cast<double>(s.area);
}

double intensityMin(const RegionSums& s) { return s.intensity.min; }
double intensityMax(const RegionSums& s) { return s.intensity.max; }

Point centroidWeightedLocal(const RegionSums& s) {
  const LongMatrix m = weightedLong(s);
  return {static_cast<double>(m[1][0] / m[0][0]), static_cast<double>(m[0][1] / m[0][0])};
}

Point centroidWeighted(const RegionSums& s) { return plus(centroidWeightedLocal(s), s.box); }

Matrix4 momentsWeighted(const RegionSums& s) { return s.intensity.weighted; }

Matrix4 momentsWeightedCentral(const RegionSums& s) {
  return toDoubles(centralAboutCentroid(weightedLong(s)));
}

Matrix4 momentsWeightedNormalized(const RegionSums& s) {
  return normalizedOf(centralAboutCentroid(weightedLong(s)));
}

Hu momentsWeightedHu(const RegionSums& s) { return huOf(momentsWeightedNormalized(s)); }

}  // namespace objmeasure
