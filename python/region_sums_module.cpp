// For objmeasure.dask: the region properties of a Dask label image (or of
// the connected objects of a Dask image) from the sums of its blocks. Each
// block gives the library's sums of each of its labels (RegionSums) as
// bytes; the sums of two parts merge exactly, each label's raw moments
// moved from its box's corner to the corner of the two boxes' union by
// binomial expansion in 256-bit integers; the pattern counts of the windows
// that straddle the border of two parts are added from the strips of labels
// along it; labels_module.cpp makes the table's columns of the merged sums.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "objmeasure/labels.hpp"
#include "objmeasure/measure.hpp"
#include "objmeasure/objects.hpp"
#include "objmeasure/properties.hpp"
#include "python/arguments.hpp"
#include "python/region_sums.hpp"

namespace py = pybind11;

// Named, not anonymous: a unity build puts this file beside the module's.
namespace region_sums_binding {

using objmeasure::Int256;
using objmeasure::RegionSums;
using objmeasure::SumsNeeded;

using namespace objmeasure_python;
using region_sums::bytesOf;
using region_sums::sumsOf;

__extension__ typedef unsigned __int128 Wide;

static_assert(std::is_trivially_copyable_v<RegionSums>,
              "the sums travel between Dask's tasks as their bytes");

SumsNeeded neededOf(py::handle properties) {
  std::vector<std::string> names;
  for (const py::handle name : properties) names.push_back(py::str(name));
  return objmeasure::sumsNeeded(names);
}

// Two's complement sums and products, modulo 2^256: exact wherever the
// result fits, whatever the signs of the terms.
Int256 plus(const Int256& a, const Int256& b) {
  Int256 s;
  std::uint64_t carry = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    const Wide t = Wide{a.words[i]} + b.words[i] + carry;
    s.words[i] = static_cast<std::uint64_t>(t);
    carry = static_cast<std::uint64_t>(t >> 64);
  }
  return s;
}

Int256 times(const Int256& a, std::uint64_t k) {
  Int256 p;
  Wide carry = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    const Wide t = Wide{a.words[i]} * k + carry;
    p.words[i] = static_cast<std::uint64_t>(t);
    carry = t >> 64;
  }
  return p;
}

double plus(double a, double b) { return a + b; }
double times(double a, std::uint64_t k) { return a * static_cast<double>(k); }

template <class T>
using Table4 = std::array<std::array<T, 4>, 4>;

constexpr std::uint64_t binomial[4][4] = {{1, 0, 0, 0}, {1, 1, 0, 0}, {1, 2, 1, 0}, {1, 3, 3, 1}};

// Raw moments sum r^p c^q of local coordinates from a box's corner, moved
// to a corner `rows` above and `columns` left of it: sum (r + rows)^p
// (c + columns)^q, for p, q <= order (the moments kept).
template <class T>
Table4<T> moved(const Table4<T>& m, std::uint64_t rows, std::uint64_t columns, int order) {
  if (rows == 0 && columns == 0) return m;
  Table4<T> out = m;
  for (int p = 0; p <= order; ++p)
    for (int q = 0; q <= order; ++q) {
      T sum{};
      for (int i = 0; i <= p; ++i)
        for (int j = 0; j <= q; ++j) {
          T term = times(m[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)],
                         binomial[p][i] * binomial[q][j]);
          for (int k = i; k < p; ++k) term = times(term, rows);
          for (int k = j; k < q; ++k) term = times(term, columns);
          sum = plus(sum, term);
        }
      out[static_cast<std::size_t>(p)][static_cast<std::size_t>(q)] = sum;
    }
  return out;
}

template <class T>
Table4<T> added(const Table4<T>& a, const Table4<T>& b) {
  Table4<T> s = a;
  for (std::size_t p = 0; p < 4; ++p)
    for (std::size_t q = 0; q < 4; ++q) s[p][q] = plus(a[p][q], b[p][q]);
  return s;
}

void addPatterns(objmeasure::PatternCounts& into, const objmeasure::PatternCounts& more,
                 std::uint64_t sign) {
  // Differences wrap modulo 2^64 and come right in the total.
  for (std::size_t k = 0; k < into.quads.size(); ++k) into.quads[k] += sign * more.quads[k];
  for (std::size_t k = 0; k < into.borders.size(); ++k) into.borders[k] += sign * more.borders[k];
}

// The orders of the raw and intensity-weighted moments that the scan fills
// for what is needed (at least those asked): found once for each, from a
// square of 2 x 2 pixels of intensity 1, whose moments of every order are
// not 0.
struct Orders {
  int moments = -1;
  int weighted = -1;
};

