// objmeasure.value_moments and objmeasure.regionprops_table: every value
// of a uint8 image, and every label of an integer label image, in one pass
// over the pixels where numpy keeps them.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "measure/kernels.hpp"
#include "measure/label_scans.hpp"
#include "python/arguments.hpp"

namespace py = pybind11;

// Named, not anonymous: a unity build puts this file beside the module's.
namespace labels_binding {

using objmeasure_detail::Labels;
using objmeasure_detail::LabelSums;
using objmeasure_detail::Split;

using namespace objmeasure_python;

__extension__ typedef unsigned __int128 Wide;

// A 2-D array with the pixels of each row side by side and rows a whole
// number of pixels apart, as it is when it can be, else a copy.
struct Grid {
  py::array array;
  std::size_t rows = 0, cols = 0, stride = 0;  // stride in pixels
};

Grid gridOf(const char* function, py::handle image, const char* expected) {
  auto array = numpyArrayOf(image, function, expected);
  // A mask cannot be kept by a scan of every value, and numpy's ndarray
  // view of a masked array drops it: refused, never silently measured.
  if (isMasked(image))
    throw py::type_error(std::string(function) +
                         ": image is a masked array, whose mask this function cannot apply: pass "
                         "image.filled(v) with a v that stands for the masked pixels");
  requireTwoDimensions(array, function);
  Grid grid{array};  // a default py::array would allocate an empty array
  grid.rows = static_cast<std::size_t>(array.shape(0));
  grid.cols = static_cast<std::size_t>(array.shape(1));
  const auto item = static_cast<py::ssize_t>(array.itemsize());
  if (grid.rows > 1 && array.strides(0) < 0)
    throw py::value_error(std::string(function) +
                          ": image has a negative stride: pass a copy (numpy.ascontiguousarray)");
  if (grid.cols > 1 && array.strides(1) < 0)
    throw py::value_error(std::string(function) +
                          ": image has a negative stride: pass a copy (numpy.ascontiguousarray)");
  const bool native = array.dtype().attr("isnative").cast<bool>();
  const bool colsAdjacent = grid.cols <= 1 || array.strides(1) == item;
  const bool rowsApart =
      grid.rows <= 1 || (array.strides(0) % item == 0 && array.strides(0) / item >= array.shape(1));
  if (!native)
    array = array.attr("astype")(array.dtype().attr("newbyteorder")("="));
  else if (!colsAdjacent || !rowsApart)
    array = py::module_::import("numpy").attr("ascontiguousarray")(array);
  grid.stride = grid.rows > 1 ? static_cast<std::size_t>(array.strides(0) / item) : grid.cols;
  grid.array = std::move(array);
  return grid;
}

// The rows and columns of a region, std::nullopt where it is empty.
struct Box {
  std::size_t firstRow, firstCol, rows, cols;
};

std::optional<Box> boxOf(const char* function, const Grid& grid, py::handle region) {
  const Region r = regionOf(function, static_cast<std::int64_t>(grid.rows),
                            static_cast<std::int64_t>(grid.cols), region);
  if (r.empty()) return std::nullopt;
  return Box{static_cast<std::size_t>(r.firstRow), static_cast<std::size_t>(r.firstCol),
             static_cast<std::size_t>(r.lastRow - r.firstRow + 1),
             static_cast<std::size_t>(r.lastCol - r.firstCol + 1)};
}

py::tuple pyValueMoments(py::handle image, py::handle region, py::handle threads) {
  const Grid grid = gridOf("value_moments", image, "dtype uint8");
  requireUint8(grid.array,
               "value_moments: ", "(regionprops_table takes labels of any integer type)");
  const auto n = static_cast<std::size_t>(threadsOf(threads));
  const std::optional<Box> box = boxOf("value_moments", grid, region);
  std::vector<std::uint64_t> count(256, 0);
  std::vector<Wide> columnSum(256, 0), rowSum(256, 0);
  if (box) {
    const auto* first = static_cast<const std::uint8_t*>(grid.array.data()) +
                        box->firstRow * grid.stride + box->firstCol;
    py::gil_scoped_release unlocked;
    // Pieces of fewer than 2^32 pixels keep the scans' 64-bit sums exact.
    const std::size_t pieceRows = std::max<std::size_t>(1, (std::size_t{1} << 32) / box->cols - 1);
    for (std::size_t row = 0; row < box->rows; row += pieceRows) {
      const objmeasure_detail::Pixels px{
          first + row * grid.stride, std::min(pieceRows, box->rows - row), box->cols, grid.stride};
      const Split split = objmeasure_detail::splitFor(px.rows, px.rows * px.cols, n);
      const objmeasure_detail::ValueSums s = objmeasure_detail::sumEveryValueInBands(px, split);
      for (std::size_t v = 0; v < 256; ++v) {
        count[v] += s.count[v];
        columnSum[v] += Wide{s.columnSum[v]} + Wide{box->firstCol} * s.count[v];
        rowSum[v] += Wide{s.rowSum[v]} + Wide{box->firstRow + row} * s.count[v];
      }
    }
  }
  py::array_t<std::uint64_t> counts(256), xSums(256), ySums(256);
  for (std::size_t v = 0; v < 256; ++v) {
    if ((columnSum[v] >> 64) != 0 || (rowSum[v] >> 64) != 0)
      throw py::value_error("value_moments: a sum of value " + std::to_string(v) +
                            " passes 2^64, which uint64 does not hold: objmeasure.moments "
                            "gives it as an int");
    counts.mutable_at(v) = count[v];
    xSums.mutable_at(v) = static_cast<std::uint64_t>(columnSum[v]);
    ySums.mutable_at(v) = static_cast<std::uint64_t>(rowSum[v]);
  }
  return py::make_tuple(counts, xSums, ySums);
}

// The columns of regionprops_table, each the name of a property.
enum class Column { label, area, centroid, bbox };

std::vector<Column> columnsOf(py::handle properties) {
  constexpr const char* supported = "label, area, centroid and bbox";
  if (py::isinstance<py::str>(properties) || !py::isinstance<py::iterable>(properties))
    throw py::type_error("regionprops_table: properties must be a sequence of names (" +
                         std::string(supported) + ")");
  std::vector<Column> columns;
  for (const py::handle name : properties) {
    if (!py::isinstance<py::str>(name))
      throw py::type_error("regionprops_table: a property is a " + typeName(name) +
                           ": expected a name (" + supported + ")");
    const std::string text = py::str(name);
    if (text == "label")
      columns.push_back(Column::label);
    else if (text == "area")
      columns.push_back(Column::area);
    else if (text == "centroid")
      columns.push_back(Column::centroid);
    else if (text == "bbox")
      columns.push_back(Column::bbox);
    else
      throw py::value_error("regionprops_table: property " + std::string(py::repr(name)) +
                            " is not measured here: only " + supported + " are");
  }
  return columns;
}

template <class T>
std::vector<LabelSums> labelsOf(const Grid& grid, std::size_t threads) {
  const Labels<T> px{static_cast<const T*>(grid.array.data()), grid.rows, grid.cols, grid.stride};
  const Split split = objmeasure_detail::splitFor(px.rows, px.rows * px.cols * sizeof(T), threads);
  try {
    py::gil_scoped_release unlocked;
    return objmeasure_detail::sumEveryLabel("regionprops_table", px, split);
  } catch (const std::invalid_argument& e) {
    throw py::value_error(e.what());
  }
}

std::vector<LabelSums> everyLabel(const Grid& grid, std::size_t threads) {
  const py::dtype dtype = grid.array.dtype();
  const bool isSigned = dtype.kind() == 'i';
  switch (dtype.itemsize()) {
    case 1:
      return isSigned ? labelsOf<std::int8_t>(grid, threads)
                      : labelsOf<std::uint8_t>(grid, threads);
    case 2:
      return isSigned ? labelsOf<std::int16_t>(grid, threads)
                      : labelsOf<std::uint16_t>(grid, threads);
    case 4:
      return isSigned ? labelsOf<std::int32_t>(grid, threads)
                      : labelsOf<std::uint32_t>(grid, threads);
    default:
      return isSigned ? labelsOf<std::int64_t>(grid, threads)
                      : labelsOf<std::uint64_t>(grid, threads);
  }
}

py::dict pyRegionpropsTable(py::handle labelImage, py::handle properties, py::handle threads,
                            bool includeZero) {
  const std::vector<Column> columns = columnsOf(properties);
  const Grid grid = gridOf("regionprops_table", labelImage, "an integer dtype");
  const py::dtype dtype = grid.array.dtype();
  if ((dtype.kind() != 'i' && dtype.kind() != 'u') ||
      (dtype.itemsize() != 1 && dtype.itemsize() != 2 && dtype.itemsize() != 4 &&
       dtype.itemsize() != 8))
    throw py::type_error("regionprops_table: label_image has dtype " +
                         std::string(py::str(py::handle(dtype))) +
                         ": expected an integer dtype (label a boolean or float image first, "
                         "with skimage.measure.label or astype)");
  const auto n = static_cast<std::size_t>(threadsOf(threads));
  // Every sum below count * max(rows, columns) < 2^64 is exact in 64 bits.
  const Wide most = Wide{grid.rows} * grid.cols * std::max(grid.rows, grid.cols);
  if ((most >> 64) != 0)
    throw py::value_error("regionprops_table: an image of " + std::to_string(grid.rows) + " x " +
                          std::to_string(grid.cols) +
                          " labels could have sums past 2^64: measure it in pieces");
  std::vector<LabelSums> labels;
  if (grid.rows > 0 && grid.cols > 0) labels = everyLabel(grid, n);
  if (!includeZero && !labels.empty() && labels.front().label == 0) labels.erase(labels.begin());
  if (!labels.empty() &&
      labels.back().label > std::uint64_t{std::numeric_limits<std::int64_t>::max()})
    throw py::value_error("regionprops_table: label " + std::to_string(labels.back().label) +
                          " does not fit the int64 label column");

  const auto size = static_cast<py::ssize_t>(labels.size());
  const auto integers = [&](auto value) {
    py::array_t<std::int64_t> out(size);
    for (py::ssize_t k = 0; k < size; ++k)
      out.mutable_at(k) = static_cast<std::int64_t>(value(labels[static_cast<std::size_t>(k)]));
    return out;
  };
  const auto means = [&](auto sum) {
    py::array_t<double> out(size);
    for (py::ssize_t k = 0; k < size; ++k) {
      const LabelSums& s = labels[static_cast<std::size_t>(k)];
      out.mutable_at(k) = static_cast<double>(sum(s)) / static_cast<double>(s.count);
    }
    return out;
  };
  py::dict table;
  for (const Column column : columns) switch (column) {
      case Column::label:
        table["label"] = integers([](const LabelSums& s) { return s.label; });
        break;
      case Column::area:
        table["area"] = integers([](const LabelSums& s) { return s.count; });
        break;
      case Column::centroid:
        table["centroid-0"] = means([](const LabelSums& s) { return s.rowSum; });
        table["centroid-1"] = means([](const LabelSums& s) { return s.columnSum; });
        break;
      case Column::bbox:
        table["bbox-0"] = integers([](const LabelSums& s) { return s.firstRow; });
        table["bbox-1"] = integers([](const LabelSums& s) { return s.firstCol; });
        table["bbox-2"] = integers([](const LabelSums& s) { return s.lastRow + 1; });
        table["bbox-3"] = integers([](const LabelSums& s) { return s.lastCol + 1; });
        break;
    }
  return table;
}

// Each label's raw sums, for objmeasure.dask: eight uint64 arrays (label,
// count, row sum, column sum, first row, last row, first column, last
// column), label 0 included.
py::tuple pyLabelSums(py::handle labelImage, py::handle threads) {
  const Grid grid = gridOf("regionprops_table", labelImage, "an integer dtype");
  const py::dtype dtype = grid.array.dtype();
  if (dtype.kind() != 'i' && dtype.kind() != 'u')
    throw py::type_error("regionprops_table: label_image has dtype " +
                         std::string(py::str(py::handle(dtype))) + ": expected an integer dtype");
  const auto n = static_cast<std::size_t>(threadsOf(threads));
  std::vector<LabelSums> labels;
  if (grid.rows > 0 && grid.cols > 0) labels = everyLabel(grid, n);
  const auto size = static_cast<py::ssize_t>(labels.size());
  py::list columns;
  for (std::uint64_t LabelSums::*field :
       {&LabelSums::label, &LabelSums::count, &LabelSums::rowSum, &LabelSums::columnSum,
        &LabelSums::firstRow, &LabelSums::lastRow, &LabelSums::firstCol, &LabelSums::lastCol}) {
    py::array_t<std::uint64_t> column(size);
    for (py::ssize_t k = 0; k < size; ++k)
      column.mutable_at(k) = labels[static_cast<std::size_t>(k)].*field;
    columns.append(column);
  }
  return py::tuple(columns);
}

}  // namespace labels_binding

