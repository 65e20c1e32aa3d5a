#pragma once

#include <cstdint>
#include <optional>

#include "image/image.hpp"
#include "measure/export.hpp"
#include "objmeasure/measure.hpp"

// The global interface, the one the program uses: a thin layer over the one
// in namespace objmeasure ("objmeasure/measure.hpp"): each function here is
// the namespaced one over the Image's view, with the same results.

// A point in image coordinates: x is a column index, y a row index.
struct coord {
  float x;
  float y;
};

// The region is the inclusive rectangle of rows x1..x2 and columns y1..y2.
// Mind the names: in a region x counts rows, in coord and sums x is a column
// (objmeasure::Region names its ends instead).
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
// like. The sums are exact for every region: one that does not fit in 64
// bits (possible past 2^33 pixels, 8 GiB) throws std::overflow_error
// rather than wrap. centroid is exact for every region.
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
// more would not be faster (the rule is in docs/design.md, "Threads"), and
// only those that the system can start, the calling thread among them; a
// small region is measured on the calling thread alone. The threads
// besides the calling one are a pool, started by the first call that needs
// them and kept, asleep when idle, until the program ends; a program that
// makes no threaded call starts none. Every thread's part of the work is
// done when the call returns, and an exception thrown in any of them is
// thrown to the caller. A negative Threads throws std::invalid_argument,
// whatever the region.
OBJMEASURE_MEASURE_EXPORT float area(const Image* In, std::int32_t x1, std::int32_t y1,
                                     std::int32_t x2, std::int32_t y2, std::uint8_t ObjVal,
                                     std::int32_t Threads);
OBJMEASURE_MEASURE_EXPORT sums moments(const Image* In, std::int32_t x1, std::int32_t y1,
                                       std::int32_t x2, std::int32_t y2, std::uint8_t ObjVal,
                                       std::int32_t Threads);
OBJMEASURE_MEASURE_EXPORT coord centroid(const Image* In, std::int32_t x1, std::int32_t y1,
                                         std::int32_t x2, std::int32_t y2, std::uint8_t ObjVal,
                                         std::int32_t Threads);

namespace objmeasure {

// The view of an Image's Rows x Cols pixels, which lie row after row.
inline ImageView viewOf(const Image& image) {
  return contiguousView(image.Data, image.Rows, image.Cols);
}

// A centroid as the global coord: x the column, y the row, each rounded to
// float; -1 for both when there is none, as the global centroid gives.
inline coord toCoord(const std::optional<Point>& c) {
  if (!c) return {-1.0f, -1.0f};
  return {static_cast<float>(c->column), static_cast<float>(c->row)};
}

}  // namespace objmeasure
