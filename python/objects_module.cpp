// objmeasure.objects and objmeasure.label: the connected objects of numpy
// arrays over the library's object scan, in the keys and dtypes of
// scikit-image's regionprops_table and label.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <thread>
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
  // Kept apart from an explicit region, so that the library receives no region at all and regionOf
  // is not consulted.
  if (region.is_none()) return std::nullopt;
  const Region r = objmeasure_python::regionOf("objects", pixels.rows, pixels.cols, region);
  // Python's tuple pairs the corners, while this initialiser takes both rows and then both
  // columns: (2, 3, 5, 7) becomes rows 2 to 5 and columns 3 to 7. Both ends stay included.
  return objmeasure::Region{r.firstRow, r.lastRow, r.firstCol, r.lastCol};
}

// The library's out_of_range as Python's IndexError, as for the other
// functions; its invalid_argument as ValueError (pybind11's own mapping).
template <class Call>
auto translated(Call call) {
  // Only out_of_range is caught; every other exception passes through to pybind11.
  try {
    return call();
  } catch (const std::out_of_range& error) {
    throw py::index_error(error.what());
  }
}

// Other threads run while a region is scanned, unless it is too small for
// handing the GIL over to pay.
template <class View, class Value>
std::vector<objmeasure::Object> scanned(const View& view, Value value,
                                        const objmeasure::Options& options,
                                        objmeasure::Connectivity connectivity,
                                        const objmeasure::LabelBuffer* labels) {
  return translated([&] {
    const GilReleased unlocked;
    return labels == nullptr ? objmeasure::objects(view, value, options, connectivity)
                             : objmeasure::objects(view, value, options, connectivity, *labels);
  });
}

// The entries start out indeterminate, so a caller must write all n of them; n = 0 gives an empty
// array.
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
    throw py::type_error("exclude_edges is " +
                         (excludeEdges.is_none() ? std::string("None") : aTypeName(excludeEdges)) +
                         ": expected a bool");
  filter.excludeEdges = PyObject_IsTrue(excludeEdges.ptr()) == 1;
  return filter;
}

bool filters(const objmeasure::ObjectFilter& filter) {
  return filter.minArea != 0 || filter.maxArea != std::numeric_limits<std::uint64_t>::max() ||
         filter.excludeEdges;
}

// The label image of the objects kept, numbered as the table numbers them:
// the array's shape, 0 outside the region and for every pixel of no kept
// object, so that regionprops_table of it gives each object's row.
py::array_t<std::int32_t> keptLabels(const Matched& m, const objmeasure::Options& options,
                                     objmeasure::Connectivity c,
                                     const objmeasure::ObjectFilter& filter) {
  const std::int64_t rows = m.pixels.rows, cols = m.pixels.cols;
  py::array_t<std::int32_t> labels({rows, cols});
  std::int32_t* out = labels.mutable_data();
  std::fill_n(out, static_cast<std::size_t>(rows * cols), 0);
  const objmeasure::Region whole{0, rows - 1, 0, cols - 1};
  const objmeasure::Region within = options.region.value_or(whole);
  if (rows == 0 || cols == 0 || within.firstRow > within.lastRow ||
      within.firstColumn > within.lastColumn)
    return labels;
  // The library's labels start at the region's corner, rows apart by the
  // array's columns.
  const objmeasure::LabelBuffer buffer{out + within.firstRow * cols + within.firstColumn, cols};
  translated([&] {
    const GilReleased unlocked;
    return withMatch(m.pixels, m.value, [&](const auto& view, auto match) {
      return objmeasure::labelObjects(view, match, options, c, filter, buffer);
    });
  });
  return labels;
}

