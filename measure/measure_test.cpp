/*
 * Checks the measuring calls against hand-worked results, against plain loops on random images and
 * against one another on several threads. A Pixels owns the buffer, its image() lends it to the
 * call under test, and a Region supplies the inclusive bounds. The Bands tests also go below the
 * public calls, to the split, the banded sums and forEachBand. Some state outlives a test: the
 * chosen kernel, the thread pool, the helper counters and one large frame, so a test that needs no
 * pool threads running has to call stopPool first.
 */
#include "measure/measure.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#ifdef __GLIBC__
#include <pthread.h>
#endif

#include "measure/exact_sums.hpp"
#include "measure/kernels/kernels.hpp"
#include "measure/on_threads.hpp"
#include "measure/threads/bands.hpp"
#include "test_support/every_kernel.hpp"
#include "test_support/exception_message.hpp"
#include "test_support/plain_loops.hpp"
#include "test_support/platform.hpp"
#include "test_support/tiled_pixels.hpp"
#include "test_support/zero_pixels.hpp"

namespace {

constexpr std::uint8_t background = 255;
// The test of sums past 2^64 depends on this being 0: its image is made of zero pages, which then
// match at every pixel.
constexpr std::uint8_t object = 0;

struct Pixels {
  std::int32_t rows;
  std::int32_t cols;
  std::vector<std::uint8_t> data;

  Pixels(std::int32_t rowCount, std::int32_t colCount, std::uint8_t fill = background)
      : rows(rowCount),
        cols(colCount),
        data(static_cast<std::size_t>(rowCount) * static_cast<std::size_t>(colCount), fill) {}

  // Returns the object itself so that calls can be chained while a case is being built. The index
  // is row times width plus column, so set(3, 10) on a 16-wide image writes element 58. Both
  // factors are widened before they are multiplied, and neither index is checked against the size.
  Pixels& set(std::int32_t i, std::int32_t j, std::uint8_t value = object) {
    data[static_cast<std::size_t>(i) * static_cast<std::size_t>(cols) +
         static_cast<std::size_t>(j)] = value;
    return *this;
  }

  // The Image borrows the buffer: it is good only while this object lives and its vector is
  // neither replaced nor resized. Later calls to set show through it.
  Image image() { return Image{rows, cols, data.data()}; }
};

// Here x1 and x2 are rows and y1 and y2 are columns, the opposite of coord, where x is the column.
// Both ends are inclusive.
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
  sums expectedMoments;
};

// Row 5 matches in columns 2 to 9: 8 pixels, column sum 44, mean 5.5. The four extra matches touch
// the region on each side, so a bound that is off by one changes the count.
Pixels oneRowOfMatches() {
  Pixels p(16, 16);
  for (std::int32_t j = 2; j <= 9; ++j) p.set(5, j);
  p.set(4, 3).set(6, 3).set(5, 1).set(5, 10);  // just outside the region
  return p;
}

// Expected values are worked by hand. The offset case matches at (4,6) and (7,9), giving a column
// sum of 15 and a row sum of 11, so 7.5 and 5.5 in image indices; its match at (1,1) lies outside
// the region. The empty regions sit on images full of matches, so scanning even one pixel would
// show.
std::vector<Case> cases() {
  const Region whole{0, 0, 15, 15};
  const coord none{-1.0f, -1.0f};
  const sums nothing{0, 0, 0};
  std::vector<Case> c;
  c.push_back({"empty rows", Pixels(16, 16, object), {5, 0, 4, 15}, object, 0.0f, none, nothing});
  c.push_back(
      {"empty columns", Pixels(16, 16, object), {0, 9, 15, 8}, object, 0.0f, none, nothing});
  c.push_back({"no match", Pixels(16, 16), whole, object, 0.0f, none, nothing});
  c.push_back({"one pixel: x is the column",
               Pixels(16, 16).set(3, 10),
               whole,
               object,
               1.0f,
               {10.0f, 3.0f},
               {1, 10, 3}});
  c.push_back({"whole image matches",
               Pixels(16, 16, object),
               whole,
               object,
               256.0f,
               {7.5f, 7.5f},
               {256, 1920, 1920}});
  c.push_back({"row 0 corners",
               Pixels(16, 16).set(0, 0).set(0, 15),
               whole,
               object,
               2.0f,
               {7.5f, 0.0f},
               {2, 15, 0}});
  c.push_back(
      {"one-row region", oneRowOfMatches(), {5, 2, 5, 9}, object, 8.0f, {5.5f, 5.0f}, {8, 44, 40}});
  c.push_back({"offset region gives image indices",
               Pixels(16, 16).set(4, 6).set(7, 9).set(1, 1),
               {4, 6, 8, 12},
               object,
               2.0f,
               {7.5f, 5.5f},
               {2, 15, 11}});
  // The rest of this image is 0, so a scan that looked for 0 in place of the value asked for would
  // count 13 pixels and not 2.
  c.push_back({"other object value",
               Pixels(3, 5, object).set(1, 4, 9).set(2, 0, 9),
               {0, 0, 2, 4},
               9,
               2.0f,
               {2.0f, 1.5f},
               {2, 4, 3}});
  return c;
}

