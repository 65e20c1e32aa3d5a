// The region sums against sums of every pixel, one by one: small label
// images by hand (objects of 1, 2 and 3 pixels, lines, holes, touching
// labels), every label type, views of either step's sign and transposed,
// intensities of every pixel type, pieces of every size on 1..8 threads
// (the same bits), and sums past what doubles hold.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "measure/properties/int256.hpp"
#include "measure/properties/region_scan.hpp"
#include "objmeasure/labels.hpp"
#include "objmeasure/properties.hpp"

namespace {

using objmeasure::Int256;
using objmeasure::IntensityView;
using objmeasure::LabelImageView;
using objmeasure::PixelType;
using objmeasure::RegionSums;
using objmeasure::SumsNeeded;
using objmeasure_detail::I128;

using Grid = std::vector<std::vector<int>>;

// A picture of labels: '.' 0, a digit or letter its label (a = 10, ...).
Grid gridOf(const std::vector<std::string>& rows) {
  // The rows of a picture must be of one length: referenceOf and checkPictures take the column
  // count from row 0 alone.
  Grid g;
  for (const std::string& row : rows) {
    std::vector<int> r;
    // The dot is tested first because its character code lies below '0' and would come out as -2.
    // 'c' gives 12.
    for (char c : row) r.push_back(c == '.' ? 0 : c <= '9' ? c - '0' : c - 'a' + 10);
    g.push_back(r);
  }
  return g;
}

// The greatest label is c = 12, so that every picture fits the narrowest label type, int8.
const std::vector<std::vector<std::string>> pictures = {
    {"1"},
    {"11"},
    {"1", "1"},
    {"111"},
    {".1.", "1..", "..."},
    {"1..", ".1.", "..1"},
    {"..1", ".1.", "1.."},
    {"1111111", "......."},
    {"1......", ".1.....", "..1....", "...1...", "....1..", ".....1.", "......1"},
    {"11.....", "..11...", "....11.", "......1"},
    {"1......", "1......", ".1.....", ".1.....", "..1....", "..1....", "...1..."},
    {"2222", "2..2", "2.12", "2222"},
    {"11223", "11223", "44553", "44556", "77776"},
    {".....", ".333.", ".3.3.", ".333.", "....."},
    {"a.b.c", "bbb..", "..cca", "a...a"},
};

// The sums of every pixel of the grid, in the view's indices.
std::map<int, RegionSums> referenceOf(const Grid& g, const std::vector<double>& intensity,
                                      bool integer) {
  // A std::map, so that iterating it gives the labels in ascending order; the tests walk it beside
  // the scan's result and compare by position. Label 0 gets an entry like any other.
  std::map<int, RegionSums> out;
  const auto rows = static_cast<std::int64_t>(g.size());
  const auto cols = static_cast<std::int64_t>(g[0].size());
  for (std::int64_t r = 0; r < rows; ++r)
    for (std::int64_t c = 0; c < cols; ++c) {
      const int label = g[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)];
      // try_emplace leaves an entry that exists alone, so `fresh` is true just at a label's first
      // pixel in row order.
      auto [it, fresh] = out.try_emplace(label);
      RegionSums& s = it->second;
      if (fresh) {
        s.label = static_cast<std::uint64_t>(label);
        // The box starts at this pixel: started at zeros, the minima below could not rise to where
        // the object begins.
        s.box = {r, r, c, c};
      }
      s.box.firstRow = std::min(s.box.firstRow, r);
      s.box.lastRow = std::max(s.box.lastRow, r);
      s.box.firstColumn = std::min(s.box.firstColumn, c);
      s.box.lastColumn = std::max(s.box.lastColumn, c);
      ++s.area;
    }
  // A second pass, since the powers are taken from the box's first row and column, which are final
  // only once every pixel has been seen.
  for (auto& [label, s] : out) {
    s.intensity.integer = integer;
    // Starting values beyond the intensities used here. Each label in the map has at least one
    // pixel, so both are replaced.
    s.intensity.min = 1e300;
    s.intensity.max = -1e300;
    for (std::int64_t r = 0; r < rows; ++r)
      for (std::int64_t c = 0; c < cols; ++c) {
        if (g[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)] != label) continue;
        // With no intensities given, every pixel counts as 0; callers then ignore the weighted
        // sums or replace them.
        const double x = intensity.empty() ? 0 : intensity[static_cast<std::size_t>(r * cols + c)];
        s.intensity.min = std::min(s.intensity.min, x);
        s.intensity.max = std::max(s.intensity.max, x);
        // Positions within the label's own box: with a box that starts at row 2, a pixel at row 4
        // has lr = 2.
        const std::int64_t lr = r - s.box.firstRow, lc = c - s.box.firstColumn;
        for (std::size_t p = 0; p < 4; ++p)
          for (std::size_t q = 0; q < 4; ++q) {
            // term becomes lr^p * lc^q, by repeated multiplication so that it stays an exact
            // integer. For lr = 2, lc = 3, p = 1, q = 2 it is 2 * 3 * 3 = 18. With p = q = 0 no
            // factor is taken and it stays 1, even at lr = 0, so moments[0][0] is the area.
            I128 term = 1;
            for (std::size_t k = 0; k < p; ++k) term *= lr;
            for (std::size_t k = 0; k < q; ++k) term *= lc;
            s.moments[p][q] =
                objmeasure_detail::add(s.moments[p][q], objmeasure_detail::fromSigned(term));
            // The cast back to int64 loses nothing for the integers intensityOf makes: they stay
            // below 2^53, where doubles hold every integer.
            if (integer)
              s.intensity.exact[p][q] = objmeasure_detail::add(
                  s.intensity.exact[p][q],
                  objmeasure_detail::fromSigned(term * static_cast<std::int64_t>(x)));
            // Added in row order with a rounding at each step, so the last bits may differ from a
            // scan that adds in another order; expectSums allows for that.
            s.intensity.weighted[p][q] += static_cast<double>(term) * x;
          }
      }
    // By now the 1e300 starting values are gone; casting one of them to int64 would be undefined.
    s.intensity.minInteger = static_cast<std::int64_t>(s.intensity.min);
    s.intensity.maxInteger = static_cast<std::int64_t>(s.intensity.max);
  }
  return out;
}

