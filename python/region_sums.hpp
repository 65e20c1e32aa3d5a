#pragma once

// What the Python module's label tables (labels_module.cpp) and the sums of
// region properties for objmeasure.dask (region_sums_module.cpp) share: the
// library's sums of each label as bytes, which travel between Dask's tasks,
// the intensity image beside labels, and the table of sums.

#include <pybind11/pybind11.h>

#include <cstdint>
#include <vector>

#include "objmeasure/properties.hpp"

namespace region_sums {

namespace py = pybind11;

// The sums as their bytes, and back (ValueError for bytes that are not
// whole records). In region_sums_module.cpp.
py::bytes bytesOf(const std::vector<objmeasure::RegionSums>& sums);
std::vector<objmeasure::RegionSums> sumsOf(const py::bytes& bytes);

// An intensity image beside labels of rows x columns, as regionprops_table
// reads it (its checks, dtypes and copies), the array that holds its pixels
// kept in `keep`. In labels_module.cpp.
objmeasure::IntensityView intensityBeside(py::handle image, std::int64_t rows, std::int64_t columns,
                                          py::object& keep);

}  // namespace region_sums
