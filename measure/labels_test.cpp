// everyValueMoments and everyLabelParts: the namespaced calls against
// moments and plain loops, over regions of views with padded rows, on one
// thread and on several, and their checks of the arguments.

#include "objmeasure/labels.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "measure/tables/label_pieces.hpp"
#include "objmeasure/measure.hpp"
#include "objmeasure/objects.hpp"  // whose names must not clash with these
#include "test_support/exception_message.hpp"

namespace {

using objmeasure::Background;
using objmeasure::ImageView;
using objmeasure::LabelImageView;
using objmeasure::LabelParts;
using objmeasure::Options;
using objmeasure::Region;

// Each run is one random value below `values`, repeated 1 to `longest` times; the last run is cut
// off where the vector is full. Neighbouring runs may draw the same value, so a run can look
// longer than `longest`. Both `values` and `longest` must be above 0, since they are divisors.
// Callers pass rows * stride as `count`, so the padding after each row holds values too, and a
// scan that strays into it gets different sums.
template <class T>
std::vector<T> runs(std::size_t count, std::size_t longest, std::uint64_t values,
                    std::mt19937_64& random) {
  std::vector<T> out(count);
  for (std::size_t k = 0; k < count;) {
    const auto v = static_cast<T>(random() % values);
    // A length is at least 1, so the outer loop, which has no step of its own, moves on each time
    // round.
    for (std::size_t length = 1 + random() % longest; length > 0 && k < count; --length)
      out[k++] = v;
  }
  return out;
}

TEST(EveryValueMoments, EqualsMomentsOfEachValue) {
  std::mt19937_64 random(7);
  // Each row has 203 - 190 = 13 pixels of padding, which must not be counted.
  constexpr std::int64_t rows = 300, cols = 190, stride = 203;
  const std::vector<std::uint8_t> data =
      runs<std::uint8_t>(std::size_t(rows * stride), 40, 256, random);
  const ImageView view{data.data(), rows, cols, stride};
  // The regions are the whole image (none given), one that starts and ends inside the image, and
  // its last row alone, where the scan has a single row to share between 3 threads.
  for (const std::optional<Region> region :
       {std::optional<Region>{}, std::optional<Region>{Region{3, 290, 5, 188}},
        std::optional<Region>{Region{299, 299, 0, 189}}}) {
    for (const std::int32_t threads : {1, 3}) {
      const Options options{region, threads};
      const auto every = objmeasure::everyValueMoments(view, options);
      // The 256 sums come from one call but are checked against one `moments` call a value, so
      // this loop goes through all 256 values, including those the region may lack, whose moments
      // must be zero.
      for (int v = 0; v < 256; ++v)
        ASSERT_EQ(every[std::size_t(v)],
                  objmeasure::moments(view, static_cast<std::uint8_t>(v), options))
            << "value " << v << ", threads " << threads;
    }
  }
}

TEST(EveryValueMoments, EmptyRegionsAndMisuse) {
  const std::uint8_t pixels[6] = {1, 2, 3, 4, 5, 6};
  const ImageView view{pixels, 2, 3, 3};
  // A region's last row and column are inclusive, so rows 1..0 hold nothing. That is no error: the
  // call gives 256 zero moments.
  const auto empty = objmeasure::everyValueMoments(view, {Region{1, 0, 0, 2}, 1});
  for (const objmeasure::Moments& m : empty) EXPECT_EQ(m, objmeasure::Moments{});
  // Row 2 would be the third row of an image of two, since the last row is inclusive.
  EXPECT_THROW(objmeasure::everyValueMoments(view, {Region{0, 2, 0, 2}, 1}), std::out_of_range);
  // Caught by hand, not with EXPECT_THROW, because the message is checked as well as the type.
  // ADD_FAILURE is reached only when nothing was thrown.
  try {
    objmeasure::everyValueMoments(view, {std::nullopt, -1});
    ADD_FAILURE() << "a negative thread count was taken";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "everyValueMoments: negative thread count -1");
  }
  try {
    // A step of 2 is less than the 3 columns, so the third pixel of a row would also be the first
    // of the next.
    objmeasure::everyValueMoments(ImageView{pixels, 2, 3, 2});
    ADD_FAILURE() << "rows closer than their columns were taken";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(),
                 "everyValueMoments: the rows of the 2 x 3 image lie 2 bytes apart, fewer than "
                 "its columns");
  }
}

