// objmeasure.objects and objmeasure.label: the connected objects of numpy
// arrays over the library's object scan, in the keys and dtypes of
// scikit-image's regionprops_table and label.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "objmeasure/measure.hpp"
#include "objmeasure/objects.hpp"

namespace py = pybind11;

// Named apart from the module's own helpers, which a unity build puts in
// the same unnamed namespace.
namespace {
namespace objects_binding {

// The pixels of a 2-D uint8 array, read in place where its columns lie side
// by side and its rows apart; else a C-ordered copy is read.
struct View {
  py::array array;  // keeps the buffer alive while the scan reads it
  objmeasure::ImageView view;
};

std::string typeName(py::handle object) {
  return py::str(py::type::handle_of(object).attr("__name__"));
}

View viewOf(py::handle image) {
  if (image.is_none() || !py::isinstance<py::array>(image))
    throw py::type_error("image is " +
                         (image.is_none() ? std::string("None") : "a " + typeName(image)) +
                         ": expected a 2-D numpy.ndarray of dtype uint8");
  auto array = py::reinterpret_borrow<py::array>(image);
  const py::dtype dtype = array.dtype();
  if (dtype.kind() != 'u' || dtype.itemsize() != 1)
    throw py::type_error("image has dtype " + std::string(py::str(py::handle(dtype))) +
                         ": expected uint8 (convert it with astype if that is meant)");
  if (array.ndim() != 2)
    throw py::value_error("image has " + std::to_string(array.ndim()) +
                          " dimensions: expected 2 (rows, columns)");
  const std::int64_t rows = array.shape(0);
  const std::int64_t cols = array.shape(1);
  const bool rowsApart = rows <= 1 || array.strides(0) >= cols;
  const bool colsAdjacent = cols <= 1 || array.strides(1) == 1;
  if (!rowsApart || !colsAdjacent)
    array = py::module_::import("numpy").attr("ascontiguousarray")(array);
  const std::int64_t stride = rows > 1 ? array.strides(0) : cols;
  const auto* data = static_cast<const std::uint8_t*>(array.data());
  return {std::move(array), {rows > 0 && cols > 0 ? data : nullptr, rows, cols, stride}};
}

// A masked array (numpy.ma) is read as numpy compares it with a value: its
// masked pixels never match, so they are read as another value.
py::object unmasked(py::handle image, std::uint8_t value) {
  static PyObject* const ndarray =
      py::object(py::module_::import("numpy").attr("ndarray")).release().ptr();
  if (Py_TYPE(image.ptr()) == reinterpret_cast<PyTypeObject*>(ndarray))
    return py::reinterpret_borrow<py::object>(image);
  static PyObject* const masked =
      py::object(py::module_::import("numpy.ma").attr("MaskedArray")).release().ptr();
  const int result = PyObject_IsInstance(image.ptr(), masked);
  if (result < 0) throw py::error_already_set();
  if (result == 0) return py::reinterpret_borrow<py::object>(image);
  return image.attr("filled")(value == 0 ? 1 : 0);
}

long long integerOf(py::handle number, const char* what) {
  if (number.is_none()) throw py::type_error(std::string(what) + " is None: expected an integer");
  const py::object index = py::reinterpret_steal<py::object>(PyNumber_Index(number.ptr()));
  if (!index) throw py::error_already_set();
  int overflow = 0;
  const long long value = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
  if (overflow != 0)
    throw py::value_error(std::string(what) + " " + std::string(py::str(index)) +
                          " is out of range");
  if (value == -1 && PyErr_Occurred()) throw py::error_already_set();
  return value;
}

std::uint8_t valueOf(py::handle value) {
  const long long v = integerOf(value, "value");
  if (v < 0 || v > 255)
    throw py::value_error("value " + std::to_string(v) + " lies outside 0..255");
  return static_cast<std::uint8_t>(v);
}

std::int32_t threadsOf(py::handle threads) {
  const long long n = integerOf(threads, "threads");
  if (n < 0 || n > std::numeric_limits<std::int32_t>::max())
    throw py::value_error("threads " + std::to_string(n) +
                          " lies outside 0..2^31 - 1 (0: one for each CPU)");
  return static_cast<std::int32_t>(n);
}

// As scikit-image says it: 1 is four neighbours, 2 eight.
objmeasure::Connectivity connectivityOf(py::handle connectivity) {
  const long long c = integerOf(connectivity, "connectivity");
  if (c == 1) return objmeasure::Connectivity::four;
  if (c == 2) return objmeasure::Connectivity::eight;
  throw py::value_error("connectivity " + std::to_string(c) +
                        " is neither 1 (four neighbours) nor 2 (eight neighbours)");
}

// (first_row, first_col, last_row, last_col), both ends included; None is
// the whole image. The library checks that it lies inside.
std::optional<objmeasure::Region> regionOf(py::handle region) {
  if (region.is_none()) return std::nullopt;
  if (!py::isinstance<py::sequence>(region) || py::isinstance<py::str>(region) ||
      py::len(region) != 4)
    throw py::type_error(
        "region must be a sequence (first_row, first_col, last_row, last_col), both ends "
        "included");
  const auto r = py::reinterpret_borrow<py::sequence>(region);
  return objmeasure::Region{integerOf(r[0], "region row"), integerOf(r[2], "region row"),
                            integerOf(r[1], "region column"), integerOf(r[3], "region column")};
}

// The library's out_of_range as Python's IndexError, as for the other
// functions; its invalid_argument as ValueError (pybind11's own mapping).
template <class Call>
auto translated(Call call) {
  try {
    return call();
  } catch (const std::out_of_range& error) {
    throw py::index_error(error.what());
  }
}

// Other threads run while a region is scanned, unless it is too small for
// handing the GIL over to pay.
std::vector<objmeasure::Object> scanned(const objmeasure::ImageView& view, std::uint8_t value,
                                        const objmeasure::Options& options,
                                        objmeasure::Connectivity connectivity,
                                        const objmeasure::LabelBuffer* labels) {
  return translated([&] {
    py::gil_scoped_release unlocked;
    return labels == nullptr ? objmeasure::objects(view, value, options, connectivity)
                             : objmeasure::objects(view, value, options, connectivity, *labels);
  });
}

template <class T>
py::array_t<T> arrayOf(std::size_t n) {
  return py::array_t<T>(static_cast<py::ssize_t>(n));
}

// The keys and dtypes of skimage.measure.regionprops_table(label_image,
// properties=("label", "area", "centroid", "bbox")): bbox-2 and bbox-3 are
// one past the last row and column.
py::dict tableOf(const std::vector<objmeasure::Object>& found) {
  const std::size_t n = found.size();
  auto label = arrayOf<std::int64_t>(n);
  auto area = arrayOf<std::int64_t>(n);
  auto centroidRow = arrayOf<double>(n);
  auto centroidColumn = arrayOf<double>(n);
  py::array_t<std::int64_t> box[4] = {arrayOf<std::int64_t>(n), arrayOf<std::int64_t>(n),
                                      arrayOf<std::int64_t>(n), arrayOf<std::int64_t>(n)};
  auto l = label.mutable_unchecked<1>();
  auto a = area.mutable_unchecked<1>();
  auto cr = centroidRow.mutable_unchecked<1>();
  auto cc = centroidColumn.mutable_unchecked<1>();
  auto b0 = box[0].mutable_unchecked<1>();
  auto b1 = box[1].mutable_unchecked<1>();
  auto b2 = box[2].mutable_unchecked<1>();
  auto b3 = box[3].mutable_unchecked<1>();
  for (std::size_t k = 0; k < n; ++k) {
    const objmeasure::Object& o = found[k];
    const auto i = static_cast<py::ssize_t>(k);
    l(i) = static_cast<std::int64_t>(k + 1);
    a(i) = static_cast<std::int64_t>(o.parts.count);
    const objmeasure::Point c = *objmeasure::centroidOf(o.parts);
    cr(i) = c.row;
    cc(i) = c.column;
    b0(i) = o.box.firstRow;
    b1(i) = o.box.firstColumn;
    b2(i) = o.box.lastRow + 1;
    b3(i) = o.box.lastColumn + 1;
  }
  py::dict table;
  table["label"] = label;
  table["area"] = area;
  table["centroid-0"] = centroidRow;
  table["centroid-1"] = centroidColumn;
  table["bbox-0"] = box[0];
  table["bbox-1"] = box[1];
  table["bbox-2"] = box[2];
  table["bbox-3"] = box[3];
  return table;
}

py::dict pyObjects(py::handle image, py::handle value, py::handle connectivity, py::handle region,
                   py::handle threads) {
  const std::uint8_t objectValue = valueOf(value);
  const View v = viewOf(unmasked(image, objectValue));
  const objmeasure::Connectivity c = connectivityOf(connectivity);
  const objmeasure::Options options{regionOf(region), threadsOf(threads)};
  return tableOf(scanned(v.view, objectValue, options, c, nullptr));
}

py::array_t<std::int32_t> pyLabel(py::handle image, py::handle value, py::handle connectivity,
                                  py::handle threads) {
  const std::uint8_t objectValue = valueOf(value);
  const View v = viewOf(unmasked(image, objectValue));
  const objmeasure::Connectivity c = connectivityOf(connectivity);
  const objmeasure::Options options{std::nullopt, threadsOf(threads)};
  py::array_t<std::int32_t> labels({v.view.rows, v.view.columns});
  if (v.view.rows > 0 && v.view.columns > 0) {
    const objmeasure::LabelBuffer out{labels.mutable_data(), v.view.columns};
    scanned(v.view, objectValue, options, c, &out);
  }
  return labels;
}

// For objmeasure.dask: a block's objects with their exact parts in the
// block's indices (uint64: a block of fewer than 2^32 pixels), the column
// of each one's first pixel, and the labels of the block's four edges.
py::tuple pyBlockObjects(py::handle image, py::handle value, py::handle connectivity,
                         py::handle threads) {
  const std::uint8_t objectValue = valueOf(value);
  const View v = viewOf(unmasked(image, objectValue));
  const objmeasure::Connectivity c = connectivityOf(connectivity);
  const objmeasure::Options options{std::nullopt, threadsOf(threads)};
  const std::int64_t rows = v.view.rows;
  const std::int64_t cols = v.view.columns;
  if (rows * cols >= (std::int64_t{1} << 32))
    throw py::value_error("a block of " + std::to_string(rows) + " x " + std::to_string(cols) +
                          " pixels: at most 2^32 - 1 pixels a block");
  std::vector<std::int32_t> labels(static_cast<std::size_t>(rows * cols));
  std::vector<objmeasure::Object> found;
  if (rows > 0 && cols > 0) {
    const objmeasure::LabelBuffer out{labels.data(), cols};
    found = scanned(v.view, objectValue, options, c, &out);
  }
  const std::size_t n = found.size();
  auto count = arrayOf<std::uint64_t>(n);
  auto rowSum = arrayOf<std::uint64_t>(n);
  auto columnSum = arrayOf<std::uint64_t>(n);
  py::array_t<std::int64_t> box[5] = {arrayOf<std::int64_t>(n), arrayOf<std::int64_t>(n),
                                      arrayOf<std::int64_t>(n), arrayOf<std::int64_t>(n),
                                      arrayOf<std::int64_t>(n)};
  for (std::size_t k = 0; k < n; ++k) {
    const objmeasure::Object& o = found[k];
    const auto i = static_cast<py::ssize_t>(k);
    count.mutable_at(i) = o.parts.count;
    rowSum.mutable_at(i) = static_cast<std::uint64_t>(o.parts.rowSum);
    columnSum.mutable_at(i) = static_cast<std::uint64_t>(o.parts.columnSum);
    box[0].mutable_at(i) = o.box.firstRow;
    box[1].mutable_at(i) = o.box.firstColumn;
    box[2].mutable_at(i) = o.box.lastRow;
    box[3].mutable_at(i) = o.box.lastColumn;
    box[4].mutable_at(i) = o.firstPixelColumn;
  }
  const auto edge = [&](std::int64_t first, std::int64_t step, std::int64_t length) {
    py::array_t<std::int32_t> e(static_cast<py::ssize_t>(length));
    for (std::int64_t k = 0; k < length; ++k)
      e.mutable_at(static_cast<py::ssize_t>(k)) =
          labels[static_cast<std::size_t>(first + k * step)];
    return e;
  };
  const bool any = rows > 0 && cols > 0;
  return py::make_tuple(count, rowSum, columnSum, box[0], box[1], box[2], box[3], box[4],
                        edge(0, 1, any ? cols : 0), edge((rows - 1) * cols, 1, any ? cols : 0),
                        edge(0, cols, any ? rows : 0), edge(cols - 1, cols, any ? rows : 0));
}

}  // namespace objects_binding
}  // namespace

