// objmeasure._objmeasure: area, centroid and moments of numpy arrays over
// the measure library, with the pixels read where numpy keeps them.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl/filesystem.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "image/image.hpp"
#include "measure/measure.hpp"

namespace py = pybind11;

// objects and label, from objects_module.cpp.
void registerObjects(py::module_& module);

namespace {

constexpr std::int64_t int32Max = std::numeric_limits<std::int32_t>::max();

// The pixels of a 2-D uint8 array as Images of the library. Rows that lie
// apart in memory, as in a view such as a[10:50, 3:90], go in as they are:
// an Image whose Cols is the row stride and whose regions keep to the view's
// columns. Such an Image would also take in the bytes after its last row's
// end, which need not exist (the view may end where its buffer ends), so
// the last row is an Image of its own, `tail`, and `body` the rows before
// it, each of which the next row follows within the buffer.
struct Pixels {
  py::array array;  // keeps the buffer alive while the kernel reads it
  std::int64_t rows = 0;
  std::int64_t cols = 0;
  Image body{0, 0, nullptr};
  Image tail{0, 0, nullptr};  // Rows is 0 when body holds every row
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
    pixels.body = {static_cast<std::int32_t>(pixels.rows), static_cast<std::int32_t>(pixels.cols),
                   nullptr};
    return pixels;
  }
  // The stride of a dimension of one element is never used, whatever it is.
  const bool manyRows = pixels.rows > 1;
  const bool manyCols = pixels.cols > 1;
  if ((manyRows && array.strides(0) < 0) || (manyCols && array.strides(1) < 0))
    throw py::value_error("image has a negative stride: pass a copy (numpy.ascontiguousarray)");
  const bool rowsApart = !manyRows || array.strides(0) >= pixels.cols;
  const bool colsAdjacent = !manyCols || array.strides(1) == 1;
  if (!rowsApart || !colsAdjacent)
    array = py::module_::import("numpy").attr("ascontiguousarray")(array);
  const std::int64_t stride = manyRows ? array.strides(0) : pixels.cols;
  if (stride > int32Max)
    throw py::value_error("image rows lie " + std::to_string(stride) +
                          " bytes apart: at most 2^31 - 1");

  // The library reads the pixels only, through an Image that holds a
  // non-const pointer.
  auto* data = static_cast<std::uint8_t*>(const_cast<void*>(array.data()));
  const auto rows = static_cast<std::int32_t>(pixels.rows);
  const auto cols = static_cast<std::int32_t>(pixels.cols);
  if (stride == pixels.cols) {
    pixels.body = {rows, cols, data};
  } else {
    pixels.body = {rows - 1, static_cast<std::int32_t>(stride), data};
    pixels.tail = {1, cols,
                   data + static_cast<std::size_t>(rows - 1) * static_cast<std::size_t>(stride)};
  }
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

// The region's rows that lie in the body, and whether it reaches the tail.
std::int64_t lastBodyRow(const Pixels& pixels, const Region& r) {
  return std::min<std::int64_t>(r.lastRow, pixels.body.Rows - 1);
}
bool reachesTail(const Pixels& pixels, const Region& r) {
  return pixels.tail.Rows == 1 && r.lastRow == pixels.rows - 1;
}

// area's float counts exactly up to 2^24 pixels, so a region is counted in
// blocks of at most that many.
std::uint64_t countIn(const Image* image, std::int64_t firstRow, std::int64_t firstCol,
                      std::int64_t lastRow, std::int64_t lastCol, std::uint8_t value) {
  constexpr std::int64_t exact = std::int64_t{1} << 24;
  const std::int64_t width = lastCol - firstCol + 1;
  const std::int64_t blockCols = std::min(width, exact);
  const std::int64_t blockRows = std::max<std::int64_t>(1, exact / blockCols);
  std::uint64_t count = 0;
  for (std::int64_t row = firstRow; row <= lastRow; row += blockRows)
    for (std::int64_t col = firstCol; col <= lastCol; col += blockCols)
      count += static_cast<std::uint64_t>(
          area(image, static_cast<std::int32_t>(row), static_cast<std::int32_t>(col),
               static_cast<std::int32_t>(std::min(row + blockRows - 1, lastRow)),
               static_cast<std::int32_t>(std::min(col + blockCols - 1, lastCol)), value));
  return count;
}

sums momentsOf(const Pixels& pixels, const Region& r, std::uint8_t value, std::int32_t threads);

// On several threads, area's bands of at most 2^24 pixels would each be too
// small to be split, so a larger region is counted by moments, whose count
// is exact at any size.
std::uint64_t countOf(const Pixels& pixels, const Region& r, std::uint8_t value,
                      std::int32_t threads) {
  constexpr std::int64_t exact = std::int64_t{1} << 24;
  if (threads != 1 && (r.lastRow - r.firstRow + 1) * (r.lastCol - r.firstCol + 1) > exact)
    return momentsOf(pixels, r, value, threads).count;
  std::uint64_t count = 0;
  if (r.firstRow < pixels.body.Rows)
    count +=
        countIn(&pixels.body, r.firstRow, r.firstCol, lastBodyRow(pixels, r), r.lastCol, value);
  if (reachesTail(pixels, r)) count += countIn(&pixels.tail, 0, r.firstCol, 0, r.lastCol, value);
  return count;
}

sums momentsOf(const Pixels& pixels, const Region& r, std::uint8_t value, std::int32_t threads) {
  sums total{0, 0, 0};
  if (r.firstRow < pixels.body.Rows)
    total = moments(&pixels.body, static_cast<std::int32_t>(r.firstRow),
                    static_cast<std::int32_t>(r.firstCol),
                    static_cast<std::int32_t>(lastBodyRow(pixels, r)),
                    static_cast<std::int32_t>(r.lastCol), value, threads);
  if (reachesTail(pixels, r)) {
    const sums last = moments(&pixels.tail, 0, static_cast<std::int32_t>(r.firstCol), 0,
                              static_cast<std::int32_t>(r.lastCol), value);
    const auto tailRow = static_cast<std::uint64_t>(pixels.rows - 1);
    total.count += last.count;
    total.xSum += last.xSum;
    total.ySum += last.ySum + tailRow * last.count;
  }
  return total;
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

// As the library's centroid divides: each sum and the count as doubles,
// the quotient rounded to float.
coord centroidOf(const sums& s) {
  if (s.count == 0) return {-1.0f, -1.0f};
  const auto mean = [&s](std::uint64_t sum) {
    return static_cast<float>(static_cast<double>(sum) / static_cast<double>(s.count));
  };
  return {mean(s.xSum), mean(s.ySum)};
}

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
    count = countOf(pixels, r, v, n);
  }
  return py::int_(count);
}