// The labels of a region by plain loops, in the view's indices, each label
// read where the view's steps say it lies.
template <class T>
std::map<std::uint64_t, LabelParts> byLoops(const LabelImageView<T>& v, const Region& r) {
  // The map keeps labels in increasing order as unsigned 64-bit numbers, which is also the order
  // of everyLabelParts, so expectSameParts can walk both side by side.
  std::map<std::uint64_t, LabelParts> out;
  for (std::int64_t i = r.firstRow; i <= r.lastRow; ++i)
    for (std::int64_t j = r.firstColumn; j <= r.lastColumn; ++j) {
      // The offset is counted from the view's label (0, 0), which need not be the lowest address,
      // so it may be negative: with a stride of -31, row 2 and column 3 lie at -62 + 3 = -59.
      const std::int64_t at =
          (v.rows > 1 ? i * v.stride : 0) + (v.columns > 1 ? j * v.columnStride : 0);
      // Negative labels of signed types widen with their sign, as in the library.
      // NOLINTNEXTLINE(bugprone-signed-char-misuse)
      const auto label = static_cast<std::uint64_t>(v.data[at]);
      // A label met for the first time starts with a count of 0 and a box of this one place; the
      // updates below then count it just as they count a later one. try_emplace leaves an entry
      // that is already there as it is.
      auto [it, added] = out.try_emplace(label, LabelParts{label, {}, i, i, j, j});
      LabelParts& p = it->second;
      ++p.moments.count;
      p.moments.rowSum += static_cast<std::uint64_t>(i);
      p.moments.columnSum += static_cast<std::uint64_t>(j);
      // Rows are visited in increasing order, so the latest row is the last one and the row of the
      // first meeting stays the first. Columns start again with each row, so they need min and
      // max.
      p.lastRow = i;
      p.firstColumn = std::min(p.firstColumn, j);
      p.lastColumn = std::max(p.lastColumn, j);
    }
  return out;
}

void expectSameParts(const std::vector<LabelParts>& got,
                     const std::map<std::uint64_t, LabelParts>& expected) {
  // An ASSERT leaves this function at once, so `e` cannot run past the end of the map when there
  // are more labels than expected. It does not stop the caller, which goes on with its next case.
  ASSERT_EQ(got.size(), expected.size());
  auto e = expected.begin();
  for (const LabelParts& p : got) {
    const LabelParts& x = (e++)->second;
    // Once the labels are out of step, the comparisons after this one would be of different
    // labels, so the walk ends here. The others are EXPECTs, so that one run shows all the parts
    // that differ.
    ASSERT_EQ(p.label, x.label);
    EXPECT_EQ(p.moments, x.moments) << "label " << p.label;
    EXPECT_EQ(p.firstRow, x.firstRow) << "label " << p.label;
    EXPECT_EQ(p.lastRow, x.lastRow) << "label " << p.label;
    EXPECT_EQ(p.firstColumn, x.firstColumn) << "label " << p.label;
    EXPECT_EQ(p.lastColumn, x.lastColumn) << "label " << p.label;
  }
}

// Compares everyLabelParts on 2 threads with plain loops for one label type, with label 0 kept and
// left out, over the whole view and over a region inside it.
template <class T>
void checkType() {
  SCOPED_TRACE(std::string(std::is_signed_v<T> ? "int" : "uint") + std::to_string(8 * sizeof(T)));
  std::mt19937_64 random(sizeof(T));
  constexpr std::int64_t rows = 120, cols = 77, stride = 80;
  // The bound stays within the type's positive range, so signed labels are not negative, which
  // would be an error: int8 gets labels 0..126, uint8 0..254 and the wider types 0..2999.
  const std::uint64_t values = std::min<std::uint64_t>(std::numeric_limits<T>::max(), 3000);
  const std::vector<T> data = runs<T>(std::size_t(rows * stride), 9, values, random);
  const LabelImageView<T> view{data.data(), rows, cols, stride};
  for (const Region r : {Region{0, rows - 1, 0, cols - 1}, Region{4, 100, 2, 70}}) {
    for (const Background background : {Background::measured, Background::leftOut}) {
      auto expected = byLoops(view, r);
      // Leaving out the background must change nothing but the entry of label 0. Erasing by key
      // does nothing if the region has no such label.
      if (background == Background::leftOut) expected.erase(0);
      expectSameParts(objmeasure::everyLabelParts(view, {r, 2}, background), expected);
    }
  }
  // No labels means an empty vector here, unlike everyValueMoments, which gives a zero entry for
  // each value.
  EXPECT_TRUE(objmeasure::everyLabelParts(view, {Region{5, 4, 0, 0}, 1}).empty());
}