// The threes match the powers 0..3 that expectSums compares. Asking for this much needs an
// intensity image: a null one throws std::invalid_argument. Tests without intensities pass {3,
// false, -1, false, false} instead.
SumsNeeded everything() { return {3, true, 3, true, true}; }

void expectSums(const RegionSums& want, const RegionSums& got, bool withIntensity) {
  // Names the label in every failure below, since the callers run this in loops over many labels.
  SCOPED_TRACE("label " + std::to_string(want.label));
  EXPECT_EQ(got.label, want.label);
  EXPECT_EQ(got.area, want.area);
  EXPECT_EQ(got.box.firstRow, want.box.firstRow);
  EXPECT_EQ(got.box.lastRow, want.box.lastRow);
  EXPECT_EQ(got.box.firstColumn, want.box.firstColumn);
  EXPECT_EQ(got.box.lastColumn, want.box.lastColumn);
  // Compared as decimal text, so that a failure prints the two 256-bit numbers readably.
  for (std::size_t p = 0; p < 4; ++p)
    for (std::size_t q = 0; q < 4; ++q)
      EXPECT_EQ(objmeasure::toString(got.moments[p][q]), objmeasure::toString(want.moments[p][q]))
          << "moment " << p << ", " << q;
  if (!withIntensity) return;
  // Exact equality, which a NaN would fail even against itself; the test of NaN intensities
  // therefore does not come through here.
  EXPECT_EQ(got.intensity.min, want.intensity.min);
  EXPECT_EQ(got.intensity.max, want.intensity.max);
  for (std::size_t p = 0; p < 4; ++p)
    for (std::size_t q = 0; q < 4; ++q) {
      // The reference fills the exact sums for integer pixels only; for float pixels there is
      // nothing to compare them with.
      if (want.intensity.integer) {
        EXPECT_EQ(objmeasure::toString(got.intensity.exact[p][q]),
                  objmeasure::toString(want.intensity.exact[p][q]))
            << "weighted moment " << p << ", " << q;
      }
      // The tolerance is relative, with a small absolute part for sums at or near 0: a sum of 1e6
      // may be off by 1e-6 + 1e-9.
      EXPECT_NEAR(got.intensity.weighted[p][q], want.intensity.weighted[p][q],
                  1e-12 * std::abs(want.intensity.weighted[p][q]) + 1e-9)
          << "weighted moment " << p << ", " << q;
    }
}

// The grid's labels as T, laid out as `layout` says: 0 rows forwards, 1
// rows backwards, 2 columns backwards, 3 transposed in memory.
template <class T>
struct Laid {
  // The view points into the buffer beside it. Moving a Laid keeps the vector's storage and so the
  // view; a copy's view would still point into the original's buffer.
  std::vector<T> buffer;
  LabelImageView<T> view;
};

template <class T>
Laid<T> laidOut(const std::vector<T>& values, std::int64_t rows, std::int64_t cols, int layout) {
  Laid<T> l;
  l.buffer.resize(values.size());
  // Where the pixel (r, c) of the picture lies in memory. Filling the buffer and finding the
  // origin both go through it, so only the strides given below must agree with it.
  const auto at = [&](std::int64_t r, std::int64_t c) -> T& {
    switch (layout) {
      case 1:
        // For 3 rows of 4, row 0 begins at index 8 and row 2 at index 0.
        return l.buffer[static_cast<std::size_t>((rows - 1 - r) * cols + c)];
      case 2:
        return l.buffer[static_cast<std::size_t>(r * cols + (cols - 1 - c))];
      case 3:
        // For 3 rows of 4, pixel (1, 2) lies at 2 * 3 + 1 = 7, which the view reaches as 1 row
        // step of 1 and 2 column steps of 3.
        return l.buffer[static_cast<std::size_t>(c * rows + r)];
      default:
        return l.buffer[static_cast<std::size_t>(r * cols + c)];
    }
  };
  for (std::int64_t r = 0; r < rows; ++r)
    for (std::int64_t c = 0; c < cols; ++c)
      at(r, c) = values[static_cast<std::size_t>(r * cols + c)];
  // The address of the picture's pixel (0, 0), which is not the buffer's start when a step is
  // negative: index 8 for 3 rows of 4 stored backwards, index 3 with the columns backwards.
  const T* origin = &at(0, 0);
  switch (layout) {
    case 1:
      // Stepping down one row goes back by cols elements, from the last stored row towards the
      // first.
      l.view = {origin, rows, cols, -cols, 1};
      break;
    case 2:
      l.view = {origin, rows, cols, cols, -1};
      break;
    case 3:
      l.view = {origin, rows, cols, 1, rows};
      break;
    default:
      l.view = {origin, rows, cols, cols, 1};
      break;
  }
  return l;
}

