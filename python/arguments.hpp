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

// The name of an object's type with its article, for messages: "an int".
std::string aTypeName(py::handle object);

// Python's comparison of two ints of any size.
bool above(const py::object& a, const py::object& b);

// The exceptions of the checks below. function, where not null, begins the
// message ("value_moments: image is ...").
[[noreturn]] void raiseNone(const char* name, const char* range);
[[noreturn]] void raiseOutside(const char* name, const py::object& number, const char* range);
[[noreturn]] void raiseNotAnArray(py::handle image, const char* function, const char* expected);
[[noreturn]] void raiseDimensions(const py::array& array, const char* function);
[[noreturn]] void raiseNotUint8(const py::array& array, const char* function, const char* advice);
[[noreturn]] void raiseNotUint8Or16(const py::array& array, const char* function,
                                    const char* advice);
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
                         (flag.is_none() ? std::string("None") : aTypeName(flag)) +
                         ": expected True or False");
  return PyObject_IsTrue(flag.ptr()) == 1;
}

inline std::uint8_t valueOf(py::handle value) {
  return static_cast<std::uint8_t>(integerIn(value, "value", 0, 255, "0..255"));
}

// A value, or a range of values lo..hi (both ends included), as the
// library compares the pixels with it.
struct Match {
  std::uint16_t lo = 0;
  std::uint16_t hi = 0;
  bool range = false;
};

// value as an int of the image's values (0..255 for uint8 and bool
// arrays, 0..65535 for uint16 ones), or a range (lo, hi) of two ints in
// 0..65535 with lo <= hi: TypeError for what is neither, ValueError for an
// int outside or an empty range.
Match rangeOf(py::handle value);
inline Match matchOf(py::handle value, bool wide) {
  if (PyLong_CheckExact(value.ptr()) ||
      !(PyTuple_Check(value.ptr()) || PyList_Check(value.ptr()))) {
    if (!wide) {
      const std::uint8_t v = valueOf(value);
      return {v, v, false};
    }
    const auto v = static_cast<std::uint16_t>(integerIn(value, "value", 0, 65535, "0..65535"));
    return {v, v, false};
  }
  return rangeOf(value);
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

// The same, taking uint16 arrays too (of either byte order); whether the
// array's pixels are 16-bit.
inline bool requireUint8Or16(const py::array& array, const char* function, const char* advice) {
  const py::dtype dtype = array.dtype();
  if (dtype.kind() == 'u' && dtype.itemsize() == 2) return true;
  if ((dtype.kind() != 'u' && dtype.kind() != 'b') || dtype.itemsize() != 1)
    raiseNotUint8Or16(array, function, advice);
  return false;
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
// A uint16 array is read in place where its buffer is aligned, in the
// machine's byte order, and its rows a whole number of pixels apart; else
// from an aligned C-ordered copy in the machine's byte order. wide tells
// which of view and view16 holds the pixels.
struct Pixels {
  py::array array;  // keeps the buffer alive while the library reads it
  std::int64_t rows = 0;
  std::int64_t cols = 0;
  objmeasure::ImageView view;
  bool rowsReversed = false;
  bool colsReversed = false;
  bool wide = false;
  objmeasure::ImageView16 view16{};
};

// Pixels is built whole at the end: a default py::array would allocate an
// empty array of its own.
// function, where not null, begins the messages, and advice follows
// "expected uint8" in the TypeError of another dtype. With Depths::both,
// uint16 arrays are taken too.
enum class Depths { eight, both };
Pixels widePixelsOf(py::array array, Reversed reversed);

inline Pixels pixelsOf(py::handle image, Reversed reversed = Reversed::inPlace,
                       const char* function = nullptr,
                       const char* advice = "(convert it with astype if that is meant)",
                       Depths depths = Depths::eight) {
  auto array = numpyArrayOf(image, function,
                            depths == Depths::both ? "dtype uint8 or uint16" : "dtype uint8");
  if (depths == Depths::eight)
    requireUint8(array, function, advice);
  else if (requireUint8Or16(array, function, advice)) {
    requireTwoDimensions(array, function);
    return widePixelsOf(std::move(array), reversed);
  }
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
  Match value;
};

// A value that lies outside the match, for the masked pixels; ValueError
// for a range of every value, which leaves none.
std::uint16_t unmatchedOf(const Match& match, bool wide);

inline Matched matchedOf(py::handle image, py::handle value,
                         Reversed reversed = Reversed::inPlace) {
  constexpr const char* advice = "(convert it with astype if that is meant)";
  Pixels pixels = pixelsOf(image, reversed, nullptr, advice, Depths::both);
  const Match match = matchOf(value, pixels.wide);
  if (isMasked(image))
    pixels = pixelsOf(image.attr("filled")(unmatchedOf(match, pixels.wide)), reversed, nullptr,
                      advice, Depths::both);
  return {std::move(pixels), match};
}

// call(view, value) with the view of the pixels (ImageView or ImageView16)
// and the match as the library takes it: a value of the pixels' type, or a
// ValueRange.
template <class Call>
decltype(auto) withMatch(const Pixels& pixels, const Match& match, Call&& call) {
  if (pixels.wide) {
    if (match.range) return call(pixels.view16, objmeasure::ValueRange{match.lo, match.hi});
    return call(pixels.view16, match.lo);
  }
  if (match.range) return call(pixels.view, objmeasure::ValueRange{match.lo, match.hi});
  return call(pixels.view, static_cast<std::uint8_t>(match.lo));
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
