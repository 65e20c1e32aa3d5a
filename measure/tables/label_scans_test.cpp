// The every-value and label scans against plain loops: every scan on every
// kernel, every width up to past several 128-byte steps, images of long
// runs, short runs and noise, rectangles inside larger rows, labels of
// every type up to their largest value, and sums past 2^24 and 2^32.

#include "measure/tables/label_scans.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "measure/kernels/kernels.hpp"
#include "test_support/plain_loops.hpp"

namespace {

using objmeasure_detail::Kernel;
using objmeasure_detail::Labels;
using objmeasure_detail::LabelSums;
using objmeasure_detail::Pixels;
using objmeasure_detail::Split;
using objmeasure_detail::ValueScan;
using objmeasure_detail::ValueSums;

template <class F>
void forEveryKernel(F check) {
  for (const Kernel kernel : objmeasure_detail::everyKernel) {
    if (!objmeasure_detail::kernelRunsHere(kernel)) continue;
    SCOPED_TRACE(std::string("kernel ") + objmeasure_detail::kernelName(kernel));
    objmeasure_detail::useKernel(kernel);
    check();
  }
  objmeasure_detail::useKernel(Kernel::automatic);
}

// Pixels of runs whose lengths are drawn from 1..longest, of `values`
// values; longest 1 is noise.
template <class T>
std::vector<T> runsImage(std::size_t count, std::size_t longest, std::uint64_t values,
                         std::mt19937_64& random, std::uint64_t offset = 0) {
  std::vector<T> out(count);
  for (std::size_t k = 0; k < count;) {
    const auto v = static_cast<T>(offset + random() % values);
    std::size_t length = 1 + random() % longest;
    for (; length > 0 && k < count; --length) out[k++] = v;
  }
  return out;
}

// 256 calls of the plain loops over a rectangle of an Image.
ValueSums everyValueByLoops(const Image& img, std::int32_t x1, std::int32_t y1, std::int32_t x2,
                            std::int32_t y2) {
  ValueSums s;
  for (std::size_t v = 0; v < 256; ++v) {
    const sums m = momentsByLoops(img, x1, y1, x2, y2, static_cast<std::uint8_t>(v));
    // From the rectangle's corner, as the scans give them.
    s.count[v] = m.count;
    s.columnSum[v] = m.xSum - std::uint64_t(y1) * m.count;
    s.rowSum[v] = m.ySum - std::uint64_t(x1) * m.count;
  }
  return s;
}

bool sameSums(const ValueSums& got, const ValueSums& expected) {
  for (std::size_t v = 0; v < 256; ++v) {
    SCOPED_TRACE("value " + std::to_string(v));
    EXPECT_EQ(got.count[v], expected.count[v]);
    EXPECT_EQ(got.columnSum[v], expected.columnSum[v]);
    EXPECT_EQ(got.rowSum[v], expected.rowSum[v]);
    if (::testing::Test::HasFailure()) return false;
  }
  return true;
}

struct Kind {
  const char* name;
  std::size_t longestRun;
  std::uint64_t values;
};
constexpr Kind kinds[] = {{"noise of 3 values", 1, 3},
                          {"noise of 256 values", 1, 256},
                          {"runs up to 7", 7, 256},
                          {"runs up to 300 of 2 values", 300, 2},
                          {"runs up to 2000 of 40 values", 2000, 40},
                          {"one value", 1, 1}};

// Every width up to past two 128-byte steps, rows of two and three spans of
// the runs scan (4096 columns each) and a part, and rectangles that start
// and end inside the rows, one column in, on every scan and kernel.
TEST(EveryValue, EveryScanAndKernelAgreesWithPlainLoops) {
  std::mt19937_64 random(25);
  std::vector<std::int32_t> widths;
  for (std::int32_t cols = 1; cols <= 300; cols += (cols < 140 ? 1 : 37)) widths.push_back(cols);
  for (const std::int32_t cols : {4096 + 2 + 200, 2 * 4096 + 2 + 65}) widths.push_back(cols);
  for (const Kind& kind : kinds) {
    SCOPED_TRACE(kind.name);
    for (const std::int32_t cols : widths) {
      const std::int32_t rows = 1 + static_cast<std::int32_t>(random() % 9);
      std::vector<std::uint8_t> data = runsImage<std::uint8_t>(
          std::size_t(rows) * std::size_t(cols), kind.longestRun, kind.values, random);
      const Image img{rows, cols, data.data()};
      const std::int32_t y1 = cols > 2 ? 1 : 0, y2 = cols > 3 ? cols - 2 : cols - 1;
      const ValueSums expected = everyValueByLoops(img, 0, y1, rows - 1, y2);
      const Pixels px{data.data() + y1, std::size_t(rows), std::size_t(y2 - y1 + 1),
                      std::size_t(cols)};
      bool ok = true;
      forEveryKernel([&] {
        for (const ValueScan scan : objmeasure_detail::everyValueScan) {
          if (!ok) return;
          SCOPED_TRACE(std::string("scan ") + objmeasure_detail::valueScanName(scan) + ", " +
                       std::to_string(rows) + " x " + std::to_string(cols));
          ok = sameSums(objmeasure_detail::sumEveryValue(px, scan), expected);
        }
      });
      if (!ok) return;
    }
  }
}

// Tall images of many tiles, where the automatic scan changes its choice
// from one tile to the next (cells, then noise of few and then of many
// values), on several threads and bands.
TEST(EveryValue, ChangingImagesAndBandsGiveTheSumsOfPlainLoops) {
  std::mt19937_64 random(2525);
  constexpr std::int32_t rows = 700, cols = 333;
  std::vector<std::uint8_t> data;
  for (const Kind& kind : {kinds[4], kinds[0], kinds[2], kinds[1], kinds[3]}) {
    const auto part =
        runsImage<std::uint8_t>(std::size_t(rows / 5) * cols, kind.longestRun, kind.values, random);
    data.insert(data.end(), part.begin(), part.end());
  }
  const Image img{rows, cols, data.data()};
  const ValueSums expected = everyValueByLoops(img, 0, 0, rows - 1, cols - 1);
  const Pixels px{data.data(), rows, cols, cols};
  forEveryKernel([&] {
    for (const ValueScan scan : objmeasure_detail::everyValueScan) {
      SCOPED_TRACE(objmeasure_detail::valueScanName(scan));
      for (const Split split : {Split{1, 1}, Split{3, 7}, Split{4, 700}}) {
        SCOPED_TRACE(std::to_string(split.threads) + " threads, " + std::to_string(split.bands) +
                     " bands");
        if (!sameSums(objmeasure_detail::sumEveryValueInBands(px, split, scan), expected)) return;
      }
    }
  });
}

// Counts past 2^24 (4097 x 4097 pixels but two) and column sums of a row
// past 2^32 (1 x 100000: 4999950000), and the histogram's packed fields at
// their widest: a row of 16384 pixels of one value.
TEST(EveryValue, CountsPast2To24AndSumsPast32Bits) {
  constexpr std::size_t side = 4097;
  std::vector<std::uint8_t> square(side * side, 7);
  square[0] = 9;
  square[1] = 9;
  const std::vector<std::uint8_t> row(100000, 200);
  const std::vector<std::uint8_t> widest(3 * 16384, 0);
  struct Large {
    const char* name;
    Pixels px;
    std::uint8_t value;
    std::uint64_t count, columnSum, rowSum;
  };
  const Large large[] = {
      {"4097 x 4097 but two",
       {square.data(), side, side, side},
       7,
       16785407,
       34376517631,
       34376517632},
      {"1 x 100000", {row.data(), 1, 100000, 100000}, 200, 100000, 4999950000, 0},
      {"3 x 16384", {widest.data(), 3, 16384, 16384}, 0, 3 * 16384, 3 * 134209536, 3 * 16384},
  };
  forEveryKernel([&] {
    for (const Large& c : large)
      for (const ValueScan scan : objmeasure_detail::everyValueScan) {
        SCOPED_TRACE(std::string(c.name) + ", scan " + objmeasure_detail::valueScanName(scan));
        const ValueSums s = objmeasure_detail::sumEveryValue(c.px, scan);
        EXPECT_EQ(s.count[c.value], c.count);
        EXPECT_EQ(s.columnSum[c.value], c.columnSum);
        EXPECT_EQ(s.rowSum[c.value], c.rowSum);
      }
  });
}

template <class T>
std::map<std::uint64_t, LabelSums> labelsByLoops(const Labels<T>& px) {
  std::map<std::uint64_t, LabelSums> out;
  for (std::size_t i = 0; i < px.rows; ++i)
    for (std::size_t j = 0; j < px.cols; ++j) {
      // Negative labels of signed types widen with their sign, as in the library.
      // NOLINTNEXTLINE(bugprone-signed-char-misuse)
      const auto label = static_cast<std::uint64_t>(px.first[i * px.stride + j]);
      auto [it, added] = out.try_emplace(label, LabelSums{label, 0, 0, 0, i, i, j, j});
      LabelSums& s = it->second;
      ++s.count;
      s.columnSum += j;
      s.rowSum += i;
      s.firstRow = std::min<std::uint64_t>(s.firstRow, i);
      s.lastRow = std::max<std::uint64_t>(s.lastRow, i);
      s.firstCol = std::min<std::uint64_t>(s.firstCol, j);
      s.lastCol = std::max<std::uint64_t>(s.lastCol, j);
    }
  return out;
}

template <class T>
bool sameLabels(const std::vector<LabelSums>& got, const Labels<T>& px) {
  const std::map<std::uint64_t, LabelSums> expected = labelsByLoops(px);
  EXPECT_EQ(got.size(), expected.size());
  auto e = expected.begin();
  for (std::size_t k = 0; k < got.size() && e != expected.end(); ++k, ++e) {
    SCOPED_TRACE("label " + std::to_string(e->first));
    const LabelSums& g = got[k];
    const LabelSums& x = e->second;
    EXPECT_EQ(g.label, x.label);
    EXPECT_EQ(g.count, x.count);
    EXPECT_EQ(g.columnSum, x.columnSum);
    EXPECT_EQ(g.rowSum, x.rowSum);
    EXPECT_EQ(g.firstRow, x.firstRow);
    EXPECT_EQ(g.lastRow, x.lastRow);
    EXPECT_EQ(g.firstCol, x.firstCol);
    EXPECT_EQ(g.lastCol, x.lastCol);
    if (::testing::Test::HasFailure()) return false;
  }
  return !::testing::Test::HasFailure();
}

template <class T>
void checkEveryWidth() {
  std::mt19937_64 random(sizeof(T) * 100 + std::is_signed_v<T>);
  constexpr auto most = static_cast<std::uint64_t>(std::numeric_limits<T>::max());
  // Few labels, labels past the table (up to the type's largest), noise of
  // large labels, and short runs and noise of small labels, whose rows are
  // scanned as histograms where their largest label allows (past 2^14
  // columns, in segments).
  const struct {
    std::size_t longest;
    std::uint64_t values, offset;
  } kinds[] = {{200, 5, 0},
               {20, std::min<std::uint64_t>(most, 70000), 0},
               {1, 3, most - 2},
               {3, 12, 0},
               {1, 70, 0}};
  std::vector<std::size_t> widths;
  for (std::size_t cols = 1; cols <= 200; cols += (cols < 70 ? 1 : 29)) widths.push_back(cols);
  for (const auto& kind : kinds)
    for (const std::size_t cols : widths) {
      const std::size_t rows = 1 + random() % 7;
      const std::vector<T> data =
          runsImage<T>(rows * (cols + 2), kind.longest, kind.values, random, kind.offset);
      const Labels<T> px{data.data() + 1, rows, cols, cols + 2};
      bool ok = true;
      forEveryKernel([&] {
        for (const Split split : {Split{1, 1}, Split{2, 5}}) {
          if (!ok) return;
          SCOPED_TRACE(std::to_string(rows) + " x " + std::to_string(cols) + ", " +
                       std::to_string(split.bands) + " bands");
          ok = sameLabels(objmeasure_detail::sumEveryLabel("test", px, split), px);
        }
      });
      if (!ok) return;
    }
  // Rows of two segments and a part, of noise of small labels.
  const std::vector<T> data = runsImage<T>(3 * 40000, 1, 50, random);
  const Labels<T> px{data.data(), 3, 2 * 16384 + 7, 40000};
  EXPECT_TRUE(sameLabels(objmeasure_detail::sumEveryLabel("test", px, Split{1, 1}), px));
}

TEST(EveryLabel, EveryTypeWidthAndKernelAgreesWithPlainLoops) {
  checkEveryWidth<std::uint8_t>();
  checkEveryWidth<std::uint16_t>();
  checkEveryWidth<std::uint32_t>();
  checkEveryWidth<std::uint64_t>();
  checkEveryWidth<std::int8_t>();
  checkEveryWidth<std::int16_t>();
  checkEveryWidth<std::int32_t>();
  checkEveryWidth<std::int64_t>();
}

// Bands of 16 rows of long runs, of noise of small labels (scanned as
// histograms) and of labels too large for the histogram, in turn, one
// label set for all: the rows of each kind hold the first or last row or
// column of some label, which the sums of both kinds of row must give.
template <class T>
void checkRowsOfEveryKind() {
  std::mt19937_64 random(sizeof(T) * 7 + std::is_signed_v<T>);
  constexpr std::size_t cols = 150, bandRows = 16;
  std::vector<T> data;
  for (const std::size_t longest : {std::size_t{60}, std::size_t{1}, std::size_t{60},
                                    std::size_t{1}, std::size_t{2}, std::size_t{1}}) {
    std::vector<T> band = runsImage<T>(bandRows * cols, longest, 30, random);
    data.insert(data.end(), band.begin(), band.end());
  }
  // A label past the histogram's arrays, and labels seen only at the
  // rectangle's corners.
  data[5 * bandRows * cols + 3 * cols + 7] = 100;
  data[0] = 31;
  data[data.size() - 1] = 32;
  data[bandRows * cols + cols - 1] = 33;
  data[4 * bandRows * cols] = 33;
  const Labels<T> px{data.data(), data.size() / cols, cols, cols};
  forEveryKernel([&] {
    for (const Split split : {Split{1, 1}, Split{2, 3}}) {
      SCOPED_TRACE(std::to_string(split.bands) + " bands");
      if (!sameLabels(objmeasure_detail::sumEveryLabel("test", px, split), px)) return;
    }
  });
}

TEST(EveryLabel, RowsOfLongAndOfShortRunsInOneBandAgreeWithPlainLoops) {
  checkRowsOfEveryKind<std::uint8_t>();
  checkRowsOfEveryKind<std::uint16_t>();
  checkRowsOfEveryKind<std::int32_t>();
  checkRowsOfEveryKind<std::uint64_t>();
}

// The error names the label and where it lies, on any band.
// In rows of long runs and in rows of noise (scanned as histograms).
template <class T>
void checkNegative() {
  std::mt19937_64 random(5);
  for (const std::size_t longest : {std::size_t{2000}, std::size_t{1}}) {
    constexpr std::size_t cols = 1100;
    std::vector<T> data = runsImage<T>(40 * cols, longest, 10, random);
    data[37 * cols + 44] = -5;
    const Labels<T> px{data.data(), 40, cols, cols};
    for (const Split split : {Split{1, 1}, Split{3, 9}}) {
      try {
        objmeasure_detail::sumEveryLabel("regionprops", px, split);
        ADD_FAILURE() << "a negative label went unnoticed";
      } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(),
                     "regionprops: negative label -5 at row 37, column 44: labels must be 0 or "
                     "more");
      }
    }
  }
}

