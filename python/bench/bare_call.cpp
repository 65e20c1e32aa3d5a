// The yardstick of small_call.py: a pybind11 function that takes three ints
// and does next to nothing, so that its time is pybind11's and Python's
// own cost of a call. Built with the benchmarks, never installed.

#include <pybind11/pybind11.h>

PYBIND11_MODULE(_bare_call, module) {
  module.def("three_ints", [](int a, int b, int c) { return a + b + c; });
}
