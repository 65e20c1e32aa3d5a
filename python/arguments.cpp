#include "python/arguments.hpp"

#include <chrono>
#include <thread>

namespace objmeasure_python {

namespace {

std::string prefixOf(const char* function) {
  return function == nullptr ? std::string() : std::string(function) + ": ";
}

}  // namespace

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
  static PyObject* const numpyBool =
      py::object(py::module_::import("numpy").attr("bool_")).release().ptr();
  return Py_TYPE(object.ptr()) == reinterpret_cast<PyTypeObject*>(numpyBool);
}

void raiseBool(py::handle flag, const char* name, const std::string& expected) {
  throw py::type_error(std::string(name) + " is a bool (" + std::string(py::str(flag)) +
                       "): expected " + expected);
}

std::string typeName(py::handle object) {
  return py::str(py::type::handle_of(object).attr("__name__"));
}

bool above(const py::object& a, const py::object& b) {
  const int result = PyObject_RichCompareBool(a.ptr(), b.ptr(), Py_GT);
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
                       (image.is_none() ? std::string("None") : "a " + typeName(image)) +
                       ": expected a 2-D numpy.ndarray of " + expected);
}

void raiseDimensions(const py::array& array, const char* function) {
  throw py::value_error(prefixOf(function) + "image has " + std::to_string(array.ndim()) +
                        " dimensions: expected 2 (rows, columns)");
}

void raiseNotUint8(const py::array& array, const char* function, const char* advice) {
  throw py::type_error(prefixOf(function) + "image has dtype " +
                       std::string(py::str(py::handle(array.dtype()))) + ": expected uint8 " +
                       advice);
}

void raiseTooLarge(std::int64_t rows, std::int64_t cols) {
  throw py::value_error("image of " + std::to_string(rows) + " x " + std::to_string(cols) +
                        " pixels: at most 2^31 - 1 rows and columns");
}

Region cornersOf(const char* function, std::int64_t rows, std::int64_t cols, py::handle region) {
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

}  // namespace objmeasure_python
