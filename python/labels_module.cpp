// objmeasure.value_moments and objmeasure.regionprops_table: every value
// of a uint8 image, and every label of an integer label image, in one pass
// over the pixels where numpy keeps them.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "objmeasure/labels.hpp"
#include "objmeasure/properties.hpp"
#include "objmeasure/threshold.hpp"
#include "python/arguments.hpp"
#include "python/region_sums.hpp"

namespace py = pybind11;

// Named, not anonymous: a unity build puts this file beside the module's.
namespace labels_binding {

using objmeasure::Background;
using objmeasure::LabelParts;

using namespace objmeasure_python;

// Wide enough for the product in requireSums64, which can pass 64 bits; __extension__ keeps
// pedantic builds from warning about this non-standard type.
__extension__ typedef unsigned __int128 Wide;

// Both entry points refuse a mask through this one message; the caller's name leads it, so that
// the user sees which function refused.
[[noreturn]] void raiseMasked(const char* function) {
  throw py::type_error(std::string(function) +
                       ": image is a masked array, whose mask this function cannot apply: pass "
                       "image.filled(v) with a v that stands for the masked pixels");
}

// The integer dtypes of the scans, else TypeError.
void requireLabelDtype(const py::dtype& dtype) {
  // Kinds 'i' and 'u' are numpy's signed and unsigned integers, so bool ('b') and float ('f') stop
  // here. The accepted sizes are exactly the cases of the switch in everyLabel, whose default
  // stands for 8 bytes: a size added here needs a case there.
  if ((dtype.kind() != 'i' && dtype.kind() != 'u') ||
      (dtype.itemsize() != 1 && dtype.itemsize() != 2 && dtype.itemsize() != 4 &&
       dtype.itemsize() != 8))
    throw py::type_error("regionprops_table: label_image has dtype " +
                         std::string(py::str(py::handle(dtype))) +
                         ": expected an integer dtype (label a boolean or float image first, "
                         "with skimage.measure.label or astype)");
}

// The labels' sums in 64 bits: every sum below count * max(rows, columns)
// < 2^64 is exact there.
void requireSums64(std::int64_t rows, std::int64_t cols) {
  const auto r = static_cast<std::uint64_t>(rows), c = static_cast<std::uint64_t>(cols);
  // Widening the first factor makes the whole product 128-bit, so the shift sees the bits that a
  // 64-bit product would drop. A square of side 2^21 gives 2^63 and passes; one of side 2^22 gives
  // 2^66 and is refused. The bound takes every pixel to be in one label at the largest index, so
  // no real sum can reach it.
  if (((Wide{r} * c * std::max(r, c)) >> 64) != 0)
    throw py::value_error("regionprops_table: an image of " + std::to_string(rows) + " x " +
                          std::to_string(cols) +
                          " labels could have sums past 2^64: measure it in pieces");
}

// A 2-D label array of an integer dtype, of sizes checked as above, as the
// library's view of it: in place, with its
// strides in labels of either sign (the library reads the labels in the
// order in which they lie in memory), where each stride is a whole number
// of labels, the buffer is aligned, the byte order is the machine's and no
// two labels lie in one place; else an aligned C-ordered copy
// (broadcast_to, overlapping as_strided, ">i4", a misaligned buffer).
struct Grid {
  py::array array;  // keeps the buffer alive while the library reads it
  std::int64_t rows = 0, cols = 0;
  // Signed, since a reversed numpy view has negative strides; numpy's own strides are in bytes and
  // are divided down in gridOf.
  std::int64_t stride = 0, columnStride = 1;  // in labels
};

Grid gridOf(const char* function, py::handle image, const char* expected) {
  auto array = numpyArrayOf(image, function, expected);
  // A mask cannot be kept by a scan of every label, and numpy's ndarray
  // view of a masked array drops it: refused, never silently measured.
  if (isMasked(image)) raiseMasked(function);
  requireTwoDimensions(array, function);
  requireLabelDtype(array.dtype());
  // Checked before any copy: a broadcast array of any size costs no memory.
  const std::int64_t rows = array.shape(0), cols = array.shape(1);
  if (rows > int32Max || cols > int32Max) raiseTooLarge(rows, cols);
  requireSums64(rows, cols);
  const auto item = static_cast<std::int64_t>(array.itemsize());
  const auto steps = [&array, item] {
    return std::pair{array.strides(0) / item, array.strides(1) / item};
  };
  const bool whole = array.strides(0) % item == 0 && array.strides(1) % item == 0;
  const bool aligned =
      reinterpret_cast<std::uintptr_t>(array.data()) % static_cast<std::uintptr_t>(item) == 0;
  const bool native = array.dtype().attr("isnative").cast<bool>();
  const auto [stride, columnStride] = steps();
  if (rows > 0 && cols > 0 &&
      !(whole && aligned && native && objmeasure::labelsApart(rows, cols, stride, columnStride))) {
    array = array.attr("astype")(array.dtype().attr("newbyteorder")("="), "C");
    const auto [copyStride, copyColumnStride] = steps();
    return {std::move(array), rows, cols, copyStride, copyColumnStride};
  }
  return {std::move(array), rows, cols, stride, columnStride};
}

py::tuple pyValueMoments(py::handle image, py::handle region, py::handle threads) {
  constexpr const char* function = "value_moments";
  if (isMasked(image)) raiseMasked(function);
  const Pixels pixels =
      pixelsOf(image, Reversed::inPlace, function,
               "(regionprops_table takes labels of any integer type)", Depths::both);
  const std::int32_t n = threadsOf(threads);
  const Region r = regionOf(function, pixels.rows, pixels.cols, region);
  const py::ssize_t values = pixels.wide ? 65536 : 256;
  std::vector<objmeasure::Moments> every(static_cast<std::size_t>(values));
  if (!r.empty()) {
    const GilReleased unlocked;
    if (pixels.wide) {
      every = objmeasure::everyValueMoments(pixels.view16, optionsOf(pixels, r, n));
    } else {
      const auto narrow = objmeasure::everyValueMoments(pixels.view, optionsOf(pixels, r, n));
      std::copy(narrow.begin(), narrow.end(), every.begin());
    }
  }
  py::array_t<std::uint64_t> counts(values), xSums(values), ySums(values);
  for (py::ssize_t v = 0; v < values; ++v) {
    const objmeasure::Moments m = inArray(pixels, every[static_cast<std::size_t>(v)]);
    if ((m.columnSum >> 64) != 0 || (m.rowSum >> 64) != 0)
      throw py::value_error("value_moments: a sum of value " + std::to_string(v) +
                            " passes 2^64, which uint64 does not hold: objmeasure.moments "
                            "gives it as an int");
    counts.mutable_at(v) = m.count;
    xSums.mutable_at(v) = static_cast<std::uint64_t>(m.columnSum);
    ySums.mutable_at(v) = static_cast<std::uint64_t>(m.rowSum);
  }
  return py::make_tuple(counts, xSums, ySums);
}

int pyThresholdOtsu(py::handle image, py::handle region, py::handle threads) {
  constexpr const char* function = "threshold_otsu";
  if (isMasked(image)) raiseMasked(function);
  const Pixels pixels = pixelsOf(image, Reversed::inPlace, function,
                                 "(convert it with astype if that is meant)", Depths::both);
  const std::int32_t n = threadsOf(threads);
  const Region r = regionOf(function, pixels.rows, pixels.cols, region);
  if (r.empty()) throw py::value_error("threshold_otsu: the region holds no pixel");
  const GilReleased unlocked;
  return pixels.wide ? objmeasure::otsuThreshold(pixels.view16, optionsOf(pixels, r, n))
                     : objmeasure::otsuThreshold(pixels.view, optionsOf(pixels, r, n));
}

// The library's message, naming the module's function in place of the
// library's, with which each of everyLabelParts' and regionSums' messages
// begins.
std::string ownName(const std::string& message, const char* function) {
  for (const std::string_view library : {"everyLabelParts", "regionSums"})
    if (message.compare(0, library.size(), library) == 0)
      return function + message.substr(library.size());
  return message;
}

template <class T>
std::vector<LabelParts> labelsOf(const Grid& grid, std::int32_t threads, Background background) {
  const objmeasure::LabelImageView<T> view{static_cast<const T*>(grid.array.data()), grid.rows,
                                           grid.cols, grid.stride, grid.columnStride};
  try {
    const GilReleased unlocked;
    return objmeasure::everyLabelParts(view, {std::nullopt, threads}, background);
  } catch (const std::invalid_argument& e) {
    throw py::value_error(ownName(e.what(), "regionprops_table"));
  }
}

// Each label present, in increasing order, in the array's indices.
std::vector<LabelParts> everyLabel(const Grid& grid, std::int32_t threads, Background background) {
  // Needed before any view is made, because gridOf leaves the strides of an empty array unchecked.
  if (grid.rows == 0 || grid.cols == 0) return {};
  const py::dtype dtype = grid.array.dtype();
  const bool isSigned = dtype.kind() == 'i';
  switch (dtype.itemsize()) {
    case 1:
      return isSigned ? labelsOf<std::int8_t>(grid, threads, background)
                      : labelsOf<std::uint8_t>(grid, threads, background);
    case 2:
      return isSigned ? labelsOf<std::int16_t>(grid, threads, background)
                      : labelsOf<std::uint16_t>(grid, threads, background);
    case 4:
      return isSigned ? labelsOf<std::int32_t>(grid, threads, background)
                      : labelsOf<std::uint32_t>(grid, threads, background);
    // Only 8-byte labels come here, as requireLabelDtype has refused every other size.
    default:
      return isSigned ? labelsOf<std::int64_t>(grid, threads, background)
                      : labelsOf<std::uint64_t>(grid, threads, background);
  }
}

// Drops the upper 64 bits, which are zero for the sums of labels because requireSums64 has bounded
// them; do not use it on sums without that bound.
std::uint64_t low(objmeasure::Uint128 sum) { return static_cast<std::uint64_t>(sum); }

// The four columns that each label's parts give, as before the other
// properties: their table costs one scan of the labels and nothing more.
bool fromPartsAlone(const std::vector<std::string>& names) {
  return std::all_of(names.begin(), names.end(), [](const std::string& name) {
    return name == "label" || name == "area" || name == "centroid" || name == "bbox";
  });
}

py::dict partsTable(const std::vector<LabelParts>& labels, const std::vector<std::string>& names) {
  const auto size = static_cast<py::ssize_t>(labels.size());
  const auto integers = [&](auto value) {
    py::array_t<std::int64_t> out(size);
    for (py::ssize_t k = 0; k < size; ++k)
      out.mutable_at(k) = static_cast<std::int64_t>(value(labels[static_cast<std::size_t>(k)]));
    return out;
  };
  const auto means = [&](auto sum) {
    py::array_t<double> out(size);
    for (py::ssize_t k = 0; k < size; ++k) {
      const LabelParts& p = labels[static_cast<std::size_t>(k)];
      out.mutable_at(k) = static_cast<double>(low(sum(p))) / static_cast<double>(p.moments.count);
    }
    return out;
  };
  py::dict table;
  for (const std::string& name : names)
    if (name == "label") {
      table["label"] = integers([](const LabelParts& p) { return p.label; });
    } else if (name == "area") {
      table["area"] = integers([](const LabelParts& p) { return p.moments.count; });
    } else if (name == "centroid") {
      table["centroid-0"] = means([](const LabelParts& p) { return p.moments.rowSum; });
      table["centroid-1"] = means([](const LabelParts& p) { return p.moments.columnSum; });
    } else {
      table["bbox-0"] = integers([](const LabelParts& p) { return p.firstRow; });
      table["bbox-1"] = integers([](const LabelParts& p) { return p.firstColumn; });
      table["bbox-2"] = integers([](const LabelParts& p) { return p.lastRow + 1; });
      table["bbox-3"] = integers([](const LabelParts& p) { return p.lastColumn + 1; });
    }
  return table;
}

// An intensity image beside the labels, as the library's view of it: in
// place where the library can read it so (as for labels: whole steps, an
// aligned buffer, the machine's byte order, no two pixels in one place),
// else an aligned C-ordered copy; int8 and int16 read as int32, uint32 as
// int64, float16 as float32 (copies too), uint64 as int64 where every
// value fits.
struct Intensity {
  py::array array;  // keeps the buffer alive while the library reads it
  objmeasure::IntensityView view;
};

[[noreturn]] void raiseIntensityDtype(const py::dtype& dtype) {
  throw py::type_error("regionprops_table: intensity_image has dtype " +
                       std::string(py::str(py::handle(dtype))) +
                       ": expected an integer or float dtype");
}

objmeasure::PixelType pixelTypeOf(py::array& array) {
  using objmeasure::PixelType;
  const py::dtype dtype = array.dtype();
  const char kind = dtype.kind();
  const auto size = dtype.itemsize();
  const auto as = [&array](const char* type) { array = array.attr("astype")(type); };
  if (kind == 'u' && size == 1) return PixelType::uint8;
  if (kind == 'u' && size == 2) return PixelType::uint16;
  if (kind == 'i' && size == 4) return PixelType::int32;
  if (kind == 'i' && size == 8) return PixelType::int64;
  if (kind == 'f' && size == 4) return PixelType::float32;
  if (kind == 'f' && size == 8) return PixelType::float64;
  if (kind == 'i' && size < 4) return as("int32"), PixelType::int32;
  if (kind == 'u' && size == 4) return as("int64"), PixelType::int64;
  if (kind == 'f' && size == 2) return as("float32"), PixelType::float32;
  if (kind == 'u' && size == 8) {
    // Compared as Python ints: numpy compares uint64 with int in float64.
    if (array.size() > 0 &&
        above(py::int_(array.attr("max")()), py::int_(std::numeric_limits<std::int64_t>::max())))
      throw py::value_error(
          "regionprops_table: intensity_image holds a uint64 value past 2^63 - 1, which the "
          "exact sums do not take: pass it as float64 (astype)");
    return as("int64"), PixelType::int64;
  }
  raiseIntensityDtype(dtype);
}

Intensity intensityOf(py::handle image, const Grid& grid) {
  py::array array = numpyArrayOf(image, "regionprops_table", "an integer or float dtype");
  if (isMasked(image)) raiseMasked("regionprops_table");
  requireTwoDimensions(array, "regionprops_table");
  if (array.shape(0) != grid.rows || array.shape(1) != grid.cols)
    throw py::value_error("regionprops_table: intensity_image of shape (" +
                          std::to_string(array.shape(0)) + ", " + std::to_string(array.shape(1)) +
                          ") does not match the label image's (" + std::to_string(grid.rows) +
                          ", " + std::to_string(grid.cols) + ")");
  const objmeasure::PixelType type = pixelTypeOf(array);
  const auto item = static_cast<std::int64_t>(array.itemsize());
  const auto steps = [&array, item] {
    return std::pair{array.strides(0) / item, array.strides(1) / item};
  };
  const bool whole = array.strides(0) % item == 0 && array.strides(1) % item == 0;
  const bool aligned =
      reinterpret_cast<std::uintptr_t>(array.data()) % static_cast<std::uintptr_t>(item) == 0;
  const bool native = array.dtype().attr("isnative").cast<bool>();
  if (grid.rows > 0 && grid.cols > 0 &&
      !(whole && aligned && native &&
        objmeasure::labelsApart(grid.rows, grid.cols, steps().first, steps().second)))
    array = array.attr("astype")(array.dtype().attr("newbyteorder")("="), "C");
  const auto [stride, columnStride] = steps();
  return {array, {type, array.data(), grid.rows, grid.cols, stride, columnStride}};
}

template <class T>
std::vector<objmeasure::RegionSums> sumsOf(const Grid& grid, const Intensity* intensity,
                                           const objmeasure::SumsNeeded& needed,
                                           std::int32_t threads, Background background) {
  const objmeasure::LabelImageView<T> view{static_cast<const T*>(grid.array.data()), grid.rows,
                                           grid.cols, grid.stride, grid.columnStride};
  try {
    const GilReleased unlocked;
    return objmeasure::regionSums(view, intensity ? &intensity->view : nullptr, needed,
                                  {std::nullopt, threads}, background);
  } catch (const std::invalid_argument& e) {
    throw py::value_error(ownName(e.what(), "regionprops_table"));
  }
}

// Each label's sums that `needed` asks, in increasing order of label.
std::vector<objmeasure::RegionSums> everyLabelSums(const Grid& grid, const Intensity* intensity,
                                                   const objmeasure::SumsNeeded& needed,
                                                   std::int32_t threads, Background background) {
  if (grid.rows == 0 || grid.cols == 0) return {};
  const bool isSigned = grid.array.dtype().kind() == 'i';
  switch (grid.array.dtype().itemsize()) {
    case 1:
      return isSigned ? sumsOf<std::int8_t>(grid, intensity, needed, threads, background)
                      : sumsOf<std::uint8_t>(grid, intensity, needed, threads, background);
    case 2:
      return isSigned ? sumsOf<std::int16_t>(grid, intensity, needed, threads, background)
                      : sumsOf<std::uint16_t>(grid, intensity, needed, threads, background);
    case 4:
      return isSigned ? sumsOf<std::int32_t>(grid, intensity, needed, threads, background)
                      : sumsOf<std::uint32_t>(grid, intensity, needed, threads, background);
    default:
      return isSigned ? sumsOf<std::int64_t>(grid, intensity, needed, threads, background)
                      : sumsOf<std::uint64_t>(grid, intensity, needed, threads, background);
  }
}

using objmeasure::RegionSums;

// scikit-image's keys of a property: its name, name-k of each entry of a
// vector, name-i-j of each entry of a matrix.
std::vector<std::string> keysOf(const objmeasure::Property& p) {
  const std::string name = p.name;
  if (p.rank == 0) return {name};
  std::vector<std::string> keys;
  for (int i = 0; i < p.shape[0]; ++i)
    if (p.rank == 1)
      keys.push_back(name + "-" + std::to_string(i));
    else
      for (int j = 0; j < p.shape[1]; ++j)
        keys.push_back(name + "-" + std::to_string(i) + "-" + std::to_string(j));
  return keys;
}

// The numpy columns of one property, in the table in its keys' order, and
// where fillPropertyColumns writes them.
objmeasure::PropertyColumns addColumns(py::dict& table, const objmeasure::Property& p,
                                       py::ssize_t size) {
  objmeasure::PropertyColumns out;
  out.property = &p;
  const std::vector<std::string> keys = keysOf(p);
  for (std::size_t k = 0; k < keys.size(); ++k) {
    if (p.kind == objmeasure::ValueKind::integer) {
      py::array_t<std::int64_t> column(size);
      out.integers[k] = column.mutable_data();
      table[py::str(keys[k])] = std::move(column);
    } else {
      py::array_t<double> column(size);
      out.reals[k] = column.mutable_data();
      table[py::str(keys[k])] = std::move(column);
    }
  }
  return out;
}

// scikit-image's slice column of the bbox's columns: an object array of
// (slice(r0, r1), slice(c0, c1)), made in one loop of the C API.
py::array pySlices(const py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>& r0,
                   const py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>& c0,
                   const py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>& r1,
                   const py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>& c1) {
  const py::ssize_t size = r0.size();
  if (c0.size() != size || r1.size() != size || c1.size() != size)
    throw py::value_error("_slices: the four columns differ in length");
  py::array column = py::module_::import("numpy").attr("empty")(size, "object");
  auto** slots = static_cast<PyObject**>(column.mutable_data());
  const std::int64_t *a = r0.data(), *b = c0.data(), *c = r1.data(), *d = c1.data();
  const auto slice = [](std::int64_t start, std::int64_t stop) -> PyObject* {
    const py::object first = py::reinterpret_steal<py::object>(PyLong_FromLongLong(start));
    const py::object last = py::reinterpret_steal<py::object>(PyLong_FromLongLong(stop));
    if (!first || !last) throw py::error_already_set();
    PyObject* made = PySlice_New(first.ptr(), last.ptr(), nullptr);
    if (made == nullptr) throw py::error_already_set();
    return made;
  };
  // The collector paused while the column is made: it would otherwise run
  // on the young objects every few hundred slices and, the column being
  // still alive, move them on to its oldest generation, whose full
  // collections (tens of ms beside scikit-image's modules) then follow
  // every other call.
  struct CollectorPaused {
    const int wasOn = PyGC_Disable();
    ~CollectorPaused() {
      if (wasOn) PyGC_Enable();
    }
  } paused;
  for (py::ssize_t i = 0; i < size; ++i) {
    py::object rows = py::reinterpret_steal<py::object>(slice(a[i], c[i]));
    py::object columns = py::reinterpret_steal<py::object>(slice(b[i], d[i]));
    PyObject* pair = PyTuple_New(2);
    if (pair == nullptr) throw py::error_already_set();
    PyTuple_SET_ITEM(pair, 0, rows.release().ptr());
    PyTuple_SET_ITEM(pair, 1, columns.release().ptr());
    // Of two slices of ints, it is in no cycle: left out of the cyclic
    // collector, which then starts fewer full collections (tens of ms
    // each beside scikit-image's modules). The slices' own deallocator
    // needs them tracked.
    PyObject_GC_UnTrack(pair);
    PyObject* old = slots[i];
    slots[i] = pair;
    Py_XDECREF(old);
  }
  return column;
}

std::vector<std::string> namesOf(py::handle properties) {
  if (py::isinstance<py::str>(properties) || !py::isinstance<py::iterable>(properties))
    throw py::type_error("regionprops_table: properties must be a sequence of names");
  std::vector<std::string> names;
  for (const py::handle name : properties) {
    if (!py::isinstance<py::str>(name))
      throw py::type_error("regionprops_table: a property is " + aTypeName(name) +
                           ": expected a name");
    names.push_back(py::str(name));
  }
  return names;
}

// The columns of the properties asked of each label's sums, filled by the
// library with the GIL released.
py::dict sumsTable(const std::vector<RegionSums>& sums,
                   const std::vector<const objmeasure::Property*>& asked) {
  py::dict table;
  std::vector<objmeasure::PropertyColumns> columns;
  for (const objmeasure::Property* p : asked) {
    if (p->kind == objmeasure::ValueKind::slice)
      throw py::value_error("regionprops_table: slice is made of bbox by the module's Python");
    // A name asked twice has its columns once (a second set would free the first's).
    if (std::none_of(columns.begin(), columns.end(),
                     [p](const objmeasure::PropertyColumns& c) { return c.property == p; }))
      columns.push_back(addColumns(table, *p, static_cast<py::ssize_t>(sums.size())));
  }
  {
    const GilReleased unlocked;
    objmeasure::fillPropertyColumns(sums, columns);
  }
  return table;
}

py::dict pyRegionpropsTable(py::handle labelImage, py::handle intensityImage, py::handle properties,
                            py::handle threads, py::handle zero) {
  const std::vector<std::string> names = namesOf(properties);
  std::vector<const objmeasure::Property*> asked;
  try {
    for (const std::string& name : names) asked.push_back(&objmeasure::property(name));
  } catch (const std::invalid_argument& e) {
    throw py::value_error(std::string("regionprops_table: ") + e.what());
  }
  const Grid grid = gridOf("regionprops_table", labelImage, "an integer dtype");
  const std::int32_t n = threadsOf(threads);
  const bool includeZero = flagOf(zero, "include_zero");
  const Background background = includeZero ? Background::measured : Background::leftOut;
  const auto fitsInt64 = [](std::uint64_t last) {
    if (last > std::uint64_t{std::numeric_limits<std::int64_t>::max()})
      throw py::value_error("regionprops_table: label " + std::to_string(last) +
                            " does not fit the int64 label column");
  };
  if (fromPartsAlone(names)) {
    const std::vector<LabelParts> labels = everyLabel(grid, n, background);
    if (!labels.empty()) fitsInt64(labels.back().label);
    return partsTable(labels, names);
  }
  const objmeasure::SumsNeeded needed = objmeasure::sumsNeeded(names);
  const bool reads = std::any_of(asked.begin(), asked.end(),
                                 [](const objmeasure::Property* p) { return p->needsIntensity; });
  if (reads && intensityImage.is_none())
    throw py::value_error("regionprops_table: an intensity property needs intensity_image");
  const std::optional<Intensity> intensity =
      reads ? std::optional<Intensity>(intensityOf(intensityImage, grid)) : std::nullopt;
  const std::vector<RegionSums> sums =
      everyLabelSums(grid, intensity ? &*intensity : nullptr, needed, n, background);
  if (!sums.empty()) fitsInt64(sums.back().label);
  return sumsTable(sums, asked);
}

// For objmeasure.dask: a block's sums of what properties need, label 0
// included, as bytes.
py::bytes pyLabelRegionSums(py::handle labelImage, py::handle intensityImage, py::handle properties,
                            py::handle threads) {
  const std::vector<std::string> names = namesOf(properties);
  const Grid grid = gridOf("regionprops_table", labelImage, "an integer dtype");
  const std::int32_t n = threadsOf(threads);
  const std::optional<Intensity> intensity =
      intensityImage.is_none() ? std::nullopt
                               : std::optional<Intensity>(intensityOf(intensityImage, grid));
  return region_sums::bytesOf(everyLabelSums(grid, intensity ? &*intensity : nullptr,
                                             objmeasure::sumsNeeded(names), n,
                                             Background::measured));
}

// For objmeasure.dask: the table of merged sums, as regionprops_table's.
py::dict pyRegionSumsTable(const py::bytes& bytes, py::handle properties, bool includeZero) {
  std::vector<RegionSums> sums = region_sums::sumsOf(bytes);
  if (!includeZero && !sums.empty() && sums.front().label == 0) sums.erase(sums.begin());
  if (!sums.empty() && sums.back().label > std::uint64_t{std::numeric_limits<std::int64_t>::max()})
    throw py::value_error("regionprops_table: label " + std::to_string(sums.back().label) +
                          " does not fit the int64 label column");
  std::vector<const objmeasure::Property*> asked;
  for (const std::string& name : namesOf(properties)) asked.push_back(&objmeasure::property(name));
  return sumsTable(sums, asked);
}

// Each label's raw sums, for objmeasure.dask: eight uint64 arrays (label,
// count, row sum, column sum, first row, last row, first column, last
// column), label 0 included.
py::tuple pyLabelSums(py::handle labelImage, py::handle threads) {
  const Grid grid = gridOf("regionprops_table", labelImage, "an integer dtype");
  const std::int32_t n = threadsOf(threads);
  // No check against int64 is needed as in pyRegionpropsTable: these columns are uint64 and hold
  // labels from 2^63 up.
  const std::vector<LabelParts> labels = everyLabel(grid, n, Background::measured);
  const auto size = static_cast<py::ssize_t>(labels.size());
  py::list columns;
  // Each call appends one array, so the order of the calls below is the order of the returned
  // tuple, which its reader must match.
  const auto column = [&](auto field) {
    py::array_t<std::uint64_t> out(size);
    for (py::ssize_t k = 0; k < size; ++k)
      out.mutable_at(k) = static_cast<std::uint64_t>(field(labels[static_cast<std::size_t>(k)]));
    columns.append(out);
  };
  column([](const LabelParts& p) { return p.label; });
  column([](const LabelParts& p) { return p.moments.count; });
  column([](const LabelParts& p) { return low(p.moments.rowSum); });
  column([](const LabelParts& p) { return low(p.moments.columnSum); });
  column([](const LabelParts& p) { return p.firstRow; });
  column([](const LabelParts& p) { return p.lastRow; });
  column([](const LabelParts& p) { return p.firstColumn; });
  column([](const LabelParts& p) { return p.lastColumn; });
  return py::tuple(columns);
}

}  // namespace labels_binding