// check.operator()<T>() for each label type of the interface.
template <class Check>
void forEveryLabelType(Check check) {
  // The type cannot be deduced from a call without arguments, so it is named, and `template` tells
  // the compiler that the `<` opens a list of template arguments. The eight types are those that
  // labels.cpp instantiates.
  check.template operator()<std::uint8_t>();
  check.template operator()<std::uint16_t>();
  check.template operator()<std::uint32_t>();
  check.template operator()<std::uint64_t>();
  check.template operator()<std::int8_t>();
  check.template operator()<std::int16_t>();
  check.template operator()<std::int32_t>();
  check.template operator()<std::int64_t>();
}

TEST(EveryLabelParts, EveryTypeEqualsPlainLoopsOverRegions) {
  forEveryLabelType([]<class T>() { checkType<T>(); });
}

// Views of one buffer of `rows` rows `stride` labels apart, as numpy's
// strides make them: reversed, stepped, transposed, one row or column.
template <class T>
std::vector<std::pair<std::string, LabelImageView<T>>> viewsOf(const T* d, std::int64_t rows,
                                                               std::int64_t cols,
                                                               std::int64_t stride) {
  const std::int64_t last = (rows - 1) * stride;  // the last row's first label
  // `data` points at the view's label (0, 0), so an axis read backwards starts at its far end. The
  // sizes keep the steps inside the buffer: with 41 rows and 29 columns, every third row backwards
  // is (41 + 2) / 3 = 14 rows, from row 40 down to row 1, and every other column backwards is 15
  // columns, from 28 down to 0. Steps such as 99 and -7 belong to an axis of length one and must
  // have no effect.
  return {
      {"as given", {d, rows, cols, stride, 1}},
      {"rows reversed", {d + last, rows, cols, -stride, 1}},
      {"columns reversed", {d + cols - 1, rows, cols, stride, -1}},
      {"both reversed", {d + last + cols - 1, rows, cols, -stride, -1}},
      {"every other column", {d + 1, rows, cols / 2, stride, 2}},
      {"every third column, backwards", {d + cols - 1, rows, cols / 3, stride, -3}},
      {"every third row, every other column backwards",
       {d + last + cols - 1, (rows + 2) / 3, (cols + 1) / 2, -3 * stride, -2}},
      {"transposed", {d, cols, rows, 1, stride}},
      {"transposed, rows reversed", {d + cols - 1, cols, rows, -1, stride}},
      {"transposed, columns reversed", {d + last, cols, rows, 1, -stride}},
      {"transposed, every other row", {d, cols / 2, rows, 2, stride}},
      {"one column, reversed", {d + last + 5, rows, 1, -stride, 99}},
      {"one row of a column", {d + 3, 1, rows, -7, stride}},
      {"one row, reversed", {d + last + cols - 1, 1, cols, 0, -1}},
  };
}

// Runs each view of viewsOf over two regions, in one piece and in small ones, and compares the
// parts in the view's own indices. This exercises the way there and back in labels.cpp: inMemory
// turns the region, labelPartsInView turns the sums and boxes back.
template <class T>
void checkViews() {
  SCOPED_TRACE(std::string(std::is_signed_v<T> ? "int" : "uint") + std::to_string(8 * sizeof(T)));
  std::mt19937_64 random(sizeof(T) + 40);
  constexpr std::int64_t rows = 41, cols = 29, stride = 31;
  const std::uint64_t values = std::min<std::uint64_t>(std::numeric_limits<T>::max(), 700);
  const std::vector<T> data = runs<T>(std::size_t(rows * stride), 7, values, random);
  for (const auto& [name, view] : viewsOf(data.data(), rows, cols, stride)) {
    SCOPED_TRACE(name);
    const Region all{0, view.rows - 1, 0, view.columns - 1};
    // For 41 x 29 this is rows 10..39 and columns 9..28, off centre, so that a mirrored axis not
    // turned back would show. A view of one row would get rows 0..-1, which is empty, so the last
    // row is raised to the first.
    const Region inner{view.rows / 4, view.rows - 2 > view.rows / 4 ? view.rows - 2 : view.rows / 4,
                       view.columns / 3, view.columns - 1};
    for (const Region r : {all, inner}) {
      // The same expectation serves both calls below. Pieces of 40 pixels are 40 / 29 = 1 row of a
      // full-width view, but 40 / 9 = 4 rows of one with 9 columns.
      const auto expected = byLoops(view, r);
      expectSameParts(objmeasure::everyLabelParts(view, {r, 1}), expected);
      // Pieces of a few rows each: reversed pieces merged, copies of bands.
      expectSameParts(
          objmeasure_detail::everyLabelPartsInPieces(view, {r, 2}, Background::measured, 40),
          expected);
    }
    // The call below gives no region, which means the whole view, so its expectation is made from
    // `all`.
    auto background = byLoops(view, all);
    background.erase(0);
    expectSameParts(objmeasure::everyLabelParts(view, {}, Background::leftOut), background);
  }
}

