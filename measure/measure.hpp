#pragma once

#include <cstdint>

#include "image/image.hpp"
#include "measure/export.hpp"

// A point in image coordinates: x is a column index, y a row index.
struct coord {
  float x;
  float y;
};

// The region is the inclusive rectangle of rows x1..x2 and columns y1..y2.
// A region with x1 > x2 or y1 > y2 is empty, and valid whatever its bounds.
// A non-empty region must lie inside the image: it is not clipped, and every
// function here throws std::out_of_range, naming the region and the image size,
// when it does not.

// Number of pixels equal to ObjVal in the region.
OBJMEASURE_MEASURE_EXPORT float area(const Image* In, std::int32_t x1, std::int32_t y1,
                                     std::int32_t x2, std::int32_t y2, std::uint8_t ObjVal);

// The exact parts of the centroid: the number of pixels equal to ObjVal in
// the region and the sums of their column (x) and row (y) indices, in image
// indices. Parts of one image measured apart add up to the parts of their
// union, so callers can split an image as they like.
struct sums {
  std::uint64_t count;
  std::uint64_t xSum;
  std::uint64_t ySum;
};

OBJMEASURE_MEASURE_EXPORT sums moments(const Image* In, std::int32_t x1, std::int32_t y1,
                                       std::int32_t x2, std::int32_t y2, std::uint8_t ObjVal);

// Mean column (x) and mean row (y), in image indices, of the pixels equal to
// ObjVal in the region; -1 for both when there are none.
OBJMEASURE_MEASURE_EXPORT coord centroid(const Image* In, std::int32_t x1, std::int32_t y1,
                                         std::int32_t x2, std::int32_t y2, std::uint8_t ObjVal);
