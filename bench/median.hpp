#pragma once

// The median of paired ratios: what the benchmarks report of a run's turns.

#include <algorithm>
#include <cstddef>
#include <vector>

inline double medianOf(std::vector<double> v) {
  if (v.empty()) return 0;
  const auto middle = v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2);
  std::nth_element(v.begin(), middle, v.end());
  if (v.size() % 2 != 0) return *middle;
  return (*middle + *std::max_element(v.begin(), middle)) / 2;
}
