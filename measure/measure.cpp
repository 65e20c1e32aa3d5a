#include "measure/measure.hpp"

#include <cstddef>
#include <stdexcept>
#include <string>

#include "measure/kernels.hpp"

namespace {

using objmeasure_detail::Pixels;
using objmeasure_detail::Sums;

bool isEmpty(std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2) {
  return x1 > x2 || y1 > y2;
}

bool liesInside(const Image* In, std::int32_t x1, std::int32_t y1, std::int32_t x2,
                std::int32_t y2) {
  return 0 <= x1 && x2 < In->Rows && 0 <= y1 && y2 < In->Cols;
}

[[noreturn]] void throwOutside(const char* function, const Image* In, std::int32_t x1,
                               std::int32_t y1, std::int32_t x2, std::int32_t y2) {
  using std::to_string;
  throw std::out_of_range(std::string(function) + ": region of rows " + to_string(x1) + ".." +
                          to_string(x2) + " and columns " + to_string(y1) + ".." + to_string(y2) +
                          " lies outside the " + to_string(In->Rows) + " x " + to_string(In->Cols) +
                          " image");
}

// A non-empty region is read, so it must lie inside the image: an empty one
// is valid with any bounds. An image with pixels must have their buffer.
void requireInside(const char* function, const Image* In, std::int32_t x1, std::int32_t y1,
                   std::int32_t x2, std::int32_t y2) {
  if (In->Data == nullptr && In->Rows > 0 && In->Cols > 0)
    throw std::invalid_argument(std::string(function) + ": the " + std::to_string(In->Rows) +
                                " x " + std::to_string(In->Cols) +
                                " image has no pixel buffer (Data is null)");
  if (!isEmpty(x1, y1, x2, y2) && !liesInside(In, x1, y1, x2, y2))
    throwOutside(function, In, x1, y1, x2, y2);
}

std::size_t span(std::int32_t first, std::int32_t last) {
  return static_cast<std::size_t>(static_cast<std::int64_t>(last) - first + 1);
}

Pixels pixelsOf(const Image* In, std::int32_t x1, std::int32_t y1, std::int32_t x2,
                std::int32_t y2) {
  const auto stride = static_cast<std::size_t>(In->Cols);
  return {In->Data + static_cast<std::size_t>(x1) * stride + static_cast<std::size_t>(y1),
          span(x1, x2), span(y1, y2), stride};
}

// The exact sums of a non-empty region, from the image's corner.
sums sumsOf(const Image* In, std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2,
            std::uint8_t ObjVal) {
  const Sums region = objmeasure_detail::sumMatches(pixelsOf(In, x1, y1, x2, y2), ObjVal);
  return {region.count, static_cast<std::uint64_t>(y1) * region.count + region.columnSum,
          static_cast<std::uint64_t>(x1) * region.count + region.rowSum};
}

}  // namespace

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
  return sumsOf(In, x1, y1, x2, y2, ObjVal);
}

// One pass gives the count with the sums: a zero count says there is no
// match as well as area would, and the exact count divides better than
// area's float, which is not exact past 2^24 pixels.
coord centroid(const Image* In, std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2,
               std::uint8_t ObjVal) {
  requireInside("centroid", In, x1, y1, x2, y2);
  if (isEmpty(x1, y1, x2, y2)) return {-1.0f, -1.0f};
  const sums s = sumsOf(In, x1, y1, x2, y2, ObjVal);
  if (s.count == 0) return {-1.0f, -1.0f};
  const auto mean = [&s](std::uint64_t sum) {
    return static_cast<float>(static_cast<double>(sum) / static_cast<double>(s.count));
  };
  return {mean(s.xSum), mean(s.ySum)};
}
