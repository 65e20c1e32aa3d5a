#pragma once

// Region properties of label images, in namespace objmeasure: one pass over
// the labels (and an intensity image beside them) keeps, for each label, the
// exact sums that its shape and brightness are functions of (RegionSums);
// the properties are free functions of those sums, named as scikit-image
// names them. The catalogue (properties(), property()) lists each name with
// the sums it needs, so a caller asks the scan for those sums alone.

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "objmeasure/labels.hpp"
#include "objmeasure/measure.hpp"

namespace objmeasure {

// An exact signed integer of 256 bits, two's complement, four 64-bit words
// from the lowest. The raw moments of a label (sum r^3 c^3 over up to 2^62
// pixels of coordinates below 2^31 reaches 2^248) and the intensity-weighted
// ones of integer intensities fit in it.
struct Int256 {
  std::array<std::uint64_t, 4> words{};
};

inline bool operator==(const Int256& a, const Int256& b) { return a.words == b.words; }
inline bool operator!=(const Int256& a, const Int256& b) { return !(a == b); }

// The value nearest to x (ties to even).
OBJMEASURE_MEASURE_EXPORT double toDouble(const Int256& x);
// Its decimal digits, with a '-' before a negative one.
OBJMEASURE_MEASURE_EXPORT std::string toString(const Int256& x);
// Its value where it fits 64 bits.
OBJMEASURE_MEASURE_EXPORT Int256 int256Of(std::int64_t x);

// The counts of the pixel patterns around one label's pixels, from which
// its perimeters and Euler number follow (see the functions below). Filled
// by the scan when SumsNeeded asks for patterns.
struct PatternCounts {
  // The 2 x 2 windows that hold a pixel of the label, those that overhang
  // the image's edges included, by their configuration (bit 0 top left,
  // 1 top right, 2 bottom left, 3 bottom right: whether that pixel is of
  // the label; quads[0] stays 0): for perimeter_crofton and euler_number.
  std::array<std::uint64_t, 16> quads{};
  // The label's border pixels (those with a 4-neighbour not of the label;
  // outside the image is not) by their code, 1 + 2 x (their 4-neighbours
  // that are border pixels of the label) + 10 x (their diagonal ones):
  // for perimeter.
  std::array<std::uint64_t, 50> borders{};
};

// The sums of the intensity image under one label: its least and greatest
// pixel, and the intensity-weighted raw moments sum I r^p c^q (p, q 0..3)
// in the box's local coordinates, exact for integer intensities (`exact`,
// and `weighted` its nearest doubles), summed in double for float ones
// (`weighted` alone). weighted[0][0] is the sum of the intensities.
struct IntensitySums {
  double min = 0;
  double max = 0;
  bool integer = false;
  std::int64_t minInteger = 0;  // for integer intensities, to the bit
  std::int64_t maxInteger = 0;
  std::array<std::array<Int256, 4>, 4> exact{};
  std::array<std::array<double, 4>, 4> weighted{};
};

// One label's sums: its pixel count, the box of its pixels (in the view's
// indices, both ends included) and, as asked (SumsNeeded), the raw moments
// moments[p][q] = sum r^p c^q over its pixels, with r, c local to the box
// (row - box.firstRow, column - box.firstColumn), exact; the intensity
// sums; the pattern counts. The sums not kept are 0.
struct RegionSums {
  std::uint64_t label = 0;
  std::uint64_t area = 0;
  Region box;
  std::array<std::array<Int256, 4>, 4> moments{};
  IntensitySums intensity;
  PatternCounts patterns;
};

// Which sums the scan keeps: area and box always; raw moments of orders
// p, q <= momentOrder at least (-1: none; the scan keeps orders up to 1 or
// up to 3); the intensity's least, greatest and sum with `intensity`, its
// weighted moments p, q <= weightedOrder at least (-1: none; either needs
// an intensity image); the patterns of the perimeter, and the 2 x 2
// patterns of perimeter_crofton and euler_number.
struct SumsNeeded {
  int momentOrder = -1;
  bool intensity = false;
  int weightedOrder = -1;
  bool perimeterPatterns = false;
  bool quadPatterns = false;
};

// Every sum that either needs.
OBJMEASURE_MEASURE_EXPORT SumsNeeded operator|(const SumsNeeded& a, const SumsNeeded& b);
inline bool operator==(const SumsNeeded& a, const SumsNeeded& b) {
  return a.momentOrder == b.momentOrder && a.intensity == b.intensity &&
         a.weightedOrder == b.weightedOrder && a.perimeterPatterns == b.perimeterPatterns &&
         a.quadPatterns == b.quadPatterns;
}

// What a property's values are: whole numbers (label, area, bbox, ...),
// real ones, or the (start, stop) of a slice for each axis.
enum class ValueKind { integer, real, slice };

// A property of the catalogue: its name (scikit-image's), the sums it
// needs, whether it needs an intensity image, and the shape of its value:
// rank 0 a number, rank 1 `shape[0]` numbers (bbox 4, centroid 2,
// moments_hu 7, slice 2), rank 2 shape[0] x shape[1] (moments 4 x 4,
// inertia_tensor 2 x 2). A caller that needs area, box and centroid alone
// (momentOrder <= 1, nothing else) may take everyLabelParts instead, whose
// parts give the same values.
struct Property {
  const char* name;
  SumsNeeded needs;
  bool needsIntensity;
  ValueKind kind;
  int rank;
  std::array<int, 2> shape;
};

// Every property, in scikit-image's order of its documentation: label,
// area, area_bbox, bbox, slice, centroid, centroid_local, extent,
// equivalent_diameter_area, moments, moments_central, moments_normalized,
// moments_hu, inertia_tensor, inertia_tensor_eigvals, orientation,
// eccentricity, axis_major_length, axis_minor_length, perimeter,
// perimeter_crofton, euler_number, intensity_mean, intensity_min,
// intensity_max, centroid_weighted, centroid_weighted_local,
// moments_weighted, moments_weighted_central, moments_weighted_normalized,
// moments_weighted_hu.
OBJMEASURE_MEASURE_EXPORT const std::vector<Property>& properties();
// The property of that name; std::invalid_argument naming the supported
// names for any other.
OBJMEASURE_MEASURE_EXPORT const Property& property(std::string_view name);
// The sums that a list of names needs (std::invalid_argument as property()).
OBJMEASURE_MEASURE_EXPORT SumsNeeded sumsNeeded(const std::vector<std::string>& names);
// The number of values of a property (1 for rank 0; a slice counts 2 a axis).
OBJMEASURE_MEASURE_EXPORT int valueCount(const Property& p);
// The values of a property of one label, row-major for rank 2; a slice as
// start, stop of rows then of columns (stop one past the last).
OBJMEASURE_MEASURE_EXPORT std::vector<double> propertyValues(const Property& p,
                                                             const RegionSums& s);

// The pixel types of an intensity image.
enum class PixelType { uint8, uint16, int32, int64, float32, float64 };

// An intensity image lent by the caller, beside a label image of the same
// size: the pixel of row r, column c at data[r * stride + c * columnStride]
// of `type`, both steps in pixels (not bytes) and of either sign, as for
// LabelImageView.
struct IntensityView {
  PixelType type = PixelType::uint8;
  const void* data = nullptr;
  std::int64_t rows = 0;
  std::int64_t columns = 0;
  std::int64_t stride = 0;
  std::int64_t columnStride = 1;
};

// The view of typed pixels, the steps in pixels.
inline IntensityView intensityView(const std::uint8_t* data, std::int64_t rows,
                                   std::int64_t columns, std::int64_t stride,
                                   std::int64_t columnStride = 1) {
  return {PixelType::uint8, data, rows, columns, stride, columnStride};
}
inline IntensityView intensityView(const std::uint16_t* data, std::int64_t rows,
                                   std::int64_t columns, std::int64_t stride,
                                   std::int64_t columnStride = 1) {
  return {PixelType::uint16, data, rows, columns, stride, columnStride};
}
inline IntensityView intensityView(const std::int32_t* data, std::int64_t rows,
                                   std::int64_t columns, std::int64_t stride,
                                   std::int64_t columnStride = 1) {
  return {PixelType::int32, data, rows, columns, stride, columnStride};
}
inline IntensityView intensityView(const std::int64_t* data, std::int64_t rows,
                                   std::int64_t columns, std::int64_t stride,
                                   std::int64_t columnStride = 1) {
  return {PixelType::int64, data, rows, columns, stride, columnStride};
}
inline IntensityView intensityView(const float* data, std::int64_t rows, std::int64_t columns,
                                   std::int64_t stride, std::int64_t columnStride = 1) {
  return {PixelType::float32, data, rows, columns, stride, columnStride};
}
inline IntensityView intensityView(const double* data, std::int64_t rows, std::int64_t columns,
                                   std::int64_t stride, std::int64_t columnStride = 1) {
  return {PixelType::float64, data, rows, columns, stride, columnStride};
}

// The sums of each label present in the region (options.region, else the
// whole view), in increasing order of label, in one pass over the labels
// and the intensity beside them (nullptr: none), keeping only the sums
// `needed` asks. The region is measured as an image of its own: the
// patterns see nothing outside it. The same checks and errors as
// everyLabelParts (naming regionSums); std::invalid_argument, naming both
// shapes, for an intensity image of another shape than the labels', and
// for intensity sums asked without an intensity image; the intensity view
// has the checks of a label view. std::length_error for intensity-weighted
// moments of integer intensities on a view so large that they could
// exceed 255 bits (beyond any view of fewer than 2^40 pixels).
OBJMEASURE_MEASURE_EXPORT std::vector<RegionSums> regionSums(
    const LabelImageView<std::uint8_t>& labels, const IntensityView* intensity,
    const SumsNeeded& needed, const Options& options = {},
    Background background = Background::measured);
OBJMEASURE_MEASURE_EXPORT std::vector<RegionSums> regionSums(
    const LabelImageView<std::uint16_t>& labels, const IntensityView* intensity,
    const SumsNeeded& needed, const Options& options = {},
    Background background = Background::measured);
OBJMEASURE_MEASURE_EXPORT std::vector<RegionSums> regionSums(
    const LabelImageView<std::uint32_t>& labels, const IntensityView* intensity,
    const SumsNeeded& needed, const Options& options = {},
    Background background = Background::measured);
OBJMEASURE_MEASURE_EXPORT std::vector<RegionSums> regionSums(
    const LabelImageView<std::uint64_t>& labels, const IntensityView* intensity,
    const SumsNeeded& needed, const Options& options = {},
    Background background = Background::measured);
OBJMEASURE_MEASURE_EXPORT std::vector<RegionSums> regionSums(
    const LabelImageView<std::int8_t>& labels, const IntensityView* intensity,
    const SumsNeeded& needed, const Options& options = {},
    Background background = Background::measured);
OBJMEASURE_MEASURE_EXPORT std::vector<RegionSums> regionSums(
    const LabelImageView<std::int16_t>& labels, const IntensityView* intensity,
    const SumsNeeded& needed, const Options& options = {},
    Background background = Background::measured);
OBJMEASURE_MEASURE_EXPORT std::vector<RegionSums> regionSums(
    const LabelImageView<std::int32_t>& labels, const IntensityView* intensity,
    const SumsNeeded& needed, const Options& options = {},
    Background background = Background::measured);
OBJMEASURE_MEASURE_EXPORT std::vector<RegionSums> regionSums(
    const LabelImageView<std::int64_t>& labels, const IntensityView* intensity,
    const SumsNeeded& needed, const Options& options = {},
    Background background = Background::measured);

// The same sums handed to `batch` a few thousand labels at a time, in
// increasing order of label, each batch dropped once it returns: the
// memory of one batch of records, not of every label's, for a caller that
// keeps only what it derives of them. The checks and errors of regionSums.
using RegionSumsBatch = std::function<void(const std::vector<RegionSums>&)>;
#define OBJMEASURE_REGION_SUMS_TO(T)                                                             \
  OBJMEASURE_MEASURE_EXPORT void regionSumsTo(                                                   \
      const LabelImageView<T>& labels, const IntensityView* intensity, const SumsNeeded& needed, \
      const RegionSumsBatch& batch, const Options& options = {},                                 \
      Background background = Background::measured);
OBJMEASURE_REGION_SUMS_TO(std::uint8_t)
OBJMEASURE_REGION_SUMS_TO(std::uint16_t)
OBJMEASURE_REGION_SUMS_TO(std::uint32_t)
OBJMEASURE_REGION_SUMS_TO(std::uint64_t)
OBJMEASURE_REGION_SUMS_TO(std::int8_t)
OBJMEASURE_REGION_SUMS_TO(std::int16_t)
OBJMEASURE_REGION_SUMS_TO(std::int32_t)
OBJMEASURE_REGION_SUMS_TO(std::int64_t)
#undef OBJMEASURE_REGION_SUMS_TO

// The derived quantities, as scikit-image defines them (its names in the
// comments), of the sums they need: NaN where it gives NaN.
using Matrix2 = std::array<std::array<double, 2>, 2>;
using Matrix4 = std::array<std::array<double, 4>, 4>;
using Hu = std::array<double, 7>;

OBJMEASURE_MEASURE_EXPORT std::uint64_t areaBbox(const RegionSums& s);  // area_bbox
OBJMEASURE_MEASURE_EXPORT Point centroid(const RegionSums& s);          // centroid
OBJMEASURE_MEASURE_EXPORT Point centroidLocal(const RegionSums& s);     // centroid_local
OBJMEASURE_MEASURE_EXPORT double extent(const RegionSums& s);           // extent
OBJMEASURE_MEASURE_EXPORT double equivalentDiameterArea(
    const RegionSums& s);                                               // equivalent_diameter_area
OBJMEASURE_MEASURE_EXPORT Matrix4 momentsRaw(const RegionSums& s);      // moments
OBJMEASURE_MEASURE_EXPORT Matrix4 momentsCentral(const RegionSums& s);  // moments_central
OBJMEASURE_MEASURE_EXPORT Matrix4 momentsNormalized(const RegionSums& s);  // moments_normalized
OBJMEASURE_MEASURE_EXPORT Hu momentsHu(const RegionSums& s);               // moments_hu
OBJMEASURE_MEASURE_EXPORT Matrix2 inertiaTensor(const RegionSums& s);      // inertia_tensor
OBJMEASURE_MEASURE_EXPORT std::array<double, 2> inertiaTensorEigvals(const RegionSums& s);
OBJMEASURE_MEASURE_EXPORT double orientation(const RegionSums& s);      // orientation
OBJMEASURE_MEASURE_EXPORT double eccentricity(const RegionSums& s);     // eccentricity
OBJMEASURE_MEASURE_EXPORT double axisMajorLength(const RegionSums& s);  // axis_major_length
OBJMEASURE_MEASURE_EXPORT double axisMinorLength(const RegionSums& s);  // axis_minor_length
OBJMEASURE_MEASURE_EXPORT double intensityMean(const RegionSums& s);    // intensity_mean
OBJMEASURE_MEASURE_EXPORT double intensityMin(const RegionSums& s);     // intensity_min
OBJMEASURE_MEASURE_EXPORT double intensityMax(const RegionSums& s);     // intensity_max
OBJMEASURE_MEASURE_EXPORT Point centroidWeighted(const RegionSums& s);  // centroid_weighted
OBJMEASURE_MEASURE_EXPORT Point
centroidWeightedLocal(const RegionSums& s);                              // centroid_weighted_local
OBJMEASURE_MEASURE_EXPORT Matrix4 momentsWeighted(const RegionSums& s);  // moments_weighted
OBJMEASURE_MEASURE_EXPORT Matrix4
momentsWeightedCentral(const RegionSums& s);  // moments_weighted_central
OBJMEASURE_MEASURE_EXPORT Matrix4 momentsWeightedNormalized(const RegionSums& s);
OBJMEASURE_MEASURE_EXPORT Hu momentsWeightedHu(const RegionSums& s);  // moments_weighted_hu

// Where one property's values of every label go: column k (of its
// valueCount values, row-major for rank 2) of label i at integers[k][i]
// for ValueKind::integer, at reals[k][i] for real ones (slices have none).
struct PropertyColumns {
  const Property* property = nullptr;
  std::array<std::int64_t*, 16> integers{};
  std::array<double*, 16> reals{};
};

// Every label's values of each property, equal to propertyValues', into
// the columns: what several properties share (the central moments and
// their normalized ones, the inertia tensor and its eigenvalues, plain and
// weighted) is computed once a label. std::invalid_argument for a slice or
// a missing column.
OBJMEASURE_MEASURE_EXPORT void fillPropertyColumns(const std::vector<RegionSums>& sums,
                                                   const std::vector<PropertyColumns>& columns);

// Of the pattern counts (the pattern component, measure/properties/).
OBJMEASURE_MEASURE_EXPORT double perimeter(const RegionSums& s);          // perimeter
OBJMEASURE_MEASURE_EXPORT double perimeterCrofton(const RegionSums& s);   // perimeter_crofton
OBJMEASURE_MEASURE_EXPORT std::int64_t eulerNumber(const RegionSums& s);  // euler_number

}  // namespace objmeasure
