#pragma once

// The scans behind every-value and label measurements: one pass over a
// rectangle gives the sums of every value (8-bit images) or of every label
// (images of 8- to 64-bit labels). None of this is exported from a shared
// library.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "measure/kernels/kernels.hpp"
#include "measure/threads/bands.hpp"

namespace objmeasure_detail {

// How a rectangle of `rows` rows and `bytes` bytes is split into bands for
// `threads` threads (0: one for each core), by the rule of the other
// measurements: a thread for each 16 MiB at most, 8 bands a thread.
Split splitFor(std::size_t rows, std::size_t bytes, std::size_t threads);

// The sums of each of the 256 values, from the rectangle's corner.
struct ValueSums {
  std::array<std::uint64_t, 256> count{};
  std::array<std::uint64_t, 256> columnSum{};
  std::array<std::uint64_t, 256> rowSum{};
};

// How the every-value scan walks the pixels:
// - runs: finds each run of equal pixels in a row, a word at a time, and
//   adds the run to its value's sums; cost grows with the number of runs,
//   so it wins where runs are long (label images).
// - histogram: adds every pixel to its value's entry in one of four tables
//   (split by column, so that equal neighbours do not wait on each other);
//   cost per pixel, whatever the image (noise).
// - perValue: the kernel in use (SIMD) once for each value seen so far, on
//   a tile that stays in the cache; wins on noise of few values.
// - automatic: chooses among them tile by tile, from what the last tiles
//   showed (see value_scans.cpp).
enum class ValueScan { automatic, runs, histogram, perValue };
inline constexpr ValueScan everyValueScan[] = {ValueScan::runs, ValueScan::histogram,
                                               ValueScan::perValue, ValueScan::automatic};
const char* valueScanName(ValueScan scan);

ValueSums sumEveryValue(const Pixels& px, ValueScan scan = ValueScan::automatic);
// The same, band by band on split.threads threads.
ValueSums sumEveryValueInBands(const Pixels& px, Split split,
                               ValueScan scan = ValueScan::automatic);

// A non-empty rectangle of labels of type T: `rows` rows of `cols` labels,
// the first at `first`, each `stride` labels after the one before (as
// Pixels, with a label in place of a byte).
template <class T>
struct Labels {
  const T* first;
  std::size_t rows;
  std::size_t cols;
  std::size_t stride;
};

// One label's sums and bounding box, from the rectangle's corner: rows
// firstRow..lastRow and columns firstCol..lastCol, both ends included.
struct LabelSums {
  std::uint64_t label = 0;
  std::uint64_t count = 0;
  std::uint64_t columnSum = 0;
  std::uint64_t rowSum = 0;
  std::uint64_t firstRow = 0;
  std::uint64_t lastRow = 0;
  std::uint64_t firstCol = 0;
  std::uint64_t lastCol = 0;
};

// Where the rectangle's corner lies in the caller's image, for messages.
struct Origin {
  std::uint64_t row = 0;
  std::uint64_t col = 0;
};

// Every label present, in increasing order. A negative label throws
// std::invalid_argument naming `function`, the label and where it lies.
template <class T>
std::vector<LabelSums> sumEveryLabel(const char* function, const Labels<T>& px, Split split,
                                     Origin origin = {});

// Applies X to each label type, for the lists of instantiations.
#define OBJMEASURE_LABEL_TYPES(X) \
  X(std::uint8_t)                 \
  X(std::uint16_t)                \
  X(std::uint32_t) X(std::uint64_t) X(std::int8_t) X(std::int16_t) X(std::int32_t) X(std::int64_t)
#define OBJMEASURE_SUM_EVERY_LABEL(T) \
  std::vector<LabelSums> sumEveryLabel(const char*, const Labels<T>&, Split, Origin);
#define OBJMEASURE_EXTERN_SUM_EVERY_LABEL(T) extern template OBJMEASURE_SUM_EVERY_LABEL(T)
OBJMEASURE_LABEL_TYPES(OBJMEASURE_EXTERN_SUM_EVERY_LABEL)

}  // namespace objmeasure_detail
