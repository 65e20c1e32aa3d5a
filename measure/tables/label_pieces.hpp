#pragma once

// everyValueMoments and everyLabelParts scan a region in pieces of whole
// rows, each small enough that its 64-bit sums cannot wrap, and merge the
// pieces' sums in 128 bits. Here with the piece size as a parameter, so
// that tests merge many pieces of a small image; not exported.

#include <array>
#include <cstdint>
#include <vector>

#include "measure/tables/label_scans.hpp"
#include "measure/tables/wide_values.hpp"
#include "objmeasure/labels.hpp"

namespace objmeasure_detail {

// Pieces of at most piecePixels pixels (and at least one row).
std::array<objmeasure::Moments, 256> everyValueMomentsInPieces(const objmeasure::ImageView& image,
                                                               const objmeasure::Options& options,
                                                               std::uint64_t piecePixels);

// The same of 16-bit pixels, by the scan asked for (wide_values.hpp).
std::vector<objmeasure::Moments> everyWideValueMomentsInPieces(const objmeasure::ImageView16& image,
                                                               const objmeasure::Options& options,
                                                               std::uint64_t piecePixels,
                                                               WideValueScan scan);

// Errors name function (the Python module's functions pass their own).
template <class T>
std::vector<objmeasure::LabelParts> everyLabelPartsInPieces(
    const objmeasure::LabelImageView<T>& v, const objmeasure::Options& options,
    objmeasure::Background background, std::uint64_t piecePixels,
    const char* function = "everyLabelParts");

// |step|, of any int64.
inline objmeasure::Uint128 magnitude(std::int64_t step) {
  const auto bits = static_cast<std::uint64_t>(step);
  return step < 0 ? objmeasure::Uint128{0 - bits} : objmeasure::Uint128{bits};
}

// Adds the labels of a later piece, whose first pixel lies at row
// `firstRow`, column `firstColumn`, to those so far (both in increasing
// order of label).
void addLabelPiece(std::vector<objmeasure::LabelParts>& whole, const std::vector<LabelSums>& piece,
                   std::uint64_t firstRow, std::uint64_t firstColumn);

}  // namespace objmeasure_detail