template <class P>
std::vector<double> intensityOf(std::int64_t rows, std::int64_t cols) {
  std::vector<double> v;
  for (std::int64_t k = 0; k < rows * cols; ++k) {
    // A spread of 0..249 that fits uint8: pixel 0 gives 11, pixel 1 gives 48, pixel 7 gives 270 %
    // 250 = 20. As 37 and 250 share no factor, the values repeat only after 250 pixels.
    double x = static_cast<double>((k * 37 + 11) % 250);
    // From -120000000 to 129000747: both signs, within int32.
    if constexpr (std::is_same_v<P, std::int32_t>) x = x * 1000003 - 120000000;
    // From -4000000000000 to 4715000000249: wider than 32 bits, yet below 2^53, so the double
    // still holds the integer exactly.
    if constexpr (std::is_same_v<P, std::int64_t>) x = x * 35000000001 - 4000000000000;
    // At most 249 * 257 = 63993, within uint16.
    if constexpr (std::is_same_v<P, std::uint16_t>) x *= 257;
    // Eighths from -3.25 to 27.875, which float and double both hold exactly; pixel 0 gives 11 / 8
    // - 3.25 = -1.875.
    if constexpr (std::is_floating_point_v<P>) x = x / 8 - 3.25;
    v.push_back(x);
  }
  return v;
}

// Every picture, every layout, the region sums against the reference.
template <class T, class P>
void checkPictures(const SumsNeeded& needed) {
  for (const auto& picture : pictures) {
    const Grid g = gridOf(picture);
    const auto rows = static_cast<std::int64_t>(g.size());
    const auto cols = static_cast<std::int64_t>(g[0].size());
    // Row after row, the order laidOut expects of its values whatever layout it then writes.
    std::vector<T> labels;
    for (const auto& row : g)
      for (int v : row) labels.push_back(static_cast<T>(v));
    const std::vector<double> values = intensityOf<P>(rows, cols);
    std::vector<P> typed(values.begin(), values.end());
    // The reference is independent of layout and background, so one serves all the scans of this
    // picture.
    const auto want = referenceOf(g, values, !std::is_floating_point_v<P>);
    for (int layout = 0; layout < 4; ++layout) {
      SCOPED_TRACE(picture[0] + "..., layout " + std::to_string(layout));
      const Laid<T> l = laidOut(labels, rows, cols, layout);
      // The intensities take the layout opposite to the labels' (0 with 3, 1 with 2), so a scan
      // that used one view's steps for the other image would read wrong pixels.
      const Laid<P> in = laidOut(typed, rows, cols, 3 - layout);
      const IntensityView iv =
          objmeasure::intensityView(in.view.data, rows, cols, in.view.stride, in.view.columnStride);
      // The same scan with label 0 as a region of its own and with it left out; the other labels'
      // sums must not change.
      for (const objmeasure::Background bg :
           {objmeasure::Background::measured, objmeasure::Background::leftOut}) {
        const std::vector<RegionSums> got = objmeasure::regionSums(l.view, &iv, needed, {}, bg);
        std::size_t k = 0;
        for (const auto& [label, s] : want) {
          if (label == 0 && bg == objmeasure::Background::leftOut) continue;
          // Guards the indexing that follows: a result with too few labels ends this check instead
          // of reading past its end.
          ASSERT_LT(k, got.size());
          expectSums(s, got[k++], true);
        }
        // Catches labels in the result that the picture does not have.
        EXPECT_EQ(k, got.size());
      }
    }
  }
}

TEST(RegionSums, EveryPictureEveryLabelTypeAndLayoutAgreesWithEachPixelsSums) {
  // Each label type is paired with an intensity type, so together the calls cover every label
  // width, signed and unsigned, against integer and floating pixels.
  checkPictures<std::uint8_t, std::uint8_t>(everything());
  checkPictures<std::uint16_t, std::uint16_t>(everything());
  checkPictures<std::uint32_t, std::int32_t>(everything());
  checkPictures<std::uint64_t, std::int64_t>(everything());
  checkPictures<std::int8_t, float>(everything());
  checkPictures<std::int16_t, double>(everything());
  checkPictures<std::int32_t, std::uint16_t>(everything());
  checkPictures<std::int64_t, std::uint8_t>(everything());
}