// Uses EXPECT and not ASSERT, so one failure reports every field that differs and the calling test
// carries on.
void expectSums(const sums& got, const sums& expected) {
  EXPECT_EQ(got.count, expected.count);
  EXPECT_EQ(got.xSum, expected.xSum);
  EXPECT_EQ(got.ySum, expected.ySum);
}

// On any number of threads: these regions are all too small for a second.
TEST(Measure, AreaCentroidAndMomentsOfRegions) {
  // The loop keeps the returned vector alive to its end. The reference is not const because
  // image() is not a const method.
  for (Case& c : cases()) {
    SCOPED_TRACE(c.name);
    const Image img = c.pixels.image();
    const Region r = c.region;
    EXPECT_EQ(area(&img, r.x1, r.y1, r.x2, r.y2, c.objVal), c.expectedArea);
    const coord got = centroid(&img, r.x1, r.y1, r.x2, r.y2, c.objVal);
    EXPECT_EQ(got.x, c.expectedCentroid.x);
    EXPECT_EQ(got.y, c.expectedCentroid.y);
    expectSums(moments(&img, r.x1, r.y1, r.x2, r.y2, c.objVal), c.expectedMoments);
    for (const std::int32_t threads : {2, 0}) {
      EXPECT_EQ(area(&img, r.x1, r.y1, r.x2, r.y2, c.objVal, threads), c.expectedArea);
      const coord onThreads = centroid(&img, r.x1, r.y1, r.x2, r.y2, c.objVal, threads);
      EXPECT_EQ(onThreads.x, c.expectedCentroid.x);
      EXPECT_EQ(onThreads.y, c.expectedCentroid.y);
      expectSums(moments(&img, r.x1, r.y1, r.x2, r.y2, c.objVal, threads), c.expectedMoments);
    }
  }
}

TEST(Measure, LeavesTheImageUnchanged) {
  Pixels p = Pixels(16, 16).set(3, 10).set(12, 1);
  const std::vector<std::uint8_t> before = p.data;
  const Image img = p.image();
  area(&img, 0, 0, 15, 15, object);
  centroid(&img, 0, 0, 15, 15, object);
  // Compares the whole buffer, so a write outside the two matching pixels would be seen too.
  EXPECT_EQ(p.data, before);
}

// 4097 x 4097 matches pass 2^24, and their index sums pass 2^31.
TEST(Measure, CountsPast2To24AndSumsPast32Bits) {
  constexpr std::int32_t side = 4097;
  Pixels p(side, side, object);
  const Image img = p.image();
  const std::uint64_t count = std::uint64_t{side} * side;
  EXPECT_EQ(area(&img, 0, 0, side - 1, side - 1, object), static_cast<float>(count));
  // A float counter raised by one at a time sticks at 2^24 = 16777216, because adding 1 there
  // rounds back. The true count is 16785409, so the result has to be strictly greater.
  EXPECT_GT(area(&img, 0, 0, side - 1, side - 1, object), 16777216.0f);
  const coord got = centroid(&img, 0, 0, side - 1, side - 1, object);
  EXPECT_EQ(got.x, 2048.0f);
  EXPECT_EQ(got.y, 2048.0f);

  // Off-centre, so that a wrapped or float-rounded sum shows.
  p.set(0, 0, background);
  const coord shifted = centroid(&img, 0, 0, side - 1, side - 1, object);
  // Pixel (0,0) adds 0 to both index sums, so clearing it leaves each sum at 2048 times the old
  // count while the divisor drops by one. The expected value repeats that division in double and
  // then rounds to float.
  EXPECT_EQ(shifted.x, static_cast<float>(2048.0 * static_cast<double>(count) /
                                          static_cast<double>(count - 1)));
  EXPECT_EQ(shifted.y, shifted.x);
}

