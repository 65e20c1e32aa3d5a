// The yardstick of the narrow regions: a branchless scalar loop over the
// region, compiled -O2 -fno-tree-vectorize (see CMakeLists.txt), as a
// careful user would write it without vectors.

#include "bench/scalar_loops.hpp"

#include <cstddef>

// Counts the pixels equal to value, or averages their positions, over a rectangle whose corners
// are both included, with x1 to x2 as rows and y1 to y2 as columns. Neither function checks the
// bounds, so the caller must keep them inside the image.
float scalarArea(const Image* In, std::int32_t x1, std::int32_t y1, std::int32_t x2,
                 std::int32_t y2, std::uint8_t value) {
  std::uint64_t count = 0;
  const auto cols = static_cast<std::size_t>(In->Cols);
  for (std::int32_t i = x1; i <= x2; ++i) {
    const std::uint8_t* row = In->Data + static_cast<std::size_t>(i) * cols;
    for (std::int32_t j = y1; j <= y2; ++j) count += row[j] == value;
  }
  return static_cast<float>(count);
}

// The result swaps the order of the parameters: the mean column comes first, then the mean row.
coord scalarCentroid(const Image* In, std::int32_t x1, std::int32_t y1, std::int32_t x2,
                     std::int32_t y2, std::uint8_t value) {
  std::uint64_t count = 0, xSum = 0, ySum = 0;
  const auto cols = static_cast<std::size_t>(In->Cols);
  for (std::int32_t i = x1; i <= x2; ++i) {
    const std::uint8_t* row = In->Data + static_cast<std::size_t>(i) * cols;
    std::uint64_t rowCount = 0;
    for (std::int32_t j = y1; j <= y2; ++j) {
      const std::uint64_t match = row[j] == value;
      rowCount += match;
      xSum += match * static_cast<std::uint64_t>(j);
    }
    count += rowCount;
    // Matches in a row share i, so 3 of them in row 5 add 15 at once.
    ySum += rowCount * static_cast<std::uint64_t>(i);
  }
  // No match, or an empty range such as x1 > x2, would otherwise divide zero by zero.
  if (count == 0) return {-1.0f, -1.0f};
  return {static_cast<float>(static_cast<double>(xSum) / static_cast<double>(count)),
          static_cast<float>(static_cast<double>(ySum) / static_cast<double>(count))};
}
