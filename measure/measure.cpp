#include "measure/measure.hpp"

#include "measure/kernels.hpp"
#include "measure/region.hpp"

using objmeasure_detail::isEmpty;
using objmeasure_detail::pixelsOf;
using objmeasure_detail::requireInside;

float area(const Image* In, std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2,
           std::uint8_t ObjVal) {
  requireInside("area", In, x1, y1, x2, y2);
  if (isEmpty(x1, y1, x2, y2)) return 0.0f;
  return static_cast<float>(objmeasure_detail::countMatches(pixelsOf(In, x1, y1, x2, y2), ObjVal));
}

sums moments(const Image* In, std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2,
             std::uint8_t ObjVal) {
  requireInside("moments", In, x1, y1, x2, y2);
  if (isEmpty(x1, y1, x2, y2)) return {0, 0, 0};
  return objmeasure_detail::narrowed(
      "moments", objmeasure_detail::fromImageCorner(
                     objmeasure_detail::sumExactly(pixelsOf(In, x1, y1, x2, y2), ObjVal),
                     static_cast<std::uint64_t>(x1), static_cast<std::uint64_t>(y1)));
}

// One pass gives the count with the sums: a zero count says there is no
// match as well as area would.
coord centroid(const Image* In, std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2,
               std::uint8_t ObjVal) {
  requireInside("centroid", In, x1, y1, x2, y2);
  if (isEmpty(x1, y1, x2, y2)) return {-1.0f, -1.0f};
  return objmeasure_detail::meanOf(objmeasure_detail::fromImageCorner(
      objmeasure_detail::sumExactly(pixelsOf(In, x1, y1, x2, y2), ObjVal),
      static_cast<std::uint64_t>(x1), static_cast<std::uint64_t>(y1)));
}
