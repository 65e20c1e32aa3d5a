// The object scan against a plain flood fill: random images of every width
// and density, both neighbourhoods, every kernel, many splits into bands,
// with and without labels; and the shapes where a scan goes wrong.

#include "objmeasure/objects.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "measure/kernels/kernels.hpp"
#include "measure/objects/object_scan.hpp"
#include "objmeasure/measure.hpp"
#include "test_support/every_kernel.hpp"
#include "test_support/exception_message.hpp"
#include "test_support/flood_fill.hpp"

namespace {

using objmeasure_detail::everyKernel;
using objmeasure_detail::Kernel;
using objmeasure_detail::LabelRows;
using objmeasure_detail::Neighbours;
using objmeasure_detail::ObjectSums;
using objmeasure_detail::Pixels;
using objmeasure_test::Filled;
using objmeasure_test::floodFill;
using objmeasure_test::Picture;

constexpr std::uint8_t object = 7;

std::string describe(const ObjectSums& o) {
  return "count " + std::to_string(o.count) + ", column sum " + std::to_string(o.columnSum) +
         ", row sum " + std::to_string(o.rowSum) + ", rows " + std::to_string(o.firstRow) + ".." +
         std::to_string(o.lastRow) + ", columns " + std::to_string(o.firstCol) + ".." +
         std::to_string(o.lastCol) + ", first pixel's column " + std::to_string(o.startCol);
}

std::vector<std::string> described(const std::vector<ObjectSums>& objects) {
  std::vector<std::string> d;
  d.reserve(objects.size());
  for (const ObjectSums& o : objects) d.push_back(describe(o));
  return d;
}

// The picture placed in a larger frame whose other pixels all match too, so
// that a scan that strays outside the region's columns finds objects there;
// the buffer ends at the region's last pixel, so that AddressSanitizer
// catches a read past it.
struct Framed {
  std::vector<std::uint8_t> buffer;
  Pixels pixels;
};

Framed framed(const Picture& p, std::uint8_t value, std::size_t left, std::size_t right) {
  const std::size_t stride = left + p.cols + right;
  Framed f;
  f.buffer.assign((p.rows - 1) * stride + left + p.cols, value);
  for (std::size_t r = 0; r < p.rows; ++r)
    std::copy_n(p.data.begin() + static_cast<std::ptrdiff_t>(r * p.cols), p.cols,
                f.buffer.begin() + static_cast<std::ptrdiff_t>(r * stride + left));
  f.pixels = {f.buffer.data() + left, p.rows, p.cols, stride};
  return f;
}

struct Split {
  std::size_t threads;
  std::size_t bands;
};

// The scan on every kernel and split, with labels and without, agrees with
// the flood fill; false after the first disagreement.
bool agrees(const Picture& p, std::uint8_t value, Neighbours neighbours,
            const std::vector<Split>& splits) {
  const Filled expected = floodFill(p, value, neighbours);
  const std::vector<std::string> wanted = described(expected.objects);
  const Framed f = framed(p, value, 3, 5);
  for (const Kernel kernel : everyKernel) {
    if (!objmeasure_detail::kernelRunsHere(kernel)) continue;
    objmeasure_detail::useKernel(kernel);
    for (const Split& split : splits) {
      SCOPED_TRACE(std::string(objmeasure_detail::kernelName(kernel)) + " kernel, " +
                   std::to_string(split.threads) + " threads, " + std::to_string(split.bands) +
                   " bands, " + std::to_string(p.rows) + " x " + std::to_string(p.cols) +
                   (neighbours == Neighbours::four ? ", four" : ", eight") + " neighbours");
      EXPECT_EQ(described(objmeasure_detail::scanObjects(f.pixels, value, neighbours, split.threads,
                                                         split.bands)),
                wanted);
      // Labels in rows two apart, the gaps left as they were.
      const std::size_t stride = p.cols + 2;
      std::vector<std::int32_t> labels(p.rows * stride, -5);
      EXPECT_EQ(
          described(objmeasure_detail::scanObjects(f.pixels, value, neighbours, split.threads,
                                                   split.bands, LabelRows{labels.data(), stride})),
          wanted);
      // The labels alone, with no sums kept, are the same.
      std::vector<std::int32_t> alone(p.rows * stride, -5);
      EXPECT_EQ(objmeasure_detail::labelObjects(f.pixels, value, neighbours, split.threads,
                                                split.bands, LabelRows{alone.data(), stride}),
                wanted.size());
      for (const std::vector<std::int32_t>* written : {&labels, &alone})
        for (std::size_t r = 0; r < p.rows; ++r)
          for (std::size_t c = 0; c < stride; ++c) {
            const std::int32_t want = c < p.cols ? expected.labels[r * p.cols + c] : -5;
            if ((*written)[r * stride + c] != want) {
              ADD_FAILURE() << (written == &alone ? "labels alone: " : "") << "label at row " << r
                            << ", column " << c << ": " << (*written)[r * stride + c] << ", not "
                            << want;
              r = p.rows;
              break;
            }
          }
      if (::testing::Test::HasFailure()) {
        objmeasure_detail::useKernel(Kernel::automatic);
        return false;
      }
    }
  }
  objmeasure_detail::useKernel(Kernel::automatic);
  return true;
}

Picture noise(std::size_t rows, std::size_t cols, double density, std::mt19937& random) {
  Picture p(rows, cols);
  std::bernoulli_distribution match(density);
  for (std::uint8_t& pixel : p.data) pixel = match(random) ? object : 0;
  return p;
}

// Blobs: discs of random sizes, some overlapping, some crossing the edges.
Picture blobs(std::size_t rows, std::size_t cols, std::size_t count, std::mt19937& random) {
  Picture p(rows, cols);
  std::uniform_int_distribution<std::size_t> row(0, rows - 1), col(0, cols - 1), radius(0, 9);
  for (std::size_t k = 0; k < count; ++k) {
    const auto r0 = static_cast<long>(row(random)), c0 = static_cast<long>(col(random));
    const auto rad = static_cast<long>(radius(random));
    for (long r = r0 - rad; r <= r0 + rad; ++r)
      for (long c = c0 - rad; c <= c0 + rad; ++c)
        if (r >= 0 && c >= 0 && r < static_cast<long>(rows) && c < static_cast<long>(cols) &&
            (r - r0) * (r - r0) + (c - c0) * (c - c0) <= rad * rad)
          p.at(static_cast<std::size_t>(r), static_cast<std::size_t>(c)) = object;
  }
  return p;
}

const std::vector<Split> manySplits = {{1, 1}, {1, 3}, {2, 2}, {3, 7}, {4, 1000}};
// Bands on the calling thread alone join as bands on many do; threads are
// started only where they pay for their time under an emulator.
const std::vector<Split> bandSplits = {{1, 1}, {1, 2}, {1, 7}, {2, 1000}};

TEST(Objects, AgreeWithAFloodFillOnNoiseOfEveryWidthAndDensity) {
  std::mt19937 random(26);
  for (const Neighbours neighbours : {Neighbours::eight, Neighbours::four})
    for (const double density : {0.0, 0.1, 0.3, 0.5, 0.7, 0.9, 1.0})
      for (std::size_t cols = 1; cols <= 200; cols += cols < 70 ? 1 : 13) {
        const std::size_t rows = 1 + (cols * 7) % 23;
        if (!agrees(noise(rows, cols, density, random), object, neighbours, bandSplits)) return;
      }
}

TEST(Objects, AgreeWithAFloodFillOnWideAndTallImages) {
  std::mt19937 random(8);
  for (const Neighbours neighbours : {Neighbours::eight, Neighbours::four})
    for (const double density : {0.3, 0.5, 0.6}) {
      if (!agrees(noise(3, 4099, density, random), object, neighbours, manySplits)) return;
      if (!agrees(noise(300, 2, density, random), object, neighbours, manySplits)) return;
      if (!agrees(noise(97, 131, density, random), object, neighbours,
                  {{1, 1}, {2, 5}, {5, 17}, {8, 97}}))
        return;
    }
}

TEST(Objects, AgreeWithAFloodFillOnBlobsThatBandsCut) {
  std::mt19937 random(3);
  for (const Neighbours neighbours : {Neighbours::eight, Neighbours::four})
    for (const std::size_t count : {3u, 30u, 300u})
      if (!agrees(blobs(120, 150, count, random), object, neighbours,
                  {{1, 1}, {2, 2}, {3, 9}, {6, 40}, {8, 120}}))
        return;
}

// Shapes with exact objects, in the order of their first pixels.
struct Shape {
  std::string name;
  std::vector<std::string> rows;  // '#' matches
  Neighbours neighbours;
  std::vector<ObjectSums> expected;
};

Picture pictureOf(const std::vector<std::string>& rows) {
  Picture p(rows.size(), rows[0].size());
  for (std::size_t r = 0; r < p.rows; ++r)
    for (std::size_t c = 0; c < p.cols; ++c) p.at(r, c) = rows[r][c] == '#' ? object : 0;
  return p;
}

TEST(Objects, FindTheExactObjectsOfShapes) {
  const std::vector<Shape> shapes = {
      {"nothing", {"...", "..."}, Neighbours::eight, {}},
      {"one pixel", {"...", ".#."}, Neighbours::eight, {{1, 1, 1, 1, 1, 1, 1, 1}}},
      {"all one object", {"###", "###"}, Neighbours::eight, {{6, 6, 3, 0, 0, 1, 2, 0}}},
      {"a diagonal: one object of eight, three of four",
       {"#..", ".#.", "..#"},
       Neighbours::eight,
       {{3, 3, 3, 0, 0, 2, 2, 0}}},
      {"a diagonal, four",
       {"#..", ".#.", "..#"},
       Neighbours::four,
       {{1, 0, 0, 0, 0, 0, 0, 0}, {1, 1, 1, 1, 1, 1, 1, 1}, {1, 2, 2, 2, 2, 2, 2, 2}}},
      // The arms open two labels; the one on the right is numbered by its
      // first pixel, which comes after the left arm's.
      {"a U joined at the bottom",
       {"#.#", "#.#", "###"},
       Neighbours::four,
       {{7, 7, 8, 0, 0, 2, 2, 0}}},
      {"a U and a pixel inside it",
       {"#...#", "#.#.#", "#...#", "#####"},
       Neighbours::eight,
       {{11, 22, 21, 0, 0, 3, 4, 0}, {1, 2, 1, 1, 2, 1, 2, 2}}},
      {"a pixel that joins the U's arms diagonally",
       {"#...#", "#..#.", "#...#", "#####"},
       Neighbours::eight,
       {{11, 21, 21, 0, 0, 3, 4, 0}}},
      {"the same, four: three objects",
       {"#...#", "#..#.", "#...#", "#####"},
       Neighbours::four,
       {{9, 14, 20, 0, 0, 3, 4, 0}, {1, 4, 0, 0, 4, 0, 4, 4}, {1, 3, 1, 1, 3, 1, 3, 3}}},
      {"an object whose first pixel is right of another's start",
       {"..#", "#.#", "###"},
       Neighbours::eight,
       {{6, 7, 8, 0, 0, 2, 2, 2}}},
      // A later object's first pixel lies before an earlier one's left edge.
      {"numbered by first pixels, not by left edges",
       {".#..", "....", "#..#"},
       Neighbours::eight,
       {{1, 1, 0, 0, 1, 0, 1, 1}, {1, 0, 2, 2, 0, 2, 0, 0}, {1, 3, 2, 2, 3, 2, 3, 3}}},
      {"a staircase that joins late",
       {"#...#", ".#.#.", "..#.."},
       Neighbours::eight,
       {{5, 10, 4, 0, 0, 2, 4, 0}}},
  };
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.name);
    const Picture p = pictureOf(shape.rows);
    EXPECT_EQ(described(objmeasure_detail::scanObjects({p.data.data(), p.rows, p.cols, p.cols},
                                                       object, shape.neighbours, 1, 1)),
              described(shape.expected));
    agrees(p, object, shape.neighbours, {{1, 1}, {2, 2}, {3, 3}});
  }
}

