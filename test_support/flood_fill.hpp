#pragma once

// The plain flood fill that the object scan must agree with: objects found
// pixel by pixel in row-major order, each filled before the next is looked
// for, so they are numbered by their first pixels.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "measure/objects/object_scan.hpp"

namespace objmeasure_test {

using objmeasure_detail::Neighbours;
using objmeasure_detail::ObjectSums;

// An image of `rows` x `cols` pixels with its own row stride.
struct Picture {
  std::size_t rows;
  std::size_t cols;
  std::vector<std::uint8_t> data;

  Picture(std::size_t r, std::size_t c, std::uint8_t fill = 0)
      : rows(r), cols(c), data(r * c, fill) {}
  std::uint8_t& at(std::size_t r, std::size_t c) { return data[r * cols + c]; }
  std::uint8_t at(std::size_t r, std::size_t c) const { return data[r * cols + c]; }
};

// What the flood fill gives: the objects in the order of their first
// pixels and the label of every pixel.
struct Filled {
  std::vector<ObjectSums> objects;
  std::vector<std::int32_t> labels;
};

inline Filled floodFill(const Picture& p, std::uint8_t value, Neighbours neighbours) {
  Filled f;
  f.labels.assign(p.rows * p.cols, 0);
  std::vector<std::size_t> stack;
  for (std::size_t r0 = 0; r0 < p.rows; ++r0)
    for (std::size_t c0 = 0; c0 < p.cols; ++c0) {
      if (p.at(r0, c0) != value || f.labels[r0 * p.cols + c0] != 0) continue;
      const auto label = static_cast<std::int32_t>(f.objects.size() + 1);
      ObjectSums o;
      o.firstRow = o.lastRow = static_cast<std::uint32_t>(r0);
      o.firstCol = o.lastCol = o.startCol = static_cast<std::uint32_t>(c0);
      f.labels[r0 * p.cols + c0] = label;
      stack.push_back(r0 * p.cols + c0);
      while (!stack.empty()) {
        const std::size_t r = stack.back() / p.cols;
        const std::size_t c = stack.back() % p.cols;
        stack.pop_back();
        ++o.count;
        o.columnSum += c;
        o.rowSum += r;
        o.firstRow = std::min(o.firstRow, static_cast<std::uint32_t>(r));
        o.lastRow = std::max(o.lastRow, static_cast<std::uint32_t>(r));
        o.firstCol = std::min(o.firstCol, static_cast<std::uint32_t>(c));
        o.lastCol = std::max(o.lastCol, static_cast<std::uint32_t>(c));
        for (int dr = -1; dr <= 1; ++dr)
          for (int dc = -1; dc <= 1; ++dc) {
            if (neighbours == Neighbours::four && dr != 0 && dc != 0) continue;
            const std::size_t nr = r + static_cast<std::size_t>(dr);
            const std::size_t nc = c + static_cast<std::size_t>(dc);
            if (nr >= p.rows || nc >= p.cols || p.at(nr, nc) != value) continue;
            if (f.labels[nr * p.cols + nc] != 0) continue;
            f.labels[nr * p.cols + nc] = label;
            stack.push_back(nr * p.cols + nc);
          }
      }
      f.objects.push_back(o);
    }
  return f;
}

}  // namespace objmeasure_test