py::tuple pyMoments(py::handle image, py::handle value, py::handle region, py::handle threads) {
  Pixels pixels = pixelsOf(image);
  const std::uint8_t v = valueOf(value);
  unmask(pixels, image, v);
  const std::int32_t n = threadsOf(threads);
  const Region r = regionOf("moments", pixels, region);
  sums s{0, 0, 0};
  if (!r.empty()) {
    const Unlocked unlocked(r);
    s = momentsOf(pixels, r, v, n);
  }
  return py::make_tuple(s.count, s.xSum, s.ySum);
}

py::tuple pyCentroid(py::handle image, py::handle value, py::handle region, py::handle threads) {
  Pixels pixels = pixelsOf(image);
  const std::uint8_t v = valueOf(value);
  unmask(pixels, image, v);
  const std::int32_t n = threadsOf(threads);
  const Region r = regionOf("centroid", pixels, region);
  coord c{-1.0f, -1.0f};
  if (!r.empty()) {
    const Unlocked unlocked(r);
    if (reachesTail(pixels, r))
      c = centroidOf(momentsOf(pixels, r, v, n));
    else
      c = centroid(&pixels.body, static_cast<std::int32_t>(r.firstRow),
                   static_cast<std::int32_t>(r.firstCol), static_cast<std::int32_t>(r.lastRow),
                   static_cast<std::int32_t>(r.lastCol), v, n);
  }
  return py::make_tuple(static_cast<double>(c.x), static_cast<double>(c.y));
}

// Moments of any size, divided as the library's centroid divides: each sum
// and the count rounded to the nearest double, the quotient to float.
py::tuple pyCentroidFromMoments(py::handle count, py::handle xSum, py::handle ySum) {
  const py::object parts[3] = {integerOf(count), integerOf(xSum), integerOf(ySum)};
  const char* names[3] = {"count", "x_sum", "y_sum"};
  const py::int_ zero(0);
  for (int i = 0; i < 3; ++i)
    if (above(zero, parts[i]))
      throw py::value_error(std::string(names[i]) + " " + std::string(py::str(parts[i])) +
                            " is negative: moments are 0 or more");
  if (!above(parts[0], zero)) return py::make_tuple(-1.0, -1.0);
  double rounded[3];
  for (int i = 0; i < 3; ++i) {
    rounded[i] = PyLong_AsDouble(parts[i].ptr());
    if (rounded[i] == -1.0 && PyErr_Occurred()) throw py::error_already_set();
  }
  return py::make_tuple(static_cast<double>(static_cast<float>(rounded[1] / rounded[0])),
                        static_cast<double>(static_cast<float>(rounded[2] / rounded[0])));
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
The parts are ints of any size, 0 or more.)");
}