TEST(EveryLabelParts, ViewsOfAnyStridesEqualPlainLoops) {
  forEveryLabelType([]<class T>() { checkViews<T>(); });
}

// A negative label is named where it lies in the view, the first in the
// view's order of rows, whichever order the labels are read in.
TEST(EveryLabelParts, NegativeLabelsOfViewsAreNamedInTheViewsIndices) {
  constexpr std::int64_t rows = 6, cols = 5;
  std::vector<std::int16_t> labels(rows * cols, 3);
  labels[1 * cols + 4] = -7;  // row 1, column 4
  labels[4 * cols + 0] = -9;  // row 4, column 0
  const std::int16_t* d = labels.data();
  // In memory -7 (index 9) comes before -9 (index 20), but the view decides which is named. With
  // the rows reversed, view row i is buffer row 5 - i, so -9 moves to row 1 and -7 to row 4: -9 is
  // first. In the transpose -9 lies at row 0, column 4 and -7 at row 4, column 1, so -9 is first
  // again.
  const struct {
    LabelImageView<std::int16_t> view;
    const char* where;
  } cases[] = {
      {{d, rows, cols, cols, 1}, "-7 at row 1, column 4"},
      {{d + (rows - 1) * cols, rows, cols, -cols, 1}, "-9 at row 1, column 0"},
      {{d + cols - 1, rows, cols, cols, -1}, "-7 at row 1, column 0"},
      {{d, cols, rows, 1, cols}, "-9 at row 0, column 4"},
      {{d + cols - 1, cols, rows, -1, cols}, "-7 at row 0, column 1"},
  };
  for (const auto& c : cases) {
    try {
      objmeasure::everyLabelParts(c.view);
      ADD_FAILURE() << "a negative label went unnoticed: " << c.where;
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()), std::string("everyLabelParts: negative label ") + c.where +
                                           ": labels must be 0 or more");
    }
  }
}

