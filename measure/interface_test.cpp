// The namespaced interface: strided views, named regions, exact parts, and
// the global layer over it.

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "measure/measure.hpp"
#include "objmeasure/measure.hpp"
#include "test_support/every_kernel.hpp"
#include "test_support/exception_message.hpp"
#include "test_support/platform.hpp"
#include "test_support/zero_pixels.hpp"

namespace {

using objmeasure::ImageView;
using objmeasure::Moments;
using objmeasure::Options;
using objmeasure::Point;
using objmeasure::Region;
using objmeasure::Uint128;

// The parts by plain loops over the view's own indices.
Moments momentsByLoops(const ImageView& v, const Region& r, std::uint8_t value) {
  // An empty region, whose last row or column lies before its first, runs no loop and gives the
  // default Moments. The region must lie inside the view, since nothing here checks its bounds.
  Moments m;
  for (std::int64_t i = r.firstRow; i <= r.lastRow; ++i)
    for (std::int64_t j = r.firstColumn; j <= r.lastColumn; ++j)
      if (v.data[i * v.stride + j] == value) {
        // The sums take the view's indices, not the region's: a match in row 5 adds 5 to rowSum
        // even where the region starts at row 5.
        ++m.count;
        m.rowSum += static_cast<Uint128>(i);
        m.columnSum += static_cast<Uint128>(j);
      }
  return m;
}

// Moments are compared as text because std::to_string has no 128-bit overload, and so that a
// failed comparison shows all three numbers in digits: count, row sum, column sum.
std::string text(const Moments& m) {
  return std::to_string(m.count) + ", " + objmeasure::toString(m.rowSum) + ", " +
         objmeasure::toString(m.columnSum);
}

// A crop of `columns` of a frame `stride` bytes wide, held in a buffer that
// ends at the crop's last pixel, so that a read past it is one past the
// buffer (which AddressSanitizer reports). The bytes between the crop's
// rows are `padding`.
struct Crop {
  // view points into bytes, so a copied Crop would still look at the buffer of the one it was
  // copied from.
  std::vector<std::uint8_t> bytes;
  ImageView view;

