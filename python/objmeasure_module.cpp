// objmeasure._objmeasure: area, centroid and moments of numpy arrays over
// the measure library's views, with the pixels read where numpy keeps them.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl/filesystem.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

#include "image/image.hpp"
#include "objmeasure/measure.hpp"
#include "python/arguments.hpp"

namespace py = pybind11;

// objects and label, from objects_module.cpp.
void registerObjects(py::module_& module);

namespace {

using namespace objmeasure_python;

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
  std::optional<GilReleased> release_;
};

// A measurement's arguments, checked in the order of its parameters.
struct Measurement {
  Pixels pixels;
  Match value;
  std::int32_t threads;
  Region region;
};

Measurement measurementOf(const char* function, py::handle image, py::handle value,
                          py::handle region, py::handle threads) {
  Matched matched = matchedOf(image, value);
  const std::int32_t n = threadsOf(threads);
  const Region r = regionOf(function, matched.pixels.rows, matched.pixels.cols, region);
  return {std::move(matched.pixels), matched.value, n, r};
}

py::int_ pyArea(py::handle image, py::handle value, py::handle region, py::handle threads) {
  const Measurement m = measurementOf("area", image, value, region, threads);
  if (m.region.empty()) return py::int_(0);
  std::uint64_t count = 0;
  {
    const Unlocked unlocked(m.region);
    count = withMatch(m.pixels, m.value, [&](const auto& view, auto match) {
      return objmeasure::count(view, match, optionsOf(m.pixels, m.region, m.threads));
    });
  }
  return py::int_(count);
}

objmeasure::Moments momentsOf(const Measurement& m) {
  if (m.region.empty()) return {};
  const Unlocked unlocked(m.region);
  return inArray(m.pixels, withMatch(m.pixels, m.value, [&](const auto& view, auto match) {
                   return objmeasure::moments(view, match,
                                              optionsOf(m.pixels, m.region, m.threads));
                 }));
}

py::tuple pyMoments(py::handle image, py::handle value, py::handle region, py::handle threads) {
  const objmeasure::Moments m = momentsOf(measurementOf("moments", image, value, region, threads));
  return py::make_tuple(m.count, intOf(m.columnSum), intOf(m.rowSum));
}

py::tuple pyCentroid(py::handle image, py::handle value, py::handle region, py::handle threads) {
  const Measurement m = measurementOf("centroid", image, value, region, threads);
  if (m.pixels.rowsReversed || m.pixels.colsReversed)
    return pointOf(objmeasure::centroidOf(momentsOf(m)));
  if (m.region.empty()) return pointOf(std::nullopt);
  std::optional<objmeasure::Point> point;
  {
    const Unlocked unlocked(m.region);
    point = withMatch(m.pixels, m.value, [&](const auto& view, auto match) {
      return objmeasure::centroid(view, match, optionsOf(m.pixels, m.region, m.threads));
    });
  }
  return pointOf(point);
}

// A Python int as a part of the library's moments, of at most `bits` bits
// (64 for a count, 128 for a sum, which hold the moments of every array).
objmeasure::Uint128 partOf(py::handle number, const char* name, int bits) {
  const py::object part = integerOf(number, name);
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
                             py::handle region, py::handle threads, bool wide) {
  const auto sizes = py::reinterpret_borrow<py::sequence>(shape);
  const auto rows = sizes[0].cast<std::int64_t>(), cols = sizes[1].cast<std::int64_t>();
  const Match match = matchOf(value, wide);
  const py::object v =
      match.range ? py::object(py::make_tuple(match.lo, match.hi)) : py::object(py::int_(match.lo));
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
  return static_cast<std::int32_t>(integerIn(number, what, 0, int32Max, "0..2^31 - 1"));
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
    const GilReleased unlocked;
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
    const GilReleased unlocked;
    Img_write(path.native, &out);
  } catch (const std::system_error& error) {
    raiseOSError(error, path);
  }
}

// area, centroid and moments as CPython's own functions take their
// arguments (METH_FASTCALL), without pybind11's dispatch: a small call
// costs less, and an argument that they do not have is refused in the
// one line that Python gives, where pybind11 would print every argument,
// arrays whole. The parameters are those of all three.
using Measure = py::object (*)(py::handle, py::handle, py::handle, py::handle);
constexpr const char* measureParameters[] = {"image", "value", "region", "threads"};

