// objmeasure.objects and objmeasure.label: the connected objects of numpy
// arrays over the library's object scan, in the keys and dtypes of
// scikit-image's regionprops_table and label.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "objmeasure/measure.hpp"
#include "objmeasure/objects.hpp"
#include "python/arguments.hpp"

namespace py = pybind11;

// Named apart from the module's own helpers, which a unity build puts in
// the same unnamed namespace.
namespace {
namespace objects_binding {

using namespace objmeasure_python;

// As scikit-image says it: 1 is four neighbours, 2 eight.
objmeasure::Connectivity connectivityOf(py::handle connectivity) {
  if (connectivity.is_none())
    throw py::type_error("connectivity is None: expected an integer, 1 or 2");
  const py::object c = integerOf(connectivity, "connectivity", "an integer, 1 or 2");
  int overflow = 0;
  const long long n = PyLong_AsLongLongAndOverflow(c.ptr(), &overflow);
  if (overflow == 0 && n == 1) return objmeasure::Connectivity::four;
  if (overflow == 0 && n == 2) return objmeasure::Connectivity::eight;
  throw py::value_error("connectivity " + std::string(py::str(c)) +
                        " is neither 1 (four neighbours) nor 2 (eight neighbours)");
}

// None is the whole image, as the library takes it.
std::optional<objmeasure::Region> libraryRegionOf(const Pixels& pixels, py::handle region) {
  if (region.is_none()) return std::nullopt;
  const Region r = objmeasure_python::regionOf("objects", pixels.rows, pixels.cols, region);
  return objmeasure::Region{r.firstRow, r.lastRow, r.firstCol, r.lastCol};
}

// The library's out_of_range as Python's IndexError, as for the other
// functions; its invalid_argument as ValueError (pybind11's own mapping).
template <class Call>
auto translated(Call call) {
  try {
    return call();
  } catch (const std::out_of_range& error) {
    throw py::index_error(error.what());
  }
}

// Other threads run while a region is scanned, unless it is too small for
// handing the GIL over to pay.
std::vector<objmeasure::Object> scanned(const objmeasure::ImageView& view, std::uint8_t value,
                                        const objmeasure::Options& options,
                                        objmeasure::Connectivity connectivity,
                                        const objmeasure::LabelBuffer* labels) {
  return translated([&] {
    const GilReleased unlocked;
    return labels == nullptr ? objmeasure::objects(view, value, options, connectivity)
                             : objmeasure::objects(view, value, options, connectivity, *labels);
  });
}

template <class T>
py::array_t<T> arrayOf(std::size_t n) {
  return py::array_t<T>(static_cast<py::ssize_t>(n));
}

// The keys and dtypes of skimage.measure.regionprops_table(label_image,
// properties=("label", "area", "centroid", "bbox")): bbox-2 and bbox-3 are
// one past the last row and column. The columns' memory is taken when the
// scan knows how many objects there are, with no GIL (a daemon thread that
// took it back during the interpreter's exit would be ended there), and
// filled on the scan's threads; they become numpy arrays, which own it,
// once the GIL is held again. No other copy of the objects is kept.
class Table final : public objmeasure::ObjectSink {
 public:
  void reserve(std::int64_t objects) override {
    n_ = static_cast<std::size_t>(objects);
    for (auto& column : integers_) column.reset(new std::int64_t[n_]);
    for (auto& column : reals_) column.reset(new double[n_]);
  }

  void take(std::int64_t first, const objmeasure::Object* objects, std::size_t count) override {
    for (std::size_t k = 0; k < count; ++k) {
      const objmeasure::Object& o = objects[k];
      const auto i = static_cast<std::size_t>(first) + k;
      integers_[0][i] = static_cast<std::int64_t>(i + 1);
      integers_[1][i] = static_cast<std::int64_t>(o.parts.count);
      const objmeasure::Point c = *objmeasure::centroidOf(o.parts);
      reals_[0][i] = c.row;
      reals_[1][i] = c.column;
      integers_[2][i] = o.box.firstRow;
      integers_[3][i] = o.box.firstColumn;
      integers_[4][i] = o.box.lastRow + 1;
      integers_[5][i] = o.box.lastColumn + 1;
    }
  }

  // With the GIL held.
  py::dict dict() {
    py::dict table;
    table["label"] = owning(integers_[0]);
    table["area"] = owning(integers_[1]);
    table["centroid-0"] = owning(reals_[0]);
    table["centroid-1"] = owning(reals_[1]);
    table["bbox-0"] = owning(integers_[2]);
    table["bbox-1"] = owning(integers_[3]);
    table["bbox-2"] = owning(integers_[4]);
    table["bbox-3"] = owning(integers_[5]);
    return table;
  }