TEST(Objects, ACheckerboardIsOneObjectOfEightAndEveryPixelOneOfFour) {
  for (const std::size_t size : {2u, 3u, 7u, 64u, 65u, 130u}) {
    Picture p(size, size + 3);
    for (std::size_t r = 0; r < p.rows; ++r)
      for (std::size_t c = 0; c < p.cols; ++c) p.at(r, c) = (r + c) % 2 == 0 ? object : 0;
    const Pixels px{p.data.data(), p.rows, p.cols, p.cols};
    const std::size_t matches = (p.rows * p.cols + 1) / 2;
    EXPECT_EQ(objmeasure_detail::scanObjects(px, object, Neighbours::eight, 3, 5).size(), 1u);
    EXPECT_EQ(objmeasure_detail::scanObjects(px, object, Neighbours::four, 3, 5).size(), matches);
    agrees(p, object, Neighbours::eight, {{1, 1}, {3, 5}});
    agrees(p, object, Neighbours::four, {{1, 1}, {3, 5}});
  }
}

TEST(Objects, AnObjectSpanningEveryBandIsOneObject) {
  // A comb: a spine down the left, teeth that each band sees apart.
  Picture p(64, 9);
  for (std::size_t r = 0; r < p.rows; ++r) {
    p.at(r, 0) = object;
    if (r % 2 == 0)
      for (std::size_t c = 1; c < p.cols; ++c) p.at(r, c) = object;
  }
  const Pixels px{p.data.data(), p.rows, p.cols, p.cols};
  for (const std::size_t bands : {1u, 2u, 5u, 64u}) {
    const std::vector<ObjectSums> o =
        objmeasure_detail::scanObjects(px, object, Neighbours::four, 4, bands);
    ASSERT_EQ(o.size(), 1u);
    EXPECT_EQ(o[0].count, 64u + 32u * 8u);
    EXPECT_EQ(o[0].lastRow, 63u);
  }
  agrees(p, object, Neighbours::four, {{4, 64}, {2, 3}});
}