py::dict pyObjects(py::handle image, py::handle value, py::handle connectivity, py::handle region,
                   py::handle threads, py::handle minArea, py::handle maxArea,
                   py::handle excludeEdges, py::handle intensityImage, py::handle properties) {
  const Matched m = matchedOf(image, value, Reversed::copied);
  const objmeasure::Connectivity c = connectivityOf(connectivity);
  const objmeasure::Options options{libraryRegionOf(m.pixels, region), threadsOf(threads)};
  const objmeasure::ObjectFilter filter = filterOf(minArea, maxArea, excludeEdges);
  if (!properties.is_none() || !intensityImage.is_none()) {
    // Any property of regionprops_table: the objects' labels, then the
    // label table of them, so that every column is regionprops_table's.
    const py::object asked = properties.is_none()
                                 ? py::object(py::make_tuple("label", "area", "centroid", "bbox"))
                                 : py::reinterpret_borrow<py::object>(properties);
    // Checked, in the name of objects, before any pixel is labelled.
    const py::module_ conventions = py::module_::import("objmeasure._conventions");
    const py::object chosen = conventions.attr("checked_table_arguments")(
        "objects", py::make_tuple(m.pixels.rows, m.pixels.cols), intensityImage, asked, true, "-",
        py::none(), conventions.attr("EVERY_PROPERTY"));
    const py::object table = py::module_::import("objmeasure").attr("regionprops_table");
    py::dict keywords;
    keywords["threads"] = threads;
    return py::dict(table(keptLabels(m, options, c, filter), intensityImage, chosen, **keywords));
  }
  Table table;
  // With no filter, the objects go straight to the columns; a filter
  // renumbers what it keeps, so the objects are found first.
  if (!filters(filter)) {
    translated([&] {
      const GilReleased unlocked;
      withMatch(m.pixels, m.value, [&](const auto& view, auto match) {
        objmeasure::objectsTo(view, match, options, c, table);
      });
    });
    return table.dict();
  }
  const objmeasure::Region whole{0, m.pixels.rows - 1, 0, m.pixels.cols - 1};
  const std::vector<objmeasure::Object> kept = objmeasure::keptObjects(
      withMatch(
          m.pixels, m.value,
          [&](const auto& view, auto match) { return scanned(view, match, options, c, nullptr); }),
      filter, options.region.value_or(whole));
  table.reserve(static_cast<std::int64_t>(kept.size()));
  table.take(0, kept.data(), kept.size());
  return table.dict();
}

// The label image and the number of objects, which the scan counts: no
// pass over the labels is needed for it.
std::pair<py::array_t<std::int32_t>, std::int64_t> labelsAndCount(py::handle image,
                                                                  py::handle value,
                                                                  py::handle connectivity,
                                                                  py::handle threads) {
  const Matched m = matchedOf(image, value, Reversed::copied);
  const objmeasure::Connectivity c = connectivityOf(connectivity);
  const objmeasure::Options options{std::nullopt, threadsOf(threads)};
  py::array_t<std::int32_t> labels({m.pixels.rows, m.pixels.cols});
  std::int64_t count = 0;
  if (m.pixels.rows > 0 && m.pixels.cols > 0) {
    const objmeasure::LabelBuffer out{labels.mutable_data(), m.pixels.cols};
    count = translated([&] {
      const GilReleased unlocked;
      return withMatch(m.pixels, m.value, [&](const auto& view, auto match) {
        return objmeasure::labelObjects(view, match, options, c, out);
      });
    });
  }
  return {std::move(labels), count};
}

py::array_t<std::int32_t> pyLabel(py::handle image, py::handle value, py::handle connectivity,
                                  py::handle threads) {
  return labelsAndCount(image, value, connectivity, threads).first;
}

py::tuple pyLabelCounted(py::handle image, py::handle value, py::handle connectivity,
                         py::handle threads) {
  auto [labels, count] = labelsAndCount(image, value, connectivity, threads);
  return py::make_tuple(std::move(labels), count);
}

// A block's objects are found strip by strip, each strip's labels in one
// buffer of about this many labels a thread (1 MiB), which stays in the
// cache; only the labels of the block's edges are kept, never those of the
// whole block.
constexpr std::int64_t stripLabelsPerThread = std::int64_t{1} << 18;

std::int64_t stripRowsOf(std::int64_t rows, std::int64_t cols, std::int32_t threads) {
  const std::int64_t n =
      threads > 0 ? threads : std::max<std::int64_t>(1, std::thread::hardware_concurrency());
  return std::clamp<std::int64_t>(stripLabelsPerThread * n / std::max<std::int64_t>(cols, 1), 1,
                                  std::max<std::int64_t>(rows, 1));
}

