// Region sums of label images, in the shape of every label measurement
// (labels.cpp): check the labels and the intensity, find the region, then
// the one-pass scan of properties/region_scan.hpp.

#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "measure/label_views.hpp"
#include "measure/properties/region_scan.hpp"
#include "measure/region.hpp"
#include "measure/tables/label_scans.hpp"
#include "objmeasure/labels.hpp"
#include "objmeasure/properties.hpp"

namespace objmeasure_detail {

namespace {

using objmeasure::IntensityView;
using objmeasure::PixelType;
using objmeasure::RegionSums;
using objmeasure::SumsNeeded;

std::string shapeOf(std::int64_t rows, std::int64_t columns) {
  return std::to_string(rows) + " x " + std::to_string(columns);
}

// The intensity's view checked as a view of labels of its pixels' size.
void requireIntensity(const char* function, const IntensityView& v) {
  // The argument is a typed null pointer that is never read. It only lets the lambda deduce P,
  // whose const is removed because the casts below pass pointers to const.
  const auto as = [&](auto* typed) {
    using P = std::remove_const_t<std::remove_pointer_t<decltype(typed)>>;
    requireLabels(function,
                  LabelImageView<P>{static_cast<const P*>(v.data), v.rows, v.columns, v.stride,
                                    v.columnStride},
                  "intensity image", "pixel");
  };
  switch (v.type) {
    case PixelType::uint8:
      return as(static_cast<const std::uint8_t*>(nullptr));
    case PixelType::uint16:
      return as(static_cast<const std::uint16_t*>(nullptr));
    // Types of one size share a case, since only the pixel size and the layout reach
    // requireLabels: float32 is checked as uint32 is, and no pixel is converted.
    case PixelType::int32:
    case PixelType::float32:
      return as(static_cast<const std::uint32_t*>(nullptr));
    case PixelType::int64:
    case PixelType::float64:
      return as(static_cast<const std::uint64_t*>(nullptr));
  }
  // Reached only when type holds a value outside the cases above, such as a number cast to
  // PixelType.
  throw std::invalid_argument(std::string(function) + ": unknown pixel type of the intensity");
}

// The body behind both regionSums and regionSumsTo: batches stays null for the first and is handed
// to the scan for the second. The arguments are checked before any pointer is moved to the
// region's corner, and before the test for an empty region, so that a misused view or a negative
// thread count throws even where nothing would be scanned.
template <class T>
std::vector<RegionSums> regionSumsOf(const LabelImageView<T>& v, const IntensityView* intensity,
                                     const SumsNeeded& needed, const objmeasure::Options& options,
                                     objmeasure::Background background,
                                     const objmeasure::RegionSumsBatch* batches = nullptr) {
  constexpr const char* function = "regionSums";
  requireLabels(function, v);
  if (intensity != nullptr) {
    requireIntensity(function, *intensity);
    if (intensity->rows != v.rows || intensity->columns != v.columns)
      throw std::invalid_argument(std::string(function) + ": the intensity image is " +
                                  shapeOf(intensity->rows, intensity->columns) +
                                  ", the label image " + shapeOf(v.rows, v.columns) +
                                  ": they must be of one shape");
  } else if (needed.intensity || needed.weightedOrder >= 0) {
    // A weightedOrder of 0 already counts as asking for intensity; only a negative one, with
    // needed.intensity false, goes on without an image.
    throw std::invalid_argument(std::string(function) +
                                ": intensity sums asked without an intensity image");
  }
  const std::size_t threads = threadsOf(function, options.threads);
  // Both ends are inclusive. A view of no rows gets lastRow -1, which isEmpty catches.
  const Region r = options.region.value_or(Region{0, v.rows - 1, 0, v.columns - 1});
  if (isEmpty(r)) return {};
  // Tested after emptiness, so rows 5..4 of a 3-row image give an empty result instead of an
  // exception.
  if (!(0 <= r.firstRow && r.lastRow < v.rows && 0 <= r.firstColumn && r.lastColumn < v.columns))
    throwOutside(function, ImageView{nullptr, v.rows, v.columns, v.columns}, r);
  const auto rows = static_cast<std::size_t>(r.lastRow - r.firstRow + 1);
  const auto cols = static_cast<std::size_t>(r.lastColumn - r.firstColumn + 1);
  const std::int64_t s = rowStep(v), cs = columnStep(v);
  // The pointer starts at the region's corner, in steps of labels: row 2, column 3 with steps 100
  // and 1 is label 203. The corner's indices go along with it, as the pointer alone no longer
  // tells them.
  const LabelGrid<T> grid{
      v.data + r.firstRow * s + r.firstColumn * cs, s, cs, rows, cols, r.firstRow, r.firstColumn};
  IntensityGrid in{};
  // The data pointer is untyped, so the corner's offset is counted in pixels and then scaled to
  // bytes: pixel 203 of 8-byte pixels starts at byte 1624. A dimension of one row or column takes
  // step 0, whatever its stride says; the region's first index there can only be 0.
  if (intensity != nullptr) {
    const std::int64_t is = intensity->rows > 1 ? intensity->stride : 0;
    const std::int64_t ics = intensity->columns > 1 ? intensity->columnStride : 0;
    in = {intensity->type,
          static_cast<const unsigned char*>(intensity->data) +
              (r.firstRow * is + r.firstColumn * ics) *
                  static_cast<std::int64_t>(pixelBytes(intensity->type)),
          is, ics};
  }
  // Points at a local, so it holds only until this function returns. Null tells the calls below
  // that there is no intensity.
  const IntensityGrid* used = intensity != nullptr ? &in : nullptr;
  // In the check below, 2^40 pixels give 4 * 40 = 160, which leaves room for fewer than 94 bits of
  // intensity. Rows and columns become doubles before they are multiplied, so the product cannot
  // wrap.
  const std::uint64_t piece = mostPiecePixels(needed, used);
  // A label's weighted sums lie below pixels * pixels^3 (box-local r^p c^q)
  // times the intensity's largest magnitude, 2^bits: within 255 bits while
  // 4 log2(pixels) + bits < 254, past any region of fewer than 2^40 pixels.
  if (used != nullptr && needed.weightedOrder >= 0 && intensityBits(used->type) > 0 &&
      4 * std::log2(static_cast<double>(rows) * static_cast<double>(cols)) +
              intensityBits(used->type) >=
          254)
    throw std::length_error(
        std::string(function) + ": the weighted moments of the " +
        shapeOf(static_cast<std::int64_t>(rows), static_cast<std::int64_t>(cols)) +
        " region's integer intensities could pass 255 bits");
  // The work is measured in bytes of labels within the region, without the intensity: 1000 x 1000
  // labels of 16 bits count as 2,000,000.
  const Split split = splitFor(rows, rows * cols * sizeof(T), threads);
  return scanRegionSums(function, grid, used, needed, split, piece,
                        background == objmeasure::Background::leftOut, batches);
}

}  // namespace

}  // namespace objmeasure_detail