TEST(Objects, ObjectsOnEveryEdgeOfTheImage) {
  Picture p(6, 70);
  for (std::size_t c = 0; c < p.cols; ++c) p.at(0, c) = p.at(5, c) = object;
  for (std::size_t r = 2; r < 4; ++r) p.at(r, 0) = p.at(r, 69) = object;
  agrees(p, object, Neighbours::eight, manySplits);
  agrees(p, object, Neighbours::four, manySplits);
  EXPECT_EQ(
      objmeasure_detail::scanObjects({p.data.data(), 6, 70, 70}, object, Neighbours::four, 1, 1)
          .size(),
      4u);
}

// The run buffers grow with the runs found, not with the width: a row
// 2^22 pixels wide with no match, or with a few, takes no more than the
// first step of a buffer, and half a million runs take about as many.
TEST(Objects, RunBuffersGrowWithTheRunsFound) {
  constexpr std::size_t cols = std::size_t{1} << 22;
  struct Case {
    const char* name;
    std::size_t rows;
    std::size_t runs;  // per row, the first ones 4 pixels apart
    std::size_t objects;
    std::size_t mostRecords;  // the buffers of a band's two rows, of every band
  };
  for (const Case& c : {Case{"no match", 3, 0, 0, 0}, Case{"three runs a row", 3, 3, 3, 2 * 1024},
                        Case{"2^19 runs a row", 2, std::size_t{1} << 19, std::size_t{1} << 19,
                             2 * 2 * (std::size_t{1} << 19)}}) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> pixels(c.rows * cols, 0);
    for (std::size_t r = 0; r < c.rows; ++r)
      for (std::size_t k = 0; k < c.runs; ++k) pixels[r * cols + 4 * k + 1] = object;
    for (const std::size_t bands : {1u, 2u}) {
      objmeasure_detail::ScanFootprint held;
      EXPECT_EQ(objmeasure_detail::scanObjects({pixels.data(), c.rows, cols, cols}, object,
                                               Neighbours::four, bands, bands, {}, &held)
                    .size(),
                c.objects);
      EXPECT_LE(held.runRecords, bands * c.mostRecords);
      if (c.runs > 0) {
        EXPECT_GE(held.runRecords, c.runs);
      }
    }
  }
}

