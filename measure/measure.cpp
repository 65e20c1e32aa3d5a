#include "measure/measure.hpp"

#include <cassert>
#include <cstddef>

namespace {

bool isEmpty(std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2) {
  return x1 > x2 || y1 > y2;
}

[[maybe_unused]] bool liesInside(const Image* In, std::int32_t x1, std::int32_t y1, std::int32_t x2,
                                 std::int32_t y2) {
  return 0 <= x1 && x2 < In->Rows && 0 <= y1 && y2 < In->Cols;
}

const std::uint8_t* pixelAt(const Image* In, std::int32_t i, std::int32_t j) {
  return In->Data + static_cast<std::size_t>(i) * static_cast<std::size_t>(In->Cols) +
         static_cast<std::size_t>(j);
}

}  // namespace

float area(const Image* In, std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2,
           std::uint8_t ObjVal) {
  if (isEmpty(x1, y1, x2, y2)) return 0.0f;
  assert(liesInside(In, x1, y1, x2, y2));

  std::uint64_t areaValue = 0;
  for (std::int32_t i = x1; i <= x2; ++i) {
    const std::uint8_t* row = pixelAt(In, i, y1);
    for (std::int32_t j = 0; j <= y2 - y1; ++j) areaValue += row[j] == ObjVal;
  }
  return static_cast<float>(areaValue);
}

coord centroid(const Image* In, std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2,
               std::uint8_t ObjVal) {
  const float calculatedArea = area(In, x1, y1, x2, y2, ObjVal);
  if (calculatedArea == 0.0f) return {-1.0f, -1.0f};

  // The count is taken again here because the float from area stops being
  // exact past 2^24 pixels.
  std::uint64_t count = 0;
  std::uint64_t xSum = 0;
  std::uint64_t ySum = 0;
  for (std::int32_t i = x1; i <= x2; ++i) {
    const std::uint8_t* row = pixelAt(In, i, 0);
    for (std::int32_t j = y1; j <= y2; ++j) {
      if (row[j] != ObjVal) continue;
      ++count;
      xSum += static_cast<std::uint64_t>(j);
      ySum += static_cast<std::uint64_t>(i);
    }
  }
  const auto mean = [count](std::uint64_t sum) {
    return static_cast<float>(static_cast<double>(sum) / static_cast<double>(count));
  };
  return {mean(xSum), mean(ySum)};
}
