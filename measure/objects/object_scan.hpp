#pragma once

// The scan behind objects: the connected pieces of the pixels of one value
// in a rectangle, each with its exact parts and bounding box, in the
// rectangle's own indices. Nothing here is exported from a shared library.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "measure/kernels/kernels.hpp"

namespace objmeasure_detail {

// Four: a pixel touches those beside, above and below it; eight: the
// diagonal ones too.
enum class Neighbours { four, eight };

// One connected object: its pixel count, the sums of their column and row
// indices, the first and last row and column it covers, and the column of
// its first pixel, which lies in its first row; all counted from the
// rectangle's corner.
struct ObjectSums {
  std::uint64_t count = 0;
  std::uint64_t columnSum = 0;
  std::uint64_t rowSum = 0;
  std::uint32_t firstRow = 0;
  std::uint32_t firstCol = 0;
  std::uint32_t lastRow = 0;
  std::uint32_t lastCol = 0;
  std::uint32_t startCol = 0;
};

// Where the labels go, when a caller asks for them: rows of `cols` 32-bit
// labels, the first at `first`, each `stride` labels after the one before.
// Label k is the k-th object of the result, from 1; 0 is no object.
struct LabelRows {
  std::int32_t* first = nullptr;
  std::size_t stride = 0;
};

// The objects of the pixels equal to `value`, numbered in the order of
// each one's first pixel, row by row: the order of the result. The rows
// are split into `bands` bands scanned on up to `threads` threads and
// merged at their borders; the result is the same for any split. With
// `labels.first` set, the label of every pixel is written there too.
// Throws std::length_error when the objects outnumber what a label holds.
std::vector<ObjectSums> scanObjects(const Pixels& px, std::uint8_t value, Neighbours neighbours,
                                    std::size_t threads, std::size_t bands, LabelRows labels = {});

// The match bits of the kernel in use (kernels.hpp gives each kernel's).
MatchBits matchBitsInUse();

}  // namespace objmeasure_detail
