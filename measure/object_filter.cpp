// The filters of particle analysis over the objects that the scan found:
// by area, and leaving out those that the border of the region cuts.

#include <algorithm>
#include <cstdint>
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

}  // namespace objmeasure
