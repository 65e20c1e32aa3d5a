// The global single-thread calls: the namespaced shape on the calling
// thread. They stay apart from the threaded ones (threads.cpp), so that a
// program that makes no threaded call links no thread code.

#include "measure/global_calls.hpp"
#include "measure/measure.hpp"
#include "measure/region.hpp"

using objmeasure_detail::checkedView;
using objmeasure_detail::OnCallingThread;
using objmeasure_detail::regionOf;
using objmeasure_detail::Target;

namespace {

// The usual call, a sound image and a region inside it that is not empty,
// goes straight to the scan: the whole shape costs a 16 x 16 image's call
// about a third of its instructions. Any other call takes the whole shape,
// which finds what is wrong in its own order.
inline bool soundTarget(const Image* In, std::int32_t x1, std::int32_t y1, std::int32_t x2,
                        std::int32_t y2, Target& t) {
  if (In == nullptr || In->Data == nullptr) return false;
  if (!(0 <= x1 && x1 <= x2 && x2 < In->Rows && 0 <= y1 && y1 <= y2 && y2 < In->Cols)) return false;
  const auto row = static_cast<std::size_t>(x1);
  const auto column = static_cast<std::size_t>(y1);
  const auto stride = static_cast<std::size_t>(In->Cols);
  t = {{In->Data + row * stride + column, static_cast<std::size_t>(x2 - x1) + 1,
        static_cast<std::size_t>(y2 - y1) + 1, stride},
       row,
       column};
  return true;
}

// A count is below 2^63: as signed, it converts without a test of its top bit.
inline float asFloat(std::uint64_t count) {
  return static_cast<float>(static_cast<std::int64_t>(count));
}

// The whole shape, apart, so that the usual call saves no registers for it.
[[gnu::noinline]] std::uint64_t countByShape(const Image* In, std::int32_t x1, std::int32_t y1,
                                             std::int32_t x2, std::int32_t y2,
                                             std::uint8_t ObjVal) {
  return objmeasure_detail::countIn<OnCallingThread>("area", checkedView("area", In), ObjVal,
                                                     regionOf(x1, y1, x2, y2), 1);
}

[[gnu::noinline]] coord centroidByShape(const Image* In, std::int32_t x1, std::int32_t y1,
                                        std::int32_t x2, std::int32_t y2, std::uint8_t ObjVal) {
  return objmeasure::toCoord(
      objmeasure_detail::meanOf(objmeasure_detail::momentsIn<OnCallingThread>(
          "centroid", checkedView("centroid", In), ObjVal, regionOf(x1, y1, x2, y2), 1)));
}

}  // namespace

float area(const Image* In, std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2,
           std::uint8_t ObjVal) {
  Target t;
  if (soundTarget(In, x1, y1, x2, y2, t)) [[likely]]
    return asFloat(objmeasure_detail::countMatches(t.pixels, ObjVal));
  return asFloat(countByShape(In, x1, y1, x2, y2, ObjVal));
}

sums moments(const Image* In, std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2,
             std::uint8_t ObjVal) {
  return objmeasure_detail::narrowed(
      "moments", objmeasure_detail::momentsIn<OnCallingThread>(
                     "moments", checkedView("moments", In), ObjVal, regionOf(x1, y1, x2, y2), 1));
}

// One pass gives the count with the sums: a zero count says there is no
// match as well as area would. A region of at most mostScanPixels pixels is
// one scan, whose sums, moved to the image's indices, stay below 2^63.
coord centroid(const Image* In, std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2,
               std::uint8_t ObjVal) {
  Target t;
  if (soundTarget(In, x1, y1, x2, y2, t) &&
      t.pixels.rows * t.pixels.cols <= objmeasure_detail::mostScanPixels) [[likely]] {
    const objmeasure_detail::MatchSums s = objmeasure_detail::sumMatches(t.pixels, ObjVal);
    if (s.count == 0) return objmeasure::toCoord(std::nullopt);
    const auto asDouble = [](std::uint64_t sum) {
      return static_cast<double>(static_cast<std::int64_t>(sum));
    };
    const double count = asDouble(s.count);
    return objmeasure::toCoord(
        objmeasure::Point{asDouble(s.rowSum + t.firstRow * s.count) / count,
                          asDouble(s.columnSum + t.firstColumn * s.count) / count});
  }
  return centroidByShape(In, x1, y1, x2, y2, ObjVal);
}
