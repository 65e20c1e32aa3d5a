// objmeasure.value_moments and objmeasure.regionprops_table: every value
// of a uint8 image, and every label of an integer label image, in one pass
// over the pixels where numpy keeps them.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "objmeasure/labels.hpp"
#include "objmeasure/threshold.hpp"
#include "python/arguments.hpp"

namespace py = pybind11;

// Named, not anonymous: a unity build puts this file beside the module's.
namespace labels_binding {

using objmeasure::Background;
using objmeasure::LabelParts;

using namespace objmeasure_python;

__extension__ typedef unsigned __int128 Wide;

[[noreturn]] void raiseMasked(const char* function) {
  throw py::type_error(std::string(function) +
                       ": image is a masked array, whose mask this function cannot apply: pass "
                       "image.filled(v) with a v that stands for the masked pixels");
}

// The integer dtypes of the scans, else TypeError.
void requireLabelDtype(const py::dtype& dtype) {
  if ((dtype.kind() != 'i' && dtype.kind() != 'u') ||
      (dtype.itemsize() != 1 && dtype.itemsize() != 2 && dtype.itemsize() != 4 &&
       dtype.itemsize() != 8))
    throw py::type_error("regionprops_table: label_image has dtype " +
                         std::string(py::str(py::handle(dtype))) +
                         ": expected an integer dtype (label a boolean or float image first, "
                         "with skimage.measure.label or astype)");
}

// The labels' sums in 64 bits: every sum below count * max(rows, columns)
// < 2^64 is exact there.
void requireSums64(std::int64_t rows, std::int64_t cols) {
  const auto r = static_cast<std::uint64_t>(rows), c = static_cast<std::uint64_t>(cols);
  if (((Wide{r} * c * std::max(r, c)) >> 64) != 0)
    throw py::value_error("regionprops_table: an image of " + std::to_string(rows) + " x " +
                          std::to_string(cols) +
                          " labels could have sums past 2^64: measure it in pieces");
}

// A 2-D label array of an integer dtype, of sizes checked as above, as the
// library's view of it: in place, with its
// strides in labels of either sign (the library reads the labels in the
// order in which they lie in memory), where each stride is a whole number
// of labels, the buffer is aligned, the byte order is the machine's and no
// two labels lie in one place; else an aligned C-ordered copy
// (broadcast_to, overlapping as_strided, ">i4", a misaligned buffer).
struct Grid {
  py::array array;  // keeps the buffer alive while the library reads it
  std::int64_t rows = 0, cols = 0;
  std::int64_t stride = 0, columnStride = 1;  // in labels
};

Grid gridOf(const char* function, py::handle image, const char* expected) {
  auto array = numpyArrayOf(image, function, expected);
  // A mask cannot be kept by a scan of every label, and numpy's ndarray
  // view of a masked array drops it: refused, never silently measured.
  if (isMasked(image)) raiseMasked(function);
  requireTwoDimensions(array, function);
  requireLabelDtype(array.dtype());
  // Checked before any copy: a broadcast array of any size costs no memory.
  const std::int64_t rows = array.shape(0), cols = array.shape(1);
  if (rows > int32Max || cols > int32Max) raiseTooLarge(rows, cols);
  requireSums64(rows, cols);
  const auto item = static_cast<std::int64_t>(array.itemsize());
  const auto steps = [&array, item] {
    return std::pair{array.strides(0) / item, array.strides(1) / item};
  };
  const bool whole = array.strides(0) % item == 0 && array.strides(1) % item == 0;
  const bool aligned =
      reinterpret_cast<std::uintptr_t>(array.data()) % static_cast<std::uintptr_t>(item) == 0;
  const bool native = array.dtype().attr("isnative").cast<bool>();
  const auto [stride, columnStride] = steps();
  if (rows > 0 && cols > 0 &&
      !(whole && aligned && native && objmeasure::labelsApart(rows, cols, stride, columnStride))) {
    array = array.attr("astype")(array.dtype().attr("newbyteorder")("="), "C");
    const auto [copyStride, copyColumnStride] = steps();
    return {std::move(array), rows, cols, copyStride, copyColumnStride};
  }
  return {std::move(array), rows, cols, stride, columnStride};
}

py::tuple pyValueMoments(py::handle image, py::handle region, py::handle threads) {
  constexpr const char* function = "value_moments";
  if (isMasked(image)) raiseMasked(function);
  const Pixels pixels =
      pixelsOf(image, Reversed::inPlace, function,
               "(regionprops_table takes labels of any integer type)", Depths::both);
  const std::int32_t n = threadsOf(threads);
  const Region r = regionOf(function, pixels.rows, pixels.cols, region);
  const py::ssize_t values = pixels.wide ? 65536 : 256;
  std::vector<objmeasure::Moments> every(static_cast<std::size_t>(values));
  if (!r.empty()) {
    const GilReleased unlocked;
    if (pixels.wide) {
      every = objmeasure::everyValueMoments(pixels.view16, optionsOf(pixels, r, n));
    } else {
      const auto narrow = objmeasure::everyValueMoments(pixels.view, optionsOf(pixels, r, n));
      std::copy(narrow.begin(), narrow.end(), every.begin());
    }
  }
  py::array_t<std::uint64_t> counts(values), xSums(values), ySums(values);
  for (py::ssize_t v = 0; v < values; ++v) {
    const objmeasure::Moments m = inArray(pixels, every[static_cast<std::size_t>(v)]);
    if ((m.columnSum >> 64) != 0 || (m.rowSum >> 64) != 0)
      throw py::value_error("value_moments: a sum of value " + std::to_string(v) +
                            " passes 2^64, which uint64 does not hold: objmeasure.moments "
                            "gives it as an int");
    counts.mutable_at(v) = m.count;
    xSums.mutable_at(v) = static_cast<std::uint64_t>(m.columnSum);
    ySums.mutable_at(v) = static_cast<std::uint64_t>(m.rowSum);
  }
  return py::make_tuple(counts, xSums, ySums);
}

int pyThresholdOtsu(py::handle image, py::handle region, py::handle threads) {
  constexpr const char* function = "threshold_otsu";
  if (isMasked(image)) raiseMasked(function);
  const Pixels pixels = pixelsOf(image, Reversed::inPlace, function,
                                 "(convert it with astype if that is meant)", Depths::both);
  const std::int32_t n = threadsOf(threads);
  const Region r = regionOf(function, pixels.rows, pixels.cols, region);
  if (r.empty()) throw py::value_error("threshold_otsu: the region holds no pixel");
  const GilReleased unlocked;
  return pixels.wide ? objmeasure::otsuThreshold(pixels.view16, optionsOf(pixels, r, n))
                     : objmeasure::otsuThreshold(pixels.view, optionsOf(pixels, r, n));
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

// The library's message, naming the module's function in place of the
// library's, with which each of everyLabelParts' messages begins.
std::string ownName(const std::string& message, const char* function) {
  constexpr std::string_view library = "everyLabelParts";
  if (message.compare(0, library.size(), library) != 0) return message;
  return function + message.substr(library.size());
}

template <class T>
std::vector<LabelParts> labelsOf(const Grid& grid, std::int32_t threads, Background background) {
  const objmeasure::LabelImageView<T> view{static_cast<const T*>(grid.array.data()), grid.rows,
                                           grid.cols, grid.stride, grid.columnStride};
  try {
    const GilReleased unlocked;
    return objmeasure::everyLabelParts(view, {std::nullopt, threads}, background);
  } catch (const std::invalid_argument& e) {
    throw py::value_error(ownName(e.what(), "regionprops_table"));
  }
}

// Each label present, in increasing order, in the array's indices.
std::vector<LabelParts> everyLabel(const Grid& grid, std::int32_t threads, Background background) {
  if (grid.rows == 0 || grid.cols == 0) return {};
  const py::dtype dtype = grid.array.dtype();
  const bool isSigned = dtype.kind() == 'i';
  switch (dtype.itemsize()) {
    case 1:
      return isSigned ? labelsOf<std::int8_t>(grid, threads, background)
                      : labelsOf<std::uint8_t>(grid, threads, background);
    case 2:
      return isSigned ? labelsOf<std::int16_t>(grid, threads, background)
                      : labelsOf<std::uint16_t>(grid, threads, background);
    case 4:
      return isSigned ? labelsOf<std::int32_t>(grid, threads, background)
                      : labelsOf<std::uint32_t>(grid, threads, background);
    default:
      return isSigned ? labelsOf<std::int64_t>(grid, threads, background)
                      : labelsOf<std::uint64_t>(grid, threads, background);
  }
}

std::uint64_t low(objmeasure::Uint128 sum) { return static_cast<std::uint64_t>(sum); }

py::dict pyRegionpropsTable(py::handle labelImage, py::handle properties, py::handle threads,
                            py::handle zero) {
  const std::vector<Column> columns = columnsOf(properties);
  const Grid grid = gridOf("regionprops_table", labelImage, "an integer dtype");
  const std::int32_t n = threadsOf(threads);
  const bool includeZero = flagOf(zero, "include_zero");
  const std::vector<LabelParts> labels =
      everyLabel(grid, n, includeZero ? Background::measured : Background::leftOut);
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
      const LabelParts& p = labels[static_cast<std::size_t>(k)];
      out.mutable_at(k) = static_cast<double>(low(sum(p))) / static_cast<double>(p.moments.count);
    }
    return out;
  };
  py::dict table;
  for (const Column column : columns) switch (column) {
      case Column::label:
        table["label"] = integers([](const LabelParts& p) { return p.label; });
        break;
      case Column::area:
        table["area"] = integers([](const LabelParts& p) { return p.moments.count; });
        break;
      case Column::centroid:
        table["centroid-0"] = means([](const LabelParts& p) { return p.moments.rowSum; });
        table["centroid-1"] = means([](const LabelParts& p) { return p.moments.columnSum; });
        break;
      case Column::bbox:
        table["bbox-0"] = integers([](const LabelParts& p) { return p.firstRow; });
        table["bbox-1"] = integers([](const LabelParts& p) { return p.firstColumn; });
        table["bbox-2"] = integers([](const LabelParts& p) { return p.lastRow + 1; });
        table["bbox-3"] = integers([](const LabelParts& p) { return p.lastColumn + 1; });
        break;
    }
  return table;
}

