#pragma once

// The label images that the benchmarks measure, made here: Voronoi-like
// cells and noise.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

// Labels 0..values - 1: the nearest of `values` seeds on a jittered grid
// (cells of a Voronoi diagram), or each pixel drawn at random (noise).
inline std::vector<std::uint32_t> labelImage(std::size_t rows, std::size_t cols,
                                             std::uint32_t values, bool noise) {
  std::mt19937 random(values * 7 + noise);
  std::vector<std::uint32_t> out(rows * cols);
  if (noise) {
    for (auto& p : out) p = static_cast<std::uint32_t>(random() % values);
    return out;
  }
  // A grid of gridRows x gridCols cells, one seed in each.
  std::uint32_t gridRows = static_cast<std::uint32_t>(std::sqrt(double(values)));
  while (values % gridRows != 0) --gridRows;
  const std::uint32_t gridCols = values / gridRows;
  const double cellH = double(rows) / gridRows, cellW = double(cols) / gridCols;
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<double> seedRow(values), seedCol(values);
  for (std::uint32_t g = 0; g < values; ++g) {
    const std::uint32_t gridRow = g / gridCols;
    seedRow[g] = (gridRow + unit(random)) * cellH;
    seedCol[g] = (g % gridCols + unit(random)) * cellW;
  }
  for (std::size_t i = 0; i < rows; ++i)
    for (std::size_t j = 0; j < cols; ++j) {
      const auto gi = static_cast<std::int64_t>(double(i) / cellH);
      const auto gj = static_cast<std::int64_t>(double(j) / cellW);
      double best = 1e300;
      std::uint32_t label = 0;
      for (std::int64_t a = std::max<std::int64_t>(0, gi - 2);
           a <= std::min<std::int64_t>(gridRows - 1, gi + 2); ++a)
        for (std::int64_t b = std::max<std::int64_t>(0, gj - 2);
             b <= std::min<std::int64_t>(gridCols - 1, gj + 2); ++b) {
          const auto g = static_cast<std::uint32_t>(a * gridCols + b);
          const double dr = seedRow[g] - double(i), dc = seedCol[g] - double(j);
          const double d = dr * dr + dc * dc;
          if (d < best) {
            best = d;
            label = g;
          }
        }
      out[i * cols + j] = label;
    }
  return out;
}