 private:
  template <class T>
  py::array_t<T> owning(std::unique_ptr<T[]>& column) {
    if (!column) column.reset(new T[0]);
    py::capsule owner(column.get(), [](void* p) { delete[] static_cast<T*>(p); });
    T* data = column.release();
    return py::array_t<T>({static_cast<py::ssize_t>(n_)}, {static_cast<py::ssize_t>(sizeof(T))},
                          data, owner);
  }

  std::size_t n_ = 0;
  std::unique_ptr<std::int64_t[]> integers_[6];
  std::unique_ptr<double[]> reals_[2];
};

// min_area, max_area (None: no bound) and exclude_edges, as the library's
// filter: TypeError for what is not an int or a bool, ValueError for a
// negative area or a min_area above the max_area.
objmeasure::ObjectFilter filterOf(py::handle minArea, py::handle maxArea, py::handle excludeEdges) {
  constexpr long long most = std::numeric_limits<long long>::max();
  objmeasure::ObjectFilter filter;
  filter.minArea = static_cast<std::uint64_t>(integerIn(minArea, "min_area", 0, most, "0 up"));
  if (!maxArea.is_none())
    filter.maxArea = static_cast<std::uint64_t>(integerIn(maxArea, "max_area", 0, most, "0 up"));
  if (filter.minArea > filter.maxArea)
    throw py::value_error("min_area " + std::to_string(filter.minArea) + " is above max_area " +
                          std::to_string(filter.maxArea) + ": no object could be kept");
  const bool isBool = PyBool_Check(excludeEdges.ptr()) ||
                      py::isinstance(excludeEdges, py::module_::import("numpy").attr("bool_"));
  if (!isBool)
    throw py::type_error("exclude_edges is " + typeName(excludeEdges) + ": expected a bool");
  filter.excludeEdges = PyObject_IsTrue(excludeEdges.ptr()) == 1;
  return filter;
}

py::dict pyObjects(py::handle image, py::handle value, py::handle connectivity, py::handle region,
                   py::handle threads, py::handle minArea, py::handle maxArea,
                   py::handle excludeEdges) {
  const Matched m = matchedOf(image, value, Reversed::copied);
  const objmeasure::Connectivity c = connectivityOf(connectivity);
  const objmeasure::Options options{libraryRegionOf(m.pixels, region), threadsOf(threads)};
  const objmeasure::ObjectFilter filter = filterOf(minArea, maxArea, excludeEdges);
  Table table;
  // With no filter, the objects go straight to the columns; a filter
  // renumbers what it keeps, so the objects are found first.
  if (filter.minArea == 0 && filter.maxArea == std::numeric_limits<std::uint64_t>::max() &&
      !filter.excludeEdges) {
    translated([&] {
      const GilReleased unlocked;
      objmeasure::objectsTo(m.pixels.view, m.value, options, c, table);
    });
    return table.dict();
  }
  const objmeasure::ImageView& view = m.pixels.view;
  const objmeasure::Region whole{0, view.rows - 1, 0, view.columns - 1};
  const std::vector<objmeasure::Object> kept = objmeasure::keptObjects(
      scanned(view, m.value, options, c, nullptr), filter, options.region.value_or(whole));
  table.reserve(static_cast<std::int64_t>(kept.size()));
  table.take(0, kept.data(), kept.size());
  return table.dict();
}

py::array_t<std::int32_t> pyLabel(py::handle image, py::handle value, py::handle connectivity,
                                  py::handle threads) {
  const Matched m = matchedOf(image, value, Reversed::copied);
  const objmeasure::ImageView& view = m.pixels.view;
  const objmeasure::Connectivity c = connectivityOf(connectivity);
  const objmeasure::Options options{std::nullopt, threadsOf(threads)};
  py::array_t<std::int32_t> labels({view.rows, view.columns});
  if (view.rows > 0 && view.columns > 0) {
    const objmeasure::LabelBuffer out{labels.mutable_data(), view.columns};
    translated([&] {
      const GilReleased unlocked;
      return objmeasure::labelObjects(view, m.value, options, c, out);
    });
  }
  return labels;
}

// For objmeasure.dask: a block's objects with their exact parts in the
// block's indices (uint64: a block of fewer than 2^32 pixels), the column
// of each one's first pixel, and the labels of the block's four edges.
py::tuple pyBlockObjects(py::handle image, py::handle value, py::handle connectivity,
                         py::handle threads) {
  const Matched m = matchedOf(image, value, Reversed::copied);
  const objmeasure::ImageView& view = m.pixels.view;
  const objmeasure::Connectivity c = connectivityOf(connectivity);
  const objmeasure::Options options{std::nullopt, threadsOf(threads)};
  const std::int64_t rows = view.rows;
  const std::int64_t cols = view.columns;
  if (rows * cols >= (std::int64_t{1} << 32))
    throw py::value_error("a block of " + std::to_string(rows) + " x " + std::to_string(cols) +
                          " pixels: at most 2^32 - 1 pixels a block");
  std::vector<std::int32_t> labels(static_cast<std::size_t>(rows * cols));
  std::vector<objmeasure::Object> found;
  if (rows > 0 && cols > 0) {
    const objmeasure::LabelBuffer out{labels.data(), cols};
    found = scanned(view, m.value, options, c, &out);
  }
  const std::size_t n = found.size();
  auto count = arrayOf<std::uint64_t>(n);
  auto rowSum = arrayOf<std::uint64_t>(n);
  auto columnSum = arrayOf<std::uint64_t>(n);
  py::array_t<std::int64_t> box[5] = {arrayOf<std::int64_t>(n), arrayOf<std::int64_t>(n),
                                      arrayOf<std::int64_t>(n), arrayOf<std::int64_t>(n),
                                      arrayOf<std::int64_t>(n)};
  for (std::size_t k = 0; k < n; ++k) {
    const objmeasure::Object& o = found[k];
    const auto i = static_cast<py::ssize_t>(k);
    count.mutable_at(i) = o.parts.count;
    rowSum.mutable_at(i) = static_cast<std::uint64_t>(o.parts.rowSum);
    columnSum.mutable_at(i) = static_cast<std::uint64_t>(o.parts.columnSum);
    box[0].mutable_at(i) = o.box.firstRow;
    box[1].mutable_at(i) = o.box.firstColumn;
    box[2].mutable_at(i) = o.box.lastRow;
    box[3].mutable_at(i) = o.box.lastColumn;
    box[4].mutable_at(i) = o.firstPixelColumn;
  }
  const auto edge = [&](std::int64_t first, std::int64_t step, std::int64_t length) {
    py::array_t<std::int32_t> e(static_cast<py::ssize_t>(length));
    for (std::int64_t k = 0; k < length; ++k)
      e.mutable_at(static_cast<py::ssize_t>(k)) =
          labels[static_cast<std::size_t>(first + k * step)];
    return e;
  };
  const bool any = rows > 0 && cols > 0;
  return py::make_tuple(count, rowSum, columnSum, box[0], box[1], box[2], box[3], box[4],
                        edge(0, 1, any ? cols : 0), edge((rows - 1) * cols, 1, any ? cols : 0),
                        edge(0, cols, any ? rows : 0), edge(cols - 1, cols, any ? rows : 0));
}

}  // namespace objects_binding
}  // namespace

