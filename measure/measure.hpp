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
//
// Every function here throws std::invalid_argument, naming itself, for a
// null In, an image of negative Rows or Cols, or an image with pixels but a
// null Data, whatever the region.
//
// They read no memory before the region's first pixel or after its last,
// as they lie in Data. Between the two they may read, and ignore, the
// pixels of the spanned rows that lie outside the region's columns, so Data
// must be readable over that span, as it is when it holds all Rows x Cols
// pixels. They never write to the image.

// Number of pixels equal to ObjVal in the region.
OBJMEASURE_MEASURE_EXPORT float area(const Image* In, std::int32_t x1, std::int32_t y1,
                                     std::int32_t x2, std::int32_t y2, std::uint8_t ObjVal);

// The exact parts of the centroid: the number of pixels equal to ObjVal in
// the region and the sums of their column (x) and row (y) indices, in image
// indices; all 0 for an empty region. Parts of one image measured apart add
// up to the parts of their union, so callers can split an image as they
// like. The sums are exact below 2^64, which holds for every image of up to
// 2^33 pixels (8 GiB).
struct sums {
  std::uint64_t count;
  std::uint64_t xSum;
  std::uint64_t ySum;
};

OBJMEASURE_MEASURE_EXPORT sums moments(const Image* In, std::int32_t x1, std::int32_t y1,
                                       std::int32_t x2, std::int32_t y2, std::uint8_t ObjVal);

// Mean column (x) and mean row (y), in image indices, of the pixels equal to
// ObjVal in the region; -1 for both when there are none. Each is its sum
// from moments divided by the count, in double, then rounded to float.
OBJMEASURE_MEASURE_EXPORT coord centroid(const Image* In, std::int32_t x1, std::int32_t y1,
                                         std::int32_t x2, std::int32_t y2, std::uint8_t ObjVal);

// The same measurements on up to Threads threads, for large images: the
// region's rows are split into bands, measured at once and merged exactly,
// so the results are those of the calls above, to the bit. Threads 1 is the
// call above, on the calling thread alone; 0 means one thread for each that
// std::thread::hardware_concurrency() reports. Fewer threads are used where
// more would not be faster: one for each 4 MiB of the region at most (so
// a region under 8 MiB is measured on the calling thread alone), one for
// each row and each core at most, and only those that the system can
// start, the calling thread among them. The threads besides the calling one
// are a pool, started by the first call that needs them and kept, asleep
// when idle, until the program ends; a program that makes no threaded call
// starts none. Every thread's part of the work is done when the call
// returns, and an exception thrown in any of them is thrown to the caller.
// A negative Threads throws std::invalid_argument, whatever the region.
OBJMEASURE_MEASURE_EXPORT float area(const Image* In, std::int32_t x1, std::int32_t y1,
                                     std::int32_t x2, std::int32_t y2, std::uint8_t ObjVal,
                                     std::int32_t Threads);
OBJMEASURE_MEASURE_EXPORT sums moments(const Image* In, std::int32_t x1, std::int32_t y1,
                                       std::int32_t x2, std::int32_t y2, std::uint8_t ObjVal,
                                       std::int32_t Threads);
OBJMEASURE_MEASURE_EXPORT coord centroid(const Image* In, std::int32_t x1, std::int32_t y1,
                                         std::int32_t x2, std::int32_t y2, std::uint8_t ObjVal,
                                         std::int32_t Threads);