TEST(EveryLabelParts, ViewsWhoseLabelsOverlapOrPassTheAddressSpaceAreErrors) {
  std::vector<std::uint32_t> labels(64, 1);
  const std::uint32_t* d = labels.data();
  // Gives the text of the error, or "taken" when the view was accepted, so that one comparison
  // checks both that the call failed and how.
  const auto message = [](const LabelImageView<std::uint32_t>& v) {
    try {
      objmeasure::everyLabelParts(v);
    } catch (const std::invalid_argument& e) {
      return std::string(e.what());
    }
    return std::string("taken");
  };
  // The magnitude of this step, 2^63, does not fit in a signed 64-bit integer, so negating it as
  // one would overflow.
  constexpr std::int64_t minimum = std::numeric_limits<std::int64_t>::min();
  EXPECT_EQ(
      message({d, 3, 4, 0, 1}),
      "everyLabelParts: the rows of the 3 x 4 image lie 0 labels apart, fewer than its columns");
  // The sign only tells the direction: 3 labels apart is too close for 4 columns either way. The
  // message still shows the step as it was given.
  EXPECT_EQ(message({d + 12, 3, 4, -3, 1}),
            "everyLabelParts: the rows of the 3 x 4 image lie -3 labels apart, fewer than its "
            "columns");
  // Four columns 2 apart are counted as 4 * 2 = 8 labels, more than the 7 from row to row. Since
  // the columns are not adjacent, the message gives both steps.
  EXPECT_EQ(message({d, 3, 4, 7, 2}),
            "everyLabelParts: the rows of the 3 x 4 image lie 7 and columns 2 labels apart: its "
            "labels overlap");
  EXPECT_EQ(message({d, 1, 4, 0, 0}),
            "everyLabelParts: the rows of the 1 x 4 image lie 0 and columns 0 labels apart: its "
            "labels overlap");
  // Neither axis clears the other: rows 2 apart are less than 3 * 7 = 21, and columns 7 apart are
  // less than 4 * 2 = 8.
  EXPECT_EQ(message({d, 4, 3, 2, 7}),
            "everyLabelParts: the rows of the 4 x 3 image lie 2 and columns 7 labels apart: its "
            "labels overlap");
  // These rows are far enough apart, so the first check passes; the distance from the first label
  // to the last, 2^63 + 2 labels, is what fails. It is compared in 128 bits before a pointer is
  // moved by such a step.
  EXPECT_EQ(message({d + 40, 2, 3, minimum, 1}),
            "everyLabelParts: the 2 x 3 image with rows -9223372036854775808 labels apart does not "
            "fit in the address space");
  // Here the columns are the far axis: 2^62 is at least 2 * 3, so the labels are apart, but the
  // last one lies 3 + 2 * 2^62 labels away.
  EXPECT_EQ(message({d, 2, 3, 3, std::int64_t{1} << 62}),
            "everyLabelParts: the 2 x 3 image with rows 3 and columns 4611686018427387904 labels "
            "apart does not fit in the address space");
  // Steps of one row or one column are never read, whatever they are.
  EXPECT_EQ(objmeasure::everyLabelParts({d, 1, 4, minimum, 1}).front().moments.count, 4u);
  EXPECT_EQ(objmeasure::everyLabelParts({d, 4, 1, 1, minimum}).front().moments.count, 4u);
  // Nor are those of an image of no labels, nor its data.
  EXPECT_TRUE(
      objmeasure::everyLabelParts(LabelImageView<std::uint32_t>{nullptr, 0, 4, 0, 0}).empty());
  EXPECT_TRUE(
      objmeasure::everyLabelParts(LabelImageView<std::uint32_t>{nullptr, 5, 0, -1, 0}).empty());
}

// requireLabels asks this same function, so its answer and the errors of everyLabelParts have to
// agree.
TEST(LabelsApart, TellsTheViewsThatEveryLabelPartsTakes) {
  constexpr std::int64_t minimum = std::numeric_limits<std::int64_t>::min();
  struct Case {
    std::int64_t rows, columns, stride, columnStride;
    bool apart;
  };
  // A view passes if its rows are at least columns * columnStride apart, or its columns at least
  // rows * stride, by magnitude: 8 >= 4 * 2 passes and 7 does not, while the transpose passes by
  // its columns, 4 >= 4 * 1. A step of 0 fails on an axis longer than one, and a view without
  // labels passes before its steps are looked at.
  const Case cases[] = {
      {3, 4, 4, 1, true},        // C order
      {3, 4, 5, 1, true},        // rows of a wider image
      {3, 4, 3, 1, false},       // rows closer than their columns
      {3, 4, 0, 1, false},       // one row broadcast
      {3, 4, -4, 1, true},       // reversed rows
      {3, 4, -3, 1, false},      // reversed, too close
      {4, 3, 1, 4, true},        // a transpose: the columns lie apart
      {4, 3, 2, 7, false},       // neither rows nor columns apart
      {3, 4, 8, 2, true},        // every other column, rows 8 apart
      {3, 4, 7, 2, false},       // every other column, rows 7 apart
      {1, 4, minimum, 1, true},  // one row: its stride is never read
      {4, 1, 1, minimum, true},  // one column: its step is never read
      {1, 4, 0, 0, false},       // one row, every column in one place
      {4, 1, 0, 0, false},       // one column, every row in one place
      {0, 4, 0, 0, true},        // no labels
      {5, 0, -1, 0, true},       // no labels
  };
  for (const Case& c : cases) {
    // All cases share one EXPECT, so the trace is what tells which of them failed.
    SCOPED_TRACE(std::to_string(c.rows) + " x " + std::to_string(c.columns) + ", steps " +
                 std::to_string(c.stride) + ", " + std::to_string(c.columnStride));
    EXPECT_EQ(objmeasure::labelsApart(c.rows, c.columns, c.stride, c.columnStride), c.apart);
  }
}