// Called with the GIL held, which guards the list of orders found.
Orders ordersOf(const SumsNeeded& needed) {
  static std::vector<std::pair<SumsNeeded, Orders>> found;
  for (const auto& [n, orders] : found)
    if (n == needed) return orders;
  const std::uint8_t square[4] = {1, 1, 1, 1};
  const objmeasure::LabelImageView<std::uint8_t> view{square, 2, 2, 2, 1};
  const objmeasure::IntensityView ones = objmeasure::intensityView(square, 2, 2, 2);
  const bool reads = needed.intensity || needed.weightedOrder >= 0;
  const RegionSums s = objmeasure::regionSums(view, reads ? &ones : nullptr, needed).front();
  const Int256 zero{};
  Orders orders;
  for (int k = 0; k < 4; ++k) {
    const auto i = static_cast<std::size_t>(k);
    if (s.moments[i][i] != zero) orders.moments = k;
    if (s.intensity.exact[i][i] != zero) orders.weighted = k;
  }
  found.emplace_back(needed, orders);
  return orders;
}

// The sums of one label's two pieces, their boxes in one frame.
RegionSums joined(const RegionSums& a, const RegionSums& b, const SumsNeeded& needed,
                  const Orders& orders) {
  RegionSums s = a;
  s.area = a.area + b.area;
  s.box = {std::min(a.box.firstRow, b.box.firstRow), std::max(a.box.lastRow, b.box.lastRow),
           std::min(a.box.firstColumn, b.box.firstColumn),
           std::max(a.box.lastColumn, b.box.lastColumn)};
  const auto down = [&](const RegionSums& x) {
    return static_cast<std::uint64_t>(x.box.firstRow - s.box.firstRow);
  };
  const auto right = [&](const RegionSums& x) {
    return static_cast<std::uint64_t>(x.box.firstColumn - s.box.firstColumn);
  };
  const int order = needed.momentOrder;
  s.moments =
      added(moved(a.moments, down(a), right(a), order), moved(b.moments, down(b), right(b), order));
  if (needed.intensity || needed.weightedOrder >= 0) {
    const objmeasure::IntensitySums& x = a.intensity;
    const objmeasure::IntensitySums& y = b.intensity;
    objmeasure::IntensitySums& z = s.intensity;
    // A NaN is the least and the greatest, as numpy's min and max give it.
    z.min = y.min < x.min || std::isnan(y.min) ? y.min : x.min;
    z.max = y.max > x.max || std::isnan(y.max) ? y.max : x.max;
    z.minInteger = std::min(x.minInteger, y.minInteger);
    z.maxInteger = std::max(x.maxInteger, y.maxInteger);
    const int weighted = orders.weighted;
    if (x.integer) {
      z.exact = added(moved(x.exact, down(a), right(a), weighted),
                      moved(y.exact, down(b), right(b), weighted));
      for (int p = 0; p <= weighted; ++p)
        for (int q = 0; q <= weighted; ++q) {
          const auto i = static_cast<std::size_t>(p), j = static_cast<std::size_t>(q);
          z.weighted[i][j] = objmeasure::toDouble(z.exact[i][j]);
        }
    } else {
      z.weighted = added(moved(x.weighted, down(a), right(a), weighted),
                         moved(y.weighted, down(b), right(b), weighted));
    }
  }
  addPatterns(s.patterns, b.patterns, 1);
  return s;
}

// The labels of a and of b (b's boxes moved by rows and columns), in
// increasing order, the sums of a label in both joined.
std::vector<RegionSums> merged(const std::vector<RegionSums>& a, std::vector<RegionSums> b,
                               const Orders& orders, std::int64_t rows, std::int64_t columns,
                               const SumsNeeded& needed) {
  for (RegionSums& s : b) {
    s.box.firstRow += rows;
    s.box.lastRow += rows;
    s.box.firstColumn += columns;
    s.box.lastColumn += columns;
  }
  std::vector<RegionSums> out;
  out.reserve(a.size() + b.size());
  std::size_t i = 0, j = 0;
  while (i < a.size() || j < b.size()) {
    if (j == b.size() || (i < a.size() && a[i].label < b[j].label))
      out.push_back(a[i++]);
    else if (i == a.size() || b[j].label < a[i].label)
      out.push_back(b[j++]);
    else
      out.push_back(joined(a[i++], b[j++], needed, orders));
  }
  return out;
}

// A C-ordered label array of the machine's byte order as the library's view.
template <class T>
objmeasure::LabelImageView<T> labelViewOf(const py::array& labels) {
  return {static_cast<const T*>(labels.data()), labels.shape(0), labels.shape(1), labels.shape(1),
          1};
}

