// The filters of the objects: by area, both ends kept, and the objects that
// the border of the view or of the region cuts, left out; the kept ones in
// the scan's order.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "objmeasure/measure.hpp"
#include "objmeasure/objects.hpp"

namespace {

using objmeasure::Object;
using objmeasure::ObjectFilter;
using objmeasure::Region;

// Five objects of 1 with eight neighbours, in the scan's order: A (area 3,
// on the top and left borders), B (1, top and right), C (5), D (1), E (2).
constexpr std::int64_t rows = 6;
constexpr std::int64_t cols = 8;
const std::uint8_t picture[rows * cols] = {
    1, 1, 0, 0, 0, 0, 0, 1,  //
    1, 0, 0, 1, 1, 0, 0, 0,  //
    0, 0, 0, 1, 1, 1, 0, 0,  //
    0, 1, 0, 0, 0, 0, 0, 0,  //
    0, 0, 0, 0, 0, 1, 1, 0,  //
    0, 0, 0, 0, 0, 0, 0, 0,  //
};

TEST(ObjectFilter, KeepsTheObjectsOfTheAreaAndAwayFromTheBorderInTheirOrder) {
  const objmeasure::ImageView view = objmeasure::contiguousView(picture, rows, cols);
  const Region inner{0, 4, 1, 6};
  struct Case {
    std::string name;
    ObjectFilter filter;
    std::optional<Region> region;
    std::vector<std::size_t> kept;  // indices of the objects found without a filter
  };
  const std::vector<Case> cases{
      {"none", {}, std::nullopt, {0, 1, 2, 3, 4}},
      {"at least 2", {.minArea = 2}, std::nullopt, {0, 2, 4}},
      {"at most 2", {.maxArea = 2}, std::nullopt, {1, 3, 4}},
      {"2 to 3", {.minArea = 2, .maxArea = 3}, std::nullopt, {0, 4}},
      {"exactly 5", {.minArea = 5, .maxArea = 5}, std::nullopt, {2}},
      {"at least 6", {.minArea = 6}, std::nullopt, {}},
      {"off the image's border", {.excludeEdges = true}, std::nullopt, {2, 3, 4}},
      {"off the border, at least 2", {.minArea = 2, .excludeEdges = true}, std::nullopt, {2, 4}},
      // In rows 0..4 and columns 1..6: A's pixel (0,1) on the region's first
      // row and column, C, D on its first column, E on its last row and
      // column.
      {"in the region", {}, inner, {0, 1, 2, 3}},
      {"off the region's border", {.excludeEdges = true}, inner, {1}},
      {"in the region, at most 1", {.maxArea = 1}, inner, {0, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const objmeasure::Options options{c.region, 1};
    const std::vector<Object> all = objmeasure::objects(view, 1, options);
    ASSERT_EQ(all.size(), c.region ? 4U : 5U);
    std::vector<Object> expected;
    for (const std::size_t k : c.kept) expected.push_back(all[k]);
    EXPECT_EQ(objmeasure::objects(view, 1, options, objmeasure::Connectivity::eight, c.filter),
              expected);
    EXPECT_EQ(
        objmeasure::keptObjects(all, c.filter, c.region.value_or(Region{0, rows - 1, 0, cols - 1})),
        expected);
    // The labels of the kept objects: object k of all gets its place among
    // the kept + 1, every other pixel 0; the region's labels from its corner.
    const Region within = c.region.value_or(Region{0, rows - 1, 0, cols - 1});
    const std::int64_t columns = within.lastColumn - within.firstColumn + 1;
    std::vector<std::int32_t> allLabels(rows * cols, -1), keptLabels(rows * cols, -1);
    objmeasure::labelObjects(view, 1, options, objmeasure::Connectivity::eight,
                             {allLabels.data(), columns});
    EXPECT_EQ(objmeasure::labelObjects(view, 1, options, objmeasure::Connectivity::eight, c.filter,
                                       {keptLabels.data(), columns}),
              static_cast<std::int64_t>(c.kept.size()));
    std::vector<std::int32_t> expectedLabels(allLabels);
    for (std::int32_t& l : expectedLabels) {
      if (l <= 0) continue;
      const auto at = std::find(c.kept.begin(), c.kept.end(), static_cast<std::size_t>(l - 1));
      l = at == c.kept.end() ? 0 : static_cast<std::int32_t>(at - c.kept.begin() + 1);
    }
    EXPECT_EQ(keptLabels, expectedLabels);
  }
}

// One pixel on each border's middle, one in the centre: only the centre's
// object is off every border.
TEST(ObjectFilter, LeavesOutAnObjectOnAnyOneBorder) {
  const std::uint8_t cross[25] = {0, 0, 1, 0, 0,  //
                                  0, 0, 0, 0, 0,  //
                                  1, 0, 1, 0, 1,  //
                                  0, 0, 0, 0, 0,  //
                                  0, 0, 1, 0, 0};
  const objmeasure::ImageView view = objmeasure::contiguousView(cross, 5, 5);
  const std::vector<Object> kept = objmeasure::objects(view, 1, {}, objmeasure::Connectivity::eight,
                                                       ObjectFilter{.excludeEdges = true});
  ASSERT_EQ(kept.size(), 1U);
  EXPECT_EQ(kept[0].box.firstRow, 2);
  EXPECT_EQ(kept[0].box.firstColumn, 2);
  EXPECT_EQ(objmeasure::objects(view, 1).size(), 5U);
}

// Two pixels that touch at a corner: one object of area 2 with eight
// neighbours, two of area 1 with four; the filter counts each one's own.
TEST(ObjectFilter, CountsTheAreaOfEachObjectOfTheConnectivity) {
  const std::uint8_t diagonal[4] = {1, 0, 0, 1};
  const objmeasure::ImageView view = objmeasure::contiguousView(diagonal, 2, 2);
  const ObjectFilter atLeast2{.minArea = 2};
  EXPECT_EQ(objmeasure::objects(view, 1, {}, objmeasure::Connectivity::eight, atLeast2).size(), 1U);
  EXPECT_EQ(objmeasure::objects(view, 1, {}, objmeasure::Connectivity::four, atLeast2).size(), 0U);
}

}  // namespace