// Regions past 2^32 pixels are scanned in pieces of 2^32 pixels; here the
// same merging, with pieces of a few pixels: one row (of fewer pixels than
// a row), one row, two rows and a part, and one piece for all.
TEST(EveryLabelParts, PiecesMergeToTheWholeRegion) {
  std::mt19937_64 random(32);
  constexpr std::int64_t rows = 37, cols = 23, stride = 26;
  // The labels are the same numbers as the pixels, only widened, so one buffer layout and one
  // region serve both everyLabelPartsInPieces and everyValueMomentsInPieces.
  const std::vector<std::uint8_t> pixels =
      runs<std::uint8_t>(std::size_t(rows * stride), 6, 12, random);
  const std::vector<std::int32_t> labels(pixels.begin(), pixels.end());
  const LabelImageView<std::int32_t> view{labels.data(), rows, cols, stride};
  const ImageView image{pixels.data(), rows, cols, stride};
  const Region r{3, 35, 2, 21};
  const auto expected = byLoops(view, r);
  // The region has 33 rows of 20 columns. 1 / 20 is 0 and is raised to one row, 20 gives one row,
  // 47 gives two (16 pieces and a last one of a single row), and 1000 gives 50, more than there
  // are.
  for (const std::uint64_t piecePixels : {1u, 20u, 47u, 1000u}) {
    for (const std::int32_t threads : {1, 2}) {
      SCOPED_TRACE("pieces of " + std::to_string(piecePixels) + " pixels, threads " +
                   std::to_string(threads));
      const Options options{r, threads};
      expectSameParts(objmeasure_detail::everyLabelPartsInPieces(view, options,
                                                                 Background::measured, piecePixels),
                      expected);
      const auto every = objmeasure_detail::everyValueMomentsInPieces(image, options, piecePixels);
      for (int v = 0; v < 256; ++v)
        ASSERT_EQ(every[std::size_t(v)],
                  objmeasure::moments(image, static_cast<std::uint8_t>(v), options))
            << "value " << v;
    }
  }
}

// A piece's 64-bit sums, moved to where the piece lies, added to sums past
// 2^64: in 128 bits, with the boxes joined and the labels kept in order.
TEST(EveryLabelParts, PieceSumsMergePast64Bits) {
  using objmeasure::Moments;
  using objmeasure::Uint128;
  const Uint128 two64 = Uint128{1} << 64;
  constexpr std::uint64_t two32 = std::uint64_t{1} << 32, two31 = std::uint64_t{1} << 31;
  // Label 7's row sum is already past 2^64, and its column sum, 3 * 2^62, passes it in the merge.
  // Its last row, 2^31 - 2, is the one just before the piece begins.
  std::vector<LabelParts> whole = {
      {2, Moments{5, 10, 15}, 0, 1, 0, 4},
      {7, Moments{two32, two64 + 3, Uint128{3} << 62}, 0, std::int64_t(two31) - 2, 5, 9},
  };
  // The three labels take different ways through the merge: 0 is new and goes before the others, 7
  // is in both lists, and 9 is new at the end; label 2, absent here, must pass through unchanged.
  // Label 7 has sums of 2^64 - 2 and 2^64 - 1, at the top of 64 bits. The column sum comes before
  // the row sum, the reverse of Moments.
  const std::vector<objmeasure_detail::LabelSums> piece = {
      // label, count, columnSum, rowSum, firstRow, lastRow, firstCol, lastCol
      {0, 2, 1, 0, 0, 0, 0, 1},
      {7, two32, ~std::uint64_t{0} - 1, ~std::uint64_t{0}, 0, 10, 2, 8},
      {9, 1, 3, 4, 4, 4, 3, 3},
  };
  const std::uint64_t firstRow = two31 - 1, firstColumn = two31;
  objmeasure_detail::addLabelPiece(whole, piece, firstRow, firstColumn);
  const std::int64_t row = std::int64_t(firstRow), col = std::int64_t(firstColumn);
  // Moving a label's sums adds count * firstRow and count * firstColumn. Label 0 has two pixels in
  // the piece's row 0, at columns 0 and 1, so its sums become 0 + 2 * firstRow and 1 + 2 *
  // firstColumn. Label 7 keeps first row 0 and first column 5 from the earlier pieces and takes
  // its last row and column from this one.
  const std::vector<LabelParts> expected = {
      {0, Moments{2, 2 * Uint128{firstRow}, 1 + 2 * Uint128{firstColumn}}, row, row, col, col + 1},
      {2, Moments{5, 10, 15}, 0, 1, 0, 4},
      {7,
       Moments{2 * two32, two64 + 3 + (two64 - 1) + Uint128{firstRow} * two32,
               (Uint128{3} << 62) + (two64 - 2) + Uint128{firstColumn} * two32},
       0, row + 10, 5, col + 8},
      {9, Moments{1, 4 + Uint128{firstRow}, 3 + Uint128{firstColumn}}, row + 4, row + 4, col + 3,
       col + 3},
  };
  std::map<std::uint64_t, LabelParts> byLabel;
  for (const LabelParts& p : expected) byLabel[p.label] = p;
  expectSameParts(whole, byLabel);
}

