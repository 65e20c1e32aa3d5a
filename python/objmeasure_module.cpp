// objmeasure._objmeasure: area, centroid and moments of numpy arrays over
// the measure library's views, with the pixels read where numpy keeps them.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl/filesystem.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <tuple>
#include <utility>

#include "image/image.hpp"
#include "objmeasure/measure.hpp"

namespace py = pybind11;

// objects and label, from objects_module.cpp.
void registerObjects(py::module_& module);

namespace {

constexpr std::int64_t int32Max = std::numeric_limits<std::int32_t>::max();

// The pixels of a 2-D uint8 array as a view of the library, in the order in
// which they lie in memory: an axis of a negative stride (a[::-1],
// a[:, ::-1]) is read forwards from its other end, and the region's indices
// and the sums of those of the matches are mirrored on it. Rows that lie
// apart in memory, as in a view such as a[10:50, 3:90], are the view's
// stride.
struct Pixels {
  // Keeps the buffer alive while the kernel reads it: an object, since a
  // default py::array would be a new empty numpy array on every call.
  py::object array;
  std::int64_t rows = 0;
  std::int64_t cols = 0;
  objmeasure::ImageView view;
  bool rowsReversed = false;
  bool colsReversed = false;
};

// A region in the array's indices, both ends included: rows
// firstRow..lastRow, columns firstCol..lastCol.
struct Region {
  std::int64_t firstRow, firstCol, lastRow, lastCol;

