#include "measure/measure.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "measure/kernels.hpp"
#include "test_support/plain_loops.hpp"

namespace {

constexpr std::uint8_t background = 255;
constexpr std::uint8_t object = 0;

struct Pixels {
  std::int32_t rows;
  std::int32_t cols;
  std::vector<std::uint8_t> data;

  Pixels(std::int32_t rowCount, std::int32_t colCount, std::uint8_t fill = background)
      : rows(rowCount),
        cols(colCount),
        data(static_cast<std::size_t>(rowCount) * static_cast<std::size_t>(colCount), fill) {}

  Pixels& set(std::int32_t i, std::int32_t j, std::uint8_t value = object) {
    data[static_cast<std::size_t>(i) * static_cast<std::size_t>(cols) +
         static_cast<std::size_t>(j)] = value;
    return *this;
  }

  Image image() { return Image{rows, cols, data.data()}; }
};

struct Region {
  std::int32_t x1, y1, x2, y2;
};

struct Case {
  std::string name;
  Pixels pixels;
  Region region;
  std::uint8_t objVal;
  float expectedArea;
  coord expectedCentroid;
};

Pixels oneRowOfMatches() {
  Pixels p(16, 16);
  for (std::int32_t j = 2; j <= 9; ++j) p.set(5, j);
  p.set(4, 3).set(6, 3).set(5, 1).set(5, 10);  // just outside the region
  return p;
}

std::vector<Case> cases() {
  const Region whole{0, 0, 15, 15};
  const coord none{-1.0f, -1.0f};
  std::vector<Case> c;
  c.push_back({"empty rows", Pixels(16, 16, object), {5, 0, 4, 15}, object, 0.0f, none});
  c.push_back({"empty columns", Pixels(16, 16, object), {0, 9, 15, 8}, object, 0.0f, none});
  c.push_back({"no match", Pixels(16, 16), whole, object, 0.0f, none});
  c.push_back({"one pixel: x is the column",
               Pixels(16, 16).set(3, 10),
               whole,
               object,
               1.0f,
               {10.0f, 3.0f}});
  c.push_back({"whole image matches", Pixels(16, 16, object), whole, object, 256.0f, {7.5f, 7.5f}});
  c.push_back(
      {"row 0 corners", Pixels(16, 16).set(0, 0).set(0, 15), whole, object, 2.0f, {7.5f, 0.0f}});
  c.push_back({"one-row region", oneRowOfMatches(), {5, 2, 5, 9}, object, 8.0f, {5.5f, 5.0f}});
  c.push_back({"offset region gives image indices",
               Pixels(16, 16).set(4, 6).set(7, 9).set(1, 1),
               {4, 6, 8, 12},
               object,
               2.0f,
               {7.5f, 5.5f}});
  c.push_back({"other object value",
               Pixels(3, 5, object).set(1, 4, 9).set(2, 0, 9),
               {0, 0, 2, 4},
               9,
               2.0f,
               {2.0f, 1.5f}});
  return c;
}

TEST(Measure, AreaAndCentroidOfRegions) {
  for (Case& c : cases()) {
    SCOPED_TRACE(c.name);
    const Image img = c.pixels.image();
    const Region r = c.region;
    EXPECT_EQ(area(&img, r.x1, r.y1, r.x2, r.y2, c.objVal), c.expectedArea);
    const coord got = centroid(&img, r.x1, r.y1, r.x2, r.y2, c.objVal);
    EXPECT_EQ(got.x, c.expectedCentroid.x);
    EXPECT_EQ(got.y, c.expectedCentroid.y);
  }
}

TEST(Measure, LeavesTheImageUnchanged) {
  Pixels p = Pixels(16, 16).set(3, 10).set(12, 1);
  const std::vector<std::uint8_t> before = p.data;
  const Image img = p.image();
  area(&img, 0, 0, 15, 15, object);
  centroid(&img, 0, 0, 15, 15, object);
  EXPECT_EQ(p.data, before);
}

// 4097 x 4097 matches pass 2^24, and their index sums pass 2^31.
TEST(Measure, CountsPast2To24AndSumsPast32Bits) {
  constexpr std::int32_t side = 4097;
  Pixels p(side, side, object);
  const Image img = p.image();
  const std::uint64_t count = std::uint64_t{side} * side;
  EXPECT_EQ(area(&img, 0, 0, side - 1, side - 1, object), static_cast<float>(count));
  EXPECT_GT(area(&img, 0, 0, side - 1, side - 1, object), 16777216.0f);
  const coord got = centroid(&img, 0, 0, side - 1, side - 1, object);
  EXPECT_EQ(got.x, 2048.0f);
  EXPECT_EQ(got.y, 2048.0f);

  // Off-centre, so that a wrapped or float-rounded sum shows.
  p.set(0, 0, background);
  const coord shifted = centroid(&img, 0, 0, side - 1, side - 1, object);
  EXPECT_EQ(shifted.x, static_cast<float>(2048.0 * static_cast<double>(count) /
                                          static_cast<double>(count - 1)));
  EXPECT_EQ(shifted.y, shifted.x);
}

// Makes the measurements run one kernel for as long as it lives.
class KernelInUse {
 public:
  explicit KernelInUse(objmeasure_detail::Kernel kernel) { objmeasure_detail::useKernel(kernel); }
  ~KernelInUse() { objmeasure_detail::useKernel(objmeasure_detail::Kernel::automatic); }
  KernelInUse(const KernelInUse&) = delete;
  KernelInUse& operator=(const KernelInUse&) = delete;
};

// Random sizes put the end of rows, regions, groups of rows and groups of
// blocks at every offset within a vector, and widths on both sides of each
// width at which the fast loops change their shape. Images where every
// pixel matches drive the narrow counters to their limits: the tall ones
// past 255 rows, the wide ones past 4096 columns.
void expectAgreementWithPlainLoops() {
  std::mt19937 random(20261222);
  const auto uniform = [&random](std::int32_t low, std::int32_t high) {
    return std::uniform_int_distribution<std::int32_t>(low, high)(random);
  };
  for (int round = 0; round < 500; ++round) {
    const bool tall = round % 40 == 0;
    const bool wide = round % 80 == 0;
    const std::int32_t rows = tall ? uniform(250, 700) : uniform(1, 70);
    const std::int32_t cols = wide ? uniform(4000, 9000) : uniform(1, 600);
    const auto value = static_cast<std::uint8_t>(uniform(0, 255));
    const std::int32_t percentMatching = round % 3 == 0 ? 100 : uniform(0, 4) * 25;

    Pixels p(rows, cols);
    for (std::uint8_t& pixel : p.data)
      pixel =
          uniform(1, 100) <= percentMatching ? value : static_cast<std::uint8_t>(uniform(0, 255));
    Region r{uniform(0, rows - 1), uniform(0, cols - 1), 0, 0};
    r.x2 = uniform(r.x1, rows - 1);
    r.y2 = uniform(r.y1, cols - 1);
    if (round % 5 == 0) r = {0, 0, rows - 1, cols - 1};

    SCOPED_TRACE("round " + std::to_string(round) + ": " + std::to_string(rows) + " x " +
                 std::to_string(cols) + ", rows " + std::to_string(r.x1) + ".." +
                 std::to_string(r.x2) + ", columns " + std::to_string(r.y1) + ".." +
                 std::to_string(r.y2) + ", value " + std::to_string(value));
    const Image img = p.image();
    const PlainMeasure expected = measureByLoops(img, r.x1, r.y1, r.x2, r.y2, value);
    ASSERT_EQ(area(&img, r.x1, r.y1, r.x2, r.y2, value), expected.area);
    const coord got = centroid(&img, r.x1, r.y1, r.x2, r.y2, value);
    ASSERT_EQ(got.x, expected.centroid.x);
    ASSERT_EQ(got.y, expected.centroid.y);
  }
}

// Every kernel that this CPU runs, not only the one it would choose.
TEST(Measure, EveryKernelAgreesWithPlainLoopsOnRandomImages) {
  for (const objmeasure_detail::Kernel kernel : objmeasure_detail::everyKernel) {
    if (!objmeasure_detail::kernelRunsHere(kernel)) continue;
    SCOPED_TRACE(std::string("kernel ") + objmeasure_detail::kernelName(kernel));
    const KernelInUse use(kernel);
    expectAgreementWithPlainLoops();
  }
}

TEST(Measure, OnlyAKernelThatRunsHereCanBeChosen) {
  using objmeasure_detail::Kernel;
  EXPECT_TRUE(objmeasure_detail::kernelRunsHere(Kernel::word));
  for (const Kernel kernel : objmeasure_detail::everyKernel) {
    if (objmeasure_detail::kernelRunsHere(kernel)) continue;
    EXPECT_THROW(objmeasure_detail::useKernel(kernel), std::invalid_argument);
  }
  EXPECT_NE(objmeasure_detail::kernelInUse(), Kernel::automatic);
}

TEST(Measure, RegionOutsideTheImageIsRejected) {
  Pixels p(2, 4, object);
  const Image img = p.image();
  struct Case {
    Region region;
    std::string where;
  };
  // The first takes x for a column: rows 0..3 of an image of 2 rows.
  const std::vector<Case> cases{
      {{0, 0, 3, 1}, "region of rows 0..3 and columns 0..1 lies outside the 2 x 4 image"},
      {{-1, 0, 1, 3}, "region of rows -1..1 and columns 0..3 lies outside the 2 x 4 image"},
      {{0, -1, 1, 3}, "region of rows 0..1 and columns -1..3 lies outside the 2 x 4 image"},
      {{0, 0, 1, 4}, "region of rows 0..1 and columns 0..4 lies outside the 2 x 4 image"},
      {{2, 0, 2, 0}, "region of rows 2..2 and columns 0..0 lies outside the 2 x 4 image"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    const Region r = c.region;
    try {
      area(&img, r.x1, r.y1, r.x2, r.y2, object);
      ADD_FAILURE() << "area accepted the region";
    } catch (const std::out_of_range& error) {
      EXPECT_EQ(std::string(error.what()), "area: " + c.where);
    }
    try {
      centroid(&img, r.x1, r.y1, r.x2, r.y2, object);
      ADD_FAILURE() << "centroid accepted the region";
    } catch (const std::out_of_range& error) {
      EXPECT_EQ(std::string(error.what()), "centroid: " + c.where);
    }
  }
}

TEST(Measure, EmptyRegionIsValidWithAnyBounds) {
  Pixels p(2, 4, object);
  const Image img = p.image();
  for (const Region r : {Region{5, 0, 4, 3}, Region{0, 99, 1, -99}, Region{-7, -7, -8, -8}}) {
    EXPECT_EQ(area(&img, r.x1, r.y1, r.x2, r.y2, object), 0.0f);
    const coord got = centroid(&img, r.x1, r.y1, r.x2, r.y2, object);
    EXPECT_EQ(got.x, -1.0f);
    EXPECT_EQ(got.y, -1.0f);
  }
}

TEST(Measure, AnImageWithPixelsButNoBufferIsRejected) {
  for (const Image img : {Image{16, 16, nullptr}, Image{1, 1, nullptr}}) {
    const std::string size = std::to_string(img.Rows) + " x " + std::to_string(img.Cols);
    SCOPED_TRACE(size);
    // Even an empty region: the image itself is misused.
    for (const Region r : {Region{0, 0, 0, 0}, Region{1, 0, 0, 0}}) {
      try {
        area(&img, r.x1, r.y1, r.x2, r.y2, object);
        ADD_FAILURE() << "area accepted the image";
      } catch (const std::invalid_argument& error) {
        EXPECT_EQ(std::string(error.what()),
                  "area: the " + size + " image has no pixel buffer (Data is null)");
      }
      try {
        centroid(&img, r.x1, r.y1, r.x2, r.y2, object);
        ADD_FAILURE() << "centroid accepted the image";
      } catch (const std::invalid_argument& error) {
        EXPECT_EQ(std::string(error.what()),
                  "centroid: the " + size + " image has no pixel buffer (Data is null)");
      }
    }
  }
  // Without pixels there is nothing to point at.
  const Image noRows{0, 5, nullptr};
  EXPECT_EQ(area(&noRows, 0, 0, -1, 4, object), 0.0f);
  EXPECT_EQ(centroid(&noRows, 0, 0, -1, 4, object).x, -1.0f);
}

}  // namespace