// A random image of many labels, cut into pieces of every size on 1..8
// threads: the same bits as one piece on one thread, and the reference's.
TEST(RegionSums, EveryPieceSizeAndThreadCountGivesTheSameBits) {
  // A fixed seed, and a generator whose sequence the standard fixes, so every run tests the same
  // image.
  std::mt19937_64 random(7);
  const std::int64_t rows = 61, cols = 53;
  Grid g(static_cast<std::size_t>(rows), std::vector<int>(static_cast<std::size_t>(cols)));
  for (auto& row : g)
    for (std::size_t c = 0; c < row.size();) {
      // Runs of 1..12 pixels of labels 0..8, cut off at the row's end. Neighbouring runs may draw
      // the same label and so join into a longer one.
      const int v = static_cast<int>(random() % 9);
      for (std::size_t n = 1 + random() % 12; n > 0 && c < row.size(); --n) row[c++] = v;
    }
  std::vector<std::int32_t> labels;
  for (const auto& row : g)
    for (int v : row) labels.push_back(v);
  for (const bool floats : {false, true}) {
    const std::vector<double> values =
        floats ? intensityOf<double>(rows, cols) : intensityOf<std::uint16_t>(rows, cols);
    std::vector<std::uint16_t> u16(values.begin(), values.end());
    // The grid only borrows the pixels, as a type and an untyped pointer; the two must be chosen
    // by the same condition, and the vectors must outlive the scans.
    const objmeasure_detail::IntensityGrid in{
        floats ? PixelType::float64 : PixelType::uint16,
        floats ? static_cast<const void*>(values.data()) : static_cast<const void*>(u16.data()),
        cols, 1};
    const objmeasure_detail::LabelGrid<std::int32_t> grid{labels.data(),
                                                          cols,
                                                          1,
                                                          static_cast<std::size_t>(rows),
                                                          static_cast<std::size_t>(cols),
                                                          0,
                                                          0};
    // 2^31 pixels is far more than the image's 61 * 53 = 3233, so this scan is not cut by size.
    // The final false keeps label 0 among the results, as the reference has it.
    const auto one = objmeasure_detail::scanRegionSums("regionSums", grid, &in, everything(),
                                                       {1, 1}, std::uint64_t{1} << 31, false);
    const auto want = referenceOf(g, values, !floats);
    ASSERT_EQ(one.size(), want.size());
    std::size_t k = 0;
    for (const auto& [label, s] : want) expectSums(s, one[k++], true);
    // Sizes about the row length of 53: less than a row, exactly one, one pixel more, then several
    // rows.
    for (const std::uint64_t piece : {1u, 53u, 54u, 200u, 1000u})
      for (std::size_t threads = 1; threads <= 8; ++threads) {
        SCOPED_TRACE("pieces of " + std::to_string(piece) + " pixels, " + std::to_string(threads) +
                     " threads");
        const auto got = objmeasure_detail::scanRegionSums("regionSums", grid, &in, everything(),
                                                           {threads, 8 * threads}, piece, false);
        ASSERT_EQ(got.size(), want.size());
        k = 0;
        for (const auto& [label, s] : want) expectSums(s, got[k++], true);
        // referenceOf does not count patterns, so these can only be held against the scan in one
        // piece.
        for (std::size_t j = 0; j < got.size(); ++j) {
          EXPECT_EQ(got[j].patterns.quads, one[j].patterns.quads);
          EXPECT_EQ(got[j].patterns.borders, one[j].patterns.borders);
        }
        if (floats) continue;  // pieces of other sizes add doubles in another order
        // For uint16 pixels the double sums must be equal, not merely near, however the image was
        // cut.
        for (std::size_t j = 0; j < got.size(); ++j)
          for (std::size_t p = 0; p < 4; ++p)
            for (std::size_t q = 0; q < 4; ++q)
              EXPECT_EQ(got[j].intensity.weighted[p][q], one[j].intensity.weighted[p][q]);
      }
  }
}

// The pieces are cut by the region alone: 1..8 threads of a region of many
// pieces give the same bits of float sums.
TEST(RegionSums, FloatSumsAreTheSameBitsOnEveryThreadCount) {
  // 2,100,000 pixels in all, in rows stored one after another.
  const std::int64_t rows = 1500, cols = 1400;  // two pieces of 2^20 pixels
  std::vector<std::uint8_t> labels(static_cast<std::size_t>(rows * cols));
  std::vector<float> values(labels.size());
  for (std::size_t k = 0; k < labels.size(); ++k) {
    // Runs of 7 pixels through labels 0..4. A row holds 200 runs, a multiple of 5, so without the
    // row / 5 term every row would begin with label 0; with it row 5 begins with 1. Each label is
    // thus spread over the whole image, and its sums gather parts from everywhere.
    labels[k] = static_cast<std::uint8_t>((k / 7 + k / static_cast<std::size_t>(cols) / 5) % 5);
    // Most sevenths have no exact binary form, so the sums round, and a different order of adding
    // can show in the last bits.
    values[k] = static_cast<float>(k % 1013) / 7.0f;
  }
  const objmeasure_detail::IntensityGrid in{PixelType::float32, values.data(), cols, 1};
  const objmeasure_detail::LabelGrid<std::uint8_t> grid{
      labels.data(), cols, 1, static_cast<std::size_t>(rows), static_cast<std::size_t>(cols), 0, 0};
  const auto one = objmeasure_detail::scanRegionSums("regionSums", grid, &in, everything(), {1, 1},
                                                     std::uint64_t{1} << 31, false);
  // The piece size stays as in the scan above and only the thread settings change, so any
  // difference comes from them.
  for (std::size_t threads = 2; threads <= 8; ++threads) {
    const auto got =
        objmeasure_detail::scanRegionSums("regionSums", grid, &in, everything(),
                                          {threads, 8 * threads}, std::uint64_t{1} << 31, false);
    ASSERT_EQ(got.size(), one.size());
    // Exact equality of all sixteen sums, with no tolerance: being near the right value is not
    // enough here.
    for (std::size_t j = 0; j < got.size(); ++j)
      EXPECT_EQ(got[j].intensity.weighted, one[j].intensity.weighted) << threads << " threads";
  }
}

