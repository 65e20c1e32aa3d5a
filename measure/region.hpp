#pragma once

// What every measurement does around its scan, on one thread or on many:
// the checks of its arguments, the pixels of its region, and the arithmetic
// that turns a scan's sums into the results.

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "measure/kernels.hpp"
#include "measure/measure.hpp"

namespace objmeasure_detail {

inline bool isEmpty(std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2) {
  return x1 > x2 || y1 > y2;
}

[[noreturn, gnu::cold, gnu::noinline]] inline void throwOutside(const char* function,
                                                                const Image* In, std::int32_t x1,
                                                                std::int32_t y1, std::int32_t x2,
                                                                std::int32_t y2) {
  using std::to_string;
  throw std::out_of_range(std::string(function) + ": region of rows " + to_string(x1) + ".." +
                          to_string(x2) + " and columns " + to_string(y1) + ".." + to_string(y2) +
                          " lies outside the " + to_string(In->Rows) + " x " + to_string(In->Cols) +
                          " image");
}

// Throws when the image is misused: null, of a negative size, or with
// pixels but no pixel buffer.
[[gnu::cold, gnu::noinline]] inline void requireUsable(const char* function, const Image* In) {
  if (In == nullptr) throw std::invalid_argument(std::string(function) + ": no image (In is null)");
  const auto misuse = [&](const char* before, const char* after) {
    return std::invalid_argument(std::string(function) + before + std::to_string(In->Rows) + " x " +
                                 std::to_string(In->Cols) + after);
  };
  if (In->Rows < 0 || In->Cols < 0) throw misuse(": negative image size ", "");
  if (In->Data == nullptr && In->Rows > 0 && In->Cols > 0)
    throw misuse(": the ", " image has no pixel buffer (Data is null)");
}

// The image itself is checked first, whatever the region: a misused image
// is an error even where an empty region would read nothing. A non-empty
// region is read, so it must lie inside the image; an empty one is valid
// with any bounds. A usable image with a pixel buffer passes one test, off
// which the messages are made out of line.
inline void requireInside(const char* function, const Image* In, std::int32_t x1, std::int32_t y1,
                          std::int32_t x2, std::int32_t y2) {
  if (In == nullptr || (In->Rows | In->Cols) < 0 || In->Data == nullptr)
    requireUsable(function, In);
  if (!isEmpty(x1, y1, x2, y2) && !(0 <= x1 && x2 < In->Rows && 0 <= y1 && y2 < In->Cols))
    throwOutside(function, In, x1, y1, x2, y2);
}

inline std::size_t span(std::int32_t first, std::int32_t last) {
  return static_cast<std::size_t>(static_cast<std::int64_t>(last) - first + 1);
}

// The pixels of a non-empty region inside the image.
inline Pixels pixelsOf(const Image* In, std::int32_t x1, std::int32_t y1, std::int32_t x2,
                       std::int32_t y2) {
  const auto stride = static_cast<std::size_t>(In->Cols);
  return {In->Data + static_cast<std::size_t>(x1) * stride + static_cast<std::size_t>(y1),
          span(x1, x2), span(y1, y2), stride};
}

// A scan's sums, counted from the rectangle's corner at row `firstRow` and
// column `firstCol`, as sums from the image's corner.
inline sums fromImageCorner(const Sums& scanned, std::uint64_t firstRow, std::uint64_t firstCol) {
  return {scanned.count, firstCol * scanned.count + scanned.columnSum,
          firstRow * scanned.count + scanned.rowSum};
}

// The exact count divides: area's float is not exact past 2^24 pixels.
inline coord meanOf(const sums& s) {
  if (s.count == 0) return {-1.0f, -1.0f};
  const auto mean = [&s](std::uint64_t sum) {
    return static_cast<float>(static_cast<double>(sum) / static_cast<double>(s.count));
  };
  return {mean(s.xSum), mean(s.ySum)};
}

}  // namespace objmeasure_detail