TEST(EveryLabel, ANegativeLabelIsAnError) {
  checkNegative<std::int8_t>();
  checkNegative<std::int16_t>();
  checkNegative<std::int32_t>();
  checkNegative<std::int64_t>();
}

// Bands of more labels than a thread holds at once (2^16), which it adds
// to the whole rectangle's while it scans: noise of labels up to 2^20, and
// runs of labels past the table's bound of 2^22, of which each band sees
// some before and after each such addition.
TEST(EveryLabel, BandsOfMoreLabelsThanAThreadHoldsAgreeWithPlainLoops) {
  std::mt19937_64 random(11);
  constexpr std::size_t rows = 640, cols = 700;
  for (const auto& [longest, offset] : {std::pair<std::size_t, std::uint64_t>{1, 0},
                                        std::pair<std::size_t, std::uint64_t>{3, 1u << 22}}) {
    SCOPED_TRACE("runs up to " + std::to_string(longest));
    const std::vector<std::uint32_t> data =
        runsImage<std::uint32_t>(rows * cols, longest, 1u << 20, random, offset);
    const Labels<std::uint32_t> px{data.data(), rows, cols, cols};
    for (const Split split : {Split{2, 2}, Split{3, 7}})
      if (!sameLabels(objmeasure_detail::sumEveryLabel("test", px, split), px)) return;
  }
}

