// The region properties' sums of connected objects: each object's are the
// sums of its pixels (area, box, raw moments of its box's local
// coordinates, intensity sums), counted here pixel by pixel, and its
// pattern counts those of the label scan over its label image; with
// regions, filters, both connectivities and threads.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "objmeasure/labels.hpp"
#include "objmeasure/measure.hpp"
#include "objmeasure/objects.hpp"
#include "objmeasure/properties.hpp"

namespace {

using objmeasure::Connectivity;
using objmeasure::Int256;
using objmeasure::ObjectFilter;
using objmeasure::Region;
using objmeasure::RegionSums;
using objmeasure::SumsNeeded;

// Both tables of the tests, the picture and the brightness, are 9 rows of 11 packed pixels, so
// pixel (r, c) is at index r * 11 + c in each.
constexpr std::int64_t rows = 9;
constexpr std::int64_t cols = 11;
// Objects of 1 that touch diagonally (one object of eight neighbours, two
// of four), a ring with a hole, lines, single pixels and the image's edges.
const std::uint8_t picture[rows * cols] = {
    1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1,  //
    1, 0, 1, 0, 1, 1, 1, 1, 0, 0, 1,  //
    0, 0, 1, 0, 1, 0, 0, 1, 0, 1, 0,  //
    0, 0, 0, 0, 1, 0, 0, 1, 0, 0, 0,  //
    1, 0, 0, 0, 1, 1, 1, 1, 0, 0, 0,  //
    1, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0,  //
    0, 1, 1, 0, 0, 1, 0, 0, 1, 0, 0,  //
    0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 1,  //
    1, 1, 1, 1, 0, 0, 0, 0, 0, 1, 1,  //
};

// The modulus is a prime above the 99 indices and does not divide 7919, so no two pixels share a
// grey value and a sum that takes a wrong pixel shows up. The values wrap as they go: index 8
// gives 63365, index 9 gives 71284 - 65521 = 5763.
std::vector<std::uint16_t> brightness() {
  std::vector<std::uint16_t> v(rows * cols);
  for (std::size_t k = 0; k < v.size(); ++k)
    v[k] = static_cast<std::uint16_t>((k * 7919 + 13) % 65521);
  return v;
}

// The counts below are made in 64 bits, which the small picture cannot overflow, and widened only
// to compare with the exact tables of RegionSums.
Int256 int256(std::int64_t x) { return objmeasure::int256Of(x); }

// The sums of the pixels of label l of a label image, counted one by one.
RegionSums counted(const std::vector<std::int32_t>& labels, std::int64_t columns, std::int32_t l,
                   const Region& at, const std::vector<std::uint16_t>& grey) {
  RegionSums s;
  s.label = static_cast<std::uint64_t>(l);
  // The box starts inside out, so the first pixel found sets all four sides through min and max.
  // The order is first row, last row, first column, last column.
  s.box = {1 << 30, -1, 1 << 30, -1};
  std::int64_t m[4][4] = {}, w[4][4] = {};
  std::int64_t least = 1 << 30, most = -1;
  const std::int64_t labelRows = static_cast<std::int64_t>(labels.size()) / columns;
  // Two passes, because the moments are taken from the box's first row and column, which are known
  // only once every pixel of the label has been seen. The first pass counts the area and grows the
  // box; the second adds up the powers and intensities.
  for (int pass = 0; pass < 2; ++pass)
    for (std::int64_t r = 0; r < labelRows; ++r)
      for (std::int64_t c = 0; c < columns; ++c) {
        if (labels[static_cast<std::size_t>(r * columns + c)] != l) continue;
        // The label image starts at the region's corner, while the box and the grey image use
        // indices of the whole image. With a region from row 1 and column 2, label pixel (0, 0) is
        // image pixel (1, 2), whose grey value is at 1 * 11 + 2 = 13.
        const std::int64_t row = r + at.firstRow, column = c + at.firstColumn;
        if (pass == 0) {
          ++s.area;
          s.box = {std::min(s.box.firstRow, row), std::max(s.box.lastRow, row),
                   std::min(s.box.firstColumn, column), std::max(s.box.lastColumn, column)};
          continue;
        }
        const std::int64_t i = grey[static_cast<std::size_t>(row * cols + column)];
        least = std::min(least, i);
        most = std::max(most, i);
        std::int64_t rp = 1;
        // Before step p, rp is the row offset to the power p, and cq likewise for q. Both start at
        // 1, so a pixel at offset 0 still counts in the tables' [0][0], the area and the plain
        // intensity sum. A pixel 2 rows down and 3 columns right of the box's corner adds 2 * 9 =
        // 18 to m[1][2].
        for (int p = 0; p < 4; ++p, rp *= row - s.box.firstRow) {
          std::int64_t cq = 1;
          for (int q = 0; q < 4; ++q, cq *= column - s.box.firstColumn) {
            m[p][q] += rp * cq;
            w[p][q] += i * rp * cq;
          }
        }
      }
  for (std::size_t p = 0; p < 4; ++p)
    for (std::size_t q = 0; q < 4; ++q) {
      s.moments[p][q] = int256(m[p][q]);
      s.intensity.exact[p][q] = int256(w[p][q]);
    }
  s.intensity.minInteger = least;
  s.intensity.maxInteger = most;
  return s;
}

// Three results are set against each other: the sums under test, a pixel by pixel count over the
// label image, and the object list. The patterns have no count by hand here, so they are compared
// with a label scan run on the same labels.
TEST(ObjectSums, AreTheSumsOfEachObjectsPixelsAndTheLabelScansPatterns) {
  const objmeasure::ImageView image = objmeasure::contiguousView(picture, rows, cols);
  const std::vector<std::uint16_t> grey = brightness();
  const objmeasure::IntensityView intensity =
      objmeasure::intensityView(grey.data(), rows, cols, cols);
  SumsNeeded needed;
  // Order 3 goes with the 4 by 4 tables of `counted`, powers 0 to 3 on each axis, which are
  // compared whole.
  needed.momentOrder = 3;
  needed.intensity = true;
  needed.weightedOrder = 3;
  needed.perimeterPatterns = true;
  needed.quadPatterns = true;
  struct Case {
    std::string name;
    Connectivity connectivity;
    std::optional<Region> region;
    ObjectFilter filter;
    std::int32_t threads;
  };
  // The regions cut through objects, so the sums must be those of the parts inside. In the last
  // case only two objects stay clear of the region's edges: the diagonal of three pixels from (5,
  // 9) to (7, 7) and the single pixel (6, 5).
  const std::vector<Case> cases{
      {"eight", Connectivity::eight, std::nullopt, {}, 1},
      {"four", Connectivity::four, std::nullopt, {}, 1},
      {"four, 3 threads", Connectivity::four, std::nullopt, {}, 3},
      {"a region", Connectivity::eight, Region{1, 7, 2, 9}, {}, 1},
      {"a region, four", Connectivity::four, Region{1, 7, 2, 9}, {}, 2},
      {"at least 2 pixels", Connectivity::four, std::nullopt, {.minArea = 2}, 1},
      {"off the region's edges",
       Connectivity::eight,
       Region{1, 8, 1, 10},
       {.excludeEdges = true},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const objmeasure::Options options{c.region, c.threads};
    const std::vector<RegionSums> got =
        objmeasure::objectSums(image, 1, &intensity, needed, options, c.connectivity, c.filter);
    // The objects that the filter keeps, and their label image.
    const std::vector<objmeasure::Object> kept =
        objmeasure::objects(image, 1, options, c.connectivity, c.filter);
    const Region at = c.region.value_or(Region{0, rows - 1, 0, cols - 1});
    const std::int64_t columns = at.lastColumn - at.firstColumn + 1;
    std::vector<std::int32_t> labels(
        static_cast<std::size_t>((at.lastRow - at.firstRow + 1) * columns));
    // The buffer is packed, with a stride of just the region's columns; `counted` relies on this
    // when it divides the size by the columns to get the rows.
    objmeasure::labelObjects(image, 1, options, c.connectivity, c.filter, {labels.data(), columns});
    const objmeasure::LabelImageView<std::int32_t> view{labels.data(), at.lastRow - at.firstRow + 1,
                                                        columns, columns, 1};
    SumsNeeded patterns;
    patterns.perimeterPatterns = true;
    patterns.quadPatterns = true;
    // With the background left out, entry 0 is label 1, so scanned[k], kept[k] and got[k] are the
    // same object.
    const std::vector<RegionSums> scanned =
        objmeasure::regionSums(view, nullptr, patterns, {}, objmeasure::Background::leftOut);
    // The sizes are asserted before the loop, which indexes all three vectors by k. The lower
    // bound of 2 keeps a case from passing with nothing compared, and the case off the edges just
    // meets it.
    ASSERT_EQ(got.size(), kept.size());
    ASSERT_EQ(scanned.size(), kept.size());
    ASSERT_GE(kept.size(), 2U);
    for (std::size_t k = 0; k < got.size(); ++k) {
      SCOPED_TRACE("object " + std::to_string(k + 1));
      const RegionSums expected =
          counted(labels, columns, static_cast<std::int32_t>(k + 1), at, grey);
      const RegionSums& s = got[k];
      EXPECT_EQ(s.label, k + 1);
      EXPECT_EQ(s.area, kept[k].parts.count);
      EXPECT_EQ(s.area, expected.area);
      EXPECT_EQ(s.box.firstRow, kept[k].box.firstRow);
      EXPECT_EQ(s.box.lastRow, kept[k].box.lastRow);
      EXPECT_EQ(s.box.firstColumn, kept[k].box.firstColumn);
      EXPECT_EQ(s.box.lastColumn, kept[k].box.lastColumn);
      EXPECT_EQ(s.moments, expected.moments);
      EXPECT_EQ(s.intensity.exact, expected.intensity.exact);
      EXPECT_EQ(s.intensity.minInteger, expected.intensity.minInteger);
      EXPECT_EQ(s.intensity.maxInteger, expected.intensity.maxInteger);
      // Every pixel lies in four windows, and a window holds at most four.
      std::uint64_t windows = 0;
      for (const std::uint64_t n : s.patterns.quads) windows += n;
      EXPECT_GE(windows, s.area);
      EXPECT_EQ(s.patterns.quads, scanned[k].patterns.quads);
      EXPECT_EQ(s.patterns.borders, scanned[k].patterns.borders);
    }
  }
}

TEST(ObjectSums, OfAreaAndBoxAloneAreThoseOfTheLabelScan) {
  const objmeasure::ImageView image = objmeasure::contiguousView(picture, rows, cols);
  // Order -1 is the only one of the three that can be answered from the objects alone, with no
  // label image; 0 and 3 ask for moments and so go through the labels. Both ways must agree with
  // the label scan.
  for (const int order : {-1, 0, 3}) {
    for (const Connectivity c : {Connectivity::four, Connectivity::eight}) {
      SumsNeeded needed;
      needed.momentOrder = order;
      const objmeasure::Options options{Region{1, 8, 0, 9}, 1};
      // The region's rows 1 to 8 and columns 0 to 9 make 8 by 10 labels.
      std::vector<std::int32_t> labels(8 * 10);
      objmeasure::labelObjects(image, 1, options, c, {labels.data(), 10});
      const objmeasure::LabelImageView<std::int32_t> view{labels.data(), 8, 10, 10, 1};
      std::vector<RegionSums> expected =
          objmeasure::regionSums(view, nullptr, needed, {}, objmeasure::Background::leftOut);
      // The label scan counts rows from the region's first row, which is row 1 of the image, so
      // its boxes move down by one: the ring's rows 0 to 3 become 1 to 4. The region starts at
      // column 0, so the columns stay.
      for (RegionSums& s : expected) ++s.box.firstRow, ++s.box.lastRow;
      const std::vector<RegionSums> got =
          objmeasure::objectSums(image, 1, nullptr, needed, options, c);
      ASSERT_EQ(got.size(), expected.size());
      ASSERT_GE(got.size(), 5U);
      for (std::size_t k = 0; k < got.size(); ++k) {
        EXPECT_EQ(got[k].label, expected[k].label);
        EXPECT_EQ(got[k].area, expected[k].area);
        EXPECT_EQ(got[k].box.firstRow, expected[k].box.firstRow);
        EXPECT_EQ(got[k].box.lastRow, expected[k].box.lastRow);
        EXPECT_EQ(got[k].box.firstColumn, expected[k].box.firstColumn);
        EXPECT_EQ(got[k].box.lastColumn, expected[k].box.lastColumn);
        // At order -1 this holds the short way to the label scan's result for moments nobody asked
        // for.
        EXPECT_EQ(got[k].moments, expected[k].moments);
      }
    }
  }
}

// Sums compared field by field: the record holds no padding that matters.
void expectSameSums(const std::vector<RegionSums>& got, const std::vector<RegionSums>& expected) {
  // A failed ASSERT leaves only this function, not the test that called it; here it stops the loop
  // from reading past the shorter vector.
  ASSERT_EQ(got.size(), expected.size());
  for (std::size_t k = 0; k < got.size(); ++k) {
    EXPECT_EQ(got[k].label, expected[k].label);
    EXPECT_EQ(got[k].area, expected[k].area);
    EXPECT_EQ(got[k].box.firstRow, expected[k].box.firstRow);
    EXPECT_EQ(got[k].box.lastColumn, expected[k].box.lastColumn);
    EXPECT_EQ(got[k].moments, expected[k].moments);
    EXPECT_EQ(got[k].intensity.exact, expected[k].intensity.exact);
    EXPECT_EQ(got[k].patterns.quads, expected[k].patterns.quads);
    EXPECT_EQ(got[k].patterns.borders, expected[k].patterns.borders);
  }
}

TEST(ObjectSums, OfSixteenBitPixelsAndOfRangesAreThoseOfTheSameObjects) {
  const objmeasure::ImageView image = objmeasure::contiguousView(picture, rows, cols);
  // The picture's 1s become 50000..50006 (16 bits) or 200..206 (8 bits),
  // its 0s values outside the range, varying from pixel to pixel.
  std::vector<std::uint16_t> wide(rows * cols), single(rows * cols);
  std::vector<std::uint8_t> narrow(rows * cols);
  // With 99 pixels, k is at most 98, so the 0s become k itself in all three images, below both
  // ranges. Pixels 48 and 49, side by side in the ring, become 50006 and 50000, so the ring stays
  // whole only if both ends of the range match.
  for (std::size_t k = 0; k < wide.size(); ++k) {
    const bool in = picture[k] == 1;
    wide[k] = static_cast<std::uint16_t>(in ? 50000 + k % 7 : k % 40000);
    // A match by one value needs all the 1s equal, so this image does not vary them.
    single[k] = static_cast<std::uint16_t>(in ? 50000 : k % 40000);
    narrow[k] = static_cast<std::uint8_t>(in ? 200 + k % 7 : k % 150);
  }
  const std::vector<std::uint16_t> grey = brightness();
  const objmeasure::IntensityView intensity =
      objmeasure::intensityView(grey.data(), rows, cols, cols);
  SumsNeeded needed;
  needed.momentOrder = 3;
  needed.weightedOrder = 3;
  needed.perimeterPatterns = true;
  needed.quadPatterns = true;
  for (const Connectivity c : {Connectivity::four, Connectivity::eight}) {
    const objmeasure::Options options{Region{1, 8, 0, 9}, 1};
    const ObjectFilter filter{.minArea = 2};
    // The reference is the 8-bit, single-value call, which the first test checks against counted
    // pixels. The grey image is the same in every call, so the weighted sums must agree although
    // the matched values differ.
    const std::vector<RegionSums> expected =
        objmeasure::objectSums(image, 1, &intensity, needed, options, c, filter);
    ASSERT_GE(expected.size(), 2U);
    expectSameSums(
        objmeasure::objectSums(objmeasure::contiguousView16(single.data(), rows, cols),
                               std::uint16_t{50000}, &intensity, needed, options, c, filter),
        expected);
    expectSameSums(objmeasure::objectSums(objmeasure::contiguousView16(wide.data(), rows, cols),
                                          objmeasure::ValueRange{50000, 50006}, &intensity, needed,
                                          options, c, filter),
                   expected);
    expectSameSums(objmeasure::objectSums(objmeasure::contiguousView(narrow.data(), rows, cols),
                                          objmeasure::ValueRange{200, 206}, &intensity, needed,
                                          options, c, filter),
                   expected);
  }
}

TEST(ObjectSums, RefusesAnIntensityImageOfAnotherSizeAndKeepsTheObjectsChecks) {
  const objmeasure::ImageView image = objmeasure::contiguousView(picture, rows, cols);
  const std::vector<std::uint16_t> grey = brightness();
  // One column short, but with the full stride, so the view stays within the buffer and only its
  // width is wrong.
  const objmeasure::IntensityView narrow =
      objmeasure::intensityView(grey.data(), rows, cols - 1, cols);
  SumsNeeded needed;
  needed.intensity = true;
  EXPECT_THROW(objmeasure::objectSums(image, 1, &narrow, needed), std::invalid_argument);
  // Row 9 is one past the last. The sums do not throw for this themselves: they hand the call to
  // labelObjects, whose exception comes through.
  EXPECT_THROW(objmeasure::objectSums(image, 1, nullptr, {}, {Region{0, rows, 0, 3}, 1}),
               std::out_of_range);
  // The thread count is not looked at in the sums either; it is passed on with the options to the
  // object functions, which refuse it.
  EXPECT_THROW(objmeasure::objectSums(image, 1, nullptr, {}, {std::nullopt, -1}),
               std::invalid_argument);
  // A first row after the last makes an empty region, which gives no sums and no exception.
  EXPECT_TRUE(objmeasure::objectSums(image, 1, nullptr, {}, {Region{3, 2, 0, 3}, 1}).empty());
  // No pixel has the value 7, so there are no objects and the result is empty.
  EXPECT_TRUE(objmeasure::objectSums(image, 7, nullptr, {}).empty());
}

}  // namespace