  bool empty() const { return firstRow > lastRow || firstCol > lastCol; }
};

std::string typeName(py::handle object) {
  return py::str(py::type::handle_of(object).attr("__name__"));
}

Pixels pixelsOf(py::handle image) {
  if (image.is_none())
    throw py::type_error("image is None: expected a 2-D numpy.ndarray of dtype uint8");
  if (!py::isinstance<py::array>(image))
    throw py::type_error("image is a " + typeName(image) +
                         ": expected a 2-D numpy.ndarray of dtype uint8");
  auto array = py::reinterpret_borrow<py::array>(image);
  const py::dtype dtype = array.dtype();
  if (dtype.kind() != 'u' || dtype.itemsize() != 1)
    throw py::type_error("image has dtype " + std::string(py::str(py::handle(dtype))) +
                         ": expected uint8 (convert it with astype if that is meant)");
  if (array.ndim() != 2)
    throw py::value_error("image has " + std::to_string(array.ndim()) +
                          " dimensions: expected 2 (rows, columns)");

  Pixels pixels;
  pixels.rows = array.shape(0);
  pixels.cols = array.shape(1);
  if (pixels.rows > int32Max || pixels.cols > int32Max)
    throw py::value_error("image of " + std::to_string(pixels.rows) + " x " +
                          std::to_string(pixels.cols) +
                          " pixels: at most 2^31 - 1 rows and columns");
  if (pixels.rows == 0 || pixels.cols == 0) {
    pixels.array = std::move(array);
    pixels.view = {nullptr, pixels.rows, pixels.cols, pixels.cols};
    return pixels;
  }
  // The stride of a dimension of one element is never used, whatever it is.
  const auto strides = [&array, &pixels] {
    return std::pair{pixels.rows > 1 ? array.strides(0) : pixels.cols,
                     pixels.cols > 1 ? array.strides(1) : std::int64_t{1}};
  };
  auto [rowStride, colStride] = strides();
  const bool rowsApart = std::abs(rowStride) >= pixels.cols;
  if (!rowsApart || std::abs(colStride) != 1) {
    array = py::module_::import("numpy").attr("ascontiguousarray")(array);
    std::tie(rowStride, colStride) = strides();
  }
  pixels.rowsReversed = rowStride < 0;
  pixels.colsReversed = colStride < 0;
  const std::int64_t firstByte = (pixels.rowsReversed ? (pixels.rows - 1) * rowStride : 0) +
                                 (pixels.colsReversed ? (pixels.cols - 1) * colStride : 0);
  pixels.view = {static_cast<const std::uint8_t*>(array.data()) + firstByte, pixels.rows,
                 pixels.cols, std::abs(rowStride)};
  pixels.array = std::move(array);
  return pixels;
}

// numpy.ma.MaskedArray, a subclass of ndarray; plain arrays are told apart
// by their type alone, so that they cost no isinstance.
bool isMasked(py::handle image) {
  static PyObject* const ndarray =
      py::object(py::module_::import("numpy").attr("ndarray")).release().ptr();
  if (Py_TYPE(image.ptr()) == reinterpret_cast<PyTypeObject*>(ndarray)) return false;
  static PyObject* const masked =
      py::object(py::module_::import("numpy.ma").attr("MaskedArray")).release().ptr();
  const int result = PyObject_IsInstance(image.ptr(), masked);
  if (result < 0) throw py::error_already_set();
  return result == 1;
}

// A masked array's pixels as numpy compares them with a value: its masked
// pixels never match. They are measured as a copy with those pixels set to
// another value (no copy where nothing is masked).
void unmask(Pixels& pixels, py::handle image, std::uint8_t value) {
  if (!isMasked(image)) return;
  const int other = value == 0 ? 1 : 0;
  pixels = pixelsOf(image.attr("filled")(other));
}

std::uint8_t valueOf(py::handle value) {
  if (value.is_none()) throw py::type_error("value is None: expected an integer in 0..255");
  const py::object index = py::reinterpret_steal<py::object>(PyNumber_Index(value.ptr()));
  if (!index) throw py::error_already_set();
  int overflow = 0;
  const long long number = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
  if (overflow != 0 || number < 0 || number > 255)
    throw py::value_error("value " + std::string(py::str(index)) + " lies outside 0..255");
  return static_cast<std::uint8_t>(number);
}

// 0 is one thread for each CPU, as in the library.
std::int32_t threadsOf(py::handle threads) {
  if (threads.is_none()) throw py::type_error("threads is None: expected an integer, 0 or more");
  const py::object index = py::reinterpret_steal<py::object>(PyNumber_Index(threads.ptr()));
  if (!index) throw py::error_already_set();
  int overflow = 0;
  const long long number = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
  if (overflow != 0 || number < 0 || number > int32Max)
    throw py::value_error("threads " + std::string(py::str(index)) +
                          " lies outside 0..2^31 - 1 (0: one for each CPU)");
  return static_cast<std::int32_t>(number);
}

// Python's comparison of two ints of any size.
bool above(const py::object& a, const py::object& b) {
  const int result = PyObject_RichCompareBool(a.ptr(), b.ptr(), Py_GT);
  if (result < 0) throw py::error_already_set();
  return result == 1;
}

py::object integerOf(py::handle number) {
  py::object index = py::reinterpret_steal<py::object>(PyNumber_Index(number.ptr()));
  if (!index) throw py::error_already_set();
  return index;
}

// None means the whole image. A region is empty by its corners alone, of
// any size; the message of a region outside is the one the library gives,
// with the function's and the array's own names.
Region regionOf(const char* function, std::int64_t rows, std::int64_t cols, py::handle region) {
  if (region.is_none()) return {0, 0, rows - 1, cols - 1};
  if (!py::isinstance<py::sequence>(region) || py::isinstance<py::str>(region) ||
      py::len(region) != 4)
    throw py::type_error(
        "region must be a sequence (first_row, first_col, last_row, last_col), both ends "
        "included");
  const auto corners = py::reinterpret_borrow<py::sequence>(region);
  const py::object firstRow = integerOf(corners[0]), firstCol = integerOf(corners[1]),
                   lastRow = integerOf(corners[2]), lastCol = integerOf(corners[3]);
  if (above(firstRow, lastRow) || above(firstCol, lastCol)) return {0, 0, -1, -1};
  const auto outside = [&] {
    using std::string;
    return py::index_error(string(function) + ": region of rows " + string(py::str(firstRow)) +
                           ".." + string(py::str(lastRow)) + " and columns " +
                           string(py::str(firstCol)) + ".." + string(py::str(lastCol)) +
                           " lies outside the " + std::to_string(rows) + " x " +
                           std::to_string(cols) + " image");
  };
  // Any corner that is no int64 lies outside every image.
  std::int64_t ends[4];
  const py::object* numbers[4] = {&firstRow, &firstCol, &lastRow, &lastCol};
  for (int i = 0; i < 4; ++i) {
    int overflow = 0;
    ends[i] = PyLong_AsLongLongAndOverflow(numbers[i]->ptr(), &overflow);
    if (overflow != 0) throw outside();
  }
  const Region r{ends[0], ends[1], ends[2], ends[3]};
  if (r.firstRow < 0 || r.lastRow >= rows || r.firstCol < 0 || r.lastCol >= cols) throw outside();
  return r;
}

Region regionOf(const char* function, const Pixels& pixels, py::handle region) {
  return regionOf(function, pixels.rows, pixels.cols, region);
}

// The region and threads as the library takes them, the region in the
// order in which the pixels lie in memory.
objmeasure::Options optionsOf(const Pixels& pixels, const Region& r, std::int32_t threads) {
  objmeasure::Region inMemory{r.firstRow, r.lastRow, r.firstCol, r.lastCol};
  if (pixels.rowsReversed)
    inMemory.firstRow = pixels.rows - 1 - r.lastRow,
    inMemory.lastRow = pixels.rows - 1 - r.firstRow;
  if (pixels.colsReversed)
    inMemory.firstColumn = pixels.cols - 1 - r.lastCol,
    inMemory.lastColumn = pixels.cols - 1 - r.firstCol;
  return {inMemory, threads};
}

// Moments in the array's indices, from those in memory order.
objmeasure::Moments inArray(const Pixels& pixels, objmeasure::Moments m) {
  using objmeasure::Uint128;
  if (pixels.rowsReversed)
    m.rowSum = Uint128{static_cast<std::uint64_t>(pixels.rows - 1)} * m.count - m.rowSum;
  if (pixels.colsReversed)
    m.columnSum = Uint128{static_cast<std::uint64_t>(pixels.cols - 1)} * m.count - m.columnSum;
  return m;
}

py::int_ intOf(objmeasure::Uint128 number) {
  const auto low = static_cast<std::uint64_t>(number);
  const auto high = static_cast<std::uint64_t>(number >> 64);
  if (high == 0) return py::int_(low);
  return py::reinterpret_borrow<py::int_>((py::int_(high) << py::int_(64)) | py::int_(low));
}

// The library's centroid as Python floats of float32 values, (x, y).
py::tuple pointOf(const std::optional<objmeasure::Point>& point) {
  if (!point) return py::make_tuple(-1.0, -1.0);
  return py::make_tuple(static_cast<double>(static_cast<float>(point->column)),
                        static_cast<double>(static_cast<float>(point->row)));
}

// Other threads run while a region is read, unless it is so small that
// handing the GIL over would cost more than the reading.
class Unlocked {
 public:
  explicit Unlocked(const Region& r) {
    constexpr std::int64_t fewPixels = std::int64_t{1} << 16;
    if ((r.lastRow - r.firstRow + 1) * (r.lastCol - r.firstCol + 1) >= fewPixels)
      release_.emplace();
  }

