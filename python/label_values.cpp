// objmeasure.label of an integer array: every connected region of equal
// value, but the background's, numbered 1, 2, ... in the order of each
// one's first pixel, row by row, as scikit-image's label numbers them.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "python/arguments.hpp"

namespace py = pybind11;

// Named, not anonymous: a unity build puts this file beside the module's.
namespace label_values_binding {

// Provisional labels joined as a forest: each label's parent, itself at a
// root, with the paths halved as they are walked.
class Forest {
 public:
  std::int64_t add() {
    const auto label = static_cast<std::int64_t>(parent_.size());
    parent_.push_back(label);
    return label;
  }
  std::int64_t root(std::int64_t label) {
    auto& p = parent_;
    while (p[at(label)] != label) {
      p[at(label)] = p[at(p[at(label)])];
      label = p[at(label)];
    }
    return label;
  }
  // The smaller root stays, so that it is the one first met.
  std::int64_t join(std::int64_t a, std::int64_t b) {
    a = root(a), b = root(b);
    if (a < b) return parent_[at(b)] = a;
    return parent_[at(a)] = b;
  }
  std::size_t size() const { return parent_.size(); }

 private:
  static std::size_t at(std::int64_t label) { return static_cast<std::size_t>(label); }
  std::vector<std::int64_t> parent_{0};  // label 0 is the background
};

// The labels of pixels, C-ordered, into out (as many), and their number.
template <class T>
std::int64_t labelEqual(const T* pixels, std::int64_t rows, std::int64_t cols, bool hasBackground,
                        T background, bool eight, std::int64_t* out) {
  Forest forest;
  for (std::int64_t r = 0; r < rows; ++r)
    for (std::int64_t c = 0; c < cols; ++c) {
      const std::int64_t i = r * cols + c;
      const T v = pixels[i];
      if (hasBackground && v == background) {
        out[i] = 0;
        continue;
      }
      std::int64_t label = 0;
      const auto meet = [&](std::int64_t j) {
        if (pixels[j] == v) label = label == 0 ? forest.root(out[j]) : forest.join(label, out[j]);
      };
      if (c > 0) meet(i - 1);
      if (r > 0) {
        if (eight && c > 0) meet(i - cols - 1);
        meet(i - cols);
        if (eight && c + 1 < cols) meet(i - cols + 1);
      }
      out[i] = label == 0 ? forest.add() : label;
    }
  // Each root numbered where it is first met, which is its region's first
  // pixel.
  std::vector<std::int64_t> number(forest.size(), 0);
  std::int64_t n = 0;
  for (std::int64_t i = 0; i < rows * cols; ++i) {
    if (out[i] == 0) continue;
    std::int64_t& k = number[static_cast<std::size_t>(forest.root(out[i]))];
    if (k == 0) k = ++n;
    out[i] = k;
  }
  return n;
}

template <class T>
std::int64_t labelled(const py::array& image, py::handle background, bool hasBackground, bool eight,
                      std::int64_t* out) {
  const T b = hasBackground ? background.cast<T>() : T{};
  const auto* pixels = static_cast<const T*>(image.data());
  const objmeasure_python::GilReleased unlocked;
  return labelEqual(pixels, image.shape(0), image.shape(1), hasBackground, b, eight, out);
}

// image: a C-ordered 2-D integer array in the machine's byte order, as
// objmeasure.label hands it over; background an int of its dtype's range
// where has_background.
py::tuple pyLabelValues(const py::array& image, py::handle background, bool hasBackground,
                        bool eight) {
  const py::dtype dtype = image.dtype();
  if (image.ndim() != 2 || (dtype.kind() != 'i' && dtype.kind() != 'u') ||
      !(image.flags() & py::array::c_style))
    throw py::type_error("_label_values: expected a C-ordered 2-D integer array");
  py::array_t<std::int64_t> labels({image.shape(0), image.shape(1)});
  std::int64_t n = 0;
  if (image.size() > 0) {
    std::int64_t* out = labels.mutable_data();
    const bool s = dtype.kind() == 'i';
    switch (dtype.itemsize()) {
      case 1:
        n = s ? labelled<std::int8_t>(image, background, hasBackground, eight, out)
              : labelled<std::uint8_t>(image, background, hasBackground, eight, out);
        break;
      case 2:
        n = s ? labelled<std::int16_t>(image, background, hasBackground, eight, out)
              : labelled<std::uint16_t>(image, background, hasBackground, eight, out);
        break;
      case 4:
        n = s ? labelled<std::int32_t>(image, background, hasBackground, eight, out)
              : labelled<std::uint32_t>(image, background, hasBackground, eight, out);
        break;
      default:
        n = s ? labelled<std::int64_t>(image, background, hasBackground, eight, out)
              : labelled<std::uint64_t>(image, background, hasBackground, eight, out);
        break;
    }
  }
  return py::make_tuple(labels, n);
}

}  // namespace label_values_binding

void registerLabelValues(py::module_& module) {
  module.def("_label_values", &label_values_binding::pyLabelValues, py::arg("image"),
             py::arg("background"), py::arg("has_background"), py::arg("eight"),
             "For objmeasure.label: (int64 labels, their number) of an integer array.");
}
