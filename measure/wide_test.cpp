// The namespaced measurements of 16-bit pixels and of ranges of values:
// exact results of small images at the ends of each pixel width, what an
// empty range, a full one and one past 255 on an 8-bit view mean, the
// checks and errors of every overload, and threads that give the bits of
// one thread.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "objmeasure/measure.hpp"
#include "test_support/exception_message.hpp"

namespace objmeasure {
// Failures name the sums, not their bytes.
void PrintTo(const Moments& m, std::ostream* out) {
  *out << "{count " << m.count << ", rowSum " << toString(m.rowSum) << ", columnSum "
       << toString(m.columnSum) << "}";
}
}  // namespace objmeasure

namespace {

using objmeasure::ImageView;
using objmeasure::ImageView16;
using objmeasure::Moments;
using objmeasure::Options;
using objmeasure::Region;
using objmeasure::ValueRange;

// Values on both sides of 255 and of 32767, and the ends of 16 bits.
const std::vector<std::uint16_t> pixels16 = {
    0,     255,   256,   32767,  // row 0
    32768, 65535, 1,     254,    // row 1
    257,   32766, 32769, 65534,  // row 2
};
// The view holds a pointer into pixels16, so the vector must stay defined above it: the globals of
// one file are initialized from top to bottom. The arguments are rows, then columns.
const ImageView16 image16 = objmeasure::contiguousView16(pixels16.data(), 3, 4);

const std::vector<std::uint8_t> pixels8 = {
    0,   127, 128,  // row 0
    255, 1,   254,  // row 1
};
const ImageView image8 = objmeasure::contiguousView(pixels8.data(), 2, 3);

// Match is a single 16-bit value or a ValueRange, so one table layout serves both kinds of
// overload. The expected moments list the count, then the sums of the row and of the column
// indices of the matching pixels.
template <class Match>
struct Case {
  const char* name;
  Match match;
  // Left empty, the whole view is measured. The ends are inclusive and come as first row, last
  // row, first column, last column: Region{1, 2, 2, 3} is rows 1 and 2 of columns 2 and 3.
  std::optional<Region> region;
  Moments expected;
};

// Callers spell out both template arguments, because Match cannot be deduced from a braced table.
template <class View, class Match>
void expectCases(const View& view, const std::vector<Case<Match>>& cases) {
  for (const Case<Match>& c : cases) {
    SCOPED_TRACE(c.name);
    // Four threads outnumber the two or three rows of these images, so the split must also hold
    // when there is less than a row for a thread.
    for (const std::int32_t threads : {1, 4}) {
      const Options options{c.region, threads};
      EXPECT_EQ(objmeasure::count(view, c.match, options), c.expected.count);
      EXPECT_EQ(objmeasure::moments(view, c.match, options), c.expected);
      // Comparing with centroidOf of the expected sums keeps fractions out of the tables and also
      // covers the cases whose count is 0.
      EXPECT_EQ(objmeasure::centroid(view, c.match, options), objmeasure::centroidOf(c.expected));
    }
  }
}

TEST(WideMeasure, ValuesOf16BitsOnBothSidesOf255And32767) {
  // Sums use the indices of the whole image, not of the region: 32769 lies in row 2, column 2, and
  // is expected there as {1, 2, 2} although its region starts at row 1, column 2.
  expectCases<ImageView16, std::uint16_t>(
      image16, {
                   {"0", 0, {}, {1, 0, 0}},
                   {"255", 255, {}, {1, 0, 1}},
                   {"256", 256, {}, {1, 0, 2}},
                   {"32767", 32767, {}, {1, 0, 3}},
                   {"32768", 32768, {}, {1, 1, 0}},
                   {"65535", 65535, {}, {1, 1, 1}},
                   {"absent", 2, {}, {0, 0, 0}},
                   {"in a region", 32769, Region{1, 2, 2, 3}, {1, 2, 2}},
                   {"outside the region", 0, Region{1, 2, 0, 3}, {0, 0, 0}},
               });
}

TEST(WideMeasure, RangesOf16BitValues) {
  // For example, 256..32767 matches 256 and 32767 in row 0 and 257 and 32766 in row 2: the rows
  // add up to 0 + 0 + 2 + 2 = 4, the columns to 2 + 3 + 0 + 1 = 6. The range 32767..32768 would
  // come out empty if the values were compared as signed 16-bit numbers.
  expectCases<ImageView16, ValueRange>(
      image16, {
                   {"single value 0", {0, 0}, {}, {1, 0, 0}},
                   {"single value 65534", {65534, 65534}, {}, {1, 2, 3}},
                   {"255..256", {255, 256}, {}, {2, 0, 3}},
                   {"32767..32768", {32767, 32768}, {}, {2, 1, 3}},
                   {"256..32767", {256, 32767}, {}, {4, 4, 6}},
                   {"every value", {0, 65535}, {}, {12, 12, 18}},
                   {"all but 0", {1, 65535}, {}, {11, 12, 18}},
                   {"all but 65535", {0, 65534}, {}, {11, 11, 17}},
                   {"empty: lo above hi", {300, 200}, {}, {0, 0, 0}},
                   {"empty: 65535..0", {65535, 0}, {}, {0, 0, 0}},
                   {"every value of a region", {0, 65535}, Region{1, 2, 1, 3}, {6, 9, 12}},
                   {"all but 0 in a region", {1, 65535}, Region{1, 2, 1, 3}, {6, 9, 12}},
                   {"all but 65535 in a region", {0, 65534}, Region{1, 2, 1, 3}, {5, 8, 11}},
               });
}

TEST(WideMeasure, RangesOf8BitValues) {
  // An end past 255 must not be cut to its low byte: 1000 would become 232, so 200..1000 would
  // lose 254 and 255, and 256..1000 would turn into 0..232 and match four pixels instead of none.
  expectCases<ImageView, ValueRange>(
      image8, {
                  {"single value 0", {0, 0}, {}, {1, 0, 0}},
                  {"single value 255", {255, 255}, {}, {1, 1, 0}},
                  {"127..128", {127, 128}, {}, {2, 0, 3}},
                  {"every value", {0, 255}, {}, {6, 3, 6}},
                  {"every value, hi past 255", {0, 65535}, {}, {6, 3, 6}},
                  {"all but 0", {1, 65535}, {}, {5, 3, 6}},
                  {"all but 255", {0, 254}, {}, {5, 2, 6}},
                  {"200..1000: 254 and 255", {200, 1000}, {}, {2, 2, 2}},
                  {"256..1000: none", {256, 1000}, {}, {0, 0, 0}},
                  {"empty: lo above hi", {128, 127}, {}, {0, 0, 0}},
                  {"every value of a region", {0, 255}, Region{0, 1, 1, 2}, {4, 2, 6}},
              });
}

// Every overload's checks: the view first, then the threads, then the
// region, whatever the value or range (an empty one too).
TEST(WideMeasure, MisusedArgumentsAreRejectedByEveryOverload) {
  const std::uint16_t* data16 = pixels16.data();
  const std::uint8_t* data8 = pixels8.data();
  // One of the two views is set in an entry, and the loop below picks the overloads by which one
  // it is. The text in what starts after the function's name, since the same message is expected
  // from count, moments and centroid.
  struct Misuse {
    std::optional<ImageView16> view16;
    std::optional<ImageView> view8;
    Options options;
    std::string what;
    bool outOfRange = false;
  };
  // This is 2^61 - 1. Two such strides and the last row's 4 columns still fit in 64 signed bits as
  // pixels, but at 2 bytes each they take 2^63 + 4 bytes, just past the largest std::int64_t.
  const std::int64_t huge = std::numeric_limits<std::int64_t>::max() / 4;
  const std::vector<Misuse> misuses = {
      {ImageView16{data16, -1, 4, 4}, {}, {}, ": negative image size -1 x 4"},
      {ImageView16{data16, 3, std::int64_t{1} << 31, std::int64_t{1} << 31},
       {},
       {},
       ": image size 3 x 2147483648 exceeds 2^31 - 1 rows or columns"},
      {ImageView16{nullptr, 3, 4, 4},
       {},
       {},
       ": the 3 x 4 image has no pixel buffer (data is null)"},
      {ImageView16{data16, 3, 4, 3},
       {},
       {},
       ": the rows of the 3 x 4 image lie 3 pixels apart, fewer than its columns"},
      {ImageView16{data16, 3, 4, huge},
       {},
       {},
       ": the 3 x 4 image with rows " + std::to_string(huge) +
           " pixels apart does not fit in the address space"},
      {ImageView16{data16, 3, 4, 4}, {}, {std::nullopt, -1}, ": negative thread count -1"},
      {ImageView16{data16, 3, 4, 4},
       {},
       {Region{0, 3, 0, 3}, 1},
       ": region of rows 0..3 and columns 0..3 lies outside the 3 x 4 image",
       true},
      {{},
       ImageView{data8, 2, 3, 2},
       {},
       ": the rows of the 2 x 3 image lie 2 bytes apart, fewer than its columns"},
      {{}, ImageView{data8, 2, 3, 3}, {std::nullopt, -2}, ": negative thread count -2"},
      {{},
       ImageView{data8, 2, 3, 3},
       {Region{0, 0, -1, 2}, 1},
       ": region of rows 0..0 and columns -1..2 lies outside the 2 x 3 image",
       true},
  };
  for (const Misuse& m : misuses) {
    SCOPED_TRACE(m.what);
    // An ordinary range, an empty one and a full one: a shortcut for the last two must not return
    // before the arguments have been checked.
    for (const ValueRange range : {ValueRange{1, 2}, ValueRange{2, 1}, ValueRange{0, 65535}}) {
      const auto expectRejected = [&](const char* function, const auto& call) {
        // Only the region errors are std::out_of_range. Neither exception type derives from the
        // other, so the expected one has to be chosen for each entry.
        const std::string got = m.outOfRange ? messageOf<std::out_of_range>(call)
                                             : messageOf<std::invalid_argument>(call);
        EXPECT_EQ(got, function + m.what);
      };
      if (m.view16) {
        const ImageView16 v = *m.view16;
        expectRejected("count", [&] { objmeasure::count(v, std::uint16_t{1}, m.options); });
        expectRejected("moments", [&] { objmeasure::moments(v, std::uint16_t{1}, m.options); });
        expectRejected("centroid", [&] { objmeasure::centroid(v, std::uint16_t{1}, m.options); });
        expectRejected("count", [&] { objmeasure::count(v, range, m.options); });
        expectRejected("moments", [&] { objmeasure::moments(v, range, m.options); });
        expectRejected("centroid", [&] { objmeasure::centroid(v, range, m.options); });
      } else {
        const ImageView v = *m.view8;
        expectRejected("count", [&] { objmeasure::count(v, range, m.options); });
        expectRejected("moments", [&] { objmeasure::moments(v, range, m.options); });
        expectRejected("centroid", [&] { objmeasure::centroid(v, range, m.options); });
      }
    }
  }
}

// An empty region is valid whatever its ends, and a view without pixels
// needs no buffer.
TEST(WideMeasure, EmptyRegionsAndViewsGiveNothing) {
  // Rows 5..4 and columns -9..-10 are empty and also lie outside both images. That they raise
  // nothing shows that emptiness is decided before the bounds.
  const Options empty{Region{5, 4, -9, -10}, 1};
  EXPECT_EQ(objmeasure::count(image16, std::uint16_t{0}, empty), 0u);
  EXPECT_EQ(objmeasure::count(image16, ValueRange{0, 65535}, empty), 0u);
  EXPECT_EQ(objmeasure::moments(image8, ValueRange{0, 255}, empty), Moments{});
  EXPECT_EQ(objmeasure::centroid(image8, ValueRange{0, 255}, empty), std::nullopt);
  // The same null buffer is an error for the 3 x 4 image above; here there are 0 rows, so no pixel
  // is read.
  const ImageView16 noRows{nullptr, 0, 7, 7};
  EXPECT_EQ(objmeasure::count(noRows, ValueRange{0, 65535}), 0u);
  EXPECT_EQ(objmeasure::centroid(noRows, std::uint16_t{3}), std::nullopt);
}

// A pixel pattern with runs and edges, as images have them.
std::uint16_t patternAt(std::int64_t row, std::int64_t column) {
  // The products are taken in 64 bits and cut to 32, so x is the same on each run and needs no
  // random generator.
  const auto x = static_cast<std::uint32_t>(row * 2654435761u + column * 40503u);
  // Bands of 64 rows alternate. Rows 0..63 hold the eight values 30000, 30500, up to 33500, in
  // runs of about 26 columns (2^20 / 40503); rows 64..127 hold the top 16 bits of x, which grow by
  // 0 or 1 a column until they wrap.
  return static_cast<std::uint16_t>(row / 64 % 2 == 0 ? 30000 + (x >> 20) % 8 * 500 : x >> 16);
}

// The plain loops, once, over the whole image: sums past 2^32.
template <class View>
Moments momentsByLoops(const View& v, ValueRange r) {
  Moments m;
  for (std::int64_t row = 0; row < v.rows; ++row)
    for (std::int64_t column = 0; column < v.columns; ++column) {
      // Widening to 16 bits lets the same loops read 8-bit and 16-bit views. Rows are found by the
      // stride, not by the column count, so views with a gap between rows work too.
      const std::uint16_t x = v.data[row * v.stride + column];
      if (r.lo <= x && x <= r.hi) {
        ++m.count;
        m.rowSum += static_cast<std::uint64_t>(row);
        m.columnSum += static_cast<std::uint64_t>(column);
      }
    }
  return m;
}

// 32 MiB a view: eight threads' worth. Every split of the rows into bands
// gives the bits of one thread, on the whole view, a region and a crop.
template <class View>
void expectThreadsGiveOneThread(const View& v) {
  const ValueRange range{30000, 31000};
  // This ties the scans to the plain loops. The comparisons below are between thread counts, with
  // one thread as the reference, which spares the slow loops for each combination.
  EXPECT_EQ(objmeasure::moments(v, range), momentsByLoops(v, range));
  // Leaves out 3 pixels at the left and 8 at the right but keeps the stride, so the rows of the
  // crop do not follow each other in memory. With 4096 columns it has 4085.
  const View crop{v.data + 3, v.rows, v.columns - 11, v.stride};
  // The range 40000..50000 matches nothing in the bands of eight values on a 16-bit view, so
  // matches are spread unevenly over the rows. The region's last column, v.columns - 20, also lies
  // inside the narrower crop, so one region serves both views.
  for (const ValueRange r : {range, ValueRange{0, 65534}, ValueRange{40000, 50000}})
    for (const std::optional<Region> region :
         {std::optional<Region>{}, std::optional<Region>{Region{1, v.rows - 2, 5, v.columns - 20}}})
      for (const View& view : {v, crop}) {
        const Options one{region, 1};
        const Moments m = objmeasure::moments(view, r, one);
        const std::uint64_t n = objmeasure::count(view, r, one);
        EXPECT_EQ(n, m.count);
        // Counts such as 3, 5 and 7 do not divide 4096 rows, so bands of unequal height are
        // covered.
        for (std::int32_t threads = 2; threads <= 8; ++threads) {
          SCOPED_TRACE(std::to_string(threads) + " threads, range " + std::to_string(r.lo) + ".." +
                       std::to_string(r.hi));
          const Options options{region, threads};
          EXPECT_EQ(objmeasure::moments(view, r, options), m);
          EXPECT_EQ(objmeasure::count(view, r, options), n);
          EXPECT_EQ(objmeasure::centroid(view, r, options), objmeasure::centroidOf(m));
        }
      }
}

TEST(WideMeasure, ThreadsGiveTheBitsOfOneThread) {
  constexpr std::int64_t rows = 4096, cols = 4096;
  std::vector<std::uint16_t> data16(rows * cols);
  // Twice the rows of one byte each, so this buffer has the 32 MiB of the 16-bit one.
  std::vector<std::uint8_t> data8(2 * rows * cols);
  for (std::int64_t i = 0; i < rows; ++i)
    for (std::int64_t j = 0; j < cols; ++j) {
      data16[static_cast<std::size_t>(i * cols + j)] = patternAt(i, j);
      // The upper half of the frame takes the low bytes and the lower half the high bytes of the
      // same pattern. 30000 is 117 * 256 + 48, so it appears as 48 in row 0 and as 117 in row
      // 4096.
      data8[static_cast<std::size_t>(i * cols + j)] = static_cast<std::uint8_t>(patternAt(i, j));
      data8[static_cast<std::size_t>((rows + i) * cols + j)] =
          static_cast<std::uint8_t>(patternAt(i, j) >> 8);
    }
  expectThreadsGiveOneThread(objmeasure::contiguousView16(data16.data(), rows, cols));
  // The 16-bit value itself, on threads.
  const ImageView16 v16 = objmeasure::contiguousView16(data16.data(), rows, cols);
  const Moments value = objmeasure::moments(v16, std::uint16_t{30500});
  // A single value must give the same moments as the range that starts and ends at it.
  EXPECT_EQ(value, momentsByLoops(v16, ValueRange{30500, 30500}));
  for (std::int32_t threads = 2; threads <= 8; ++threads)
    EXPECT_EQ(objmeasure::moments(v16, std::uint16_t{30500}, Options{std::nullopt, threads}),
              value);
  // 8-bit ranges, over a frame of twice the rows.
  const ImageView v8 = objmeasure::contiguousView(data8.data(), 2 * rows, cols);
  // 48 and 117 are the two bytes of 30000, so the first and last ranges have an end on a value
  // that fills whole runs.
  for (const ValueRange r : {ValueRange{48, 200}, ValueRange{1, 255}, ValueRange{117, 117}}) {
    const Moments m = objmeasure::moments(v8, r);
    for (std::int32_t threads = 2; threads <= 8; ++threads)
      EXPECT_EQ(objmeasure::moments(v8, r, Options{std::nullopt, threads}), m);
  }
}

}  // namespace