// A NaN among a label's float intensities is its least and greatest, as
// numpy's min and max give it, wherever it lies: in the first pixel, later
// in a run, in a run of its own, in a later piece; with an infinity beside.
TEST(RegionSums, ANaNIntensityIsTheLeastAndTheGreatest) {
  const std::int64_t rows = 3, cols = 4;
  const std::vector<std::int32_t> labels = {1, 1, 1, 1,  //
                                            1, 0, 1, 1,  //
                                            1, 1, 1, 2};
  for (const double other : {0.0, std::numeric_limits<double>::infinity()})
    for (std::size_t at = 0; at < labels.size(); ++at) {
      // The NaN goes only to pixels of label 1. Label 2 has the single pixel 11 and shows that the
      // NaN does not spread to another label.
      if (labels[at] != 1) continue;
      std::vector<double> values(labels.size());
      // Values -5..6, so that without the NaN the least and the greatest would be ordinary
      // numbers.
      for (std::size_t k = 0; k < values.size(); ++k) values[k] = static_cast<double>(k) - 5;
      // The pixel after the NaN gets 0 or infinity. For a NaN at pixel 10 that is pixel 11, label
      // 2's own, which is why the checks below read values[11] and not a fixed number.
      values[(at + 1) % values.size()] = other;
      values[at] = std::numeric_limits<double>::quiet_NaN();
      const objmeasure_detail::IntensityGrid in{PixelType::float64, values.data(), cols, 1};
      const objmeasure_detail::LabelGrid<std::int32_t> grid{labels.data(),
                                                            cols,
                                                            1,
                                                            static_cast<std::size_t>(rows),
                                                            static_cast<std::size_t>(cols),
                                                            0,
                                                            0};
      // Once uncut by size and once with the smallest size, so that the NaN must also survive the
      // joining of partial results.
      for (const std::uint64_t piece : {std::uint64_t{1} << 31, std::uint64_t{1}}) {
        SCOPED_TRACE("NaN at pixel " + std::to_string(at) + ", pieces of " + std::to_string(piece) +
                     " pixels");
        // The last argument, true here, leaves label 0 out: of the labels 0, 1 and 2 two results
        // remain.
        const auto got = objmeasure_detail::scanRegionSums("regionSums", grid, &in, everything(),
                                                           {1, 16}, piece, true);
        ASSERT_EQ(got.size(), 2u);
        // isnan rather than a comparison, since a NaN equals nothing, itself included.
        EXPECT_TRUE(std::isnan(got[0].intensity.min)) << got[0].intensity.min;
        EXPECT_TRUE(std::isnan(got[0].intensity.max)) << got[0].intensity.max;
        EXPECT_EQ(got[1].intensity.min, values[11]);
        EXPECT_EQ(got[1].intensity.max, values[11]);
      }
    }
}

// Through the public call: an image large enough for threads (32 MiB of
// labels), on 1, 2 and 0 (every core) threads, the same bits.
TEST(RegionSums, ThreadsOfThePublicCallGiveTheSameBits) {
  const std::int64_t rows = 2048, cols = 4096;
  std::vector<std::uint32_t> labels(static_cast<std::size_t>(rows * cols));
  std::vector<float> values(labels.size());
  for (std::size_t k = 0; k < labels.size(); ++k) {
    const std::size_t r = k / static_cast<std::size_t>(cols),
                      c = k % static_cast<std::size_t>(cols);
    // Blocks of 37 rows by 41 columns; row 40, column 50 gives 111 + 1 = 112. The remainder by
    // 3001 gives far-apart blocks the same label, so an object's sums come from distant parts of
    // the image.
    labels[k] = static_cast<std::uint32_t>((r / 37) * 111 + c / 41) % 3001;
    // Sixteenths up to 4095, exact in a float; the product stays below 2^55 and does not wrap in
    // 64 bits.
    values[k] = static_cast<float>((k * 2654435761u) % 65521) / 16.0f;
  }
  const LabelImageView<std::uint32_t> v{labels.data(), rows, cols, cols, 1};
  const IntensityView in = objmeasure::intensityView(values.data(), rows, cols, cols);
  objmeasure::Options one;
  const auto want = objmeasure::regionSums(v, &in, everything(), one);
  for (const std::int32_t threads : {2, 0}) {
    objmeasure::Options o;
    o.threads = threads;
    const auto got = objmeasure::regionSums(v, &in, everything(), o);
    ASSERT_EQ(got.size(), want.size());
    // Held against the first run only, with no tolerance; the correctness of the sums themselves
    // is tested on the small images.
    for (std::size_t j = 0; j < got.size(); ++j) {
      EXPECT_EQ(got[j].area, want[j].area);
      EXPECT_EQ(got[j].moments, want[j].moments);
      EXPECT_EQ(got[j].intensity.weighted, want[j].intensity.weighted);
      EXPECT_EQ(got[j].patterns.quads, want[j].patterns.quads);
      EXPECT_EQ(got[j].patterns.borders, want[j].patterns.borders);
    }
  }
}

