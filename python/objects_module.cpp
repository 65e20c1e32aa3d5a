// objmeasure.objects and objmeasure.label: the connected objects of numpy
// arrays over the library's object scan, in the keys and dtypes of
// scikit-image's regionprops_table and label.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>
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
  const py::object c = integerOf(connectivity);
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
    py::gil_scoped_release unlocked;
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
// one past the last row and column. The columns are made when the scan
// knows how many objects there are, with the GIL taken back for that, and
// filled on the scan's threads without it: no other copy of the objects is
// kept.
class Table final : public objmeasure::ObjectSink {
 public:
  void reserve(std::int64_t objects) override {
    py::gil_scoped_acquire locked;
    const auto n = static_cast<std::size_t>(objects);
    for (auto& column : integers_) column = arrayOf<std::int64_t>(n);
    for (auto& column : reals_) column = arrayOf<double>(n);
    for (std::size_t k = 0; k < 6; ++k) integer_[k] = integers_[k].mutable_data();
    for (std::size_t k = 0; k < 2; ++k) real_[k] = reals_[k].mutable_data();
  }

  void take(std::int64_t first, const objmeasure::Object* objects, std::size_t count) override {
    for (std::size_t k = 0; k < count; ++k) {
      const objmeasure::Object& o = objects[k];
      const auto i = static_cast<std::size_t>(first) + k;
      integer_[0][i] = static_cast<std::int64_t>(i + 1);
      integer_[1][i] = static_cast<std::int64_t>(o.parts.count);
      const objmeasure::Point c = *objmeasure::centroidOf(o.parts);
      real_[0][i] = c.row;
      real_[1][i] = c.column;
      integer_[2][i] = o.box.firstRow;
      integer_[3][i] = o.box.firstColumn;
      integer_[4][i] = o.box.lastRow + 1;
      integer_[5][i] = o.box.lastColumn + 1;
    }
  }

  py::dict dict() const {
    py::dict table;
    table["label"] = integers_[0];
    table["area"] = integers_[1];
    table["centroid-0"] = reals_[0];
    table["centroid-1"] = reals_[1];
    table["bbox-0"] = integers_[2];
    table["bbox-1"] = integers_[3];
    table["bbox-2"] = integers_[4];
    table["bbox-3"] = integers_[5];
    return table;
  }

 private:
  py::array_t<std::int64_t> integers_[6];
  py::array_t<double> reals_[2];
  std::int64_t* integer_[6] = {};
  double* real_[2] = {};
};

py::dict pyObjects(py::handle image, py::handle value, py::handle connectivity, py::handle region,
                   py::handle threads) {
  const Matched m = matchedOf(image, value, Reversed::copied);
  const objmeasure::Connectivity c = connectivityOf(connectivity);
  const objmeasure::Options options{libraryRegionOf(m.pixels, region), threadsOf(threads)};
  Table table;
  translated([&] {
    py::gil_scoped_release unlocked;
    objmeasure::objectsTo(m.pixels.view, m.value, options, c, table);
  });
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
      py::gil_scoped_release unlocked;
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
  module.def("objects", &pyObjects, image, value, connectivity, py::arg("region") = py::none(),
             threads,
             R"(objects(image, value=0, connectivity=2, region=None, threads=1) -> dict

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
threads (0: one for each CPU).)");
  module.def("label", &pyLabel, image, value, connectivity, threads,
             R"(label(image, value=0, connectivity=2, threads=1) -> numpy.ndarray

The int32 label image of the objects that objects() finds: the number of
each pixel's object, 0 for pixels not equal to value; the array that
skimage.measure.label(image == value, connectivity=connectivity) gives.)");
  module.def("_block_objects", &pyBlockObjects, image, value, connectivity, threads,
             "For objmeasure.dask: a block's objects, exact parts and edge labels.");
}
