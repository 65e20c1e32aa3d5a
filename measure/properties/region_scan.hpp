#pragma once

// The one-pass scan of region sums over a checked region of labels (and the
// intensity beside them): the region is cut into pieces of rows, each
// scanned apart (on the threads of split) into its labels' sums about each
// label's first pixel in the piece, and the pieces' sums are then moved,
// exactly, to each label's box and added.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "measure/threads/bands.hpp"
#include "objmeasure/properties.hpp"

namespace objmeasure_detail {

// The bytes of one pixel of an intensity image.
constexpr std::size_t pixelBytes(objmeasure::PixelType t) {
  switch (t) {
    case objmeasure::PixelType::uint8:
      return 1;
    case objmeasure::PixelType::uint16:
      return 2;
    case objmeasure::PixelType::int32:
    case objmeasure::PixelType::float32:
      return 4;
    case objmeasure::PixelType::int64:
    case objmeasure::PixelType::float64:
      break;
  }
  return 8;
}

// The magnitude bits of an integer intensity, that its exact weighted sums
// must hold; 0 for float intensities, which sum in double.
constexpr int intensityBits(objmeasure::PixelType t) {
  switch (t) {
    case objmeasure::PixelType::uint8:
      return 8;
    case objmeasure::PixelType::uint16:
      return 16;
    case objmeasure::PixelType::int32:
      return 31;
    case objmeasure::PixelType::int64:
      return 63;
    default:
      return 0;
  }
}

// The labels of a region: label (i, j) at origin[i * stride + j * columnStride],
// i < rows, j < cols; the region's first pixel lies at row firstRow, column
// firstColumn of the view.
template <class T>
struct LabelGrid {
  const T* origin;
  std::int64_t stride;
  std::int64_t columnStride;
  std::size_t rows;
  std::size_t cols;
  std::int64_t firstRow;
  std::int64_t firstColumn;
};

// The intensity of the same pixels, as the labels' grid.
struct IntensityGrid {
  objmeasure::PixelType type;
  const void* origin;
  std::int64_t stride;
  std::int64_t columnStride;
};

// The most pixels of a piece whose sums about a pixel of it cannot pass
// 2^127 in magnitude: (pixels)^4 times the largest intensity.
std::uint64_t mostPiecePixels(const objmeasure::SumsNeeded& needed, const IntensityGrid* intensity);

template <class T>
std::vector<objmeasure::RegionSums> scanRegionSums(
    const char* function, const LabelGrid<T>& labels, const IntensityGrid* intensity,
    const objmeasure::SumsNeeded& needed, Split split, std::uint64_t piecePixels, bool leaveOutZero,
    const objmeasure::RegionSumsBatch* batches = nullptr);

#define OBJMEASURE_SCAN_REGION_SUMS(T)                                                       \
  std::vector<objmeasure::RegionSums> scanRegionSums(                                        \
      const char*, const LabelGrid<T>&, const IntensityGrid*, const objmeasure::SumsNeeded&, \
      Split, std::uint64_t, bool, const objmeasure::RegionSumsBatch*);
#define OBJMEASURE_EXTERN_SCAN_REGION_SUMS(T) extern template OBJMEASURE_SCAN_REGION_SUMS(T)
OBJMEASURE_EXTERN_SCAN_REGION_SUMS(std::uint8_t)
OBJMEASURE_EXTERN_SCAN_REGION_SUMS(std::uint16_t)
OBJMEASURE_EXTERN_SCAN_REGION_SUMS(std::uint32_t)
OBJMEASURE_EXTERN_SCAN_REGION_SUMS(std::uint64_t)
OBJMEASURE_EXTERN_SCAN_REGION_SUMS(std::int8_t)
OBJMEASURE_EXTERN_SCAN_REGION_SUMS(std::int16_t)
OBJMEASURE_EXTERN_SCAN_REGION_SUMS(std::int32_t)
OBJMEASURE_EXTERN_SCAN_REGION_SUMS(std::int64_t)

}  // namespace objmeasure_detail