// A provisional label takes 4 bytes when labels alone are asked for and 48
// with the objects' sums, within the doubling of the tables: a checkerboard
// of four neighbours, every pixel an object, on one band and on several.
TEST(Objects, ALabelCostsItsRecordAlone) {
  constexpr std::size_t size = 512;
  Picture p(size, size);
  for (std::size_t r = 0; r < size; ++r)
    for (std::size_t c = 0; c < size; ++c) p.at(r, c) = (r + c) % 2 == 0 ? object : 0;
  const Pixels px{p.data.data(), size, size, size};
  constexpr std::size_t objects = size * size / 2;
  std::vector<std::int32_t> labels(size * size);
  for (const std::size_t bands : {1u, 5u}) {
    SCOPED_TRACE(std::to_string(bands) + " bands");
    // Each table's first step is 1024 records.
    const std::size_t slack = bands * 1024;
    objmeasure_detail::ScanFootprint alone;
    EXPECT_EQ(objmeasure_detail::labelObjects(px, object, Neighbours::four, 2, bands,
                                              {labels.data(), size}, &alone),
              objects);
    EXPECT_LE(alone.labelBytes, 4 * 2 * (objects + slack));
    EXPECT_EQ(labels[size * size - 1], static_cast<std::int32_t>(objects));
    objmeasure_detail::ScanFootprint summed;
    EXPECT_EQ(
        objmeasure_detail::scanObjects(px, object, Neighbours::four, 2, bands, {}, &summed).size(),
        objects);
    EXPECT_LE(summed.labelBytes, 48 * 2 * (objects + slack));
  }
}