void registerObjects(py::module_& module) {
  using namespace objects_binding;
  const auto image = py::arg("image");
  const auto value = py::arg("value") = 0;
  const auto connectivity = py::arg("connectivity") = 2;
  const auto threads = py::arg("threads") = 1;
  module.def(
      "objects", &pyObjects, image, value, connectivity, py::arg("region") = py::none(), threads,
      py::kw_only(), py::arg("min_area") = 0, py::arg("max_area") = py::none(),
      py::arg("exclude_edges") = false,
      R"(objects(image, value=0, connectivity=2, region=None, threads=1, *, min_area=0, max_area=None, exclude_edges=False) -> dict

The connected objects of the pixels equal to value in the region of the 2-D
uint8 array image, numbered 1, 2, ... in the order of each one's first
pixel, row by row: a dict of numpy arrays with the keys and dtypes of
skimage.measure.regionprops_table(label, properties=("label", "area",
"centroid", "bbox")): label, area (int64), centroid-0 and centroid-1 (mean
row and column, float64), bbox-0 and bbox-1 (first row and column), bbox-2
and bbox-3 (one past the last row and column), all in the array's indices.
connectivity 1 joins pixels beside, above and below each other; 2 joins
diagonal ones too. Each centroid is its exact sum divided by the count in
double. region is (first_row, first_col, last_row, last_col), both ends
included; None is the whole image. The results are the same on any number of
threads (0: one for each CPU).

Only the objects of min_area pixels or more and max_area or fewer (None: no
bound) are kept, and with exclude_edges only those without a pixel on the
border of the region (of the image without one), as
skimage.morphology.remove_small_objects(mask, min_size=min_area) and
skimage.segmentation.clear_border keep them; the labels number the objects
kept, 1, 2, ...)");
  module.def("_label_value", &pyLabel, image, value, connectivity, threads,
             R"(_label_value(image, value=0, connectivity=2, threads=1) -> numpy.ndarray

For objmeasure.label: the int32 label image of the objects that objects()
finds, 0 for pixels not equal to value; the array that
skimage.measure.label(image == value, connectivity=connectivity) gives.)");
  module.def("_block_objects", &pyBlockObjects, image, value, connectivity, threads,
             "For objmeasure.dask: a block's objects, exact parts and edge labels.");
}
