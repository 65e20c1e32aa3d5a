#pragma once

// Every value and every label at once, in namespace objmeasure: the exact
// parts of each of the 256 values of an 8-bit image (of the 65 536 of a
// 16-bit one), and each label's parts and bounding box in a label image of
// 8-, 16-, 32- or 64-bit labels, each in one pass over the pixels.

#include <array>
#include <cstdint>
#include <vector>

#include "objmeasure/measure.hpp"

namespace objmeasure {

// The parts of every value: entry v is moments(image, v, options), to the
// bit, for all 256 values at the cost of about one scan. The same checks
// and errors as moments, naming everyValueMoments.
OBJMEASURE_MEASURE_EXPORT std::array<Moments, 256> everyValueMoments(const ImageView& image,
                                                                     const Options& options = {});

// The parts of every value of a 16-bit image: entry v is moments(image, v,
// options), to the bit, for all 65 536 values (a vector of that many), at
// the cost of about one scan. The same checks and errors as moments,
// naming everyValueMoments.
OBJMEASURE_MEASURE_EXPORT std::vector<Moments> everyValueMoments(const ImageView16& image,
                                                                 const Options& options = {});

// Labels lent by the caller, as an ImageView lends pixels, with a label of
// type Label in place of each byte: `rows` rows of `columns` labels, the
// label of row r, column c at data[r * stride + c * columnStride]. Both
// steps are in labels (not bytes) and of either sign, as numpy's strides
// over the item size: {data, rows, columns, columns} is a C-ordered image,
// a negative stride a view of reversed rows, a columnStride of 2 every
// other column, {data, columns, rows, 1, columns} the transpose of a
// C-ordered rows x columns image. No two labels of the view may lie in one
// place: |stride| >= columns * |columnStride| (rows lie apart), or
// |columnStride| >= rows * |stride| (columns lie apart). stride is unused
// when rows <= 1, columnStride when columns <= 1.
template <class Label>
struct LabelImageView {
  const Label* data = nullptr;
  std::int64_t rows = 0;
  std::int64_t columns = 0;
  std::int64_t stride = 0;
  std::int64_t columnStride = 1;
};

// Whether no two labels of a view of these sizes and steps lie in one
// place, by the rule above; everyLabelParts takes no other view. For
// callers that copy a view whose labels overlap (a broadcast array) rather
// than fail.
OBJMEASURE_MEASURE_EXPORT bool labelsApart(std::int64_t rows, std::int64_t columns,
                                           std::int64_t stride, std::int64_t columnStride);

// One label of a region: its parts, in the view's indices, and the box of
// rows firstRow..lastRow and columns firstColumn..lastColumn (both ends
// included) that holds its pixels.
struct LabelParts {
  std::uint64_t label = 0;
  Moments moments;
  std::int64_t firstRow = 0;
  std::int64_t lastRow = 0;
  std::int64_t firstColumn = 0;
  std::int64_t lastColumn = 0;
};

// Whether label 0, the background of most label images, is measured.
enum class Background { measured, leftOut };

// Each label present in the region, in increasing order of label, in one
// pass. Any number of labels, of any value of their type. The same checks
// and errors as moments (with labels in place of bytes), naming
// everyLabelParts, and std::invalid_argument for a negative label, naming
// it and where it lies.
OBJMEASURE_MEASURE_EXPORT std::vector<LabelParts> everyLabelParts(
    const LabelImageView<std::uint8_t>& labels, const Options& options = {},
    Background background = Background::measured);
OBJMEASURE_MEASURE_EXPORT std::vector<LabelParts> everyLabelParts(
    const LabelImageView<std::uint16_t>& labels, const Options& options = {},
    Background background = Background::measured);
OBJMEASURE_MEASURE_EXPORT std::vector<LabelParts> everyLabelParts(
    const LabelImageView<std::uint32_t>& labels, const Options& options = {},
    Background background = Background::measured);
OBJMEASURE_MEASURE_EXPORT std::vector<LabelParts> everyLabelParts(
    const LabelImageView<std::uint64_t>& labels, const Options& options = {},
    Background background = Background::measured);
OBJMEASURE_MEASURE_EXPORT std::vector<LabelParts> everyLabelParts(
    const LabelImageView<std::int8_t>& labels, const Options& options = {},
    Background background = Background::measured);
OBJMEASURE_MEASURE_EXPORT std::vector<LabelParts> everyLabelParts(
    const LabelImageView<std::int16_t>& labels, const Options& options = {},
    Background background = Background::measured);
OBJMEASURE_MEASURE_EXPORT std::vector<LabelParts> everyLabelParts(
    const LabelImageView<std::int32_t>& labels, const Options& options = {},
    Background background = Background::measured);
OBJMEASURE_MEASURE_EXPORT std::vector<LabelParts> everyLabelParts(
    const LabelImageView<std::int64_t>& labels, const Options& options = {},
    Background background = Background::measured);

}  // namespace objmeasure

// The region properties of label images, which take the views above.
#include "objmeasure/properties.hpp"