// Shapes whose runs open many labels that are joined late, so that the
// labels written first are not their objects' numbers: a spiral, whose arms
// meet only at its centre; combs, whose teeth are joined by their back at
// the bottom; U-shapes nested in one another, and U-shapes whose bottoms lie
// in the band below their arms; with isolated pixels between them, whose
// numbers every late join shifts.
Picture spiral(std::size_t size) {
  Picture p(size, size);
  std::size_t top = 0, left = 0, bottom = size - 1, right = size - 1;
  while (top + 1 < bottom && left + 1 < right) {
    for (std::size_t c = left; c <= right; ++c) p.at(top, c) = object;
    for (std::size_t r = top; r <= bottom; ++r) p.at(r, right) = object;
    for (std::size_t c = left; c <= right; ++c) p.at(bottom, c) = object;
    for (std::size_t r = top + 2; r <= bottom; ++r) p.at(r, left) = object;
    top += 2;
    left += 2;
    bottom -= 2;
    right -= 2;
    if (top < size) p.at(top, left - 1) = object;
  }
  return p;
}

Picture combs(std::size_t rows, std::size_t cols, std::size_t teeth) {
  Picture p(rows, cols);
  for (std::size_t c = 0; c < cols; c += 2)
    for (std::size_t r = 0; r + 1 < rows; ++r)
      if (c % (2 * teeth + 2) != 2 * teeth) p.at(r, c) = object;
  for (std::size_t c = 0; c < cols; ++c)
    if (c % (2 * teeth + 2) < 2 * teeth) p.at(rows - 1, c) = object;
  return p;
}

Picture nestedUs(std::size_t rows, std::size_t cols) {
  Picture p(rows, cols);
  for (std::size_t k = 0; 2 * k + 1 < cols - 2 * k && k < rows; ++k) {
    for (std::size_t r = 0; r + k < rows; ++r) p.at(r, 2 * k) = p.at(r, cols - 1 - 2 * k) = object;
    for (std::size_t c = 2 * k; c < cols - 2 * k; ++c) p.at(rows - 1 - k, c) = object;
  }
  return p;
}

