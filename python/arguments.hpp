// The arguments that the module's functions share (image, value, region,
// threads), checked the same way and with the same messages by each. The
// checks are inline, as they were in each function, and their messages are
// made out of line, where only a failed call goes.

#ifndef OBJMEASURE_PYTHON_ARGUMENTS_HPP
#define OBJMEASURE_PYTHON_ARGUMENTS_HPP

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "objmeasure/measure.hpp"

namespace objmeasure_python {

namespace py = pybind11;

inline constexpr std::int64_t int32Max = std::numeric_limits<std::int32_t>::max();

// Lets other Python threads run for the scope of a call into the library.
// A daemon thread that takes the GIL back while the interpreter exits is
// ended by Python 3.11 with pthread_exit, whose unwinding out of a
// destructor (noexcept, as py::gil_scoped_release's is) would call
// std::terminate and abort the whole process: such a thread is held where
// it stands until the process ends instead.
class GilReleased {
 public:
  GilReleased() : state_(PyEval_SaveThread()) {}
  ~GilReleased() { takeGilBack(state_); }
  GilReleased(const GilReleased&) = delete;
  GilReleased& operator=(const GilReleased&) = delete;

 private:
  static void takeGilBack(PyThreadState* state) noexcept;
  PyThreadState* state_;
};

std::string typeName(py::handle object);

// Python's comparison of two ints of any size.
bool above(const py::object& a, const py::object& b);

// The exceptions of the checks below. function, where not null, begins the
// message ("value_moments: image is ...").
[[noreturn]] void raiseNone(const char* name, const char* range);
[[noreturn]] void raiseOutside(const char* name, const py::object& number, const char* range);
[[noreturn]] void raiseNotAnArray(py::handle image, const char* function, const char* expected);
[[noreturn]] void raiseDimensions(const py::array& array, const char* function);
[[noreturn]] void raiseNotUint8(const py::array& array, const char* function, const char* advice);
[[noreturn]] void raiseTooLarge(std::int64_t rows, std::int64_t cols);

// numpy.bool_, which numpy still lets pass for an integer.
bool isNumpyBool(py::handle object);
// TypeError "NAME is a bool (True): expected EXPECTED".
[[noreturn]] void raiseBool(py::handle flag, const char* name, const std::string& expected);

// operator.index(number): an int, never a float, None or a bool (True is
// no count, grey level or index, and would be taken for 1 unseen). name
// and expected make the TypeError of a bool.
inline py::object integerOf(py::handle number, const char* name,
                            const std::string& expected = "an integer") {
  if (!PyLong_CheckExact(number.ptr()) && (PyBool_Check(number.ptr()) || isNumpyBool(number)))
    raiseBool(number, name, expected);
  py::object index = py::reinterpret_steal<py::object>(PyNumber_Index(number.ptr()));
  if (!index) throw py::error_already_set();
  return index;
}

// An integer in first..last: TypeError for None or a non-integer,
// ValueError "NAME N lies outside RANGE" else.
inline long long integerIn(py::handle number, const char* name, long long first, long long last,
                           const char* range) {
  if (number.is_none()) raiseNone(name, range);
  const py::object index = integerOf(number, name, std::string("an integer in ") + range);
  int overflow = 0;
  const long long value = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
  if (overflow != 0 || value < first || value > last) raiseOutside(name, index, range);
  return value;
}

// A flag: True or False (or a numpy.bool_), never 1 or None.
inline bool flagOf(py::handle flag, const char* name) {
  if (flag.ptr() == Py_True) return true;
  if (flag.ptr() == Py_False) return false;
  if (!isNumpyBool(flag))
    throw py::type_error(std::string(name) + " is " +
                         (flag.is_none() ? std::string("None") : "a " + typeName(flag)) +
                         ": expected True or False");
  return PyObject_IsTrue(flag.ptr()) == 1;
}

inline std::uint8_t valueOf(py::handle value) {
  return static_cast<std::uint8_t>(integerIn(value, "value", 0, 255, "0..255"));
}

// 0 is one thread for each CPU, as in the library.
inline std::int32_t threadsOf(py::handle threads) {
  return static_cast<std::int32_t>(
      integerIn(threads, "threads", 0, int32Max, "0..2^31 - 1 (0: one for each CPU)"));
}

// image as a numpy array, else TypeError "image is ...: expected a 2-D
// numpy.ndarray of EXPECTED".
inline py::array numpyArrayOf(py::handle image, const char* function, const char* expected) {
  if (image.is_none() || !py::isinstance<py::array>(image))
    raiseNotAnArray(image, function, expected);
  return py::reinterpret_borrow<py::array>(image);
}

inline void requireTwoDimensions(const py::array& array, const char* function) {
  if (array.ndim() != 2) raiseDimensions(array, function);
}

// advice follows "expected uint8" in the TypeError of another dtype. A
// bool array is read as the uint8 values 0 and 1 that numpy stores.
inline void requireUint8(const py::array& array, const char* function, const char* advice) {
  const py::dtype dtype = array.dtype();
  if ((dtype.kind() != 'u' && dtype.kind() != 'b') || dtype.itemsize() != 1)
    raiseNotUint8(array, function, advice);
}

// numpy.ma.MaskedArray, a subclass of ndarray; plain arrays are told apart
// by their type alone, so that they cost no isinstance.
inline bool isMasked(py::handle image) {
  static PyObject* const ndarray =
      py::object(py::module_::import("numpy").attr("ndarray")).release().ptr();
  if (Py_TYPE(image.ptr()) == reinterpret_cast<PyTypeObject*>(ndarray)) return false;
  static PyObject* const masked =
      py::object(py::module_::import("numpy.ma").attr("MaskedArray")).release().ptr();
  const int result = PyObject_IsInstance(image.ptr(), masked);
  if (result < 0) throw py::error_already_set();
  return result == 1;
}

// Whether an axis of a negative stride is read in place, from its other
// end, or from a C-ordered copy (for scans that give positions in memory).
enum class Reversed { inPlace, copied };

// The pixels of a 2-D uint8 array as a view of the library, in the order in
// which they lie in memory: with Reversed::inPlace an axis of a negative
// stride (a[::-1], a[:, ::-1]) is read forwards from its other end, and the
// region's indices and the sums of those of the matches are mirrored on it.
// Rows that lie apart in memory, as in a view such as a[10:50, 3:90], are
// the view's stride; other arrays are read from a C-ordered copy.
struct Pixels {
  py::array array;  // keeps the buffer alive while the library reads it
  std::int64_t rows = 0;
  std::int64_t cols = 0;
  objmeasure::ImageView view;
  bool rowsReversed = false;
  bool colsReversed = false;
};

// Pixels is built whole at the end: a default py::array would allocate an
// empty array of its own.
// function, where not null, begins the messages, and advice follows
// "expected uint8" in the TypeError of another dtype.
inline Pixels pixelsOf(py::handle image, Reversed reversed = Reversed::inPlace,
                       const char* function = nullptr,
                       const char* advice = "(convert it with astype if that is meant)") {
  auto array = numpyArrayOf(image, function, "dtype uint8");
  requireUint8(array, function, advice);
  requireTwoDimensions(array, function);

  const std::int64_t rows = array.shape(0);
  const std::int64_t cols = array.shape(1);
  if (rows > int32Max || cols > int32Max) raiseTooLarge(rows, cols);
  if (rows == 0 || cols == 0) return {std::move(array), rows, cols, {nullptr, rows, cols, cols}};
  // The stride of a dimension of one element is never used, whatever it is.
  const auto strides = [&array, rows, cols] {
    return std::pair{rows > 1 ? array.strides(0) : cols,
                     cols > 1 ? array.strides(1) : std::int64_t{1}};
  };
  auto [rowStride, colStride] = strides();
  const bool rowsApart = std::abs(rowStride) >= cols;
  const bool inPlace = reversed == Reversed::inPlace || (rowStride > 0 && colStride > 0);
  if (!rowsApart || std::abs(colStride) != 1 || !inPlace) {
    array = py::module_::import("numpy").attr("ascontiguousarray")(array);
    std::tie(rowStride, colStride) = strides();
  }
  const bool rowsReversed = rowStride < 0;
  const bool colsReversed = colStride < 0;
  const std::int64_t firstByte =
      (rowsReversed ? (rows - 1) * rowStride : 0) + (colsReversed ? (cols - 1) * colStride : 0);
  const objmeasure::ImageView view{static_cast<const std::uint8_t*>(array.data()) + firstByte, rows,
                                   cols, std::abs(rowStride)};
  return {std::move(array), rows, cols, view, rowsReversed, colsReversed};
}

// The pixels of image and the value they are compared with, checked in
// this order. A masked array's pixels are those numpy compares with the
// value: its masked pixels never match, so they are read from a copy with
// those pixels set to another value (no copy where nothing is masked).
struct Matched {
  Pixels pixels;
  std::uint8_t value;
};

inline Matched matchedOf(py::handle image, py::handle value,
                         Reversed reversed = Reversed::inPlace) {
  Matched matched{pixelsOf(image, reversed), valueOf(value)};
  if (isMasked(image))
    matched.pixels = pixelsOf(image.attr("filled")(matched.value == 0 ? 1 : 0), reversed);
  return matched;
}

// A region in the array's indices, both ends included: rows
// firstRow..lastRow, columns firstCol..lastCol.
struct Region {
  std::int64_t firstRow, firstCol, lastRow, lastCol;

