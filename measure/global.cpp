// The global single-thread calls: the namespaced shape on the calling
// thread. They stay apart from the threaded ones (bands.cpp), so that a
// program that makes no threaded call links no thread code.

#include "measure/global_calls.hpp"
#include "measure/measure.hpp"
#include "measure/region.hpp"

using objmeasure_detail::checkedView;
using objmeasure_detail::OnCallingThread;
using objmeasure_detail::regionOf;

float area(const Image* In, std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2,
           std::uint8_t ObjVal) {
  return static_cast<float>(objmeasure_detail::countIn<OnCallingThread>(
      "area", checkedView("area", In), ObjVal, regionOf(x1, y1, x2, y2), 1));
}

sums moments(const Image* In, std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2,
             std::uint8_t ObjVal) {
  return objmeasure_detail::narrowed(
      "moments", objmeasure_detail::momentsIn<OnCallingThread>(
                     "moments", checkedView("moments", In), ObjVal, regionOf(x1, y1, x2, y2), 1));
}

// One pass gives the count with the sums: a zero count says there is no
// match as well as area would.
coord centroid(const Image* In, std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2,
               std::uint8_t ObjVal) {
  return objmeasure::toCoord(
      objmeasure_detail::meanOf(objmeasure_detail::momentsIn<OnCallingThread>(
          "centroid", checkedView("centroid", In), ObjVal, regionOf(x1, y1, x2, y2), 1)));
}
