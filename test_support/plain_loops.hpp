#pragma once

// The plain loops that area and centroid must agree with to the bit, over
// any region inside the image; an empty region gives 0 and -1, -1.

#include <cstddef>
#include <cstdint>

#include "measure/measure.hpp"

struct PlainMeasure {
  float area;
  coord centroid;
};

inline PlainMeasure measureByLoops(const Image& img, std::int32_t x1, std::int32_t y1,
                                   std::int32_t x2, std::int32_t y2, std::uint8_t value) {
  std::uint64_t count = 0, xSum = 0, ySum = 0;
  for (std::int32_t i = x1; i <= x2; ++i)
    for (std::int32_t j = y1; j <= y2; ++j)
      if (img.Data[static_cast<std::size_t>(i) * static_cast<std::size_t>(img.Cols) +
                   static_cast<std::size_t>(j)] == value) {
        ++count;
        xSum += static_cast<std::uint64_t>(j);
        ySum += static_cast<std::uint64_t>(i);
      }
  if (count == 0) return {0.0f, {-1.0f, -1.0f}};
  const auto mean = [count](std::uint64_t sum) {
    return static_cast<float>(static_cast<double>(sum) / static_cast<double>(count));
  };
  return {static_cast<float>(count), {mean(xSum), mean(ySum)}};
}
