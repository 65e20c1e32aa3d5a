#pragma once

// The scan behind objects: the connected pieces of the pixels of one value
// (or of a span of values, of 8- or 16-bit pixels) in a rectangle, each
// with its exact parts and bounding box, in the rectangle's own indices.
// Nothing here is exported from a shared library.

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

// What a scan held, for the tests of its memory: the capacity, in runs, of
// the buffers of the runs of every band's rows, which grow with the runs
// found, and the bytes of the bands' tables of provisional labels.
struct ScanFootprint {
  std::size_t runRecords = 0;
  std::size_t labelBytes = 0;
};

// Where a scan's objects go, in pieces, when no vector of them is kept:
// `reserve` once, on the calling thread, with their number; then `take`
// with objects first, first + 1, ..., first + count - 1 (numbered from 0),
// on the scan's threads, several at once, each object in one piece.
class SumsSink {
 public:
  virtual void reserve(std::size_t objects) = 0;
  virtual void take(std::size_t first, const ObjectSums* objects, std::size_t count) = 0;

 protected:
  ~SumsSink() = default;
};

// The objects of the pixels equal to `value`, numbered in the order of
// each one's first pixel, row by row: the order of the result. The rows
// are split into `bands` bands scanned on up to `threads` threads and
// merged at their borders; the result is the same for any split. With
// `labels.first` set, the label of every pixel is written there too.
// Throws std::length_error when the objects outnumber what a label holds.
// With `footprint` set, what the scan held is written there.
std::vector<ObjectSums> scanObjects(const Pixels& px, std::uint8_t value, Neighbours neighbours,
                                    std::size_t threads, std::size_t bands, LabelRows labels = {},
                                    ScanFootprint* footprint = nullptr);

// The same, each object handed to `sink`.
void scanObjects(const Pixels& px, std::uint8_t value, Neighbours neighbours, std::size_t threads,
                 std::size_t bands, LabelRows labels, SumsSink& sink,
                 ScanFootprint* footprint = nullptr);

// The same of a span of 8-bit values and of 16-bit ones (a value is a span
// of 0); the span may hold every value.
std::vector<ObjectSums> scanObjects(const Pixels& px, Span span, Neighbours neighbours,
                                    std::size_t threads, std::size_t bands, LabelRows labels = {},
                                    ScanFootprint* footprint = nullptr);
std::vector<ObjectSums> scanObjects(const Pixels16& px, Span span, Neighbours neighbours,
                                    std::size_t threads, std::size_t bands, LabelRows labels = {},
                                    ScanFootprint* footprint = nullptr);
void scanObjects(const Pixels& px, Span span, Neighbours neighbours, std::size_t threads,
                 std::size_t bands, LabelRows labels, SumsSink& sink,
                 ScanFootprint* footprint = nullptr);
void scanObjects(const Pixels16& px, Span span, Neighbours neighbours, std::size_t threads,
                 std::size_t bands, LabelRows labels, SumsSink& sink,
                 ScanFootprint* footprint = nullptr);

// The labels alone, as scanObjects writes them, and the number of objects:
// no sums are kept, so a provisional label takes 4 bytes.
std::size_t labelObjects(const Pixels& px, std::uint8_t value, Neighbours neighbours,
                         std::size_t threads, std::size_t bands, LabelRows labels,
                         ScanFootprint* footprint = nullptr);

std::size_t labelObjects(const Pixels& px, Span span, Neighbours neighbours, std::size_t threads,
                         std::size_t bands, LabelRows labels, ScanFootprint* footprint = nullptr);
std::size_t labelObjects(const Pixels16& px, Span span, Neighbours neighbours, std::size_t threads,
                         std::size_t bands, LabelRows labels, ScanFootprint* footprint = nullptr);

// The match bits of the kernel in use (kernels.hpp gives each kernel's).
MatchBits matchBitsInUse();

}  // namespace objmeasure_detail