template <class Scan>
auto withLabels(const py::array& labels, Scan scan) {
  const py::dtype dtype = labels.dtype();
  const bool isSigned = dtype.kind() == 'i';
  switch (dtype.itemsize()) {
    case 1:
      return isSigned ? scan(labelViewOf<std::int8_t>(labels))
                      : scan(labelViewOf<std::uint8_t>(labels));
    case 2:
      return isSigned ? scan(labelViewOf<std::int16_t>(labels))
                      : scan(labelViewOf<std::uint16_t>(labels));
    case 4:
      return isSigned ? scan(labelViewOf<std::int32_t>(labels))
                      : scan(labelViewOf<std::uint32_t>(labels));
    default:
      return isSigned ? scan(labelViewOf<std::int64_t>(labels))
                      : scan(labelViewOf<std::uint64_t>(labels));
  }
}

py::array contiguous(py::handle array) {
  const py::module_ numpy = py::module_::import("numpy");
  py::array a = numpy.attr("asarray")(array);
  return numpy.attr("ascontiguousarray")(a, a.dtype().attr("newbyteorder")("="));
}

// sums and other's (its boxes moved by rows and columns) merged by label.
py::bytes pyMergeSums(const py::bytes& sums, const py::bytes& other, std::int64_t rows,
                      std::int64_t columns, py::handle properties) {
  const SumsNeeded needed = neededOf(properties);
  const std::vector<RegionSums> a = sumsOf(sums), b = sumsOf(other);
  const Orders orders = ordersOf(needed);  // with the GIL held, which guards their list
  const GilReleased unlocked;
  const std::vector<RegionSums> out = merged(a, b, orders, rows, columns, needed);
  return bytesOf(out);
}

// The pattern counts of the labels of each strip, times its sign (1 or -1),
// added to those of the same labels in sums, or in place of them (sign 0);
// label 0 left alone where sums lacks it, as the objects' sums do. The sums
// are read and written once for all the strips.
py::bytes pyAddPatterns(const py::bytes& sums, const py::list& strips, const py::list& signs,
                        py::handle properties) {
  const SumsNeeded all = neededOf(properties);
  SumsNeeded needed;
  needed.perimeterPatterns = all.perimeterPatterns;
  needed.quadPatterns = all.quadPatterns;
  std::vector<RegionSums> out = sumsOf(sums);
  const py::list& stripList = strips;
  const py::list& signList = signs;
  if (stripList.size() != signList.size())
    throw py::value_error("region sums: a sign for each strip");
  for (std::size_t k = 0; k < stripList.size(); ++k) {
    const std::int64_t sign = signList[k].cast<std::int64_t>();
    const py::array labels = contiguous(stripList[k]);
    if (labels.shape(0) == 0 || labels.shape(1) == 0) continue;
    const std::vector<RegionSums> counted = withLabels(labels, [&](const auto& v) {
      return objmeasure::regionSums(v, nullptr, needed, {}, objmeasure::Background::measured);
    });
    const auto factor = static_cast<std::uint64_t>(sign);
    for (const RegionSums& c : counted) {
      const auto at = std::lower_bound(
          out.begin(), out.end(), c.label,
          [](const RegionSums& x, std::uint64_t label) { return x.label < label; });
      if (at == out.end() || at->label != c.label) {
        if (c.label == 0) continue;
        throw py::value_error("region sums: label " + std::to_string(c.label) +
                              " of a strip is in no part");
      }
      if (sign == 0)
        at->patterns = c.patterns;
      else
        addPatterns(at->patterns, c.patterns, factor);
    }
  }
  return bytesOf(out);
}

// sums with each label l renamed numbers[l], those renamed alike merged.
py::bytes pyRelabelledSums(const py::bytes& sums, const py::array_t<std::int64_t>& numbers,
                           py::handle properties) {
  const SumsNeeded needed = neededOf(properties);
  const Orders orders = ordersOf(needed);
  std::vector<RegionSums> in = sumsOf(sums);
  const auto n = static_cast<std::uint64_t>(numbers.size());
  for (RegionSums& s : in) {
    if (s.label >= n) throw py::value_error("region sums: a label has no new number");
    s.label = static_cast<std::uint64_t>(numbers.at(static_cast<py::ssize_t>(s.label)));
  }
  std::stable_sort(in.begin(), in.end(),
                   [](const RegionSums& a, const RegionSums& b) { return a.label < b.label; });
  std::vector<RegionSums> out;
  for (const RegionSums& s : in)
    if (!out.empty() && out.back().label == s.label)
      out.back() = joined(out.back(), s, needed, orders);
    else
      out.push_back(s);
  return bytesOf(out);
}

template <class T>
py::array_t<T> arrayFrom(const std::vector<T>& values) {
  py::array_t<T> out(static_cast<py::ssize_t>(values.size()));
  std::copy(values.begin(), values.end(), out.mutable_data());
  return out;
}