TEST(EveryLabelParts, NegativeLabelsAndMisuseAreErrors) {
  std::vector<std::int32_t> labels(10 * 12, 1);
  labels[7 * 12 + 9] = -2;
  const LabelImageView<std::int32_t> view{labels.data(), 10, 12, 12};
  try {
    // The region starts at row 2 and column 3, yet the message must give the place in the view,
    // row 7 and column 9, not row 5 and column 6 of the region.
    objmeasure::everyLabelParts(view, {Region{2, 9, 3, 11}, 1});
    ADD_FAILURE() << "a negative label went unnoticed";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(),
                 "everyLabelParts: negative label -2 at row 7, column 9: labels must be 0 or more");
  }
  // Outside the negative label's rows, the region is measured.
  EXPECT_EQ(objmeasure::everyLabelParts(view, {Region{0, 6, 0, 11}, 1}).size(), 1u);
  try {
    objmeasure::everyLabelParts(LabelImageView<std::int32_t>{labels.data(), 10, 12, 11});
    ADD_FAILURE() << "rows closer than their columns were taken";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(),
                 "everyLabelParts: the rows of the 10 x 12 image lie 11 labels apart, fewer "
                 "than its columns");
  }
  // The last row is inclusive, so row 10 of a view of 10 rows is one too many.
  EXPECT_THROW(objmeasure::everyLabelParts(view, {Region{0, 10, 0, 0}, 1}), std::out_of_range);
  EXPECT_THROW(objmeasure::everyLabelParts(view, {std::nullopt, -3}), std::invalid_argument);
}

}  // namespace