// Union-find whose root is the smallest index of its set.
class SmallestRoots {
 public:
  std::size_t add() {
    parent_.push_back(parent_.size());
    return parent_.size() - 1;
  }
  std::size_t find(std::size_t k) {
    while (parent_[k] != k) {
      parent_[k] = parent_[parent_[k]];
      k = parent_[k];
    }
    return k;
  }
  void unite(std::size_t a, std::size_t b) {
    a = find(a);
    b = find(b);
    if (a < b) parent_[b] = a;
    if (b < a) parent_[a] = b;
  }
  std::size_t size() const { return parent_.size(); }

 private:
  std::vector<std::size_t> parent_;
};

// A block's objects, numbered as a scan of the whole block numbers them,
// and the labels (those numbers, 0 for none) of its four edges.
struct BlockObjects {
  std::vector<objmeasure::Object> found;
  std::vector<std::int32_t> top, bottom, left, right;
};

// Each strip's objects are pieces; the pieces of neighbouring strips whose
// pixels touch across the strips' border are one object, its parts the sums
// of theirs. Edges hold piece numbers + 1 until the objects are numbered.
template <class View, class Value>
BlockObjects blockObjects(const View& view, Value value, std::int32_t threads,
                          objmeasure::Connectivity connectivity, std::int64_t stripRows) {
  const std::int64_t rows = view.rows;
  const std::int64_t cols = view.columns;
  const auto at = [](std::int64_t k) { return static_cast<std::size_t>(k); };
  const std::int64_t reach = connectivity == objmeasure::Connectivity::eight ? 1 : 0;
  // Kept by each thread from block to block: taking and zero-filling fresh
  // pages for every block cost more than its scan.
  thread_local std::vector<std::int32_t> labels;
  if (labels.size() < at(std::min(stripRows, rows) * cols))
    labels.resize(at(std::min(stripRows, rows) * cols));
  std::vector<objmeasure::Object> pieces;
  SmallestRoots roots;
  std::vector<std::int64_t> top(at(cols)), bottom(at(cols)), left(at(rows)), right(at(rows));
  for (std::int64_t r0 = 0; r0 < rows; r0 += stripRows) {
    const std::int64_t r1 = std::min(rows, r0 + stripRows);
    const std::int64_t base = static_cast<std::int64_t>(pieces.size());
    const objmeasure::Options strip{objmeasure::Region{r0, r1 - 1, 0, cols - 1}, threads};
    const std::vector<objmeasure::Object> found =
        objmeasure::objects(view, value, strip, connectivity, {labels.data(), cols});
    for (const objmeasure::Object& o : found) {
      pieces.push_back(o);
      roots.add();
    }
    // A label of the strip as a piece number + 1 (0: none).
    const auto piece = [&](std::int64_t r, std::int64_t c) -> std::int64_t {
      const std::int32_t l = labels[at((r - r0) * cols + c)];
      return l == 0 ? 0 : base + l;
    };
    if (r0 > 0)  // bottom holds the strip above's last row
      for (std::int64_t c = 0; c < cols; ++c) {
        const std::int64_t below = piece(r0, c);
        if (below == 0) continue;
        for (std::int64_t a = std::max<std::int64_t>(0, c - reach);
             a <= std::min(cols - 1, c + reach); ++a)
          if (bottom[at(a)] != 0) roots.unite(at(bottom[at(a)] - 1), at(below - 1));
      }
    if (r0 == 0)
      for (std::int64_t c = 0; c < cols; ++c) top[at(c)] = piece(0, c);
    for (std::int64_t c = 0; c < cols; ++c) bottom[at(c)] = piece(r1 - 1, c);
    for (std::int64_t r = r0; r < r1; ++r) {
      left[at(r)] = piece(r, 0);
      right[at(r)] = piece(r, cols - 1);
    }
  }
  // Each object's pieces add up; objects are numbered by their first
  // pixels, row by row, as the whole block's scan numbers them.
  std::vector<std::int64_t> objectOf(pieces.size(), -1);
  BlockObjects block;
  for (std::size_t k = 0; k < pieces.size(); ++k) {
    const std::size_t root = roots.find(k);
    if (objectOf[root] < 0) {
      objectOf[root] = static_cast<std::int64_t>(block.found.size());
      block.found.push_back(pieces[k]);
      continue;
    }
    objmeasure::Object& o = block.found[at(objectOf[root])];
    const objmeasure::Object& p = pieces[k];
    o.parts.count += p.parts.count;
    o.parts.rowSum += p.parts.rowSum;
    o.parts.columnSum += p.parts.columnSum;
    if (p.box.firstRow < o.box.firstRow ||
        (p.box.firstRow == o.box.firstRow && p.firstPixelColumn < o.firstPixelColumn))
      o.firstPixelColumn = p.firstPixelColumn;
    o.box.firstRow = std::min(o.box.firstRow, p.box.firstRow);
    o.box.lastRow = std::max(o.box.lastRow, p.box.lastRow);
    o.box.firstColumn = std::min(o.box.firstColumn, p.box.firstColumn);
    o.box.lastColumn = std::max(o.box.lastColumn, p.box.lastColumn);
  }
  std::vector<std::size_t> order(block.found.size());
  for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    const objmeasure::Object& x = block.found[a];
    const objmeasure::Object& y = block.found[b];
    return x.box.firstRow != y.box.firstRow ? x.box.firstRow < y.box.firstRow
                                            : x.firstPixelColumn < y.firstPixelColumn;
  });
  std::vector<std::int32_t> numberOf(order.size());
  std::vector<objmeasure::Object> numbered(order.size());
  for (std::size_t k = 0; k < order.size(); ++k) {
    numberOf[order[k]] = static_cast<std::int32_t>(k + 1);
    numbered[k] = block.found[order[k]];
  }
  block.found = std::move(numbered);
  const auto edge = [&](const std::vector<std::int64_t>& pieceLabels) {
    std::vector<std::int32_t> e(pieceLabels.size());
    for (std::size_t k = 0; k < e.size(); ++k)
      if (pieceLabels[k] != 0) e[k] = numberOf[at(objectOf[roots.find(at(pieceLabels[k] - 1))])];
    return e;
  };
  block.top = edge(top);
  block.bottom = edge(bottom);
  block.left = edge(left);
  block.right = edge(right);
  return block;
}