// Index sums past 2^64: centroid stays exact, on one thread and on many,
// and moments refuses rather than wrap. 9 rows of 2^31 - 1 matches (the
// widest image there is) sum their columns to 9 (2^31 - 1)(2^31 - 2) / 2,
// past 2^64; 2^31 - 1 rows of 9 their rows likewise.
TEST(Measure, SumsPast64BitsGiveTheExactCentroidOrAnOverflowError) {
#ifndef __linux__
  GTEST_SKIP() << "the image of 2^34 pixels is made of Linux's zero pages";
#else
#ifndef NDEBUG
  GTEST_SKIP() << "reading 2^34 pixels takes minutes in an unoptimized build";
#endif
  if (emulator != nullptr) GTEST_SKIP() << "reading 2^34 pixels takes minutes under an emulator";
  // Nine is the fewest full rows that overflow: each adds a little under 2^61 to the column sum,
  // so eight stay just below 2^64. The size_t factor keeps this product out of 32-bit arithmetic.
  const std::size_t bytes = std::size_t{9} * INT32_MAX;
  const ZeroPixels zeros(bytes);
  if (zeros.data() == nullptr) GTEST_SKIP() << "no address space for 2^34 pixels";
  // Both images look at the same zero bytes with their sides swapped, so one mapping serves the
  // two shapes. The mapping has to outlive them.
  const Image wide{9, INT32_MAX, zeros.data()};
  const Image tall{INT32_MAX, 9, zeros.data()};
  const coord middleOfWide{1073741824.0f, 4.0f};  // (2^31 - 2) / 2 rounded to float
  const coord middleOfTall{4.0f, 1073741824.0f};
  struct Case {
    const char* name;
    const Image& image;
    std::int32_t threads;  // -1: the overload without threads
    coord centroid;
    // Names the sum that overflows. In the wide image the row sum is only 36 times 2^31 - 1, and
    // in the tall one the same holds for the column sum, so just one of the two can be at fault.
    const char* overflow;
  };
  const Case cases[] = {
      {"wide, one thread", wide, -1, middleOfWide, "column"},
      {"wide, every core", wide, 0, middleOfWide, "column"},
      {"tall, every core", tall, 0, middleOfTall, "row"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::int32_t x2 = c.image.Rows - 1, y2 = c.image.Cols - 1;
    const coord got = c.threads < 0 ? centroid(&c.image, 0, 0, x2, y2, object)
                                    : centroid(&c.image, 0, 0, x2, y2, object, c.threads);
    EXPECT_EQ(got.x, c.centroid.x);
    EXPECT_EQ(got.y, c.centroid.y);
    // The same region that centroid has just measured must make moments throw. Returning normally
    // is recorded as a failure, and an exception of another type leaves the test and fails it.
    try {
      if (c.threads < 0)
        moments(&c.image, 0, 0, x2, y2, object);
      else
        moments(&c.image, 0, 0, x2, y2, object, c.threads);
      ADD_FAILURE() << "moments returned sums past 2^64";
    } catch (const std::overflow_error& error) {
      EXPECT_EQ(error.what(),
                std::string("moments: the sum of the ") + c.overflow +
                    " indices of the matches exceeds 2^64 - 1, which sums cannot hold");
    }
  }
  // Two rows of 2^31 - 1 fit: (2^31 - 1)(2^31 - 2) and 2^31 - 1.
  const sums twoRows = moments(&wide, 0, 0, 1, INT32_MAX - 1, object, 0);
  expectSums(twoRows, {2 * std::uint64_t{INT32_MAX}, std::uint64_t{INT32_MAX} * (INT32_MAX - 1),
                       std::uint64_t{INT32_MAX}});
#endif
}

// An odd count past 2^24, which a float does not hold (4097 x 4097 but
// two), and a row whose column sum needs more than 32 bits (100000 columns:
// 4999950000), on every kernel.
TEST(Measure, EveryKernelCountsPast2To24AndSumsRowsPast32Bits) {
  constexpr std::int32_t side = 4097;
  Pixels square(side, side, object);
  square.set(0, 0, background).set(0, 1, background);
  Pixels row(1, 100000, object);
  struct Large {
    const char* name;
    Pixels& pixels;
    float area;
    coord centroid;
    sums moments;
  };
  // Clearing (0,0) and (0,1) takes 1 from the column sum and nothing from the row sum, hence
  // 34376517631 and 34376517632. Divided by 16785407, both means round to the first float above
  // 2048, which is 2048.000244140625.
  const Large large[] = {
      {"4097 x 4097 but (0,0) and (0,1)",
       square,
       static_cast<float>(16785407),
       {2048.000244140625f, 2048.000244140625f},
       {16785407, 34376517631, 34376517632}},
      {"1 x 100000", row, 100000.0f, {49999.5f, 0.0f}, {100000, 4999950000, 0}},
  };
  // The measuring calls take no kernel, and the lambda uses its argument only in the trace. They
  // rely on forEveryKernel having selected that kernel before it calls the lambda.
  forEveryKernel([&](objmeasure_detail::Kernel kernel) {
    for (const Large& c : large) {
      SCOPED_TRACE(std::string(c.name) + ", kernel " + objmeasure_detail::kernelName(kernel));
      const Image img = c.pixels.image();
      const Region r{0, 0, img.Rows - 1, img.Cols - 1};
      EXPECT_EQ(area(&img, r.x1, r.y1, r.x2, r.y2, object), c.area);
      const coord got = centroid(&img, r.x1, r.y1, r.x2, r.y2, object);
      EXPECT_EQ(got.x, c.centroid.x);
      EXPECT_EQ(got.y, c.centroid.y);
      expectSums(moments(&img, r.x1, r.y1, r.x2, r.y2, object), c.moments);
    }
  });
}

// Random sizes put the end of rows, regions, groups of rows and groups of
// blocks at every offset within a vector, and widths on both sides of each
// width at which the fast loops change their shape. Images where every
// pixel matches drive the narrow counters to their limits: the tall ones
// past 255 rows, the wide ones past 4096 columns.
void expectAgreementWithPlainLoops() {
  // The fixed seed makes a failing round repeat with the same standard library. Another library
  // may draw other numbers, since the standard leaves the distribution's algorithm open.
  std::mt19937 random(20261222);
  const auto uniform = [&random](std::int32_t low, std::int32_t high) {
    return std::uniform_int_distribution<std::int32_t>(low, high)(random);
  };
  for (int round = 0; round < 500; ++round) {
    // Each multiple of 80 is also a multiple of 40 and of 5, so the wide images are tall as well,
    // and tall and wide images are both measured whole. Rounds 0, 240 and 480 are also multiples
    // of 3, which makes every pixel match in images that are both tall and wide.
    const bool tall = round % 40 == 0;
    const bool wide = round % 80 == 0;
    const std::int32_t rows = tall ? uniform(250, 700) : uniform(1, 70);
    const std::int32_t cols = wide ? uniform(4000, 9000) : uniform(1, 600);
    const auto value = static_cast<std::uint8_t>(uniform(0, 255));
    const std::int32_t percentMatching = round % 3 == 0 ? 100 : uniform(0, 4) * 25;

    Pixels p(rows, cols);
    // A pixel that misses the percentage gets a random value, which can still equal the one
    // sought. The expected count therefore has to come from the plain loops and not from the
    // percentage.
    for (std::uint8_t& pixel : p.data)
      pixel =
          uniform(1, 100) <= percentMatching ? value : static_cast<std::uint8_t>(uniform(0, 255));
    // The first corner is drawn before the second because x2 and y2 start from it. That keeps the
    // region inside the image and never empty.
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
    // A failed ASSERT leaves this function only, so the remaining rounds are dropped but the
    // caller still goes on to the next kernel. The trace above says which round and region failed.
    ASSERT_EQ(area(&img, r.x1, r.y1, r.x2, r.y2, value), expected.area);
    const coord got = centroid(&img, r.x1, r.y1, r.x2, r.y2, value);
    ASSERT_EQ(got.x, expected.centroid.x);
    ASSERT_EQ(got.y, expected.centroid.y);
    const sums parts = moments(&img, r.x1, r.y1, r.x2, r.y2, value);
    const sums plain = momentsByLoops(img, r.x1, r.y1, r.x2, r.y2, value);
    ASSERT_EQ(parts.count, plain.count);
    ASSERT_EQ(parts.xSum, plain.xSum);
    ASSERT_EQ(parts.ySum, plain.ySum);
  }
}

// Every kernel that this CPU runs, not only the one it would choose.
TEST(Measure, EveryKernelAgreesWithPlainLoopsOnRandomImages) {
  forEveryKernel([](objmeasure_detail::Kernel kernel) {
    SCOPED_TRACE(std::string("kernel ") + objmeasure_detail::kernelName(kernel));
    expectAgreementWithPlainLoops();
  });
}

TEST(Measure, OnlyAKernelThatRunsHereCanBeChosen) {
  using objmeasure_detail::Kernel;
  // The word kernel is the one that must run on whatever CPU the test meets, so there is always
  // something to choose.
  EXPECT_TRUE(objmeasure_detail::kernelRunsHere(Kernel::word));
  for (const Kernel kernel : objmeasure_detail::everyKernel) {
    // On a CPU that runs every kernel, each one is skipped here and the loop checks nothing.
    if (objmeasure_detail::kernelRunsHere(kernel)) continue;
    EXPECT_THROW(objmeasure_detail::useKernel(kernel), std::invalid_argument);
  }
  // The kernel in use has to be reported as an actual kernel, even if the choice was left to the
  // library.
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
  // The first four regions each cross one side of the image, in turn the bottom, top, left and
  // right, and the last is one pixel in the row just below it. The message must repeat the bounds
  // as they were passed, after the name of the function called.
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
  // Covers rows reversed, columns reversed and both at once, with bounds far outside the 2 x 4
  // image. Emptiness therefore has to be settled before the bounds are checked, or these calls
  // would throw std::out_of_range.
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
  // With no rows, the last row index is -1, so the region that spans the image is an empty one. A
  // null Data is accepted here, unlike above.
  EXPECT_EQ(area(&noRows, 0, 0, -1, 4, object), 0.0f);
  EXPECT_EQ(centroid(&noRows, 0, 0, -1, 4, object).x, -1.0f);
}

// Misuse of the image or of Threads, whatever the region: every function
// throws std::invalid_argument naming itself, on one thread or on several.
TEST(Measure, MisusedArgumentsAreRejectedWhateverTheRegion) {
  Pixels p(16, 16, object);
  const Image valid = p.image();
  const Image negativeRows{-16, 16, p.data.data()};
  const Image negativeCols{16, -1, p.data.data()};
  const Image negativeWithoutBuffer{-1, 0, nullptr};
  struct Case {
    const char* name;
    const Image* image;
    std::int32_t threads;
    std::string what;
  };
  // The expected text starts after the function's name, which each check below puts in front. The
  // image with both a negative size and a null Data fixes the order of the checks: the size is
  // reported first. INT32_MIN has no positive counterpart in 32 bits, so negating it to build the
  // message would overflow.
  const Case cases[] = {
      {"no image", nullptr, 1, ": no image (In is null)"},
      {"no image, threads", nullptr, 4, ": no image (In is null)"},
      {"negative rows", &negativeRows, 1, ": negative image size -16 x 16"},
      {"negative columns", &negativeCols, 2, ": negative image size 16 x -1"},
      {"negative size, no buffer", &negativeWithoutBuffer, 1, ": negative image size -1 x 0"},
      {"negative threads", &valid, -1, ": negative thread count -1"},
      {"most negative threads", &valid, INT32_MIN, ": negative thread count -2147483648"},
  };
  const auto rejection = [](const auto& call) { return messageOf<std::invalid_argument>(call); };
  for (const Case& c : cases) {
    // One pixel, an empty region, the whole image and a region outside it. The empty one must not
    // return early, and the outside one must not turn the error into std::out_of_range.
    for (const Region r :
         {Region{0, 0, 0, 0}, Region{1, 0, 0, 0}, Region{0, 0, 15, 15}, Region{0, 0, 16, 99}}) {
      SCOPED_TRACE(std::string(c.name) + ", region " + std::to_string(r.x1) + ".." +
                   std::to_string(r.x2));
      const Image* in = c.image;
      const std::int32_t t = c.threads;
      EXPECT_EQ(rejection([&] { area(in, r.x1, r.y1, r.x2, r.y2, object, t); }), "area" + c.what);
      EXPECT_EQ(rejection([&] { centroid(in, r.x1, r.y1, r.x2, r.y2, object, t); }),
                "centroid" + c.what);
      EXPECT_EQ(rejection([&] { moments(in, r.x1, r.y1, r.x2, r.y2, object, t); }),
                "moments" + c.what);
      // The overloads without Threads have no count to vary, so they are checked only for the rows
      // of the table that ask for one thread.
      if (t != 1) continue;
      EXPECT_EQ(rejection([&] { area(in, r.x1, r.y1, r.x2, r.y2, object); }), "area" + c.what);
      EXPECT_EQ(rejection([&] { centroid(in, r.x1, r.y1, r.x2, r.y2, object); }),
                "centroid" + c.what);
      EXPECT_EQ(rejection([&] { moments(in, r.x1, r.y1, r.x2, r.y2, object); }),
                "moments" + c.what);
    }
  }
}

// Describes the region as the scans take it: a pointer to its first pixel, its size, and the
// image's width as the step between rows. Rows 4..8 and columns 6..12 of a 16-wide image start at
// offset 70 and are 5 rows of 7, 16 apart. The region must be non-empty and inside the image, as
// nothing here checks it.
objmeasure_detail::Pixels pixelsOf(const Image& img, Region r) {
  const auto stride = static_cast<std::size_t>(img.Cols);
  return {img.Data + static_cast<std::size_t>(r.x1) * stride + static_cast<std::size_t>(r.y1),
          static_cast<std::size_t>(r.x2 - r.x1 + 1), static_cast<std::size_t>(r.y2 - r.y1 + 1),
          stride};
}

// Any split into bands on any number of threads, down to more bands and
// threads than the region has rows, gives the sums of one scan.
TEST(Bands, AnySplitGivesTheSumsOfOneScan) {
  std::mt19937 random(20261225);
  const auto uniform = [&random](std::int32_t low, std::int32_t high) {
    return std::uniform_int_distribution<std::int32_t>(low, high)(random);
  };
  for (int round = 0; round < 40; ++round) {
    const std::int32_t rows = round % 4 == 0 ? uniform(1, 3) : uniform(1, 90);
    const std::int32_t cols = uniform(1, 300);
    const auto value = static_cast<std::uint8_t>(uniform(0, 255));
    Pixels p(rows, cols);
    for (std::uint8_t& pixel : p.data)
      pixel = uniform(0, 1) == 0 ? value : static_cast<std::uint8_t>(uniform(0, 255));
    Region r{uniform(0, rows - 1), uniform(0, cols - 1), 0, 0};
    r.x2 = uniform(r.x1, rows - 1);
    r.y2 = uniform(r.y1, cols - 1);
    const Image img = p.image();
    const objmeasure_detail::Pixels px = pixelsOf(img, r);
    const objmeasure_detail::MatchSums one = objmeasure_detail::sumMatches(px, value);
    const std::uint64_t count = objmeasure_detail::countMatches(px, value);
    // Each entry is threads, then bands. The last two give each row a band of its own and then
    // five bands more than there are rows, so some bands have no row to scan and must add nothing.
    // With 1 to 3 rows, as in every fourth round at least, most of the other splits do that too.
    const objmeasure_detail::Split splits[] = {{1, 1},  {2, 2},   {3, 7},        {7, 7},
                                               {7, 64}, {64, 64}, {64, px.rows}, {3, px.rows + 5}};
    for (const objmeasure_detail::Split split : splits) {
      SCOPED_TRACE("round " + std::to_string(round) + ": " + std::to_string(px.rows) + " x " +
                   std::to_string(px.cols) + " from row " + std::to_string(r.x1) + " on " +
                   std::to_string(split.threads) + " threads in " + std::to_string(split.bands) +
                   " bands");
      const objmeasure_detail::ExactSums got = objmeasure_detail::sumInBands(px, value, split);
      ASSERT_EQ(got.count, one.count);
      ASSERT_EQ(got.columnSum, one.columnSum);
      ASSERT_EQ(got.rowSum, one.rowSum);
      ASSERT_EQ(objmeasure_detail::countInBands(px, value, split), count);
    }
  }
}

// The threaded overloads use threads where the region is worth them: one
// for each 4 MiB and each row at most, as many as asked for below that,
// and eight bands a thread.
TEST(Bands, TheSplitStartsTheThreadsThatAreWorthIt) {
  const std::size_t mib = std::size_t{1} << 20;
  // hardware_concurrency may return 0 when the number is unknown, and is then counted as one core.
  const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
  struct Case {
    std::size_t rows, cols, asked;
    objmeasure_detail::Split expected;
  };
  // 64 MiB at one thread for each 4 MiB allows 16, so asking for 64 yields 16 threads and 128
  // bands. The 8191-row region is one row short of 8 MiB and stays on one thread. Three rows of 12
  // MB would be worth 8 threads by size, but the row limit brings both threads and bands down to
  // 3.
  const Case cases[] = {
      {4096, 16 * 1024, 4, {4, 32}},                                // 64 MiB
      {4096, 16 * 1024, 2, {2, 16}},                                //
      {4096, 16 * 1024, 64, {16, 128}},                             // one a 4 MiB
      {4096, 16 * 1024, 1, {1, 1}},                                 //
      {4096, 16 * 1024, 0, {std::min(cores, std::size_t{16}), 0}},  // bands: below
      {8 * mib / 1024 - 1, 1024, 64, {1, 1}},                       // under 8 MiB
      {8 * mib / 1024, 1024, 64, {2, 16}},                          // 8 MiB
      {3, 12'000'001, 64, {3, 3}},                                  // bands: one a row at most
      {1, 64 * mib, 8, {1, 1}},                                     // one row
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.rows) + " x " + std::to_string(c.cols) + ", " +
                 std::to_string(c.asked) + " threads asked");
    // The pointer is null, so the split must be worked out from the dimensions without reading a
    // pixel.
    const objmeasure_detail::Pixels px{nullptr, c.rows, c.cols, c.cols};
    const objmeasure_detail::Split got = objmeasure_detail::splitOf(px, c.asked);
    EXPECT_EQ(got.threads, c.expected.threads);
    // An expected 0 marks the case whose thread count depends on the machine. Its bands follow
    // from the threads obtained: 1 on a single core, 32 on four.
    const std::size_t bands = c.expected.bands != 0 ? c.expected.bands
                              : got.threads == 1    ? 1
                                                    : 8 * got.threads;
    EXPECT_EQ(got.bands, bands);
  }
}