  bool empty() const { return firstRow > lastRow || firstCol > lastCol; }
};

// region, not None, as (first_row, first_col, last_row, last_col). A region
// is empty by its corners alone, of any size; the message of a region
// outside is the one the library gives, with the function's and the
// array's own names.
Region cornersOf(const char* function, std::int64_t rows, std::int64_t cols, py::handle region);

// None means the whole image.
inline Region regionOf(const char* function, std::int64_t rows, std::int64_t cols,
                       py::handle region) {
  if (region.is_none()) return {0, 0, rows - 1, cols - 1};
  return cornersOf(function, rows, cols, region);
}

// The region and threads as the library takes them, the region in the
// order in which the pixels lie in memory.
inline objmeasure::Options optionsOf(const Pixels& pixels, const Region& r, std::int32_t threads) {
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
inline objmeasure::Moments inArray(const Pixels& pixels, objmeasure::Moments m) {
  using objmeasure::Uint128;
  if (pixels.rowsReversed)
    m.rowSum = Uint128{static_cast<std::uint64_t>(pixels.rows - 1)} * m.count - m.rowSum;
  if (pixels.colsReversed)
    m.columnSum = Uint128{static_cast<std::uint64_t>(pixels.cols - 1)} * m.count - m.columnSum;
  return m;
}

// Registers a second overload of the module's function name, which
// pybind11 reaches only when the arguments of a call fit none of the
// function's parameters: it raises the one-line TypeError that Python
// gives its own functions ("area() got an unexpected keyword argument
// 'x'"), where pybind11 would print every argument, arrays whole. The
// parameters are read from the first line of the function's docstring.
void refuseMisfits(py::module_& module, const char* name);

}  // namespace objmeasure_python

#endif
