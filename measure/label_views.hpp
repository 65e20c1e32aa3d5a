#pragma once

// The checks of a view of labels (or of an intensity image beside them),
// shared by every label table and the region sums: the same errors in the
// same words, naming the caller.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

#include "measure/region.hpp"
#include "measure/tables/label_pieces.hpp"
#include "objmeasure/labels.hpp"

namespace objmeasure_detail {

using objmeasure::LabelImageView;
using objmeasure::mostRowsOrColumns;

// The steps that are read: a single row's or column's is not.
template <class T>
inline std::int64_t rowStep(const LabelImageView<T>& v) {
  return v.rows > 1 ? v.stride : 0;
}
template <class T>
inline std::int64_t columnStep(const LabelImageView<T>& v) {
  return v.columns > 1 ? v.columnStride : 0;
}

// `image` and `item` name the view and its elements in the messages: an
// intensity image's pixels are checked as labels of their size.
template <class T>
void requireLabels(const char* function, const LabelImageView<T>& v,
                   const std::string& image = "image", const std::string& item = "label") {
  const auto misuse = [&](const char* before, const std::string& after) {
    return std::invalid_argument(std::string(function) + before + std::to_string(v.rows) + " x " +
                                 std::to_string(v.columns) + after);
  };
  if (v.rows < 0 || v.columns < 0) throw misuse((": negative " + image + " size ").c_str(), "");
  if (v.rows > mostRowsOrColumns || v.columns > mostRowsOrColumns)
    throw misuse((": " + image + " size ").c_str(), " exceeds 2^31 - 1 rows or columns");
  if (v.rows == 0 || v.columns == 0) return;
  if (v.data == nullptr)
    throw misuse(": the ", " " + image + " has no " + item + " buffer (data is null)");
  const bool unitColumns = v.columns <= 1 || magnitude(v.columnStride) == 1;
  const std::string steps = unitColumns
                                ? std::to_string(v.stride) + " " + item + "s apart"
                                : std::to_string(v.stride) + " and columns " +
                                      std::to_string(v.columnStride) + " " + item + "s apart";
  if (!objmeasure::labelsApart(v.rows, v.columns, v.stride, v.columnStride)) {
    if (unitColumns)
      throw misuse(": the rows of the ",
                   " " + image + " lie " + steps + ", fewer than its columns");
    throw misuse(": the rows of the ",
                 " " + image + " lie " + steps + ": its " + item + "s overlap");
  }
  using objmeasure::Uint128;
  const Uint128 rows{static_cast<std::uint64_t>(v.rows)};
  const Uint128 cols{static_cast<std::uint64_t>(v.columns)};
  constexpr auto most = Uint128{std::numeric_limits<std::ptrdiff_t>::max() / sizeof(T)};
  if ((rows - 1) * magnitude(rowStep(v)) + (cols - 1) * magnitude(columnStep(v)) > most)
    throw misuse(": the ",
                 " " + image + " with rows " + steps + " does not fit in the address space");
}

}  // namespace objmeasure_detail