// U-shapes `height` rows tall side by side in rows of them, a lone pixel
// between each two, so that a U's bottom falls in the band below its arms
// for many splits.
Picture rowsOfUs(std::size_t rows, std::size_t cols, std::size_t height) {
  Picture p(rows, cols);
  for (std::size_t top = 0; top + height <= rows; top += height + 1)
    for (std::size_t left = 0; left + 6 <= cols; left += 6) {
      for (std::size_t r = top; r < top + height; ++r) p.at(r, left) = p.at(r, left + 3) = object;
      for (std::size_t c = left; c <= left + 3; ++c) p.at(top + height - 1, c) = object;
      p.at(top, left + 5) = object;
    }
  return p;
}

TEST(Objects, LabelShapesWhoseRunsJoinLate) {
  struct Case {
    const char* name;
    Picture picture;
  };
  const std::vector<Case> cases = {{"a spiral", spiral(41)},
                                   {"combs of three teeth", combs(9, 70, 3)},
                                   {"combs of thirty teeth", combs(17, 130, 30)},
                                   {"nested U-shapes", nestedUs(12, 40)},
                                   {"rows of U-shapes five rows tall", rowsOfUs(40, 67, 5)},
                                   {"rows of U-shapes sixteen rows tall", rowsOfUs(50, 131, 16)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const Neighbours neighbours : {Neighbours::four, Neighbours::eight})
      agrees(c.picture, object, neighbours, {{1, 1}, {1, 4}, {2, 3}, {3, 7}, {4, 1000}});
  }
}

// A row of the label image holds its runs until the objects are numbered
// where they fit in it (a quarter of its columns), and its provisional
// labels where they do not: bands of rows of both kinds, in either order,
// give the flood fill's labels.
TEST(Objects, RowsThatHoldTheirRunsAndRowsThatHoldLabelsAgree) {
  constexpr std::size_t rows = 120, cols = 64;
  struct Case {
    const char* name;
    std::size_t denseFrom, denseTo;  // rows of a checkerboard: cols / 2 runs a row
  };
  for (const Case& c : {Case{"rows of few runs", 0, 0}, Case{"rows of many runs", 0, rows},
                        Case{"few, then many", 50, rows}, Case{"many, then few", 0, 30},
                        Case{"few, many, few", 40, 43}}) {
    SCOPED_TRACE(c.name);
    // Elsewhere a U-shape of 16 runs a row (as many as fit) whose arms
    // join at the bottom, and a pixel on its own every other row.
    Picture p(rows, cols);
    for (std::size_t r = 0; r < rows; ++r) {
      const bool dense = r >= c.denseFrom && r < c.denseTo;
      for (std::size_t col = 0; col < cols; ++col)
        p.at(r, col) = dense                      ? ((r + col) % 2 == 0 ? object : 0)
                       : r + 1 == rows            ? object
                       : col % 4 == 0 && col < 60 ? object
                       : col == 62 && r % 2 == 0  ? object
                                                  : 0;
    }
    for (const Neighbours neighbours : {Neighbours::four, Neighbours::eight})
      agrees(p, object, neighbours, {{1, 1}, {2, 2}, {3, 5}});
  }
}

}  // namespace

