// The region properties of connected objects: the labels of the objects
// written into a buffer of the region, then the label scan of region
// properties over them, so that an object's sums are those of a label.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "measure/properties/region_scan.hpp"
#include "objmeasure/labels.hpp"
#include "objmeasure/measure.hpp"
#include "objmeasure/objects.hpp"
#include "objmeasure/properties.hpp"

namespace objmeasure {
namespace {

// The part of the intensity image under the region.
IntensityView regionOf(const IntensityView& whole, const Region& r) {
  IntensityView part = whole;
  const std::int64_t first = r.firstRow * whole.stride + r.firstColumn * whole.columnStride;
  part.data = static_cast<const unsigned char*>(whole.data) +
              first * static_cast<std::int64_t>(objmeasure_detail::pixelBytes(whole.type));
  part.rows = r.lastRow - r.firstRow + 1;
  part.columns = r.lastColumn - r.firstColumn + 1;
  return part;
}

// Whether the objects' own parts and boxes give every sum asked: the count
// and the box, with no moment, no intensity, no pattern.
bool fromObjectsAlone(const SumsNeeded& needed) {
  return needed.momentOrder < 0 && !needed.intensity && needed.weightedOrder < 0 &&
         !needed.perimeterPatterns && !needed.quadPatterns;
}

template <class View, class Match>
std::vector<RegionSums> objectSumsOf(const View& image, Match value, const IntensityView* intensity,
                                     const SumsNeeded& needed, const Options& options,
                                     Connectivity connectivity, const ObjectFilter& filter) {
  const Region within = options.region.value_or(Region{0, image.rows - 1, 0, image.columns - 1});
  const bool empty = within.firstRow > within.lastRow || within.firstColumn > within.lastColumn;
  const bool inside = within.firstRow >= 0 && within.firstColumn >= 0 &&
                      within.lastRow < image.rows && within.lastColumn < image.columns;
  if (empty || !inside || image.data == nullptr) {
    // The objects' own checks, which throw for all but an empty region.
    labelObjects(image, value, options, connectivity, filter, LabelBuffer{});
    return {};
  }
  if (intensity != nullptr &&
      (intensity->rows != image.rows || intensity->columns != image.columns))
    throw std::invalid_argument(
        "objectSums: the intensity image of " + std::to_string(intensity->rows) + " x " +
        std::to_string(intensity->columns) + " pixels is not of the " + std::to_string(image.rows) +
        " x " + std::to_string(image.columns) + " pixels of the image");
  if (fromObjectsAlone(needed) && intensity == nullptr) {
    // The object scan alone, with no labels: what the objects cost.
    const std::vector<Object> found =
        keptObjects(objects(image, value, options, connectivity), filter, within);
    std::vector<RegionSums> sums(found.size());
    for (std::size_t k = 0; k < found.size(); ++k) {
      sums[k].label = k + 1;
      sums[k].area = found[k].parts.count;
      sums[k].box = found[k].box;
    }
    return sums;
  }
  const std::int64_t rows = within.lastRow - within.firstRow + 1;
  const std::int64_t columns = within.lastColumn - within.firstColumn + 1;
  std::vector<std::int32_t> labels(static_cast<std::size_t>(rows * columns));
  labelObjects(image, value, options, connectivity, filter, LabelBuffer{labels.data(), columns});
  const LabelImageView<std::int32_t> view{labels.data(), rows, columns, columns, 1};
  std::optional<IntensityView> part;
  if (intensity != nullptr) part = regionOf(*intensity, within);
  std::vector<RegionSums> sums = regionSums(view, part ? &*part : nullptr, needed,
                                            {std::nullopt, options.threads}, Background::leftOut);
  // The boxes in the view's indices; the moments are the box's own.
  for (RegionSums& s : sums) {
    s.box.firstRow += within.firstRow;
    s.box.lastRow += within.firstRow;
    s.box.firstColumn += within.firstColumn;
    s.box.lastColumn += within.firstColumn;
  }
  return sums;
}

}  // namespace

std::vector<RegionSums> objectSums(const ImageView& image, std::uint8_t value,
                                   const IntensityView* intensity, const SumsNeeded& needed,
                                   const Options& options, Connectivity connectivity,
                                   const ObjectFilter& filter) {
  return objectSumsOf(image, value, intensity, needed, options, connectivity, filter);
}

std::vector<RegionSums> objectSums(const ImageView16& image, std::uint16_t value,
                                   const IntensityView* intensity, const SumsNeeded& needed,
                                   const Options& options, Connectivity connectivity,
                                   const ObjectFilter& filter) {
  return objectSumsOf(image, value, intensity, needed, options, connectivity, filter);
}

std::vector<RegionSums> objectSums(const ImageView& image, ValueRange range,
                                   const IntensityView* intensity, const SumsNeeded& needed,
                                   const Options& options, Connectivity connectivity,
                                   const ObjectFilter& filter) {
  return objectSumsOf(image, range, intensity, needed, options, connectivity, filter);
}

std::vector<RegionSums> objectSums(const ImageView16& image, ValueRange range,
                                   const IntensityView* intensity, const SumsNeeded& needed,
                                   const Options& options, Connectivity connectivity,
                                   const ObjectFilter& filter) {
  return objectSumsOf(image, range, intensity, needed, options, connectivity, filter);
}

}  // namespace objmeasure