// Expanded at global scope, because a qualified definition must stand in a namespace that encloses
// objmeasure. regionSumsTo passes the address of its batch and drops the returned vector.
#define OBJMEASURE_REGION_SUMS(T)                                                                \
  std::vector<objmeasure::RegionSums> objmeasure::regionSums(                                    \
      const LabelImageView<T>& labels, const IntensityView* intensity, const SumsNeeded& needed, \
      const Options& options, Background background) {                                           \
    return objmeasure_detail::regionSumsOf(labels, intensity, needed, options, background);      \
  }                                                                                              \
  void objmeasure::regionSumsTo(const LabelImageView<T>& labels, const IntensityView* intensity, \
                                const SumsNeeded& needed, const RegionSumsBatch& batch,          \
                                const Options& options, Background background) {                 \
    objmeasure_detail::regionSumsOf(labels, intensity, needed, options, background, &batch);     \
  }
// regionSumsOf is local to this file, so a label type is served only if it has a line here and
// matching declarations in objmeasure.
OBJMEASURE_REGION_SUMS(std::uint8_t)
OBJMEASURE_REGION_SUMS(std::uint16_t)
OBJMEASURE_REGION_SUMS(std::uint32_t)
OBJMEASURE_REGION_SUMS(std::uint64_t)
OBJMEASURE_REGION_SUMS(std::int8_t)
OBJMEASURE_REGION_SUMS(std::int16_t)
OBJMEASURE_REGION_SUMS(std::int32_t)
OBJMEASURE_REGION_SUMS(std::int64_t)
#undef OBJMEASURE_REGION_SUMS
