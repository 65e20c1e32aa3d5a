// libFuzzer target: builds an image from its input and checks the object
// scan, with every kernel that this CPU runs, with labels, without and with
// the labels alone, against a plain flood fill. The buffer ends at the
// image's last pixel and the columns left of it all match, so that
// AddressSanitizer catches a read past the end and the results a read
// before the first column.
//
// Input: rows - 1 (one byte, modulo 64), cols - 1 (two bytes, little-endian,
// modulo 300), a byte of switches (bit 0: four neighbours; bits 1-3: all set
// for three threads, else one; bits 4-7: bands - 1), the number of columns
// left of the image (one byte, modulo 8), then the pixels, one bit each (set:
// the object's value, 9), repeated as needed.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "measure/kernels/kernels.hpp"
#include "measure/objects/object_scan.hpp"
#include "test_support/flood_fill.hpp"

namespace {

using objmeasure_detail::Kernel;
using objmeasure_detail::Neighbours;
using objmeasure_detail::ObjectSums;

constexpr std::uint8_t value = 9;

bool same(const ObjectSums& a, const ObjectSums& b) {
  return a.count == b.count && a.columnSum == b.columnSum && a.rowSum == b.rowSum &&
         a.firstRow == b.firstRow && a.firstCol == b.firstCol && a.lastRow == b.lastRow &&
         a.lastCol == b.lastCol && a.startCol == b.startCol;
}

bool same(const std::vector<ObjectSums>& a, const std::vector<ObjectSums>& b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(),
                    [](const auto& x, const auto& y) { return same(x, y); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  constexpr std::size_t header = 5;
  if (size < header) return 0;
  const std::size_t rows = 1 + data[0] % 64;
  const std::size_t cols = 1 + static_cast<std::size_t>(data[1] | data[2] << 8) % 300;
  const Neighbours neighbours = (data[3] & 1) != 0 ? Neighbours::four : Neighbours::eight;
  // Bands join as well on one thread; threads, slow to start, now and then.
  const std::size_t threads = (data[3] >> 1 & 7) == 7 ? 3 : 1;
  const std::size_t bands = 1 + (data[3] >> 4);
  const std::size_t left = data[4] % 8;
  const std::size_t bitCount = 8 * (size - header);

  objmeasure_test::Picture picture(rows, cols);
  for (std::size_t k = 0; k < rows * cols; ++k) {
    const std::size_t bit = bitCount == 0 ? 0 : k % bitCount;
    const bool set = bitCount == 0 || (data[header + bit / 8] >> (bit % 8) & 1) != 0;
    picture.data[k] = set ? value : value + 1;
  }
  const std::size_t stride = left + cols;
  std::vector<std::uint8_t> buffer((rows - 1) * stride + stride, value);
  for (std::size_t r = 0; r < rows; ++r)
    std::copy_n(picture.data.begin() + static_cast<std::ptrdiff_t>(r * cols), cols,
                buffer.begin() + static_cast<std::ptrdiff_t>(r * stride + left));
  const objmeasure_detail::Pixels pixels{buffer.data() + left, rows, cols, stride};

  const objmeasure_test::Filled expected = objmeasure_test::floodFill(picture, value, neighbours);
  std::vector<std::int32_t> labels(rows * cols);
  for (const Kernel kernel : objmeasure_detail::everyKernel) {
    if (!objmeasure_detail::kernelRunsHere(kernel)) continue;
    objmeasure_detail::useKernel(kernel);
    if (!same(objmeasure_detail::scanObjects(pixels, value, neighbours, threads, bands),
              expected.objects))
      std::abort();
    std::fill(labels.begin(), labels.end(), -1);
    if (!same(objmeasure_detail::scanObjects(pixels, value, neighbours, threads, bands,
                                             {labels.data(), cols}),
              expected.objects) ||
        labels != expected.labels)
      std::abort();
    std::fill(labels.begin(), labels.end(), -1);
    if (objmeasure_detail::labelObjects(pixels, value, neighbours, threads, bands,
                                        {labels.data(), cols}) != expected.objects.size() ||
        labels != expected.labels)
      std::abort();
  }
  objmeasure_detail::useKernel(Kernel::automatic);
  return 0;
}