// One row of 2^24 labels, and its transpose: sums of c^3 past 2^53 (and
// r^3), exact.
TEST(RegionSums, SumsPastWhatDoublesHoldAreExact) {
  const std::int64_t n = std::int64_t{1} << 24;
  std::vector<std::uint8_t> labels(static_cast<std::size_t>(n), 2);
  // Label 1 has just the first and the last pixel, so its box spans the whole line; label 2 has
  // everything between.
  labels[0] = 1;
  labels[static_cast<std::size_t>(n - 1)] = 1;
  for (const bool transposed : {false, true}) {
    // The same buffer read as one row or as one column. The axis of length 1 adds nothing to the
    // moments but its zeroth power.
    const LabelImageView<std::uint8_t> v =
        transposed ? LabelImageView<std::uint8_t>{labels.data(), n, 1, 1, 1}
                   : LabelImageView<std::uint8_t>{labels.data(), 1, n, n, 1};
    const auto got = objmeasure::regionSums(v, nullptr, {3, false, -1, false, false});
    ASSERT_EQ(got.size(), 2u);
    // The sum comes to about 2^94, past 64 bits, so the reference is added up in 128.
    objmeasure_detail::U128 sum3 = 0;
    // Label 2 begins at column 1, so within its box its n - 2 pixels have positions 0..n - 3.
    for (std::int64_t c = 0; c < n - 2; ++c) {
      const objmeasure_detail::U128 x = static_cast<std::uint64_t>(c);
      sum3 += x * x * x;
    }
    const auto last = static_cast<std::uint64_t>(n - 1);
    // The k-th moment along the line: the row power when transposed, otherwise the column power.
    const auto axis = [&](const RegionSums& s, std::size_t k) {
      return transposed ? s.moments[k][0] : s.moments[0][k];
    };
    // Of label 1's two pixels the first is at position 0 and adds nothing, which leaves (n - 1)^3,
    // about 2^72.
    EXPECT_EQ(objmeasure::toString(axis(got[0], 3)),
              objmeasure::toString(objmeasure_detail::fromSigned(
                  static_cast<I128>(objmeasure_detail::U128{last} * last * last))));
    EXPECT_EQ(objmeasure::toString(axis(got[1], 3)),
              objmeasure::toString(objmeasure_detail::fromSigned(static_cast<I128>(sum3))));
    // Checks the test itself: if this sum survived a trip through double, a scan adding in doubles
    // could pass unnoticed.
    EXPECT_NE(static_cast<objmeasure_detail::U128>(static_cast<double>(sum3)), sum3);
  }
}

// An object of 512 x 512 pixels of int64 intensities near 2^62: its
// weighted sums pass 2^127 and are moved to the box in 256 bits.
TEST(RegionSums, WeightedSumsPast128BitsAreExact) {
  const std::int64_t rows = 513, cols = 514;
  Grid g(static_cast<std::size_t>(rows), std::vector<int>(static_cast<std::size_t>(cols), 1));
  // Its first pixel at the right of its top row: about it, odd powers of
  // columns sum below 0.
  for (std::size_t c = 0; c + 2 < static_cast<std::size_t>(cols); ++c) g[0][c] = 0;
  // A single pixel in the last corner, so three labels take part: the top row's 0, the large
  // object 1, and this one.
  g[512][513] = 2;
  std::vector<std::uint16_t> labels;
  std::vector<std::int64_t> values;
  std::vector<double> asDoubles;
  for (std::int64_t r = 0; r < rows; ++r)
    for (std::int64_t c = 0; c < cols; ++c) {
      labels.push_back(
          static_cast<std::uint16_t>(g[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)]));
      // Every other pixel, as on a chessboard, lies below 2^62 by an amount that grows with its
      // index, at most about 2.6e11, so the values stay near 2^62 and differ from one another.
      const std::int64_t x = (std::int64_t{1} << 62) - (r * cols + c) * 1000003 * ((r + c) % 2);
      values.push_back(x);
      asDoubles.push_back(static_cast<double>(x));
    }
  const LabelImageView<std::uint16_t> v{labels.data(), rows, cols, cols, 1};
  const IntensityView in = objmeasure::intensityView(values.data(), rows, cols, cols);
  const auto got = objmeasure::regionSums(v, &in, everything());
  // The reference in exact arithmetic, from the int64 values.
  std::map<int, RegionSums> want = referenceOf(g, {}, true);
  for (auto& [label, s] : want) {
    for (auto& row : s.intensity.exact) row.fill(Int256{});
    for (std::int64_t r = 0; r < rows; ++r)
      for (std::int64_t c = 0; c < cols; ++c) {
        if (g[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)] != label) continue;
        const std::int64_t lr = r - s.box.firstRow, lc = c - s.box.firstColumn;
        for (std::size_t p = 0; p < 4; ++p)
          for (std::size_t q = 0; q < 4; ++q) {
            // term is at most 512^3 * 513^3, about 2^54, so its product with an intensity near
            // 2^62 stays near 2^116 and fits I128; only the sum needs 256 bits.
            I128 term = 1;
            for (std::size_t k = 0; k < p; ++k) term *= lr;
            for (std::size_t k = 0; k < q; ++k) term *= lc;
            s.intensity.exact[p][q] =
                objmeasure_detail::add(s.intensity.exact[p][q],
                                       objmeasure_detail::fromSigned(
                                           term * values[static_cast<std::size_t>(r * cols + c)]));
          }
      }
  }
  ASSERT_EQ(got.size(), 3u);
  std::size_t k = 0;
  for (const auto& [label, s] : want) {
    for (std::size_t p = 0; p < 4; ++p)
      for (std::size_t q = 0; q < 4; ++q)
        EXPECT_EQ(objmeasure::toString(got[k].intensity.exact[p][q]),
                  objmeasure::toString(s.intensity.exact[p][q]))
            << "label " << label << ", weighted moment " << p << ", " << q;
    ++k;
  }
  // 2^128 has 39 digits, so 40 or more prove that the sum went past it; here it is about 1.38e39.
  EXPECT_GT(objmeasure::toString(got[1].intensity.exact[3][3]).size(), 39u);  // past 2^128
}