// Pseudo-random pixels, a quarter of them the object.
Pixels tiled(std::int32_t rows, std::int32_t cols) {
  Pixels p(rows, cols);
  // Replaces the vector that the constructor filled and keeps only its size. An Image taken before
  // this line would point at the old buffer.
  p.data = tiledPixels(p.data.size(), object, 7);
  return p;
}

// 64 MiB: large enough to be measured on four threads.
Pixels& largeFrame() {
  // Built on the first call and then shared by the tests that follow, so a test that changed a
  // pixel would change it for the later ones. It holds 67268689 pixels, a little over 64 MiB.
  static Pixels frame = tiled(4099, 16411);
  return frame;
}

// The image needs at least three rows, because the last region starts at rows - 3. In an image of
// exactly three rows the middle region is row 1 alone. In the large frame the last region is about
// 49 KB, far too small for a second thread.
void expectResultsOfOneThread(const Image& img, const std::vector<std::int32_t>& threadCounts) {
  const std::int32_t rows = img.Rows, cols = img.Cols;
  for (const Region r : {Region{0, 0, rows - 1, cols - 1}, Region{1, 3, rows - 2, cols - 6},
                         Region{rows - 3, 5, rows - 1, cols - 1}}) {
    const float oneArea = area(&img, r.x1, r.y1, r.x2, r.y2, object);
    const coord oneCentroid = centroid(&img, r.x1, r.y1, r.x2, r.y2, object);
    const sums oneMoments = moments(&img, r.x1, r.y1, r.x2, r.y2, object);
    for (const std::int32_t threads : threadCounts) {
      SCOPED_TRACE("rows " + std::to_string(r.x1) + ".." + std::to_string(r.x2) + " on " +
                   std::to_string(threads) + " threads");
      EXPECT_EQ(area(&img, r.x1, r.y1, r.x2, r.y2, object, threads), oneArea);
      const coord got = centroid(&img, r.x1, r.y1, r.x2, r.y2, object, threads);
      EXPECT_EQ(got.x, oneCentroid.x);
      EXPECT_EQ(got.y, oneCentroid.y);
      expectSums(moments(&img, r.x1, r.y1, r.x2, r.y2, object, threads), oneMoments);
    }
  }
}