// A few large labels are held apart from the table of labels until enough
// labels are present to fill a quarter of it: here label 300 000 first
// (held apart), then noise of labels below it (which grows the table past
// it, and takes it in), then it again, alone in column 0 of the last rows.
TEST(EveryLabel, ALargeLabelSeenBeforeTheLabelsBelowItAgreesWithPlainLoops) {
  std::mt19937_64 random(13);
  constexpr std::size_t rows = 600, cols = 600;
  constexpr std::uint32_t large = 300000;
  std::vector<std::uint32_t> data = runsImage<std::uint32_t>(rows * cols, 2, large, random);
  for (std::size_t j = 0; j < 2 * cols; ++j) data[j] = large;
  for (std::size_t i = rows - 50; i < rows; ++i) data[i * cols] = large;
  const Labels<std::uint32_t> px{data.data(), rows, cols, cols};
  for (const Split split : {Split{1, 1}, Split{3, 7}})
    if (!sameLabels(objmeasure_detail::sumEveryLabel("test", px, split), px)) return;
}

// A count past 2^24 and a row's column sum past 2^32, of a label that
// indexes the table (1) and of one past it (the largest of 64 bits).
TEST(EveryLabel, CountsPast2To24AndSumsPast32Bits) {
  constexpr std::size_t side = 4097;
  for (const std::uint64_t label : {std::uint64_t{1}, ~std::uint64_t{0}}) {
    SCOPED_TRACE("label " + std::to_string(label));
    std::vector<std::uint64_t> square(side * side, label);
    square[0] = 0;
    square[1] = 0;
    const std::vector<LabelSums> got = objmeasure_detail::sumEveryLabel(
        "test", Labels<std::uint64_t>{square.data(), side, side, side}, Split{1, 1});
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1].label, label);
    EXPECT_EQ(got[1].count, 16785407u);
    EXPECT_EQ(got[1].columnSum, 34376517631u);
    EXPECT_EQ(got[1].rowSum, 34376517632u);
    EXPECT_EQ(got[1].firstCol, 0u);
    EXPECT_EQ(got[1].lastRow, side - 1);
    const std::vector<std::uint64_t> row(100000, label);
    const std::vector<LabelSums> wide = objmeasure_detail::sumEveryLabel(
        "test", Labels<std::uint64_t>{row.data(), 1, 100000, 100000}, Split{1, 1});
    ASSERT_EQ(wide.size(), 1u);
    EXPECT_EQ(wide[0].columnSum, 4999950000u);
  }
}

}  // namespace