TEST(RegionSums, AnIntensityOfAnotherShapeNamesBothShapes) {
  // Both images have 6 pixels, 2 x 3 against 3 x 2, so comparing pixel counts alone would not tell
  // them apart.
  const std::uint8_t labels[6] = {1, 1, 2, 2, 0, 0};
  const std::uint16_t values[6] = {};
  const LabelImageView<std::uint8_t> v{labels, 2, 3, 3, 1};
  const IntensityView in = objmeasure::intensityView(values, 3, 2, 2);
  try {
    objmeasure::regionSums(v, &in, everything());
    // Reached only if the call returns; an exception of another type passes the catch and fails
    // the test as well.
    FAIL() << "no error";
  } catch (const std::invalid_argument& e) {
    EXPECT_EQ(std::string(e.what()),
              "regionSums: the intensity image is 3 x 2, the label image 2 x 3: they must be of "
              "one shape");
  }
  // Sums of intensities asked for with no intensity image are refused too.
  EXPECT_THROW(objmeasure::regionSums(v, nullptr, everything()), std::invalid_argument);
}

// The checks of every label table, naming regionSums; and weighted sums of
// int64 intensities over 2^48 pixels refused before any pixel is read.
TEST(RegionSums, MisusedArgumentsAreNamed) {
  const std::uint8_t labels[4] = {1, 1, 2, 0};
  const LabelImageView<std::uint8_t> v{labels, 2, 2, 2, 1};
  // Gives a call's exception text, or "no error" when it returns, so that a missing exception
  // shows up as a mismatch of strings.
  const auto message = [](auto call) {
    try {
      call();
    } catch (const std::exception& e) {
      return std::string(e.what());
    }
    return std::string("no error");
  };
  const SumsNeeded moments{3, false, -1, false, false};
  objmeasure::Options threads;
  threads.threads = -1;
  EXPECT_EQ(message([&] { objmeasure::regionSums(v, nullptr, moments, threads); }),
            "regionSums: negative thread count -1");
  objmeasure::Options outside;
  // The bounds include both ends: row 2 is already outside an image whose rows are 0 and 1.
  outside.region = objmeasure::Region{1, 2, 0, 1};
  EXPECT_EQ(message([&] { objmeasure::regionSums(v, nullptr, moments, outside); }),
            "regionSums: region of rows 1..2 and columns 0..1 lies outside the 2 x 2 image");
  objmeasure::Options empty;
  // A last row before the first makes the region empty, which is no error and gives no sums.
  empty.region = objmeasure::Region{1, 0, 0, 1};
  EXPECT_TRUE(objmeasure::regionSums(v, nullptr, moments, empty).empty());
  EXPECT_EQ(
      message([&] {
        // Rows 1 label apart for 2 columns would make each row overlap the next.
        objmeasure::regionSums(LabelImageView<std::uint8_t>{labels, 2, 2, 1, 1}, nullptr, moments);
      }),
      "regionSums: the rows of the 2 x 2 image lie 1 labels apart, fewer than its columns");
  // The intensity image's view is named as its own, of pixels.
  const double pixels[4] = {1, 2, 3, 4};
  // Built member by member to carry a null pointer with an otherwise valid shape and steps.
  const IntensityView noPixels{PixelType::float64, nullptr, 2, 2, 2, 1};
  const IntensityView close = objmeasure::intensityView(pixels, 2, 2, 1);
  // A column step of 0 would put every pixel of a row at one address.
  const IntensityView overlapping = objmeasure::intensityView(pixels, 2, 2, 2, 0);
  const IntensityView negative = objmeasure::intensityView(pixels, -2, 2, 2);
  for (const auto& misuse : std::vector<std::pair<IntensityView, std::string>>{
           {noPixels, "the 2 x 2 intensity image has no pixel buffer (data is null)"},
           {close,
            "the rows of the 2 x 2 intensity image lie 1 pixels apart, fewer than its "
            "columns"},
           {overlapping,
            "the rows of the 2 x 2 intensity image lie 2 and columns 0 pixels apart: "
            "its pixels overlap"},
           {negative, "negative intensity image size -2 x 2"}})
    EXPECT_EQ(message([&] { objmeasure::regionSums(v, &misuse.first, everything()); }),
              "regionSums: " + misuse.second);
  // 2^24 x 2^24 is 2^48 pixels. For powers 3 and 3, each position cubed is below 2^72 and an int64
  // is at most 2^63 in size, so the sum is bounded by 2^(72 + 72 + 63 + 48) = 2^255, the limit the
  // message names.
  const std::int64_t side = std::int64_t{1} << 24;
  // One value stands behind a view of 2^48 pixels, so the call must refuse before it reads; a scan
  // would run past this array and the labels.
  const std::int64_t values[1] = {0};
  const IntensityView huge = objmeasure::intensityView(values, side, side, side);
  EXPECT_EQ(message([&] {
              objmeasure::regionSums(LabelImageView<std::uint8_t>{labels, side, side, side, 1},
                                     &huge, everything());
            }),
            "regionSums: the weighted moments of the 16777216 x 16777216 region's integer "
            "intensities could pass 255 bits");
}