namespace {

using objmeasure::Connectivity;
using objmeasure::ImageView;
using objmeasure::LabelBuffer;
using objmeasure::Options;
using objmeasure::Region;

// The objects of a region of a larger view, through the namespaced
// interface, in the view's indices: the flood fill's, moved by the region's
// corner; their parts add up to the region's moments.
TEST(ObjectsInterface, GiveTheFloodFillsObjectsInTheViewsIndices) {
  std::mt19937 random(27);
  const Picture p = blobs(300, 257, 60, random);
  const std::size_t stride = 270;
  std::vector<std::uint8_t> frame(300 * stride, object);
  for (std::size_t r = 0; r < 300; ++r)
    std::copy_n(p.data.begin() + static_cast<std::ptrdiff_t>(r * 257), 257,
                frame.begin() + static_cast<std::ptrdiff_t>(r * stride));
  const ImageView view{frame.data(), 300, 257, static_cast<std::int64_t>(stride)};
  const Region region{20, 279, 3, 250};
  Picture cut(260, 248);
  for (std::size_t r = 0; r < 260; ++r)
    for (std::size_t c = 0; c < 248; ++c) cut.at(r, c) = p.at(r + 20, c + 3);
  for (const Connectivity connectivity : {Connectivity::four, Connectivity::eight}) {
    const Filled expected = floodFill(
        cut, object, connectivity == Connectivity::four ? Neighbours::four : Neighbours::eight);
    std::vector<std::int32_t> labels(260 * 250, -1);
    const std::vector<objmeasure::Object> found =
        objmeasure::objects(view, object, {region, 1}, connectivity);
    EXPECT_EQ(objmeasure::objects(view, object, {region, 1}, connectivity, {labels.data(), 250}),
              found);
    ASSERT_EQ(found.size(), expected.objects.size());
    objmeasure::Moments total;
    for (std::size_t k = 0; k < found.size(); ++k) {
      const ObjectSums& e = expected.objects[k];
      const objmeasure::Object& o = found[k];
      EXPECT_EQ(o.parts, objmeasure::movedTo({e.count, e.rowSum, e.columnSum}, 20, 3));
      EXPECT_EQ(o.box.firstRow, 20 + std::int64_t{e.firstRow});
      EXPECT_EQ(o.box.lastRow, 20 + std::int64_t{e.lastRow});
      EXPECT_EQ(o.box.firstColumn, 3 + std::int64_t{e.firstCol});
      EXPECT_EQ(o.box.lastColumn, 3 + std::int64_t{e.lastCol});
      EXPECT_EQ(o.firstPixelColumn, 3 + std::int64_t{e.startCol});
      total = total + o.parts;
    }
    EXPECT_EQ(total, objmeasure::moments(view, object, {region, 1}));
    for (std::size_t r = 0; r < 260; ++r) {
      ASSERT_TRUE(std::equal(expected.labels.begin() + static_cast<std::ptrdiff_t>(r * 248),
                             expected.labels.begin() + static_cast<std::ptrdiff_t>(r * 248 + 248),
                             labels.begin() + static_cast<std::ptrdiff_t>(r * 250)))
          << "row " << r;
      EXPECT_EQ(labels[r * 250 + 248], -1);  // the gaps between rows are left
      EXPECT_EQ(labels[r * 250 + 249], -1);
    }
  }
}

// Large enough for every thread asked for to be used: the same objects and
// labels as on one thread, on every kernel.
// A sink that keeps what it is handed and how often each object came.
class Kept final : public objmeasure::ObjectSink {
 public:
  void reserve(std::int64_t objects) override {
    ++reserved;
    this->objects.assign(static_cast<std::size_t>(objects), {});
    times.assign(static_cast<std::size_t>(objects), 0);
  }
  void take(std::int64_t first, const objmeasure::Object* o, std::size_t count) override {
    for (std::size_t k = 0; k < count; ++k) {
      objects.at(static_cast<std::size_t>(first) + k) = o[k];
      ++times.at(static_cast<std::size_t>(first) + k);
    }
  }
  int reserved = 0;
  std::vector<objmeasure::Object> objects;
  std::vector<int> times;
};

TEST(ObjectsInterface, AreTheSameOnAnyNumberOfThreads) {
  std::mt19937 random(28);
  const Picture p = blobs(4100, 2100, 17000, random);
  const ImageView view = objmeasure::contiguousView(p.data.data(), 4100, 2100);
  std::vector<std::int32_t> one(p.data.size()), many(p.data.size());
  for (const Connectivity connectivity : {Connectivity::four, Connectivity::eight}) {
    const std::vector<objmeasure::Object> expected =
        objmeasure::objects(view, object, {{}, 1}, connectivity, {one.data(), 2100});
    ASSERT_GT(expected.size(), 1000u);
    forEveryKernel([&](Kernel) {
      for (const std::int32_t threads : {0, 2, 3, 8}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        EXPECT_EQ(objmeasure::objects(view, object, {{}, threads}, connectivity), expected);
        Kept kept;
        objmeasure::objectsTo(view, object, {{}, threads}, connectivity, kept);
        EXPECT_EQ(kept.reserved, 1);
        EXPECT_EQ(kept.objects, expected);
        EXPECT_EQ(std::count(kept.times.begin(), kept.times.end(), 1),
                  static_cast<std::ptrdiff_t>(expected.size()));
        EXPECT_EQ(
            objmeasure::objects(view, object, {{}, threads}, connectivity, {many.data(), 2100}),
            expected);
        EXPECT_EQ(many, one);
        std::fill(many.begin(), many.end(), -1);
        EXPECT_EQ(objmeasure::labelObjects(view, object, {{}, threads}, connectivity,
                                           {many.data(), 2100}),
                  static_cast<std::int64_t>(expected.size()));
        EXPECT_EQ(many, one);
      }
    });
  }
}

TEST(ObjectsInterface, CheckTheirArguments) {
  std::vector<std::uint8_t> pixels(12, object);
  const ImageView view = objmeasure::contiguousView(pixels.data(), 3, 4);
  std::int32_t labels[12];
  EXPECT_EQ(messageOf<std::invalid_argument>([&] {
              objmeasure::objects(view, object, {{}, -1});
            }),
            "objects: negative thread count -1");
  EXPECT_EQ(messageOf<std::out_of_range>([&] {
              objmeasure::objects(view, object, {Region{0, 3, 0, 3}, 1});
            }),
            "objects: region of rows 0..3 and columns 0..3 lies outside the 3 x 4 image");
  EXPECT_THROW(objmeasure::objects({nullptr, 3, 4, 4}, object), std::invalid_argument);
  EXPECT_EQ(messageOf<std::invalid_argument>(
                [&] { objmeasure::objects(view, object, {}, static_cast<Connectivity>(6)); }),
            "objects: connectivity 6 is neither four nor eight");
  EXPECT_EQ(messageOf<std::invalid_argument>([&] {
              objmeasure::objects(view, object, {}, Connectivity::eight, LabelBuffer{nullptr, 4});
            }),
            "objects: the labels have no buffer (data is null)");
  EXPECT_EQ(messageOf<std::invalid_argument>([&] {
              objmeasure::objects(view, object, {}, Connectivity::eight, LabelBuffer{labels, 3});
            }),
            "objects: the rows of labels lie 3 labels apart, fewer than the 4 columns of the "
            "region");
  EXPECT_EQ(
      messageOf<std::invalid_argument>([&] {
        objmeasure::labelObjects(view, object, {}, Connectivity::eight, LabelBuffer{labels, 3});
      }),
      "objects: the rows of labels lie 3 labels apart, fewer than the 4 columns of the "
      "region");
  // Refused before a pixel is read: sums of one object could pass 64 bits.
  EXPECT_EQ(messageOf<std::length_error>([&] {
              objmeasure::objects({pixels.data(), 3000000, 3000000, 3000000}, object);
            }),
            "objects: the region of 3000000 x 3000000 pixels is too large for exact 64-bit sums "
            "of an object's indices");
  EXPECT_EQ(objmeasure::objects({pixels.data(), 3000000, 3000000, 3000000}, object,
                                {Region{0, 0, 0, 3}, 1})
                .size(),
            1u);
  // An empty region reads and writes nothing, whatever the labels.
  EXPECT_TRUE(objmeasure::objects(view, object, {Region{2, 1, 0, 3}, 1}, Connectivity::four,
                                  LabelBuffer{nullptr, 0})
                  .empty());
  // One row needs no stride.
  std::fill(std::begin(labels), std::end(labels), -1);
  EXPECT_EQ(objmeasure::objects(view, object, {Region{1, 1, 1, 2}, 1}, Connectivity::four,
                                LabelBuffer{labels, 0})
                .size(),
            1u);
  EXPECT_EQ(labels[0], 1);
  EXPECT_EQ(labels[1], 1);
  EXPECT_EQ(labels[2], -1);
}

}  // namespace
