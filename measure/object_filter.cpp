// The filters of particle analysis over the objects that the scan found:
// by area, and leaving out those that the border of the region cuts.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "objmeasure/measure.hpp"
#include "objmeasure/objects.hpp"

namespace objmeasure {

namespace {

// A pixel of the object lies on the region's border exactly when its box
// reaches that border: the box holds the object's first and last rows and
// columns.
bool touchesBorder(const Region& box, const Region& within) {
  return box.firstRow == within.firstRow || box.lastRow == within.lastRow ||
         box.firstColumn == within.firstColumn || box.lastColumn == within.lastColumn;
}

}  // namespace

std::vector<Object> keptObjects(std::vector<Object> found, const ObjectFilter& filter,
                                const Region& within) {
  std::erase_if(found, [&](const Object& o) {
    return o.parts.count < filter.minArea || o.parts.count > filter.maxArea ||
           (filter.excludeEdges && touchesBorder(o.box, within));
  });
  return found;
}

std::vector<Object> objects(const ImageView& image, std::uint8_t value, const Options& options,
                            Connectivity connectivity, const ObjectFilter& filter) {
  const Region whole{0, image.rows - 1, 0, image.columns - 1};
  return keptObjects(objects(image, value, options, connectivity), filter,
                     options.region.value_or(whole));
}

namespace {

// The filtered labels of any pixels and match: the objects with labels,
// those left out then set to 0 and the others renumbered.
template <class View, class Match>
std::int64_t keptLabelsOf(const View& image, Match match, const Options& options,
                          Connectivity connectivity, const ObjectFilter& filter,
                          const LabelBuffer& labels) {
  const bool filters = filter.minArea != 0 ||
                       filter.maxArea != std::numeric_limits<std::uint64_t>::max() ||
                       filter.excludeEdges;
  if (!filters) return labelObjects(image, match, options, connectivity, labels);
  const std::vector<Object> found = objects(image, match, options, connectivity, labels);
  if (found.empty()) return 0;
  const Region whole{0, image.rows - 1, 0, image.columns - 1};
  const Region within = options.region.value_or(whole);
  const std::vector<Object> kept = keptObjects(found, filter, within);
  // The kept objects keep their order: each found one is the next kept one,
  // renumbered, or left out (0).
  std::vector<std::int32_t> renumbered(found.size() + 1, 0);
  std::size_t next = 0;
  for (std::size_t k = 0; k < found.size() && next < kept.size(); ++k)
    if (found[k] == kept[next]) renumbered[k + 1] = static_cast<std::int32_t>(++next);
  const std::int64_t rows = within.lastRow - within.firstRow + 1;
  const std::int64_t columns = within.lastColumn - within.firstColumn + 1;
  for (std::int64_t r = 0; r < rows; ++r) {
    std::int32_t* row = labels.data + r * labels.stride;
    for (std::int64_t c = 0; c < columns; ++c)
      row[c] = renumbered[static_cast<std::size_t>(row[c])];
  }
  return static_cast<std::int64_t>(kept.size());
}

}  // namespace

std::int64_t labelObjects(const ImageView& image, std::uint8_t value, const Options& options,
                          Connectivity connectivity, const ObjectFilter& filter,
                          const LabelBuffer& labels) {
  return keptLabelsOf(image, value, options, connectivity, filter, labels);
}

std::int64_t labelObjects(const ImageView16& image, std::uint16_t value, const Options& options,
                          Connectivity connectivity, const ObjectFilter& filter,
                          const LabelBuffer& labels) {
  return keptLabelsOf(image, value, options, connectivity, filter, labels);
}

std::int64_t labelObjects(const ImageView& image, ValueRange range, const Options& options,
                          Connectivity connectivity, const ObjectFilter& filter,
                          const LabelBuffer& labels) {
  return keptLabelsOf(image, range, options, connectivity, filter, labels);
}

std::int64_t labelObjects(const ImageView16& image, ValueRange range, const Options& options,
                          Connectivity connectivity, const ObjectFilter& filter,
                          const LabelBuffer& labels) {
  return keptLabelsOf(image, range, options, connectivity, filter, labels);
}

}  // namespace objmeasure