void registerObjects(py::module_& module) {
  using namespace objects_binding;
  const auto image = py::arg("image");
  const auto value = py::arg("value") = 0;
  const auto connectivity = py::arg("connectivity") = 2;
  const auto threads = py::arg("threads") = 1;
  module.def("objects", &pyObjects, image, value, connectivity, py::arg("region") = py::none(),
             threads,
             R"(objects(image, value=0, connectivity=2, region=None, threads=1) -> dict

The connected objects of the pixels equal to value in the region of the 2-D
uint8 array image, numbered 1, 2, ... in the order of each one's first
pixel, row by row: a dict of numpy arrays with the keys and dtypes of
skimage.measure.regionprops_table(label, properties=("label", "area",
"centroid", "bbox")): label, area (int64), centroid-0 and centroid-1 (mean
row and column, float64), bbox-0 and bbox-1 (first row and column), bbox-2
and bbox-3 (one past the last row and column), all in the array's indices.
connectivity 1 joins pixels beside, above and below each other; 2 joins
diagonal ones too. Each centroid is its exact sum divided by the count in
double. region is (first_row, first_col, last_row, last_col), both ends
included; None is the whole image. The results are the same on any number of
threads (0: one for each CPU).)");
  module.def("label", &pyLabel, image, value, connectivity, threads,
             R"(label(image, value=0, connectivity=2, threads=1) -> numpy.ndarray

The int32 label image of the objects that objects() finds: the number of
each pixel's object, 0 for pixels not equal to value; the array that
skimage.measure.label(image == value, connectivity=connectivity) gives.)");
  module.def("_block_objects", &pyBlockObjects, image, value, connectivity, threads,
             "For objmeasure.dask: a block's objects, exact parts and edge labels.");
}