 private:
  std::optional<py::gil_scoped_release> release_;
};

py::int_ pyArea(py::handle image, py::handle value, py::handle region, py::handle threads) {
  Pixels pixels = pixelsOf(image);
  const std::uint8_t v = valueOf(value);
  unmask(pixels, image, v);
  const std::int32_t n = threadsOf(threads);
  const Region r = regionOf("area", pixels, region);
  if (r.empty()) return py::int_(0);
  std::uint64_t count = 0;
  {
    const Unlocked unlocked(r);
    count = objmeasure::count(pixels.view, v, optionsOf(pixels, r, n));
  }
  return py::int_(count);
}

objmeasure::Moments momentsOf(const Pixels& pixels, const Region& r, std::uint8_t value,
                              std::int32_t threads) {
  if (r.empty()) return {};
  const Unlocked unlocked(r);
  return inArray(pixels, objmeasure::moments(pixels.view, value, optionsOf(pixels, r, threads)));
}

py::tuple pyMoments(py::handle image, py::handle value, py::handle region, py::handle threads) {
  Pixels pixels = pixelsOf(image);
  const std::uint8_t v = valueOf(value);
  unmask(pixels, image, v);
  const std::int32_t n = threadsOf(threads);
  const Region r = regionOf("moments", pixels, region);
  const objmeasure::Moments m = momentsOf(pixels, r, v, n);
  return py::make_tuple(m.count, intOf(m.columnSum), intOf(m.rowSum));
}

py::tuple pyCentroid(py::handle image, py::handle value, py::handle region, py::handle threads) {
  Pixels pixels = pixelsOf(image);
  const std::uint8_t v = valueOf(value);
  unmask(pixels, image, v);
  const std::int32_t n = threadsOf(threads);
  const Region r = regionOf("centroid", pixels, region);
  if (pixels.rowsReversed || pixels.colsReversed)
    return pointOf(objmeasure::centroidOf(momentsOf(pixels, r, v, n)));
  if (r.empty()) return pointOf(std::nullopt);
  std::optional<objmeasure::Point> point;
  {
    const Unlocked unlocked(r);
    point = objmeasure::centroid(pixels.view, v, optionsOf(pixels, r, n));
  }
  return pointOf(point);
}

// A Python int as a part of the library's moments, of at most `bits` bits
// (64 for a count, 128 for a sum, which hold the moments of every array).
objmeasure::Uint128 partOf(py::handle number, const char* name, int bits) {
  const py::object part = integerOf(number);
  if (above(py::int_(0), part))
    throw py::value_error(std::string(name) + " " + std::string(py::str(part)) +
                          " is negative: moments are 0 or more");
  if (!above(py::int_(1) << py::int_(bits), part))
    throw std::overflow_error(std::string(name) + " " + std::string(py::str(part)) + " is past 2^" +
                              std::to_string(bits) + " - 1: no array has moments so large");
  const auto low = (part & py::int_(UINT64_MAX)).cast<std::uint64_t>();
  const auto high = (part >> py::int_(64)).cast<std::uint64_t>();
  return objmeasure::Uint128{high} << 64 | low;
}

// Summed moments divided as the library's centroid divides them.
py::tuple pyCentroidFromMoments(py::handle count, py::handle xSum, py::handle ySum) {
  objmeasure::Moments parts;
  parts.count = static_cast<std::uint64_t>(partOf(count, "count", 64));
  parts.columnSum = partOf(xSum, "x_sum", 128);
  parts.rowSum = partOf(ySum, "y_sum", 128);
  return pointOf(objmeasure::centroidOf(parts));
}

// The checks of the measurements for an image of shape (rows, columns) that
// is not in memory, in their order: the value, threads, and the region as
// (first_row, first_col, last_row, last_col), None when it is empty.
py::tuple pyCheckedArguments(const char* function, py::handle shape, py::handle value,
                             py::handle region, py::handle threads) {
  const auto sizes = py::reinterpret_borrow<py::sequence>(shape);
  const auto rows = sizes[0].cast<std::int64_t>(), cols = sizes[1].cast<std::int64_t>();
  const std::uint8_t v = valueOf(value);
  const std::int32_t n = threadsOf(threads);
  const Region r = regionOf(function, rows, cols, region);
  if (r.empty()) return py::make_tuple(v, py::none(), n);
  return py::make_tuple(v, py::make_tuple(r.firstRow, r.firstCol, r.lastRow, r.lastCol), n);
}

// A path as open() takes it: a str, bytes or os.PathLike without NUL
// bytes, else TypeError or ValueError as open() raises them. name is
// os.fspath(path), which an OSError names as one of open() does.
struct Path {
  py::object name;
  std::filesystem::path native;
};

Path pathOf(py::handle path) {
  py::object name = py::reinterpret_steal<py::object>(PyOS_FSPath(path.ptr()));
  if (!name) throw py::error_already_set();
  PyObject* encoded = nullptr;
  if (PyUnicode_FSConverter(name.ptr(), &encoded) == 0) throw py::error_already_set();
  Py_DECREF(encoded);
  auto native = name.cast<std::filesystem::path>();
  return {std::move(name), std::move(native)};
}

// The image library's std::system_error as Python's OSError of the same
// errno, which Python makes a FileNotFoundError, PermissionError and so on.
// The message names the path in its bytes, which need not be UTF-8.
[[noreturn]] void raiseOSError(const std::system_error& error, const Path& path) {
  const std::string what = error.what();
  const auto message = py::reinterpret_steal<py::object>(
      PyUnicode_DecodeUTF8(what.data(), static_cast<Py_ssize_t>(what.size()), "backslashreplace"));
  if (!message) throw py::error_already_set();
  const py::tuple args = py::make_tuple(error.code().value(), message, path.name);
  PyErr_SetObject(PyExc_OSError, args.ptr());
  throw py::error_already_set();
}

std::int32_t sizeOf(py::handle number, const char* what) {
  const py::object size = integerOf(number);
  int overflow = 0;
  const long long value = PyLong_AsLongLongAndOverflow(size.ptr(), &overflow);
  if (overflow != 0 || value < 0 || value > int32Max)
    throw py::value_error(std::string(what) + " " + std::string(py::str(size)) +
                          " lies outside 0..2^31 - 1");
  return static_cast<std::int32_t>(value);
}

py::array pyReadRaw(py::handle pathName, py::handle shape) {
  const Path path = pathOf(pathName);
  if (!py::isinstance<py::sequence>(shape) || py::isinstance<py::str>(shape) || py::len(shape) != 2)
    throw py::type_error("shape must be a sequence (rows, columns)");
  const auto sizes = py::reinterpret_borrow<py::sequence>(shape);
  const std::int32_t rows = sizeOf(sizes[0], "rows");
  const std::int32_t cols = sizeOf(sizes[1], "columns");
  py::array_t<std::uint8_t> array({rows, cols});
  // Pixels past the end of a short file stay as the library leaves them:
  // as they were, which here is 0.
  std::memset(array.mutable_data(), 0, static_cast<std::size_t>(array.nbytes()));
  Image image{rows, cols, array.mutable_data()};
  try {
    py::gil_scoped_release unlocked;
    Img_read(path.native, &image);
  } catch (const std::system_error& error) {
    raiseOSError(error, path);
  }
  return array;
}

void pyWriteRaw(py::handle pathName, py::handle image) {
  const Path path = pathOf(pathName);
  const Pixels pixels = pixelsOf(image);
  if (isMasked(image))
    throw py::type_error(
        "image is a masked array, whose mask a raw file cannot hold: pass image.filled(value) "
        "or image.data");
  // The file holds the pixels row after row, as a C-ordered copy has them.
  const auto ordered = py::array_t<std::uint8_t, py::array::c_style>::ensure(pixels.array);
  if (!ordered) throw py::error_already_set();
  const Image out{static_cast<std::int32_t>(pixels.rows), static_cast<std::int32_t>(pixels.cols),
                  const_cast<std::uint8_t*>(ordered.data())};
  try {
    py::gil_scoped_release unlocked;
    Img_write(path.native, &out);
  } catch (const std::system_error& error) {
    raiseOSError(error, path);
  }
}

}  // namespace