// A block's connected objects of value: their sums (labels 1, 2, ... in the
// order of their first pixels), the row and column of each one's first
// pixel, the strips of `depth` rows and columns of labels along its four
// edges (fewer where the block is narrower), as int32 arrays, and its labels.
py::tuple pyBlockObjectSums(py::handle image, py::handle value, int connectivity,
                            py::handle intensityImage, py::handle properties, py::handle threads,
                            std::int64_t depth) {
  const Matched m = matchedOf(image, value, Reversed::copied);
  const objmeasure::Connectivity neighbours =
      connectivity == 1 ? objmeasure::Connectivity::four : objmeasure::Connectivity::eight;
  const SumsNeeded needed = neededOf(properties);
  const std::int32_t n = threadsOf(threads);
  const std::int64_t rows = m.pixels.rows, cols = m.pixels.cols;
  py::object keep;
  std::optional<objmeasure::IntensityView> intensity;
  if (!intensityImage.is_none())
    intensity = region_sums::intensityBeside(intensityImage, rows, cols, keep);
  py::array_t<std::int32_t> labels({rows, cols});
  std::vector<objmeasure::Object> found;
  std::vector<RegionSums> sums;
  if (rows > 0 && cols > 0) {
    const GilReleased unlocked;
    const objmeasure::Options options{std::nullopt, n};
    found = withMatch(m.pixels, m.value, [&](const auto& view, auto match) {
      return objmeasure::objects(view, match, options, neighbours,
                                 objmeasure::LabelBuffer{labels.mutable_data(), cols});
    });
    const objmeasure::LabelImageView<std::int32_t> labelView{labels.data(), rows, cols, cols, 1};
    sums = objmeasure::regionSums(labelView, intensity ? &*intensity : nullptr, needed, options,
                                  objmeasure::Background::leftOut);
  }
  std::vector<std::int64_t> firstRows(found.size()), firstColumns(found.size());
  for (std::size_t k = 0; k < found.size(); ++k) {
    firstRows[k] = found[k].box.firstRow;
    firstColumns[k] = found[k].firstPixelColumn;
  }
  const py::object all = py::slice(py::none(), py::none(), py::none());
  const std::int64_t down = std::min(depth, rows), across = std::min(depth, cols);
  const auto copy = [](const py::object& a) { return a.attr("copy")(); };
  const py::object top = copy(labels[py::make_tuple(py::slice(0, down, 1), all)]);
  const py::object bottom = copy(labels[py::make_tuple(py::slice(rows - down, rows, 1), all)]);
  const py::object left = copy(labels[py::make_tuple(all, py::slice(0, across, 1))]);
  const py::object right = copy(labels[py::make_tuple(all, py::slice(cols - across, cols, 1))]);
  return py::make_tuple(bytesOf(sums), arrayFrom(firstRows), arrayFrom(firstColumns), top, bottom,
                        left, right, labels);
}

}  // namespace region_sums_binding

py::bytes region_sums::bytesOf(const std::vector<objmeasure::RegionSums>& sums) {
  return py::bytes(reinterpret_cast<const char*>(sums.data()),
                   sums.size() * sizeof(objmeasure::RegionSums));
}

std::vector<objmeasure::RegionSums> region_sums::sumsOf(const py::bytes& bytes) {
  const std::string_view text = bytes;
  if (text.size() % sizeof(objmeasure::RegionSums) != 0)
    throw py::value_error("region sums: the bytes are not whole records of sums");
  std::vector<objmeasure::RegionSums> sums(text.size() / sizeof(objmeasure::RegionSums));
  if (!sums.empty()) std::memcpy(sums.data(), text.data(), text.size());
  return sums;
}

void registerRegionSums(py::module_& module) {
  using namespace region_sums_binding;
  module.def("_merge_region_sums", &pyMergeSums, py::arg("sums"), py::arg("other"), py::arg("rows"),
             py::arg("columns"), py::arg("properties"),
             "For objmeasure.dask: two parts' sums merged, other's moved by rows and columns.");
  module.def("_add_region_patterns", &pyAddPatterns, py::arg("sums"), py::arg("strips"),
             py::arg("signs"), py::arg("properties"),
             "For objmeasure.dask: the pattern counts of strips of labels added (sign 1), "
             "taken (-1) or put in place (0).");
  module.def("_relabelled_region_sums", &pyRelabelledSums, py::arg("sums"), py::arg("numbers"),
             py::arg("properties"),
             "For objmeasure.dask: the sums with each label l renamed numbers[l].");
  module.def("_block_object_sums", &pyBlockObjectSums, py::arg("image"), py::arg("value"),
             py::arg("connectivity"), py::arg("intensity_image"), py::arg("properties"),
             py::arg("threads"), py::arg("depth"),
             "For objmeasure.dask: a block's objects' sums, first pixels and edge strips.");
}