TEST(Bands, ThreadsGiveTheResultsOfOneThread) {
  Pixels& frame = largeFrame();
  const Image img = frame.image();
  expectResultsOfOneThread(img, {1, 2, 3, 7, 64, 0});
  // Rows of 12 MB: fewer rows than threads, and worth a thread a row.
  Pixels threeRows = tiled(3, 12'000'001);
  expectResultsOfOneThread(threeRows.image(), {2, 3, 64, 0});
}

// Callers on threads of their own, each splitting its region over threads
// again, share nothing but the image they read.
TEST(Bands, CallersOnSeveralThreadsAtOnce) {
  Pixels& frame = largeFrame();
  const Image img = frame.image();
  const std::int32_t rows = img.Rows, cols = img.Cols;
  const sums whole = moments(&img, 0, 0, rows - 1, cols - 1, object);
  std::vector<sums> got(4);
  std::vector<std::thread> callers;
  for (std::size_t k = 0; k < got.size(); ++k)
    callers.emplace_back([&, k] {
      // Each caller writes its own element of a vector that is already at full size, so no lock is
      // needed, and the joins below come before any read. The callers ask for 2, 3, 4 and 5
      // threads.
      got[k] = moments(&img, 0, 0, rows - 1, cols - 1, object, static_cast<std::int32_t>(k) + 2);
    });
  for (std::thread& caller : callers) caller.join();
  for (const sums& s : got) expectSums(s, whole);
}