// value_moments and regionprops_table (labels_module.cpp).
void registerLabels(py::module_& module);

PYBIND11_MODULE(_objmeasure, module) {
  module.doc() = "Area, centroid and exact moments of the pixels of one value in uint8 images";
  module.attr("__version__") = OBJMEASURE_VERSION;
  // Each docstring's first line is the function's signature, as Python's
  // own functions read: pybind11's would name every argument a handle.
  py::options options;
  options.disable_function_signatures();
  const auto image = py::arg("image");
  const auto value = py::arg("value") = 0;
  const auto region = py::arg("region") = py::none();
  const auto threads = py::arg("threads") = 1;
  module.def("area", &pyArea, image, value, region, threads,
             R"(area(image, value=0, region=None, threads=1) -> int

The number of pixels equal to value in the region of the 2-D uint8 array
image: an exact int. region is (first_row, first_col, last_row, last_col),
both ends included; None is the whole image. threads: how many threads a
large region may be measured on (0: one for each CPU); the results are the
same on any number.)");
  module.def("centroid", &pyCentroid, image, value, region, threads,
             R"(centroid(image, value=0, region=None, threads=1) -> (x, y)

Mean column (x) and mean row (y), in the array's indices, of the pixels
equal to value in the region: float32 values as Python floats, the C++
library's to the bit; (-1.0, -1.0) when no pixel matches.)");
  module.def("moments", &pyMoments, image, value, region, threads,
             R"(moments(image, value=0, region=None, threads=1) -> (count, x_sum, y_sum)

The exact parts of the centroid as ints: the number of pixels equal to value
in the region and the sums of their column and row indices in the array.)");
  module.def("read_raw", &pyReadRaw, py::arg("path"), py::arg("shape"),
             R"(read_raw(path, shape) -> numpy.ndarray

A new C-ordered uint8 array of shape (rows, columns), filled from the raw
file at path: its first rows x columns bytes, row 0 first. Bytes past them
are not read; where the file ends early the remaining pixels are 0. Raises
OSError (FileNotFoundError, ...) when the file cannot be opened or read.)");
  module.def("write_raw", &pyWriteRaw, py::arg("path"), py::arg("image"),
             R"(write_raw(path, image) -> None

Stores the 2-D uint8 array image as the raw file at path, row 0 first,
replacing any file of that name only once the new one is complete. Raises
OSError when the file cannot be created, written or put in place.)");
  module.def(
      "_checked_arguments", &pyCheckedArguments, py::arg("function"), py::arg("shape"),
      py::arg("value"), py::arg("region"), py::arg("threads"),
      R"(_checked_arguments(function, shape, value, region, threads) -> (value, region, threads)

The value, region and threads checked for an image of that shape as the
measurements check them (for objmeasure.dask); region None when empty.)");
  registerObjects(module);
  module.def("centroid_from_moments", &pyCentroidFromMoments, py::arg("count"), py::arg("x_sum"),
             py::arg("y_sum"),
             R"(centroid_from_moments(count, x_sum, y_sum) -> (x, y)

The centroid that moments of this sum give, divided as centroid divides:
parts of an image measured apart and summed give the centroid of the whole.
The parts are ints, 0 or more: a count below 2^64 and sums below 2^128,
which hold the moments of any array.)");
  registerLabels(module);
}