PyObject* measureCall(Measure measure, const char* name, PyObject* const* args, Py_ssize_t nargs,
                      PyObject* kwnames) {
  try {
    const auto function = [name] { return std::string(name) + "()"; };
    if (nargs > 4)
      throw py::type_error(function() + " takes at most 4 positional arguments (" +
                           std::to_string(nargs) + " given)");
    PyObject* given[4] = {nullptr, nullptr, nullptr, nullptr};
    for (Py_ssize_t i = 0; i < nargs; ++i) given[i] = args[i];
    const Py_ssize_t keywords = kwnames == nullptr ? 0 : PyTuple_GET_SIZE(kwnames);
    for (Py_ssize_t k = 0; k < keywords; ++k) {
      PyObject* key = PyTuple_GET_ITEM(kwnames, k);
      std::size_t i = 0;
      while (i < 4 && PyUnicode_CompareWithASCIIString(key, measureParameters[i]) != 0) ++i;
      if (i == 4)
        throw py::type_error(function() + " got an unexpected keyword argument '" +
                             std::string(py::str(key)) + "'");
      if (given[i] != nullptr)
        throw py::type_error(function() + " got multiple values for argument '" +
                             std::string(py::str(key)) + "'");
      given[i] = args[nargs + k];
    }
    if (given[0] == nullptr)
      throw py::type_error(function() + " missing required argument 'image'");
    static PyObject* const zero = PyLong_FromLong(0);
    static PyObject* const one = PyLong_FromLong(1);
    return measure(given[0], given[1] != nullptr ? given[1] : zero,
                   given[2] != nullptr ? given[2] : Py_None, given[3] != nullptr ? given[3] : one)
        .release()
        .ptr();
  } catch (...) {
    py::detail::translate_exception(std::current_exception());
    return nullptr;
  }
}

template <auto measure>
py::object asObject(py::handle image, py::handle value, py::handle region, py::handle threads) {
  return measure(image, value, region, threads);
}

PyObject* areaCall(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return measureCall(&asObject<&pyArea>, "area", args, nargs, kwnames);
}
PyObject* centroidCall(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return measureCall(&asObject<&pyCentroid>, "centroid", args, nargs, kwnames);
}
PyObject* momentsCall(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return measureCall(&asObject<&pyMoments>, "moments", args, nargs, kwnames);
}

PyMethodDef measureMethods[] = {
    {"area", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&areaCall)),
     METH_FASTCALL | METH_KEYWORDS,
     R"(area(image, value=0, region=None, threads=1) -> int

The number of pixels equal to value in the region of the 2-D uint8 or uint16
array image: an exact int. value is an int of the image's values, or a
range (lo, hi) of values 0..65535, both ends included, lo <= hi: the pixels
that lie in it. region is (first_row, first_col, last_row, last_col),
both ends included; None is the whole image. threads: how many threads a
large region may be measured on (0: one for each CPU); the results are the
same on any number.)"},
    {"centroid", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&centroidCall)),
     METH_FASTCALL | METH_KEYWORDS,
     R"(centroid(image, value=0, region=None, threads=1) -> (x, y)

Mean column (x) and mean row (y), in the array's indices, of the pixels
equal to value (or in the range value = (lo, hi)) in the region: float32 values as Python floats, the C++
library's to the bit; (-1.0, -1.0) when no pixel matches.)"},
    {"moments", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&momentsCall)),
     METH_FASTCALL | METH_KEYWORDS,
     R"(moments(image, value=0, region=None, threads=1) -> (count, x_sum, y_sum)

The exact parts of the centroid as ints: the number of pixels equal to value
(or in the range value = (lo, hi)) in the region and the sums of their
column and row indices in the array.)"},
};

}  // namespace

// value_moments and regionprops_table (labels_module.cpp).
void registerLabels(py::module_& module);
// label of integer arrays (label_values.cpp).
void registerLabelValues(py::module_& module);
// The sums of region properties for objmeasure.dask, from region_sums_module.cpp.
void registerRegionSums(py::module_& module);

PYBIND11_MODULE(_objmeasure, module) {
  module.doc() =
      "Area, centroid and exact moments of the pixels of one value or range in uint8 and uint16 "
      "images";
  module.attr("__version__") = OBJMEASURE_VERSION;
  // Each docstring's first line is the function's signature, as Python's
  // own functions read: pybind11's would name every argument a handle.
  py::options options;
  options.disable_function_signatures();
  const py::object moduleName = module.attr("__name__");
  for (PyMethodDef& method : measureMethods) {
    const auto function =
        py::reinterpret_steal<py::object>(PyCFunction_NewEx(&method, nullptr, moduleName.ptr()));
    if (!function) throw py::error_already_set();
    module.add_object(method.ml_name, function);
  }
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
      py::arg("value"), py::arg("region"), py::arg("threads"), py::arg("wide") = false,
      R"(_checked_arguments(function, shape, value, region, threads, wide=False) -> (value, region, threads)

The value (an int, or a range as a tuple (lo, hi)), region and threads
checked for an image of that shape (of uint16 pixels when wide) as the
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
  registerLabelValues(module);
  registerRegionSums(module);
  // area, centroid and moments refuse such arguments themselves: a second
  // overload makes pybind11 try every call twice over, which would cost
  // their small calls some 35 ns.
  for (const char* name : {"read_raw", "write_raw", "objects", "centroid_from_moments",
                           "value_moments", "threshold_otsu"})
    refuseMisfits(module, name);
}