template <class T>
py::array_t<T> arrayFrom(const std::vector<T>& values) {
  py::array_t<T> out(static_cast<py::ssize_t>(values.size()));
  std::copy(values.begin(), values.end(), out.mutable_data());
  return out;
}

// For objmeasure.dask: a block's objects with their exact parts in the
// block's indices (uint64: a block of fewer than 2^32 pixels), the column
// of each one's first pixel, and the labels of the block's four edges.
// strip_rows, for tests: the rows of a strip (0: as many as fit the
// strip's buffer).
py::tuple pyBlockObjects(py::handle image, py::handle value, py::handle connectivity,
                         py::handle threads, std::int64_t stripRows) {
  const Matched m = matchedOf(image, value, Reversed::copied);
  const objmeasure::Connectivity c = connectivityOf(connectivity);
  const std::int32_t n = threadsOf(threads);
  const std::int64_t rows = m.pixels.rows;
  const std::int64_t cols = m.pixels.cols;
  if (rows * cols >= (std::int64_t{1} << 32))
    throw py::value_error("a block of " + std::to_string(rows) + " x " + std::to_string(cols) +
                          " pixels: at most 2^32 - 1 pixels a block");
  BlockObjects block;
  if (rows > 0 && cols > 0)
    block = translated([&] {
      const GilReleased unlocked;
      return withMatch(m.pixels, m.value, [&](const auto& view, auto match) {
        return blockObjects(view, match, n, c,
                            stripRows > 0 ? stripRows : stripRowsOf(rows, cols, n));
      });
    });
  const std::vector<objmeasure::Object>& found = block.found;
  const std::size_t count = found.size();
  std::vector<std::uint64_t> counts(count), rowSums(count), columnSums(count);
  std::vector<std::int64_t> box[5];
  for (auto& b : box) b.resize(count);
  for (std::size_t k = 0; k < count; ++k) {
    const objmeasure::Object& o = found[k];
    counts[k] = o.parts.count;
    rowSums[k] = static_cast<std::uint64_t>(o.parts.rowSum);
    columnSums[k] = static_cast<std::uint64_t>(o.parts.columnSum);
    box[0][k] = o.box.firstRow;
    box[1][k] = o.box.firstColumn;
    box[2][k] = o.box.lastRow;
    box[3][k] = o.box.lastColumn;
    box[4][k] = o.firstPixelColumn;
  }
  return py::make_tuple(arrayFrom(counts), arrayFrom(rowSums), arrayFrom(columnSums),
                        arrayFrom(box[0]), arrayFrom(box[1]), arrayFrom(box[2]), arrayFrom(box[3]),
                        arrayFrom(box[4]), arrayFrom(block.top), arrayFrom(block.bottom),
                        arrayFrom(block.left), arrayFrom(block.right));
}