// Each label's raw sums, for objmeasure.dask: eight uint64 arrays (label,
// count, row sum, column sum, first row, last row, first column, last
// column), label 0 included.
py::tuple pyLabelSums(py::handle labelImage, py::handle threads) {
  const Grid grid = gridOf("regionprops_table", labelImage, "an integer dtype");
  const std::int32_t n = threadsOf(threads);
  const std::vector<LabelParts> labels = everyLabel(grid, n, Background::measured);
  const auto size = static_cast<py::ssize_t>(labels.size());
  py::list columns;
  const auto column = [&](auto field) {
    py::array_t<std::uint64_t> out(size);
    for (py::ssize_t k = 0; k < size; ++k)
      out.mutable_at(k) = static_cast<std::uint64_t>(field(labels[static_cast<std::size_t>(k)]));
    columns.append(out);
  };
  column([](const LabelParts& p) { return p.label; });
  column([](const LabelParts& p) { return p.moments.count; });
  column([](const LabelParts& p) { return low(p.moments.rowSum); });
  column([](const LabelParts& p) { return low(p.moments.columnSum); });
  column([](const LabelParts& p) { return p.firstRow; });
  column([](const LabelParts& p) { return p.lastRow; });
  column([](const LabelParts& p) { return p.firstColumn; });
  column([](const LabelParts& p) { return p.lastColumn; });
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

The exact moments of every value 0..255 of the 2-D uint8 array image (every
value 0..65535 of a uint16 one), in one pass: three numpy uint64 arrays of
256 entries (65 536 for uint16), entry v being what
moments(image, v, region) gives: the number of pixels of value v in the
region and the sums of their column (x) and row (y) indices in the array.
ValueError where a sum passes 2^64 (moments gives it as an int).)");
  module.def("threshold_otsu", &pyThresholdOtsu, py::arg("image"), py::arg("region") = py::none(),
             py::arg("threads") = 1,
             R"(threshold_otsu(image, region=None, threads=1) -> int

Otsu's threshold of the pixels of the region of the 2-D uint8 or uint16
array image, as skimage.filters.threshold_otsu(image) gives it: every value
from the lowest to the highest present is a candidate, and the threshold is
the last value of the dark class of the split of largest between-class
variance (the first of equal ones, rounded as scikit-image rounds), so the
object is the pixels above it: value=(threshold + 1, 65535). When every
pixel holds one value, that value. ValueError for an empty region.)");
  module.def("_regionprops_table", &pyRegionpropsTable, py::arg("label_image"),
             py::arg("properties"), py::arg("threads"), py::arg("include_zero"),
             R"(_regionprops_table(label_image, properties, threads, include_zero) -> dict

For objmeasure.regionprops_table: every label of the 2-D integer array
label_image, in one pass, keys in the order of properties (label, area,
centroid, bbox), label 0 left out unless include_zero.)");
}
