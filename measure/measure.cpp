#include "measure/measure.hpp"

#include <algorithm>
#include <cstddef>
#include <stdexcept>
#include <string>

namespace {

bool isEmpty(std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2) {
  return x1 > x2 || y1 > y2;
}

bool liesInside(const Image* In, std::int32_t x1, std::int32_t y1, std::int32_t x2,
                std::int32_t y2) {
  return 0 <= x1 && x2 < In->Rows && 0 <= y1 && y2 < In->Cols;
}

[[noreturn]] void throwOutside(const char* function, const Image* In, std::int32_t x1,
                               std::int32_t y1, std::int32_t x2, std::int32_t y2) {
  using std::to_string;
  throw std::out_of_range(std::string(function) + ": region of rows " + to_string(x1) + ".." +
                          to_string(x2) + " and columns " + to_string(y1) + ".." + to_string(y2) +
                          " lies outside the " + to_string(In->Rows) + " x " + to_string(In->Cols) +
                          " image");
}

// A non-empty region is read, so it must lie inside the image: an empty one
// is valid with any bounds.
void requireInside(const char* function, const Image* In, std::int32_t x1, std::int32_t y1,
                   std::int32_t x2, std::int32_t y2) {
  if (!isEmpty(x1, y1, x2, y2) && !liesInside(In, x1, y1, x2, y2))
    throwOutside(function, In, x1, y1, x2, y2);
}

const std::uint8_t* pixelAt(const Image* In, std::int32_t i, std::int32_t j) {
  return In->Data + static_cast<std::size_t>(i) * static_cast<std::size_t>(In->Cols) +
         static_cast<std::size_t>(j);
}

std::size_t span(std::int32_t first, std::int32_t last) {
  return static_cast<std::size_t>(static_cast<std::int64_t>(last) - first + 1);
}

// A byte-wide counter can take this many increments before it wraps.
constexpr std::size_t maxByteCounts = 255;

// Number of bytes equal to value in p[0..n). The matches of each block of
// `lanes` bytes go into byte-wide counters, one a lane, which the compiler
// turns into a compare and a subtract for a whole vector of bytes; the lanes
// are added into the wide total before they can wrap.
constexpr std::size_t lanes = 64;

std::uint64_t countEqual(const std::uint8_t* p, std::size_t n, std::uint8_t value) {
  std::uint64_t total = 0;
  while (n >= lanes) {
    const std::size_t blocks = std::min(n / lanes, maxByteCounts);
    std::uint8_t laneCount[lanes] = {};
    for (std::size_t b = 0; b < blocks; ++b, p += lanes)
      for (std::size_t k = 0; k < lanes; ++k)
        laneCount[k] = static_cast<std::uint8_t>(laneCount[k] + (p[k] == value));
    for (std::uint8_t c : laneCount) total += c;
    n -= blocks * lanes;
  }
  for (; n != 0; --n) total += *p++ == value;
  return total;
}

struct Sums {
  std::uint64_t count = 0;
  std::uint64_t xSum = 0;  // column indices
  std::uint64_t ySum = 0;  // row indices
};

// Index sums of the matches in a region of at most `stripCols` columns.
// Adding the column index of each match does not vectorize, so the matches of
// each column go into byte-wide counters instead, which are weighed by their
// column index before they can wrap. The same pass counts each row in
// byte-wide lanes, which cannot wrap within a row of the strip, to weigh the
// row index.
constexpr std::size_t stripCols = 4096;
static_assert(stripCols / lanes <= maxByteCounts);

void addStripSums(const Image* In, std::int32_t x1, std::int32_t y1, std::int32_t x2,
                  std::size_t cols, std::uint8_t value, Sums& sums) {
  std::uint8_t colCount[stripCols];
  const std::size_t wholeLanes = cols / lanes * lanes;
  constexpr auto groupRows = static_cast<std::int64_t>(maxByteCounts);
  for (std::int64_t first = x1; first <= x2; first += groupRows) {
    const std::int64_t last = std::min<std::int64_t>(x2, first + groupRows - 1);
    std::fill_n(colCount, cols, std::uint8_t{0});
    for (std::int64_t i = first; i <= last; ++i) {
      const std::uint8_t* row = pixelAt(In, static_cast<std::int32_t>(i), y1);
      std::uint8_t laneCount[lanes] = {};
      for (std::size_t block = 0; block < wholeLanes; block += lanes) {
        for (std::size_t k = 0; k < lanes; ++k) {
          const auto match = static_cast<std::uint8_t>(row[block + k] == value);
          colCount[block + k] = static_cast<std::uint8_t>(colCount[block + k] + match);
          laneCount[k] = static_cast<std::uint8_t>(laneCount[k] + match);
        }
      }
      // A row of the strip has at most stripCols matches: 16 bits hold them.
      std::uint16_t laneSum = 0;
      for (std::uint8_t c : laneCount) laneSum = static_cast<std::uint16_t>(laneSum + c);
      std::uint64_t rowCount = laneSum;
      for (std::size_t k = wholeLanes; k < cols; ++k) {
        const auto match = static_cast<std::uint8_t>(row[k] == value);
        colCount[k] = static_cast<std::uint8_t>(colCount[k] + match);
        rowCount += match;
      }
      sums.count += rowCount;
      sums.ySum += rowCount * static_cast<std::uint64_t>(i);
    }
    for (std::size_t k = 0; k < cols; ++k)
      sums.xSum += colCount[k] * (static_cast<std::uint64_t>(y1) + k);
  }
}

}  // namespace

float area(const Image* In, std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2,
           std::uint8_t ObjVal) {
  requireInside("area", In, x1, y1, x2, y2);
  if (isEmpty(x1, y1, x2, y2)) return 0.0f;

  const std::size_t cols = span(y1, y2);
  std::uint64_t areaValue = 0;
  if (cols == static_cast<std::size_t>(In->Cols)) {
    // Whole rows lie one after another: one run of bytes.
    areaValue = countEqual(pixelAt(In, x1, 0), span(x1, x2) * cols, ObjVal);
  } else {
    for (std::int32_t i = x1; i <= x2; ++i)
      areaValue += countEqual(pixelAt(In, i, y1), cols, ObjVal);
  }
  return static_cast<float>(areaValue);
}

coord centroid(const Image* In, std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2,
               std::uint8_t ObjVal) {
  requireInside("centroid", In, x1, y1, x2, y2);
  const float calculatedArea = area(In, x1, y1, x2, y2, ObjVal);
  if (calculatedArea == 0.0f) return {-1.0f, -1.0f};

  // The count is taken again with the sums because the float from area is
  // not exact past 2^24 pixels.
  Sums sums;
  for (std::int64_t first = y1; first <= y2; first += stripCols) {
    const std::int64_t last = std::min<std::int64_t>(y2, first + std::int64_t{stripCols} - 1);
    const auto firstCol = static_cast<std::int32_t>(first);
    addStripSums(In, x1, firstCol, x2, span(firstCol, static_cast<std::int32_t>(last)), ObjVal,
                 sums);
  }
  const auto mean = [&sums](std::uint64_t sum) {
    return static_cast<float>(static_cast<double>(sum) / static_cast<double>(sums.count));
  };
  return {mean(sums.xSum), mean(sums.ySum)};
}
