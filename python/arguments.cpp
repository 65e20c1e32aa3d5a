/*
 * Turns Python arguments into the values the measurements take, and raises Python errors that name
 * the argument when they do not fit. A call that no real overload accepts reaches the catch-all of
 * refuseMisfits, which compares it with the signature in the function's docstring to say what is
 * wrong. For accepted calls, rangeOf yields a Match, unmatchedOf derives from it a value for
 * masked pixels, widePixelsOf yields a view of 16-bit pixels and cornersOf a checked region. The
 * code works on Python objects and so needs the GIL; takeGilBack is what regains it after a
 * release.
 */
#include "python/arguments.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

namespace objmeasure_python {

namespace {

// A null function gives messages without a prefix.
std::string prefixOf(const char* function) {
  return function == nullptr ? std::string() : std::string(function) + ": ";
}

// A parameter of a docstring's signature line "name(a, b=0, *, c=1) -> ...".
struct Parameter {
  std::string name;
  bool required;
  // Set for the parameters after a bare "*", which is not a parameter itself.
  bool keywordOnly;
};

// Splits the signature at its top-level commas. "f(a, b=(1, 2), *, c=1)" gives a as required, b as
// optional and c as optional and keyword-only. The text before "=" is taken whole as the name, so
// the signature must carry no type annotations. Without "(" the list is empty.
std::vector<Parameter> parametersOf(const std::string& doc) {
  std::vector<Parameter> parameters;
  const std::size_t open = doc.find('(');
  if (open == std::string::npos) return parameters;
  bool keywordOnly = false;
  int depth = 0;
  std::string item;
  // Stores the item collected so far. A blank one is dropped, so "f()" has no parameters.
  const auto take = [&] {
    const std::size_t first = item.find_first_not_of(' ');
    const std::size_t equals = item.find('=');
    if (first != std::string::npos) {
      std::string name = item.substr(first, equals == std::string::npos ? equals : equals - first);
      name.erase(name.find_last_not_of(' ') + 1);
      if (name == "*")
        keywordOnly = true;
      else
        parameters.push_back({name, equals == std::string::npos, keywordOnly});
    }
    item.clear();
  };
  for (std::size_t i = open + 1; i < doc.size(); ++i) {
    const char c = doc[i];
    // Tested before the depth is lowered, so a ")" that closes a default such as (1, 2) does not
    // end the signature.
    if (depth == 0 && c == ')') break;
    if (depth == 0 && c == ',') {
      take();
      continue;
    }
    if (c == '(' || c == '[') ++depth;
    if (c == ')' || c == ']') --depth;
    item += c;
  }
  // The last parameter has no comma after it.
  take();
  return parameters;
}

// Tests run from the most specific complaint to the least: too many positional arguments, unknown
// or repeated keywords, missing ones. If none applies, the names fit and the types must be at
// fault, so the last error quotes the signature.
[[noreturn]] void raiseMisfit(const std::string& module, const std::string& name,
                              const py::args& args, const py::kwargs& kwargs) {
  const std::string doc =
      py::str(py::module_::import(module.c_str()).attr(name.c_str()).attr("__doc__"));
  const std::vector<Parameter> parameters = parametersOf(doc.substr(0, doc.find('\n')));
  const std::string function = name + "()";
  std::size_t positional = 0;
  while (positional < parameters.size() && !parameters[positional].keywordOnly) ++positional;
  if (args.size() > positional)
    throw py::type_error(function + " takes at most " + std::to_string(positional) +
                         " positional arguments (" + std::to_string(args.size()) + " given)");
  for (const auto& [key, value] : kwargs) {
    const std::string k = py::str(key);
    std::size_t i = 0;
    while (i < parameters.size() && parameters[i].name != k) ++i;
    if (i == parameters.size())
      throw py::type_error(function + " got an unexpected keyword argument '" + k + "'");
    // Positions below args.size() are already filled: f(1, a=2) on "f(a, b=0)" finds a at 0, which
    // is below 1.
    if (i < args.size())
      throw py::type_error(function + " got multiple values for argument '" + k + "'");
  }
  for (std::size_t i = args.size(); i < parameters.size(); ++i)
    if (parameters[i].required && !kwargs.contains(parameters[i].name))
      throw py::type_error(function + " missing required argument '" + parameters[i].name + "'");
  throw py::type_error(function + ": the arguments do not fit " + doc.substr(0, doc.find('\n')));
}

}  // namespace

// Call this after the real overloads of the same name are defined. pybind11 tries them in order of
// definition, and this one accepts any arguments, so placed first it would refuse good calls.
void refuseMisfits(py::module_& module, const char* name) {
  const std::string moduleName = py::str(module.attr("__name__"));
  const std::string functionName = name;
  module.def(name, [moduleName, functionName](const py::args& args, const py::kwargs& kwargs) {
    raiseMisfit(moduleName, functionName, args, kwargs);
  });
}

// An exception leaving a noexcept function ends the process through std::terminate, so the handler
// below neither rethrows nor returns.
void GilReleased::takeGilBack(PyThreadState* state) noexcept {
  try {
    PyEval_RestoreThread(state);
  } catch (...) {
    // The thread's forced unwinding (pthread_exit) during the interpreter's
    // exit, the one exception a C function can raise: it must not leave
    // this handler, so the thread sleeps here until the process is gone.
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  }
}

bool isNumpyBool(py::handle object) {
  // Looked up once, and the reference is kept for good: a static py::object would be released
  // during exit, when the interpreter may be gone.
  static PyObject* const numpyBool =
      py::object(py::module_::import("numpy").attr("bool_")).release().ptr();
  return Py_TYPE(object.ptr()) == reinterpret_cast<PyTypeObject*>(numpyBool);
}

void raiseBool(py::handle flag, const char* name, const std::string& expected) {
  throw py::type_error(std::string(name) + " is a bool (" + std::string(py::str(flag)) +
                       "): expected " + expected);
}

// Picks the article by the first letter: "an int", "a list".
std::string aTypeName(py::handle object) {
  const std::string name = py::str(py::type::handle_of(object).attr("__name__"));
  const bool vowel =
      !name.empty() && std::string_view("aeiouAEIOU").find(name[0]) != std::string_view::npos;
  return (vowel ? "an " : "a ") + name;
}

bool above(const py::object& a, const py::object& b) {
  const int result = PyObject_RichCompareBool(a.ptr(), b.ptr(), Py_GT);
  // A negative result means that the comparison itself raised; error_already_set carries that
  // Python error on.
  if (result < 0) throw py::error_already_set();
  return result == 1;
}

void raiseNone(const char* name, const char* range) {
  throw py::type_error(std::string(name) + " is None: expected an integer in " + range);
}

void raiseOutside(const char* name, const py::object& number, const char* range) {
  throw py::value_error(std::string(name) + " " + std::string(py::str(number)) + " lies outside " +
                        range);
}

void raiseNotAnArray(py::handle image, const char* function, const char* expected) {
  throw py::type_error(prefixOf(function) + "image is " +
                       (image.is_none() ? std::string("None") : aTypeName(image)) +
                       ": expected a 2-D numpy.ndarray of " + expected);
}

void raiseDimensions(const py::array& array, const char* function) {
  throw py::value_error(prefixOf(function) + "image has " + std::to_string(array.ndim()) +
                        " dimensions: expected 2 (rows, columns)");
}

void raiseNotUint8(const py::array& array, const char* function, const char* advice) {
  throw py::type_error(prefixOf(function) + "image has dtype " +
                       std::string(py::str(py::handle(array.dtype()))) +
                       ": expected uint8 or bool " + advice);
}

void raiseNotUint8Or16(const py::array& array, const char* function, const char* advice) {
  throw py::type_error(prefixOf(function) + "image has dtype " +
                       std::string(py::str(py::handle(array.dtype()))) +
                       ": expected uint8, uint16 or bool " + advice);
}

// Unlike the C++ measurements, which count nothing for a range with lo above hi, this refuses one,
// so a Match made here holds at least one value.
Match rangeOf(py::handle value) {
  const auto misfit = [] {
    return py::type_error("value must be an integer or a range (lo, hi) of two integers");
  };
  if (py::len(value) != 2) throw misfit();
  const auto ends = py::reinterpret_borrow<py::sequence>(value);
  const py::object lo = ends[0], hi = ends[1];
  // Both types are checked before either number is converted, so (-1, "x") is reported as a misfit
  // and not as a lo out of bounds. PyIndex_Check lets NumPy integers through.
  for (const py::object* end : {&lo, &hi})
    if (end->is_none() || !(PyLong_Check(end->ptr()) || PyIndex_Check(end->ptr()))) throw misfit();
  // The narrowing cast relies on integerIn keeping to the bounds passed to it.
  const auto first = static_cast<std::uint16_t>(integerIn(lo, "value's lo", 0, 65535, "0..65535"));
  const auto last = static_cast<std::uint16_t>(integerIn(hi, "value's hi", 0, 65535, "0..65535"));
  if (first > last)
    throw py::value_error("value range (" + std::to_string(first) + ", " + std::to_string(last) +
                          ") holds no value: lo is above hi");
  return {first, last, true};
}

// Finds a value the match does not hold, for pixels that must not count. A range that starts above
// 0 leaves 0 free; otherwise the largest pixel value is tried. So (0, 100) gives 255 on 8-bit
// images, while (0, 300) throws there but gives 65535 on wide ones.
std::uint16_t unmatchedOf(const Match& match, bool wide) {
  const std::uint16_t most = wide ? 65535 : 255;
  if (!match.range) return match.lo == 0 ? 1 : 0;
  if (match.lo > 0) return 0;
  if (match.hi < most) return most;
  throw py::value_error("value range (" + std::to_string(match.lo) + ", " +
                        std::to_string(match.hi) +
                        ") holds every value of the image, so its masked pixels cannot be left "
                        "out: measure image.filled(...) or a narrower range");
}

// Expects a 2-D array of 16-bit integers. The array is used in place where a view can describe it
// and copied otherwise; the result keeps the array, so the buffer lives as long as the view.
Pixels widePixelsOf(py::array array, Reversed reversed) {
  const std::int64_t rows = array.shape(0);
  const std::int64_t cols = array.shape(1);
  if (rows > int32Max || cols > int32Max) raiseTooLarge(rows, cols);
  Pixels empty{array, rows, cols, {nullptr, rows, cols, cols}};
  empty.wide = true;
  empty.view16 = {nullptr, rows, cols, cols};
  if (rows == 0 || cols == 0) return empty;
  // In bytes; the stride of a dimension of one element is never used.
  const auto strides = [&array, rows, cols] {
    // Putting the contiguous strides in their place keeps a single row or column from being copied
    // because of a stride that has no meaning.
    return std::pair{rows > 1 ? array.strides(0) : 2 * cols,
                     cols > 1 ? array.strides(1) : std::int64_t{2}};
  };
  auto [rowStride, colStride] = strides();
  const bool native = array.dtype().attr("isnative").cast<bool>();
  // The view counts its stride in whole pixels, so an odd number of bytes between rows cannot be
  // expressed.
  const bool aligned =
      reinterpret_cast<std::uintptr_t>(array.data()) % 2 == 0 && rowStride % 2 == 0;
  // Fails for broadcast rows, whose stride is 0, and for overlapping ones.
  const bool rowsApart = std::abs(rowStride) >= 2 * cols;
  const bool inPlace = reversed == Reversed::inPlace || (rowStride > 0 && colStride > 0);
  if (!native || !aligned || !rowsApart || std::abs(colStride) != 2 || !inPlace) {
    array = array.attr("astype")(py::module_::import("numpy").attr("dtype")("=u2"), "C");
    // The lambda refers to array, so it now reads the copy's strides. Both are positive, which
    // leaves the reversed flags below false.
    std::tie(rowStride, colStride) = strides();
  }
  Pixels p{array, rows, cols, {nullptr, rows, cols, cols}, rowStride < 0, colStride < 0};
  // With a negative stride, data() points at the end of memory order, so the view starts at the
  // last row or column instead. For image[::-1] of 3 x 4 pixels the row stride is -8 and the
  // offset 2 * -8 = -16; rowsReversed records the flip.
  const std::int64_t firstByte =
      (p.rowsReversed ? (rows - 1) * rowStride : 0) + (p.colsReversed ? (cols - 1) * colStride : 0);
  p.wide = true;
  p.view16 = {
      reinterpret_cast<const std::uint16_t*>(static_cast<const char*>(p.array.data()) + firstByte),
      rows, cols, std::abs(rowStride) / 2};
  return p;
}

void raiseTooLarge(std::int64_t rows, std::int64_t cols) {
  throw py::value_error("image of " + std::to_string(rows) + " x " + std::to_string(cols) +
                        " pixels: at most 2^31 - 1 rows and columns");
}

Region cornersOf(const char* function, std::int64_t rows, std::int64_t cols, py::handle region) {
  // A string is a sequence as well, so one of four characters has to be excluded by name.
  if (!py::isinstance<py::sequence>(region) || py::isinstance<py::str>(region) ||
      py::len(region) != 4)
    throw py::type_error(
        "region must be a sequence (first_row, first_col, last_row, last_col), both ends "
        "included");
  const auto corners = py::reinterpret_borrow<py::sequence>(region);
  const py::object firstRow = integerOf(corners[0], "region's first_row"),
                   firstCol = integerOf(corners[1], "region's first_col"),
                   lastRow = integerOf(corners[2], "region's last_row"),
                   lastCol = integerOf(corners[3], "region's last_col");
  // Compared as Python integers of any size and before the bounds, so an empty region is accepted
  // wherever it lies.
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
    // On overflow the call returns -1 and sets no Python error, so the flag is the only sign.
    if (overflow != 0) throw outside();
  }
  const Region r{ends[0], ends[1], ends[2], ends[3]};
  // First is at most last here, so one bound on each end covers both. Negative corners do not
  // count from the end as Python indices do.
  if (r.firstRow < 0 || r.lastRow >= rows || r.firstCol < 0 || r.lastCol >= cols) throw outside();
  return r;
}

}  // namespace objmeasure_python