// For objmeasure.dask: the smallest index joined to each of 0 .. n - 1 by
// the pairs (a[k], b[k]).
using Indices = py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>;

py::array_t<std::int64_t> pyComponents(std::int64_t n, const Indices& a, const Indices& b) {
  if (n < 0) throw py::value_error("components: n is negative");
  if (a.ndim() != 1 || b.ndim() != 1 || a.size() != b.size())
    throw py::value_error("components: a and b are not two 1-D arrays of one length");
  py::array_t<std::int64_t> smallest(static_cast<py::ssize_t>(n));
  const std::int64_t* first = a.data();
  const std::int64_t* second = b.data();
  std::int64_t* out = smallest.mutable_data();
  const auto pairs = static_cast<std::size_t>(a.size());
  for (std::size_t k = 0; k < pairs; ++k)
    if (first[k] < 0 || first[k] >= n || second[k] < 0 || second[k] >= n)
      throw py::index_error("components: a pair's index lies outside 0 .. n - 1");
  {
    const GilReleased unlocked;
    SmallestRoots roots;
    for (std::int64_t k = 0; k < n; ++k) roots.add();
    for (std::size_t k = 0; k < pairs; ++k)
      roots.unite(static_cast<std::size_t>(first[k]), static_cast<std::size_t>(second[k]));
    for (std::int64_t k = 0; k < n; ++k)
      out[k] = static_cast<std::int64_t>(roots.find(static_cast<std::size_t>(k)));
  }
  return smallest;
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
      py::arg("exclude_edges") = false, py::arg("intensity_image") = py::none(),
      py::arg("properties") = py::none(),
      R"(objects(image, value=0, connectivity=2, region=None, threads=1, *, min_area=0, max_area=None, exclude_edges=False, intensity_image=None, properties=None) -> dict

The connected objects of the pixels equal to value (or in the range value =
(lo, hi), both ends included) in the region of the 2-D uint8 or uint16 array
image, numbered 1, 2, ... in the order of each one's first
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
kept, 1, 2, ...

With properties (any names that regionprops_table takes) or an
intensity_image (an array of the image's shape, for the intensity
properties), the columns are those of regionprops_table(labels,
intensity_image, properties), labels being the label image of the objects
kept (skimage.measure.label(image == value, connectivity=connectivity)
without a region or a filter); properties None is label, area, centroid
and bbox.)");
  module.def("_label_value", &pyLabel, image, value, connectivity, threads,
             R"(_label_value(image, value=0, connectivity=2, threads=1) -> numpy.ndarray

For objmeasure.label: the int32 label image of the objects that objects()
finds, 0 for pixels not equal to value (or outside the range value); the array that
skimage.measure.label(image == value, connectivity=connectivity) gives.)");
  module.def(
      "_label_value_counted", &pyLabelCounted, image, value, connectivity, threads,
      R"(_label_value_counted(image, value=0, connectivity=2, threads=1) -> (numpy.ndarray, int)

_label_value's label image and the number of its objects.)");
  module.def("_block_objects", &pyBlockObjects, image, value, connectivity, threads,
             py::arg("strip_rows") = 0,
             "For objmeasure.dask: a block's objects, exact parts and edge labels.");
  module.def("_components", &pyComponents, py::arg("n"), py::arg("a"), py::arg("b"),
             "For objmeasure.dask: the smallest index joined to each of 0..n-1 by the pairs.");
}