objmeasure::IntensityView region_sums::intensityBeside(py::handle image, std::int64_t rows,
                                                       std::int64_t columns, py::object& keep) {
  labels_binding::Grid grid;
  grid.rows = rows;
  grid.cols = columns;
  labels_binding::Intensity intensity = labels_binding::intensityOf(image, grid);
  keep = intensity.array;
  return intensity.view;
}

using namespace labels_binding;

// Most parameters are py::handle, which pybind11 passes on unconverted, so the binding's own
// checks decide what is accepted and word the errors.
void registerLabels(py::module_& module) {
  module.def("_label_sums", &pyLabelSums, py::arg("label_image"), py::arg("threads") = 1,
             "_label_sums(label_image, threads=1) -> 8 uint64 arrays, for objmeasure.dask");
  module.def("value_moments", &pyValueMoments, py::arg("image"), py::arg("region") = py::none(),
             py::arg("threads") = 1,
             R"(value_moments(image, region=None, threads=1) -> (count, x_sum, y_sum)

The exact moments of every value 0..255 of the 2-D uint8 array image (every
value 0..65535 of a uint16 one), in one pass: three numpy uint64 arrays of
256 entries (65 536 for uint16), entry v being what
moments(image, v, region) gives: the number of pixels of value v in the
region and the sums of their column (x) and row (y) indices in the array.
ValueError where a sum passes 2^64 (moments gives it as an int).)");
  module.def("_label_region_sums", &pyLabelRegionSums, py::arg("label_image"),
             py::arg("intensity_image"), py::arg("properties"), py::arg("threads") = 1,
             "For objmeasure.dask: a block's sums of each label (label 0 included), as bytes.");
  module.def("_region_sums_table", &pyRegionSumsTable, py::arg("sums"), py::arg("properties"),
             py::arg("include_zero"),
             "For objmeasure.dask: the columns of regionprops_table of merged sums.");
  module.def("threshold_otsu", &pyThresholdOtsu, py::arg("image"), py::arg("region") = py::none(),
             py::arg("threads") = 1,
             R"(threshold_otsu(image, region=None, threads=1) -> int

Otsu's threshold of the pixels of the region of the 2-D uint8 or uint16
array image, as skimage.filters.threshold_otsu(image) gives it: every value
from the lowest to the highest present is a candidate, and the threshold is
the last value of the dark class of the split of largest between-class
variance (the first of equal ones, rounded as scikit-image rounds), so the
object is the pixels above it: value=(threshold + 1, 65535). When every
pixel holds one value, that value. ValueError for an empty region.)");
  module.def("_slices", &pySlices, py::arg("first_rows"), py::arg("first_columns"),
             py::arg("end_rows"), py::arg("end_columns"),
             "_slices(first_rows, first_columns, end_rows, end_columns) -> object array of "
             "(slice(first_row, end_row), slice(first_column, end_column))");
  module.def("_regionprops_table", &pyRegionpropsTable, py::arg("label_image"),
             py::arg("intensity_image"), py::arg("properties"), py::arg("threads"),
             py::arg("include_zero"),
             R"(_regionprops_table(label_image, intensity_image, properties, threads,
include_zero) -> dict

For objmeasure.regionprops_table: every label of the 2-D integer array
label_image (and of the 2-D intensity_image beside it, or None), in one
pass, keys in the order of properties (the library's catalogue but slice),
label 0 left out unless include_zero.)");
  module.def(
      "_property_catalogue",
      [] {
        py::list catalogue;
        for (const objmeasure::Property& p : objmeasure::properties())
          catalogue.append(py::make_tuple(p.name, p.needsIntensity, p.rank,
                                          py::make_tuple(p.shape[0], p.shape[1])));
        return catalogue;
      },
      "_property_catalogue() -> [(name, needs an intensity image, rank, shape)]");
}
