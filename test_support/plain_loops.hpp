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

inline sums momentsByLoops(const Image& img, std::int32_t x1, std::int32_t y1, std::int32_t x2,
                           std::int32_t y2, std::uint8_t value) {
  sums s{0, 0, 0};
  for (std::int32_t i = x1; i <= x2; ++i)
    for (std::int32_t j = y1; j <= y2; ++j)
      if (img.Data[static_cast<std::size_t>(i) * static_cast<std::size_t>(img.Cols) +
                   static_cast<std::size_t>(j)] == value) {
        ++s.count;
        s.xSum += static_cast<std::uint64_t>(j);
        s.ySum += static_cast<std::uint64_t>(i);
      }
  return s;
}

inline PlainMeasure measureByLoops(const Image& img, std::int32_t x1, std::int32_t y1,
                                   std::int32_t x2, std::int32_t y2, std::uint8_t value) {
  const sums s = momentsByLoops(img, x1, y1, x2, y2, value);
  if (s.count == 0) return {0.0f, {-1.0f, -1.0f}};
  const auto mean = [&s](std::uint64_t sum) {
    return static_cast<float>(static_cast<double>(sum) / static_cast<double>(s.count));
  };
  return {static_cast<float>(s.count), {mean(s.xSum), mean(s.ySum)}};
}