  // The last row gets no padding: 3 rows of 1 column with stride 7 take 2 * 7 + 1 = 15 bytes, not
  // 21. rows must be at least 1, or the size goes wrong.
  Crop(std::int64_t rows, std::int64_t columns, std::int64_t stride, std::uint8_t padding,
       std::mt19937& random, std::uint8_t value)
      : bytes(static_cast<std::size_t>((rows - 1) * stride + columns), padding) {
    view = {bytes.data(), rows, columns, stride};
    // Only the view's own pixels are overwritten, so the padding keeps its value. About a third of
    // the pixels are set to the value, and a random byte now and then equals it as well.
    for (std::int64_t i = 0; i < rows; ++i)
      for (std::int64_t j = 0; j < columns; ++j)
        bytes[static_cast<std::size_t>(i * stride + j)] =
            random() % 3 == 0 ? value : static_cast<std::uint8_t>(random() % 256);
  }
};

std::string describe(const ImageView& v, const Region& r) {
  return std::to_string(v.rows) + " x " + std::to_string(v.columns) + ", stride " +
         std::to_string(v.stride) + ", rows " + std::to_string(r.firstRow) + ".." +
         std::to_string(r.lastRow) + ", columns " + std::to_string(r.firstColumn) + ".." +
         std::to_string(r.lastColumn);
}

// A crop is measured as its pixels are, never as the bytes between its
// rows, which hold the value looked for; on every kernel, whole and in
// regions, narrow and wide.
TEST(Interface, StridedViewsMeasureTheirOwnPixelsOnly) {
  struct Shape {
    std::int64_t rows, columns, stride;
  };
  // All shapes but the first have padding between their rows, from 1 byte (16 columns, stride 17)
  // to 4065 bytes (31 columns, stride 4096). The widths run from a single pixel, through a few
  // sixteens, to sizes with a remainder such as 257 and 1030.
  const Shape shapes[] = {{1, 1, 1},       {3, 1, 7},      {5, 3, 64},    {17, 16, 17},
                          {9, 31, 4096},   {40, 64, 100},  {7, 100, 101}, {33, 257, 300},
                          {4, 1030, 1031}, {2, 2000, 4096}};
  // The seed is fixed so that a failure can be repeated. The generator is shared by reference, so
  // its sequence runs on from one kernel to the next instead of starting again.
  std::mt19937 random(27);
  constexpr std::uint8_t value = 9;
  forEveryKernel([&](objmeasure_detail::Kernel kernel) {
    SCOPED_TRACE(std::string("kernel ") + objmeasure_detail::kernelName(kernel));
    for (const Shape& s : shapes) {
      const Crop crop(s.rows, s.columns, s.stride, value, random, value);
      const ImageView& v = crop.view;
      const Region whole{0, s.rows - 1, 0, s.columns - 1};
      // A region that touches neither side of the larger shapes: 40 x 64 gives rows 13..29 and
      // columns 12..42. For the shapes above it is never empty; 1 x 1 gives 0..0 both ways.
      const Region inner{s.rows / 3, s.rows - 1 - s.rows / 4, s.columns / 5,
                         s.columns - 1 - s.columns / 3};
      for (const std::optional<Region>& r : {std::optional<Region>{}, std::optional(inner)}) {
        // An absent region means the whole view to the calls under test, but the loops need its
        // ends spelled out.
        const Region named = r.value_or(whole);
        SCOPED_TRACE(describe(v, named));
        const Moments expected = momentsByLoops(v, named, value);
        // ASSERT_EQ returns from the lambda at the first mismatch, so the remaining shapes are not
        // tried on that kernel.
        ASSERT_EQ(text(objmeasure::moments(v, value, {r})), text(expected));
        ASSERT_EQ(objmeasure::count(v, value, {r}), expected.count);
        // Compared without a tolerance: the centroid must round exactly as the quotient of the
        // exact parts does, and be empty when they count no match.
        ASSERT_EQ(objmeasure::centroid(v, value, {r}), objmeasure::centroidOf(expected));
      }
    }
  });
}

// Each global call is the namespaced one over the Image's view, to the bit,
// on one thread and on many.
TEST(Interface, TheGlobalCallsGiveTheNamespacedResults) {
  std::mt19937 random(2027);
  // Both ends are inclusive. The standard leaves the distribution's algorithm open, so the same
  // seed may draw other numbers with another standard library.
  const auto uniform = [&random](std::int32_t low, std::int32_t high) {
    return std::uniform_int_distribution<std::int32_t>(low, high)(random);
  };
  forEveryKernel([&](objmeasure_detail::Kernel kernel) {
    SCOPED_TRACE(std::string("kernel ") + objmeasure_detail::kernelName(kernel));
    for (int round = 0; round < 60; ++round) {
      const std::int32_t rows = uniform(1, 70);
      const std::int32_t cols = uniform(1, 140);
      // Value and pixels come from the same four numbers, so about a quarter of the pixels match,
      // and small regions often have no match at all.
      const auto value = static_cast<std::uint8_t>(uniform(0, 3));
      std::vector<std::uint8_t> data(static_cast<std::size_t>(rows * cols));
      for (std::uint8_t& pixel : data) pixel = static_cast<std::uint8_t>(uniform(0, 3));
      const Image img{rows, cols, data.data()};
      const std::int32_t x1 = uniform(0, rows - 1), y1 = uniform(0, cols - 1);
      // x2 may be x1 - 1, which names an empty region: x1 = 0 can give x2 = -1. That must count as
      // no match and not as a region outside the image. y2 never falls below y1.
      const std::int32_t x2 = uniform(x1 - 1, rows - 1), y2 = uniform(y1, cols - 1);
      // x1..x2 are rows and y1..y2 columns, in the order of Region's fields. Even rounds ask for
      // one thread, odd rounds for every core (0).
      const Options options{Region{x1, x2, y1, y2}, round % 2 == 0 ? 1 : 0};
      SCOPED_TRACE("round " + std::to_string(round));
      const ImageView v = objmeasure::viewOf(img);
      const Moments m = objmeasure::moments(v, value, options);
      const sums s = moments(&img, x1, y1, x2, y2, value, options.threads);
      // Despite the names of the arguments, xSum is the sum of the columns and ySum that of the
      // rows. Moments lists the row sum first, so ySum goes before xSum.
      EXPECT_EQ(text(m), text(Moments{s.count, s.ySum, s.xSum}));
      EXPECT_EQ(text(m), text(momentsByLoops(v, *options.region, value)));
      // At most 70 * 140 = 9800 pixels can match, which a float holds exactly, so the conversion
      // hides no difference.
      EXPECT_EQ(area(&img, x1, y1, x2, y2, value), static_cast<float>(m.count));
      EXPECT_EQ(objmeasure::count(v, value, options), m.count);
      const coord c = centroid(&img, x1, y1, x2, y2, value);
      const coord fromView = objmeasure::toCoord(objmeasure::centroid(v, value, options));
      EXPECT_EQ(c.x, fromView.x);
      EXPECT_EQ(c.y, fromView.y);
    }
  });
}

// The quotient of the nearest doubles, 128-bit sums too: the nearest
// double to (2^53 + 1) * 2^64 + 1 is 2^117 + 2^65, which a sum converted
// half by half, or its low half alone, misses.
TEST(Interface, CentroidOfDividesTheExactParts) {
  // This is 2^117 + 2^64 + 1. Doubles lie 2^65 apart there, so 2^64 is exactly half a step and the
  // final 1 decides that it rounds up. Converting the high half first turns 2^53 + 1 into 2^53 and
  // ends at 2^117.
  const Uint128 past64 = (Uint128{(std::uint64_t{1} << 53) + 1} << 64) + 1;
  struct Case {
    const char* name;
    Moments parts;
    std::optional<Point> expected;
  };
  // Moments are given as count, row sum, column sum, and Point as row, column: {4, 6, 2} gives 6 /
  // 4 = 1.5 and 2 / 4 = 0.5. The case without a match has sums that are not zero, so only the
  // count can decide. The last expected value is (2^52 + 1) * 2^65 = 2^117 + 2^65.
  const Case cases[] = {
      {"no match", {0, 5, 7}, std::nullopt},
      {"rows and columns apart", {4, 6, 2}, Point{1.5, 0.5}},
      {"one third", {3, 1, 2}, Point{1.0 / 3.0, 2.0 / 3.0}},
      {"a row sum of 3 * 2^64", {3, Uint128{3} << 64, 0}, Point{18446744073709551616.0, 0}},
      {"a column sum past 2^117", {1, 0, past64}, Point{0, std::ldexp(4503599627370497.0, 65)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(objmeasure::centroidOf(c.parts), c.expected);
  }
  EXPECT_EQ(objmeasure::toCoord(std::nullopt).x, -1.0f);
  EXPECT_EQ(objmeasure::toCoord(std::nullopt).y, -1.0f);
  // Point holds row then column while coord's x is the column, so the two swap places as they
  // narrow to float.
  const coord c = objmeasure::toCoord(Point{1.0 / 3.0, 2.5});
  EXPECT_EQ(c.x, 2.5f);
  EXPECT_EQ(c.y, static_cast<float>(1.0 / 3.0));
}

// Tiles measured as views of their own, moved to their place, add up to the
// whole; so do regions of one view, which are in its indices already.
TEST(Interface, ToStringGivesTheDigitsOfEverySum) {
  const Uint128 two64 = Uint128{1} << 64;
  // The cases sit where the number of digits grows, on both sides of 2^64, and at the largest
  // 128-bit value. The one ending in 7 is 2^64 * 10^19 + 7, whose long run of inner zeros is lost
  // if a part is written without padding.
  const std::pair<Uint128, const char*> cases[] = {
      {0, "0"},
      {9, "9"},
      {10, "10"},
      {std::numeric_limits<std::uint64_t>::max(), "18446744073709551615"},
      {two64, "18446744073709551616"},
      {two64 * 10'000'000'000'000'000'000u + 7, "184467440737095516160000000000000000007"},
      {~Uint128{0}, "340282366920938463463374607431768211455"},
  };
  for (const auto& [sum, digits] : cases) EXPECT_EQ(objmeasure::toString(sum), digits);
}

TEST(Interface, PiecesAddUpToTheWhole) {
  std::mt19937 random(5);
  constexpr std::uint8_t value = 1;
  const Crop crop(23, 37, 40, value, random, value);
  const ImageView& v = crop.view;
  const Moments whole = objmeasure::moments(v, value);
  Moments tiles, regions;
  for (std::int64_t row = 0; row < v.rows; row += 10)
    for (std::int64_t col = 0; col < v.columns; col += 16) {
      // The pieces at the bottom and right edges are cut short: with 23 rows and 37 columns, the
      // last ones cover rows 20..22 and columns 32..36.
      const std::int64_t lastRow = std::min(row + 9, v.rows - 1);
      const std::int64_t lastCol = std::min(col + 15, v.columns - 1);
      // A tile keeps the stride of the whole view, because its rows still lie that far apart in
      // the shared buffer.
      const ImageView tile{v.data + row * v.stride + col, lastRow - row + 1, lastCol - col + 1,
                           v.stride};
      // A tile's sums start from its own corner, so they are moved first: 5 matches in a tile at
      // row 20 add 5 * 20 = 100 to the row sum.
      tiles = tiles + objmeasure::movedTo(objmeasure::moments(tile, value),
                                          static_cast<std::uint64_t>(row),
                                          static_cast<std::uint64_t>(col));
      regions = regions + objmeasure::moments(v, value, {Region{row, lastRow, col, lastCol}});
    }
  // Without this, three empty results would agree and the test would prove nothing.
  EXPECT_GT(whole.count, 0u);
  EXPECT_EQ(text(tiles), text(whole));
  EXPECT_EQ(text(regions), text(whole));
}

// Big enough for several threads (48 MiB), a crop of a wider frame.
TEST(Interface, ThreadsGiveTheResultsOfOneThread) {
  std::mt19937 random(11);
  constexpr std::uint8_t value = 0;
  const Crop crop(6000, 8192, 8200, value, random, value);
  const Moments one = objmeasure::moments(crop.view, value);
  // Starting off the view's corner makes a wrong offset show: sums counted from the region's first
  // row or column instead of the view's would differ from the loops' convention.
  const Region r{3, 5990, 1, 8190};
  const Moments oneInRegion = objmeasure::moments(crop.view, value, {r});
  for (const std::int32_t threads : {2, 3, 8, 0}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    EXPECT_EQ(text(objmeasure::moments(crop.view, value, {.threads = threads})), text(one));
    EXPECT_EQ(objmeasure::count(crop.view, value, {.threads = threads}), one.count);
    EXPECT_EQ(objmeasure::centroid(crop.view, value, {.threads = threads}),
              objmeasure::centroidOf(one));
    EXPECT_EQ(text(objmeasure::moments(crop.view, value, {r, threads})), text(oneInRegion));
  }
}

// The largest views sum past 2^64 and stay exact: 9 rows of 2^31 - 1
// matches, 2^31 - 1 rows of 9, and the first in a crop of a view twice as
// wide (rows 2^32 - 2 bytes apart), on one thread and on every core.
TEST(Interface, TheLargestViewsGiveExactParts) {
#ifndef __linux__
  GTEST_SKIP() << "the views of 2^34 pixels are made of Linux's zero pages";
#else
#ifndef NDEBUG
  GTEST_SKIP() << "reading 2^34 pixels takes minutes in an unoptimized build";
#endif
  if (emulator != nullptr) GTEST_SKIP() << "reading 2^34 pixels takes minutes under an emulator";
  constexpr std::int64_t most = objmeasure::mostRowsOrColumns;
  // The wide case reaches furthest: 8 strides of 2 * most bytes and one row of most, 17 * most
  // bytes in all, which 18 * most covers.
  const ZeroPixels zeros(std::size_t{18} * most);
  if (zeros.data() == nullptr) GTEST_SKIP() << "no address space for 2^35 pixels";
  // n is 128 bits wide so that the expected sums are too: sideSum is just under 2^61, and 9 *
  // sideSum would wrap in 64 bits.
  const Uint128 n = most;
  const Uint128 sideSum = n * (n - 1) / 2;  // 0 + 1 + ... + (2^31 - 2)
  struct Case {
    const char* name;
    ImageView view;
    Moments expected;
  };
  // All pixels are zero and zero is the value looked for, so every pixel matches. Nine rows give a
  // row sum of (0 + 1 + ... + 8) * n = 36 * n and a column sum of 9 * sideSum; swapping the sides
  // swaps the sums.
  const Case cases[] = {
      {"9 x (2^31 - 1)", {zeros.data(), 9, most, most}, {9 * most, 36 * n, 9 * sideSum}},
      {"(2^31 - 1) x 9", {zeros.data(), most, 9, 9}, {9 * most, 9 * sideSum, 36 * n}},
      {"9 x (2^31 - 1) of a view twice as wide",
       {zeros.data(), 9, most, 2 * most},
       {9 * most, 36 * n, 9 * sideSum}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::int32_t threads : {1, 0}) {
      const Options options{std::nullopt, threads};
      EXPECT_EQ(text(objmeasure::moments(c.view, 0, options)), text(c.expected));
      EXPECT_EQ(objmeasure::centroid(c.view, 0, options), objmeasure::centroidOf(c.expected));
    }
  }
  EXPECT_GT(9 * sideSum, Uint128{UINT64_MAX});  // past what 64 bits hold
#endif
}

// Views without pixels, one row whatever its stride, empty regions whatever
// their ends.
TEST(Interface, EdgesOfTheContract) {
  const std::uint8_t row[] = {3, 0, 3, 3};
  // A stride of 0 is below the 4 columns, yet allowed here: with a single row there is no next row
  // to reach.
  const ImageView oneRow{row, 1, 4, 0};
  EXPECT_EQ(objmeasure::count(oneRow, 3), 3u);
  // The matches are in columns 0, 2 and 3, so the column mean is (0 + 2 + 3) / 3.
  EXPECT_EQ(objmeasure::centroid(oneRow, 3), (Point{0, 5.0 / 3.0}));
  EXPECT_EQ(objmeasure::contiguousView(row, 2, 2).stride, 2);
  // Null data is accepted as long as the view has no pixels.
  const ImageView nothing{nullptr, 0, 0, 0};
  const ImageView noRows{nullptr, 0, 5, 0};
  for (const ImageView& v : {nothing, noRows}) {
    EXPECT_EQ(objmeasure::count(v, 0), 0u);
    EXPECT_EQ(text(objmeasure::moments(v, 0)), text(Moments{}));
    EXPECT_EQ(objmeasure::centroid(v, 0, {.threads = 0}), std::nullopt);
  }
  // A last index below its first makes a region empty before its bounds matter: rows 5..4 and
  // columns 100..200 lie outside this 1 x 4 view, but raise no error.
  const Region empties[] = {Region{}, {5, 4, 0, 3}, {0, 0, 9, 8}, {-7, -8, 100, 200}};
  for (const Region& r : empties) {
    EXPECT_EQ(objmeasure::count(oneRow, 3, {r}), 0u);
    EXPECT_EQ(objmeasure::centroid(oneRow, 3, {r}), std::nullopt);
  }
}

TEST(Interface, RejectsMisuseWithMessagesThatNameTheCall) {
  const std::uint8_t pixels[8] = {};
  const ImageView good{pixels, 2, 4, 4};
  constexpr std::int64_t most = objmeasure::mostRowsOrColumns;
  // A case fills just one of invalid and outside, and that choice tells the loop below which
  // exception type to expect.
  struct Case {
    const char* name;
    ImageView view;
    Options options;
    std::string invalid;  // ": ..." for std::invalid_argument
    std::string outside;  // ": ..." for std::out_of_range
  };
  const std::optional<Region> none;
  // Cases with two faults fix the order of the checks: null data is reported even for an empty
  // region, and a negative thread count before a region outside. The address space case spans
  // about 2^31 * 2^40 = 2^71 bytes, more than 64 bits can address.
  const Case cases[] = {
      {"negative rows", {pixels, -1, 4, 4}, {}, ": negative image size -1 x 4", ""},
      {"negative columns", {pixels, 2, -4, 4}, {}, ": negative image size 2 x -4", ""},
      {"too many rows",
       {pixels, most + 1, 1, 1},
       {},
       ": image size 2147483648 x 1 exceeds 2^31 - 1 rows or columns",
       ""},
      {"too many columns",
       {pixels, 1, most + 1, most + 1},
       {},
       ": image size 1 x 2147483648 exceeds 2^31 - 1 rows or columns",
       ""},
      {"null data",
       {nullptr, 2, 4, 4},
       {},
       ": the 2 x 4 image has no pixel buffer (data is null)",
       ""},
      {"null data, empty region",
       {nullptr, 2, 4, 4},
       {Region{}},
       ": the 2 x 4 image has no pixel buffer (data is null)",
       ""},
      {"stride below columns",
       {pixels, 2, 4, 3},
       {},
       ": the rows of the 2 x 4 image lie 3 bytes apart, fewer than its columns",
       ""},
      {"negative stride, no columns, null data",
       {nullptr, 2, 0, -1},
       {},
       ": the rows of the 2 x 0 image lie -1 bytes apart, fewer than its columns",
       ""},
      {"rows past the address space",
       {pixels, most, 4, std::int64_t{1} << 40},
       {},
       ": the 2147483647 x 4 image with rows 1099511627776 bytes apart does not fit in the "
       "address space",
       ""},
      {"negative threads", good, {none, -2}, ": negative thread count -2", ""},
      {"negative threads, region outside",
       good,
       {Region{0, 9, 0, 0}, -1},
       ": negative thread count -1",
       ""},
      {"rows outside",
       good,
       {Region{0, 2, 0, 3}},
       "",
       ": region of rows 0..2 and columns 0..3 lies outside the 2 x 4 image"},
      {"columns outside",
       good,
       {Region{1, 1, 2, 4}},
       "",
       ": region of rows 1..1 and columns 2..4 lies outside the 2 x 4 image"},
      {"negative first row",
       good,
       {Region{-1, 0, 0, 0}, 3},
       "",
       ": region of rows -1..0 and columns 0..0 lies outside the 2 x 4 image"},
      {"negative first column",
       good,
       {Region{0, 0, -1, 0}},
       "",
       ": region of rows 0..0 and columns -1..0 lies outside the 2 x 4 image"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // function is a std::string so that the comparisons below look at the characters and not at
    // pointers, and so that it can be joined to the expected message.
    for (const std::string function : {"count", "moments", "centroid"}) {
      const auto call = [&] {
        if (function == "count") objmeasure::count(c.view, 0, c.options);
        if (function == "moments") objmeasure::moments(c.view, 0, c.options);
        if (function == "centroid") objmeasure::centroid(c.view, 0, c.options);
      };
      if (!c.invalid.empty())
        EXPECT_EQ(messageOf<std::invalid_argument>(call), function + c.invalid);
      else
        EXPECT_EQ(messageOf<std::out_of_range>(call), function + c.outside);
    }
  }
}

}  // namespace