// Counts the helper threads that have scanned a band, and those of them
// that have ended, as each one's last act.
std::atomic<int> helpersStarted{0};
std::atomic<int> helpersEnded{0};
struct HelperMark {
  // Set when the thread scans its first band. It keeps a helper from being counted twice, and a
  // thread that scanned nothing from being counted as ended.
  bool counted = false;
  ~HelperMark() {
    if (counted) helpersEnded.fetch_add(1);
  }
};
// Being thread_local, the mark is destroyed when its own thread exits, and that is what reports
// the end of a helper.
thread_local HelperMark helperMark;

// The helpers are the pool's threads, which outlive the call and end when
// the pool stops.
TEST(Bands, EachBandIsScannedOnceAndEveryHelperEndsWhenThePoolStops) {
  const std::thread::id caller = std::this_thread::get_id();
  std::vector<std::atomic<int>> scans(64);
  helpersStarted = 0;
  helpersEnded = 0;
  objmeasure_detail::forEachBand(scans.size(), 8, [&](std::size_t k) {
    // The caller scans bands too, so it is told apart by its id and leaves the mark alone.
    if (std::this_thread::get_id() != caller && !helperMark.counted) {
      helperMark.counted = true;
      helpersStarted.fetch_add(1);
    }
    scans[k].fetch_add(1);
    // Makes the bands slow enough for helpers to wake and take some. Without it the caller could
    // finish all 64 alone, and the check for at least one helper would fail.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  for (std::size_t k = 0; k < scans.size(); ++k) EXPECT_EQ(scans[k].load(), 1) << "band " << k;
  EXPECT_GT(helpersStarted.load(), 0);
  objmeasure_detail::stopPool();
  EXPECT_EQ(objmeasure_detail::poolThreads(), 0u);
  // Equal only if stopPool waits for its threads to exit, since each adds to the count while it is
  // being destroyed.
  EXPECT_EQ(helpersEnded.load(), helpersStarted.load());
}

TEST(Bands, AnExceptionInAHelperThreadReachesTheCaller) {
  const std::thread::id caller = std::this_thread::get_id();
  std::atomic<bool> helperFailed{false};
  const auto scan = [&](std::size_t k) {
    if (std::this_thread::get_id() != caller) {
      // Set before the throw, so that the caller stops waiting in its own band. Were it left out,
      // the caller would sit through the full wait.
      helperFailed = true;
      throw std::runtime_error("band " + std::to_string(k) + " failed");
    }
    // The caller waits for a helper to take a band.
    for (int wait = 0; wait < 10000 && !helperFailed; ++wait)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  };
  try {
    objmeasure_detail::forEachBand(16, 4, scan);
    ADD_FAILURE() << "no exception reached the caller";
  } catch (const std::runtime_error& error) {
    // Which band fails depends on timing, so only the start of the message is compared.
    EXPECT_EQ(std::string(error.what()).substr(0, 5), "band ");
  }
}

#ifdef __GLIBC__
// Makes every thread that this process starts fail to start, for as long
// as it lives: their stack would be larger than any address space.
class ThreadsCannotStart {
 public:
  // Changes glibc's default attributes, which apply to the whole process and to any thread created
  // without attributes of its own. The old ones are saved first for the destructor. Threads
  // already running are not affected.
  ThreadsCannotStart() {
    pthread_getattr_default_np(&previous_);
    pthread_attr_t huge;
    pthread_attr_init(&huge);
    pthread_attr_setstacksize(&huge, SIZE_MAX / 2);
    pthread_setattr_default_np(&huge);
    pthread_attr_destroy(&huge);
  }
  // The saved attributes are put back before they are destroyed, so threads can start again once
  // this object is gone.
  ~ThreadsCannotStart() {
    pthread_setattr_default_np(&previous_);
    pthread_attr_destroy(&previous_);
  }
  // A copy would restore and destroy the same saved attributes a second time.
  ThreadsCannotStart(const ThreadsCannotStart&) = delete;
  ThreadsCannotStart& operator=(const ThreadsCannotStart&) = delete;

 private:
  pthread_attr_t previous_{};
};
#endif

TEST(Bands, TheCallerScansTheBandsOfThreadsThatCannotStart) {
#ifndef __GLIBC__
  GTEST_SKIP() << "threads are made to fail to start through glibc";
#else
  Pixels& frame = largeFrame();
  const Image img = frame.image();
  // Has to come before the object below, which stops new threads only: a pool thread left running
  // could still take a band, and the check on the caller's id would fail.
  objmeasure_detail::stopPool();  // threads started by an earlier test
  const ThreadsCannotStart noThreads;
  // Tries one thread to see whether the large stack really prevents a start. If the thread runs,
  // it is joined and the test is skipped, as the checks below would prove nothing.
  try {
    std::thread([] {}).join();
    GTEST_SKIP() << "a thread started all the same";
  } catch (const std::system_error&) {
  }
  std::vector<int> scans(32);  // only the caller writes them
  const std::thread::id caller = std::this_thread::get_id();
  objmeasure_detail::forEachBand(scans.size(), 8, [&](std::size_t k) {
    EXPECT_EQ(std::this_thread::get_id(), caller);
    ++scans[k];
  });
  EXPECT_EQ(scans, std::vector<int>(32, 1));
  // Repeats the check through the public calls, on a frame large enough to ask for helpers, while
  // none can start. The results must still be those of one thread.
  expectResultsOfOneThread(img, {8, 0});
#endif
}

}  // namespace