using namespace labels_binding;

void registerLabels(py::module_& module) {
  module.def("_label_sums", &pyLabelSums, py::arg("label_image"), py::arg("threads") = 1,
             "_label_sums(label_image, threads=1) -> 8 uint64 arrays, for objmeasure.dask");
  module.def("value_moments", &pyValueMoments, py::arg("image"), py::arg("region") = py::none(),
             py::arg("threads") = 1,
             R"(value_moments(image, region=None, threads=1) -> (count, x_sum, y_sum)

The exact moments of every value 0..255 of the 2-D uint8 array image, in
one pass: three numpy uint64 arrays of 256 entries, entry v being what
moments(image, v, region) gives: the number of pixels of value v in the
region and the sums of their column (x) and row (y) indices in the array.
ValueError where a sum passes 2^64 (moments gives it as an int).)");
  module.def(
      "regionprops_table", &pyRegionpropsTable, py::arg("label_image"),
      py::arg("properties") = py::make_tuple("label", "area", "centroid", "bbox"), py::kw_only(),
      py::arg("threads") = 1, py::arg("include_zero") = false,
      R"(regionprops_table(label_image, properties=("label", "area", "centroid", "bbox"), *, threads=1, include_zero=False) -> dict

Every label of the 2-D integer array label_image, in one pass, as
skimage.measure.regionprops_table gives these properties: a dict of numpy
arrays, one entry a label in increasing order, keys in the order of
properties: "label" and "area" (int64), "centroid-0" (row) and
"centroid-1" (column) (float64: the exact sum over the exact count),
"bbox-0".."bbox-3" (int64: first row, first column, last row + 1, last
column + 1). Label 0, the background, is left out unless include_zero.
Any other property: ValueError. Negative labels: ValueError. bool and
float arrays: TypeError.)");
}
