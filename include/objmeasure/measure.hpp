#pragma once

// The measurements of objmeasure in namespace objmeasure: the pixels of one
// value, or of a range of values, in a region of an 8-bit or 16-bit
// grey-level image, counted exactly, with the
// exact sums of their indices and their centroid. This header declares no
// global name, so it can be used beside a program's own Image or coord. It
// needs C++17, as the global headers do.
// The global interface that the program uses (Image, area, centroid, ...)
// is "measure/measure.hpp", a thin layer over this one.

#include <cstdint>
#include <optional>
#include <string>

#include "measure/export.hpp"

namespace objmeasure {

// The largest number of rows or columns that a view may have. Every sum of
// indices of such a view fits in 128 bits, so every result is exact.
inline constexpr std::int64_t mostRowsOrColumns = 2147483647;  // 2^31 - 1

// Pixels lent by the caller, one byte each: `rows` rows of `columns` pixels
// side by side, the first row at `data`, each next row `stride` bytes after
// the one before (stride >= columns; unused when rows <= 1). A crop of a
// larger frame, a padded buffer, an OpenCV Mat with its `step` or a numpy
// array with contiguous rows are views as they lie in memory.
struct ImageView {
  const std::uint8_t* data = nullptr;
  std::int64_t rows = 0;
  std::int64_t columns = 0;
  std::int64_t stride = 0;
};

// A view of `rows` x `columns` pixels that lie row after row.
constexpr ImageView contiguousView(const std::uint8_t* data, std::int64_t rows,
                                   std::int64_t columns) {
  return {data, rows, columns, columns};
}

// Pixels of 16 bits lent by the caller, as ImageView's bytes: `rows` rows of
// `columns` pixels, each next row `stride` pixels (not bytes) after the one
// before (stride >= columns; unused when rows <= 1). `data` is aligned as a
// std::uint16_t is. The pixels are in the machine's byte order: a file's
// samples are turned to it when read.
struct ImageView16 {
  const std::uint16_t* data = nullptr;
  std::int64_t rows = 0;
  std::int64_t columns = 0;
  std::int64_t stride = 0;
};

// A view of `rows` x `columns` 16-bit pixels that lie row after row.
constexpr ImageView16 contiguousView16(const std::uint16_t* data, std::int64_t rows,
                                       std::int64_t columns) {
  return {data, rows, columns, columns};
}

// The values lo..hi, both ends included: a threshold T is {T, 65535}. A
// range with lo > hi holds no value, and is valid: it matches no pixel. On
// an 8-bit view a range holds the values 0..255 that it holds: {200, 1000}
// matches 200..255, and {256, 1000} matches nothing.
struct ValueRange {
  std::uint16_t lo = 0;
  std::uint16_t hi = 0;
};

// The rows firstRow..lastRow and the columns firstColumn..lastColumn of a
// view, both ends included. It is empty when firstRow > lastRow or
// firstColumn > lastColumn, and an empty region is valid whatever its ends.
// A non-empty one must lie inside the view: it is never clipped.
struct Region {
  std::int64_t firstRow = 0;
  std::int64_t lastRow = -1;
  std::int64_t firstColumn = 0;
  std::int64_t lastColumn = -1;
};

// How a measurement is made: over `region`, or the whole view when it is
// empty (std::nullopt); on up to `threads` threads (1: the calling thread
// alone; 0: one for each core), fewer where more would not be faster (the
// rule is in docs/design.md, "Threads").
struct Options {
  std::optional<Region> region = std::nullopt;
  std::int32_t threads = 1;
};

// An exact unsigned sum of up to 128 bits.
__extension__ typedef unsigned __int128 Uint128;

// The decimal digits of an exact sum, which neither printf nor iostreams
// print: std::cout << objmeasure::toString(moments.rowSum). (A double is
// static_cast<double>(sum), rounded to 53 bits.)
inline std::string toString(Uint128 sum) {
  char digits[40];  // 2^128 - 1 has 39
  char* first = digits + sizeof digits;
  do {
    *--first = static_cast<char>('0' + static_cast<int>(sum % 10));
    sum /= 10;
  } while (sum != 0);
  return std::string(first, digits + sizeof digits);
}

// The exact parts of a centroid: the number of matching pixels and the
// sums of their row and column indices, in the view's indices (not the
// region's). Parts of pieces of one view add up to the parts of their union.
struct Moments {
  std::uint64_t count = 0;
  Uint128 rowSum = 0;
  Uint128 columnSum = 0;
};

inline bool operator==(const Moments& a, const Moments& b) {
  return a.count == b.count && a.rowSum == b.rowSum && a.columnSum == b.columnSum;
}

inline Moments operator+(const Moments& a, const Moments& b) {
  return {a.count + b.count, a.rowSum + b.rowSum, a.columnSum + b.columnSum};
}

// The parts of a piece measured as a view of its own, as parts of a larger
// view in which its first pixel lies at row `firstRow`, column `firstColumn`.
inline Moments movedTo(const Moments& piece, std::uint64_t firstRow, std::uint64_t firstColumn) {
  return {piece.count, piece.rowSum + Uint128{firstRow} * piece.count,
          piece.columnSum + Uint128{firstColumn} * piece.count};
}

// A mean position, in the view's indices.
struct Point {
  double row = 0;
  double column = 0;
};

inline bool operator==(const Point& a, const Point& b) {
  return a.row == b.row && a.column == b.column;
}

// Each sum and the count as the nearest double, one divided by the other;
// std::nullopt when the count is 0. centroid gives exactly this.
OBJMEASURE_MEASURE_EXPORT std::optional<Point> centroidOf(const Moments& parts);

// The measurements of the pixels equal to `value`. They read no byte before
// the region's first pixel or after its last; between the two they may read,
// and ignore, the bytes of the spanned rows outside the region's columns,
// so the view's rows and the bytes between them must be readable. They
// never write. The results are the same to the bit on every kernel and for
// every number of threads.
//
// Each throws std::invalid_argument, naming itself, for a view of negative
// or more than mostRowsOrColumns rows or columns, with pixels but null data,
// of more than one row with a stride below its columns, or one whose bytes
// do not fit in the address space; for a negative number of threads; and
// std::out_of_range for a non-empty region outside the view, whatever the
// region in the first two cases.
OBJMEASURE_MEASURE_EXPORT std::uint64_t count(const ImageView& image, std::uint8_t value,
                                              const Options& options = {});
OBJMEASURE_MEASURE_EXPORT Moments moments(const ImageView& image, std::uint8_t value,
                                          const Options& options = {});
// centroidOf(moments(image, value, options)).
OBJMEASURE_MEASURE_EXPORT std::optional<Point> centroid(const ImageView& image, std::uint8_t value,
                                                        const Options& options = {});

// The same measurements of the 16-bit pixels equal to `value`, and of the
// pixels whose values lie in a range, with the same checks and errors (a
// 16-bit view's stride is counted in pixels, and its rows in bytes must fit
// in the address space), reading as the 8-bit ones read, the same to the
// bit on every kernel and for every number of threads. A range costs what a
// value costs.
OBJMEASURE_MEASURE_EXPORT std::uint64_t count(const ImageView16& image, std::uint16_t value,
                                              const Options& options = {});
OBJMEASURE_MEASURE_EXPORT std::uint64_t count(const ImageView& image, ValueRange range,
                                              const Options& options = {});
OBJMEASURE_MEASURE_EXPORT std::uint64_t count(const ImageView16& image, ValueRange range,
                                              const Options& options = {});
OBJMEASURE_MEASURE_EXPORT Moments moments(const ImageView16& image, std::uint16_t value,
                                          const Options& options = {});
OBJMEASURE_MEASURE_EXPORT Moments moments(const ImageView& image, ValueRange range,
                                          const Options& options = {});
OBJMEASURE_MEASURE_EXPORT Moments moments(const ImageView16& image, ValueRange range,
                                          const Options& options = {});
OBJMEASURE_MEASURE_EXPORT std::optional<Point> centroid(const ImageView16& image,
                                                        std::uint16_t value,
                                                        const Options& options = {});
OBJMEASURE_MEASURE_EXPORT std::optional<Point> centroid(const ImageView& image, ValueRange range,
                                                        const Options& options = {});
OBJMEASURE_MEASURE_EXPORT std::optional<Point> centroid(const ImageView16& image, ValueRange range,
                                                        const Options& options = {});

}  // namespace objmeasure