TEST(RegionSums, ANegativeLabelIsNamedWithWhereItLies) {
  // The -4 is element 4, which in rows of 3 is row 1, column 1, as the message must say.
  const std::int16_t labels[6] = {1, 1, 2, 2, -4, 0};
  const LabelImageView<std::int16_t> v{labels, 2, 3, 3, 1};
  try {
    objmeasure::regionSums(v, nullptr, {3, false, -1, false, false});
    FAIL() << "no error";
  } catch (const std::invalid_argument& e) {
    EXPECT_EQ(std::string(e.what()),
              "regionSums: negative label -4 at row 1, column 1: labels must be 0 or more");
  }
}

TEST(RegionSums, ARegionIsMeasuredAsAnImageOfItsOwnInTheViewsIndices) {
  const Grid g = gridOf({"1122", "1.22", "3333"});
  std::vector<std::uint32_t> labels;
  for (const auto& row : g)
    for (int v : row) labels.push_back(static_cast<std::uint32_t>(v));
  const LabelImageView<std::uint32_t> v{labels.data(), 3, 4, 4, 1};
  objmeasure::Options o;
  // Rows 1..2 and columns 1..3, ends included. Label 1's pixels all lie outside it and must not
  // appear in the result.
  o.region = objmeasure::Region{1, 2, 1, 3};
  const auto got = objmeasure::regionSums(v, nullptr, {3, false, -1, false, false}, o);
  // The region's pixels written out as a picture of their own, so the reference's boxes count from
  // the region's corner.
  const auto want = referenceOf(gridOf({".22", "333"}), {}, true);
  ASSERT_EQ(got.size(), want.size());
  std::size_t k = 0;
  for (auto [label, s] : want) {
    // Moves the boxes from the region's corner at (1, 1) to the view's indices. The moments need
    // no change, as they are taken from the box. `s` is a copy, so the map keeps its own.
    s.box = {s.box.firstRow + 1, s.box.lastRow + 1, s.box.firstColumn + 1, s.box.lastColumn + 1};
    expectSums(s, got[k++], false);
  }
}

}  // namespace

// The sums handed over in batches are regionSums' own, in order of label,
// over several pieces and batches: labels numbered in order of their first
// pixel (a label down every piece among them), and labels strewn over
// every piece.
TEST(RegionSums, TheBatchesHoldEveryLabelsSumsInOrder) {
  const std::int64_t rows = 3072, cols = 1024;  // three pieces of 2^20 pixels
  std::vector<std::uint32_t> ordered(static_cast<std::size_t>(rows * cols));
  std::vector<std::uint32_t> strewn(ordered.size());
  std::vector<std::uint16_t> values(ordered.size());
  for (std::size_t k = 0; k < ordered.size(); ++k) {
    const std::size_t r = k / static_cast<std::size_t>(cols),
                      c = k % static_cast<std::size_t>(cols);
    // Squares of 3 x 3 in cells of 4 x 4, parted by one row and one column of background.
    const bool blob = r % 4 < 3 && c % 4 < 3;
    // The last column is label 1 from top to bottom, so its sums are complete only at the image's
    // end. The squares count on from 2, 256 to a row of cells: row 5, column 9 gives 2 + 256 + 2 =
    // 260.
    ordered[k] = c + 1 == static_cast<std::size_t>(cols)
                     ? 1
                     : static_cast<std::uint32_t>(blob ? 2 + (r / 4) * 256 + c / 4 : 0);
    // Blocks of 37 x 41 whose numbers wrap at 3001, so that a label comes back further down the
    // image.
    strewn[k] = static_cast<std::uint32_t>((r / 37) * 111 + c / 41) % 3001;
    values[k] = static_cast<std::uint16_t>((k * 2654435761u) % 65521);
  }
  const IntensityView in = objmeasure::intensityView(values.data(), rows, cols, cols);
  for (const std::vector<std::uint32_t>* labels : {&ordered, &strewn}) {
    const LabelImageView<std::uint32_t> v{labels->data(), rows, cols, cols, 1};
    for (const std::int32_t threads : {1, 3}) {
      SCOPED_TRACE(std::to_string(threads) + " threads");
      objmeasure::Options o;
      o.threads = threads;
      // The reference comes from the same thread count and background, so the two calls differ
      // only in how the sums are handed over.
      const auto want =
          objmeasure::regionSums(v, &in, everything(), o, objmeasure::Background::leftOut);
      std::vector<RegionSums> got;
      std::size_t batches = 0;
      // The callback appends a copy of each batch, so the order in which batches arrive is the
      // order that is checked.
      objmeasure::regionSumsTo(
          v, &in, everything(),
          [&](const std::vector<RegionSums>& batch) {
            ++batches;
            EXPECT_FALSE(batch.empty());
            got.insert(got.end(), batch.begin(), batch.end());
          },
          o, objmeasure::Background::leftOut);
      // The ordered labels must come in three batches or more, which shows that sums are handed
      // over along the way. Of the strewn ones, spread over the image, at least one batch is
      // asked.
      EXPECT_GT(batches, labels == &ordered ? 2u : 0u);
      ASSERT_EQ(got.size(), want.size());
      for (std::size_t j = 0; j < got.size(); ++j) {
        // Stops at the first label out of place; otherwise one missing label would make all the
        // later ones fail.
        ASSERT_EQ(got[j].label, want[j].label);
        expectSums(want[j], got[j], true);
        // Compared here because expectSums does not look at the patterns.
        EXPECT_EQ(got[j].patterns.quads, want[j].patterns.quads);
        EXPECT_EQ(got[j].patterns.borders, want[j].patterns.borders);
      }
    }
  }
}