namespace {

using objmeasure::ImageView16;
using objmeasure::Moments;
using objmeasure_detail::WideValueScan;

// Every value's parts of a region, one pixel at a time.
std::vector<Moments> plainEveryValue(const std::vector<std::uint16_t>& pixels, std::int64_t stride,
                                     const Region& r) {
  // One entry for each 16-bit value, so a pixel can be the index without a check, and the result
  // has the size that the library returns and can be compared whole.
  std::vector<Moments> parts(65536);
  for (std::int64_t i = r.firstRow; i <= r.lastRow; ++i)
    for (std::int64_t j = r.firstColumn; j <= r.lastColumn; ++j) {
      Moments& m = parts[pixels[static_cast<std::size_t>(i * stride + j)]];
      m.count += 1;
      m.rowSum += static_cast<std::uint64_t>(i);
      m.columnSum += static_cast<std::uint64_t>(j);
    }
  return parts;
}

// Runs of values on both sides of 255 and 32767 (long runs, for the label
// scan), and noise of every value (for the histogram), in padded rows.
TEST(EveryValueMoments16, EqualsPlainSumsOnEveryScanPieceAndThreadCount) {
  std::mt19937_64 random(65535);
  constexpr std::int64_t rows = 61;
  constexpr std::int64_t cols = 150;
  constexpr std::int64_t stride = 157;
  // These are indices 0..7 into `near`, replaced by its values below, so the 8 here must match the
  // length of that array.
  std::vector<std::uint16_t> sides = runs<std::uint16_t>(rows * stride, 40, 8, random);
  constexpr std::uint16_t near[] = {254, 255, 256, 257, 32766, 32767, 32768, 65535};
  for (std::uint16_t& v : sides) v = near[v];
  // A longest run of 1 draws a new value for each pixel.
  const std::vector<std::uint16_t> noise = runs<std::uint16_t>(rows * stride, 1, 65536, random);
  // as_const gives both pointers the same type, which the list needs; `sides` itself cannot be
  // const, as it was rewritten above.
  for (const std::vector<std::uint16_t>* pixels : {&std::as_const(sides), &noise}) {
    const ImageView16 view{pixels->data(), rows, cols, stride};
    for (const Region& r :
         {Region{0, rows - 1, 0, cols - 1}, Region{5, 40, 3, 120}, Region{9, 9, 0, cols - 1}})
      for (const WideValueScan scan : objmeasure_detail::everyWideValueScan)
        for (const std::uint64_t piecePixels : {std::uint64_t{1} << 32, std::uint64_t{1000}})
          for (const std::int32_t threads : {1, 3, 8}) {
            SCOPED_TRACE(std::string(objmeasure_detail::wideValueScanName(scan)) + ", pieces of " +
                         std::to_string(piecePixels) + ", " + std::to_string(threads) +
                         " threads, rows " + std::to_string(r.firstRow));
            // Pieces of 1000 pixels are 1000 / 150 = 6 rows of the full width, so the 61 rows take
            // 11 pieces, the last of one row; pieces of 2^32 pixels take the region in one.
            const std::vector<Moments> every = objmeasure_detail::everyWideValueMomentsInPieces(
                view, {r, threads}, piecePixels, scan);
            ASSERT_EQ(every, plainEveryValue(*pixels, stride, r));
          }
    // The public call leaves the choice of scan to the library, and is checked against `moments`
    // on both sides of the same borders. Value 0 does not occur in `sides`, so there its moments
    // must be zero.
    const std::vector<Moments> every = objmeasure::everyValueMoments(view);
    for (const std::uint16_t v :
         {std::uint16_t{0}, std::uint16_t{254}, std::uint16_t{255}, std::uint16_t{256},
          std::uint16_t{32767}, std::uint16_t{32768}, std::uint16_t{65535}})
      EXPECT_EQ(every[v], objmeasure::moments(view, v)) << v;
  }
}

// Threads that each get a band of their own: 16 MiB a thread.
TEST(EveryValueMoments16, IsTheSameOnThreads) {
  std::mt19937_64 random(32767);
  // 4100 x 4100 pixels of 2 bytes are 33,620,000 bytes, just over twice 16 MiB (33,554,432). A
  // smaller side could leave the work to a single thread, and the test would then compare a scan
  // with itself.
  constexpr std::int64_t side = 4100;
  const std::vector<std::uint16_t> sides = runs<std::uint16_t>(side * side, 300, 65536, random);
  const ImageView16 view = objmeasure::contiguousView16(sides.data(), side, side);
  for (const WideValueScan scan : {WideValueScan::labels, WideValueScan::histogram})
    EXPECT_EQ(objmeasure_detail::everyWideValueMomentsInPieces(view, {{}, 4},
                                                               std::uint64_t{1} << 32, scan),
              objmeasure_detail::everyWideValueMomentsInPieces(view, {{}, 1},
                                                               std::uint64_t{1} << 32, scan));
}

TEST(EveryValueMoments16, EmptyRegionsAndMisuse) {
  std::vector<std::uint16_t> pixels(12, 300);
  const ImageView16 view = objmeasure::contiguousView16(pixels.data(), 3, 4);
  // Rows 2..1 hold no pixel: the result keeps its full length, with zero moments.
  EXPECT_EQ(objmeasure::everyValueMoments(view, {Region{2, 1, 0, 0}, 1}),
            std::vector<Moments>(65536));
  // All 12 pixels are 300, so their whole count must stand at that index.
  EXPECT_EQ(objmeasure::everyValueMoments(view)[300].count, 12u);
  EXPECT_EQ(messageOf<std::invalid_argument>([&] {
              objmeasure::everyValueMoments(ImageView16{pixels.data(), 3, 4, 2});
            }),
            "everyValueMoments: the rows of the 3 x 4 image lie 2 pixels apart, fewer than its "
            "columns");
  EXPECT_EQ(messageOf<std::invalid_argument>([&] {
              objmeasure::everyValueMoments(view, {{}, -2});
            }),
            "everyValueMoments: negative thread count -2");
  // Row 3 is past the last of 3 rows, while columns 0..3 do fit; the message names the whole
  // region all the same.
  EXPECT_EQ(messageOf<std::out_of_range>([&] {
              objmeasure::everyValueMoments(view, {Region{0, 3, 0, 3}, 1});
            }),
            "everyValueMoments: region of rows 0..3 and columns 0..3 lies outside the 3 x 4 "
            "image");
}

}  // namespace
