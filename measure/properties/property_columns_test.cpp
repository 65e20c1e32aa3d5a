// fillPropertyColumns against propertyValues, label by label, to the bit:
// every property at once (sharing what they share) and each alone, on
// objects of 1, 2 and 3 pixels, a line, a ring and a blob, with integer
// and float intensities (negative ones among them). NaN where they give
// NaN, of either sign.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "objmeasure/properties.hpp"

namespace {

constexpr std::int64_t rows = 7, cols = 9;
// Seven labels over 7 rows of 9 columns: 1 is a single pixel, 2 a pair, 3 a row of three, 4 a ring
// of eight around a hole, 5 three pixels that touch only at corners, 6 a blob of seven and 7 a
// full row. Adding a label changes the count that the first test asserts.
const std::vector<std::int32_t> labels = {
    1, 0, 2, 2, 0, 3, 3, 3, 0,  //
    0, 0, 0, 0, 0, 0, 0, 0, 0,  //
    4, 4, 4, 0, 5, 0, 0, 6, 6,  //
    4, 0, 4, 0, 0, 5, 0, 6, 6,  //
    4, 4, 4, 0, 0, 0, 5, 6, 0,  //
    0, 0, 0, 0, 0, 0, 0, 6, 6,  //
    7, 7, 7, 7, 7, 7, 7, 7, 7,  //
};

std::vector<objmeasure::RegionSums> sumsOf(bool integer) {
  // Static buffers outlive the call, so each call must clear them before it refills them.
  static std::vector<std::uint16_t> u16;
  static std::vector<double> f64;
  u16.clear();
  f64.clear();
  // The integers wrap at 65536: k = 8 gives 63352 and k = 9 gives 71271 - 65536 = 5735. The floats
  // run from -3.25 to 6.75 in steps of 1, all exact in binary.
  for (std::int64_t k = 0; k < rows * cols; ++k) {
    u16.push_back(static_cast<std::uint16_t>((k * 7919) % 65536));
    f64.push_back(static_cast<double>(k % 11) - 3.25);
  }
  const objmeasure::LabelImageView<std::int32_t> view{labels.data(), rows, cols, cols, 1};
  const objmeasure::IntensityView in =
      integer ? objmeasure::intensityView(u16.data(), rows, cols, cols)
              : objmeasure::intensityView(f64.data(), rows, cols, cols);
  // The needs of all properties are joined, so one scan yields sums that serve whichever
  // properties are asked for later.
  objmeasure::SumsNeeded needed;
  for (const objmeasure::Property& p : objmeasure::properties()) needed = needed | p.needs;
  return objmeasure::regionSums(view, &in, needed, {}, objmeasure::Background::leftOut);
}

// Fills the columns of `asked` and checks them against propertyValues.
void expectColumnsOfValues(const std::vector<objmeasure::RegionSums>& sums,
                           const std::vector<const objmeasure::Property*>& asked) {
  const std::size_t n = sums.size();
  // The columns keep pointers into the inner vectors. When an outer vector grows it moves its
  // inner vectors, which keep their buffers, so pointers taken earlier stay valid.
  std::vector<std::vector<std::int64_t>> integers;
  std::vector<std::vector<double>> reals;
  std::vector<objmeasure::PropertyColumns> columns;
  for (const objmeasure::Property* p : asked) {
    objmeasure::PropertyColumns c;
    c.property = p;
    // The fill values -7 and -7.5 make an entry that is never written show up as a mismatch.
    for (std::size_t k = 0; k < static_cast<std::size_t>(objmeasure::valueCount(*p)); ++k)
      if (p->kind == objmeasure::ValueKind::integer)
        c.integers[k] = integers.emplace_back(n, -7).data();
      else
        c.reals[k] = reals.emplace_back(n, -7.5).data();
    columns.push_back(c);
  }
  objmeasure::fillPropertyColumns(sums, columns);
  for (const objmeasure::PropertyColumns& c : columns)
    for (std::size_t i = 0; i < n; ++i) {
      const std::vector<double> want = objmeasure::propertyValues(*c.property, sums[i]);
      for (std::size_t k = 0; k < want.size(); ++k) {
        SCOPED_TRACE(std::string(c.property->name) + " label " + std::to_string(sums[i].label) +
                     " value " + std::to_string(k));
        // propertyValues gives doubles even for integer properties, hence the cast. Reals are
        // compared as bits because == would take 0.0 and -0.0 as equal.
        if (c.property->kind == objmeasure::ValueKind::integer)
          EXPECT_EQ(static_cast<double>(c.integers[k][i]), want[k]);
        else if (std::isnan(want[k]))  // a NaN's sign is the compiler's choice
          EXPECT_TRUE(std::isnan(c.reals[k][i])) << c.reals[k][i];
        else
          EXPECT_EQ(std::bit_cast<std::uint64_t>(c.reals[k][i]),
                    std::bit_cast<std::uint64_t>(want[k]))
              << c.reals[k][i] << " against " << want[k];
      }
    }
}

TEST(PropertyColumns, EqualEachLabelsValuesToTheBitTogetherAndAlone) {
  for (const bool integer : {true, false}) {
    SCOPED_TRACE(integer ? "uint16 intensity" : "float64 intensity");
    const auto sums = sumsOf(integer);
    ASSERT_EQ(sums.size(), 7u);
    std::vector<const objmeasure::Property*> every;
    // Slices are left out because fillPropertyColumns throws on them, as the next test checks.
    for (const objmeasure::Property& p : objmeasure::properties())
      if (p.kind != objmeasure::ValueKind::slice) {
        every.push_back(&p);
        expectColumnsOfValues(sums, {&p});
      }
    expectColumnsOfValues(sums, every);
  }
}

TEST(PropertyColumns, RefuseASliceAndAMissingColumn) {
  const auto sums = sumsOf(true);
  objmeasure::PropertyColumns slice;
  slice.property = &objmeasure::property("slice");
  EXPECT_THROW(objmeasure::fillPropertyColumns(sums, {slice}), std::invalid_argument);
  std::vector<double> one(sums.size());
  objmeasure::PropertyColumns centroid;
  centroid.property = &objmeasure::property("centroid");
  // Only the first centroid column is set, and it has the full length, so the missing one is what
  // must be refused.
  centroid.reals[0] = one.data();
  EXPECT_THROW(objmeasure::fillPropertyColumns(sums, {centroid}), std::invalid_argument);
}

}  // namespace
