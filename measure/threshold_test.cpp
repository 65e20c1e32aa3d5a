// Otsu's threshold: small histograms whose split is worked out by hand, the
// ties among equal splits as scikit-image's threshold_otsu breaks them (its
// results on the same pixels, run with scikit-image 0.19.3; the Python
// tests compare the two on photographs), and the misuse of each call.

#include "objmeasure/threshold.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "objmeasure/measure.hpp"
#include "test_support/exception_message.hpp"

namespace {

std::vector<std::uint64_t> histogramOf(const std::map<std::size_t, std::uint64_t>& counts,
                                       std::size_t bins = 256) {
  std::vector<std::uint64_t> h(bins, 0);
  for (const auto& [value, n] : counts) h[value] = n;
  return h;
}

struct Case {
  std::map<std::size_t, std::uint64_t> counts;
  std::uint16_t threshold;
};

TEST(OtsuThreshold, OfHistograms) {
  const Case cases[] = {
      // One value: that value, with no pixel above it.
      {{{7, 5}}, 7},
      // Two values: the lower.
      {{{10, 5}, {200, 5}}, 10},
      // 1 x 3 x (0 - 100.5)^2 = 20200.5 at 0 (and over the empty values
      // 1..99, equal, so the first), 2 x 1 x (50 - 101)^2 = 5202 at 100.
      {{{0, 1}, {100, 1}, {101, 1}}, 0},
      // 12 at 0, 16 at 1, 12 at 2.
      {{{0, 1}, {1, 1}, {2, 1}, {3, 1}}, 1},
      // Equal splits on both sides of an empty value: the first.
      {{{0, 2}, {3, 2}}, 0},
      // 3 x (8/3)^2 at 0 and at 2, equal but for rounding, which makes the
      // split at 2 the larger for scikit-image as here.
      {{{0, 1}, {2, 2}, {4, 1}}, 2},
      // The same shape moved up by one: now the first, as scikit-image.
      {{{1, 1}, {3, 2}, {5, 1}}, 1},
      {{{0, 3}, {1, 1}, {2, 1}, {3, 3}}, 1},
      {{{0, 1}, {3, 1}, {5, 1}, {8, 1}}, 3},
      // 16-bit values on both sides of 32767.
      {{{32767, 4}, {32768, 4}}, 32767},
      {{{255, 4}, {256, 1}, {65535, 4}}, 256},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const auto& [value, n] : c.counts)
      shown += std::to_string(value) + ":" + std::to_string(n) + " ";
    EXPECT_EQ(objmeasure::otsuThreshold(histogramOf(c.counts, 65536)), c.threshold) << shown;
    if (c.counts.rbegin()->first < 256) {
      EXPECT_EQ(objmeasure::otsuThreshold(histogramOf(c.counts)), c.threshold) << shown;
    }
  }
}

TEST(OtsuThreshold, OfTheRegionsOfViews) {
  // A dark ground of 10 and 11 with a bright square of 200 and 201 inside
  // rows 1..2, columns 1..2, and a column of 90 outside the region.
  std::vector<std::uint8_t> bytes = {10, 11,  10,  11, 90,  //
                                     11, 200, 201, 10, 90,  //
                                     10, 201, 200, 11, 90,  //
                                     11, 10,  11,  10, 90};
  const objmeasure::ImageView view{bytes.data(), 4, 4, 5};
  EXPECT_EQ(objmeasure::otsuThreshold(view), 11);
  EXPECT_EQ(objmeasure::otsuThreshold(objmeasure::ImageView{bytes.data(), 4, 5, 5}), 90);
  std::vector<std::uint16_t> wide(bytes.begin(), bytes.end());
  for (std::uint16_t& v : wide) v = static_cast<std::uint16_t>(v * 257);
  EXPECT_EQ(objmeasure::otsuThreshold(objmeasure::ImageView16{wide.data(), 4, 4, 5}), 11 * 257);
  EXPECT_EQ(objmeasure::otsuThreshold(objmeasure::ImageView16{wide.data(), 4, 4, 5},
                                      {objmeasure::Region{1, 2, 1, 2}, 1}),
            200 * 257);
}

TEST(OtsuThreshold, Misuse) {
  const std::vector<std::uint64_t> empty(256, 0);
  EXPECT_EQ(messageOf<std::invalid_argument>([&] { objmeasure::otsuThreshold(empty); }),
            "otsuThreshold: the histogram holds no pixel");
  EXPECT_EQ(messageOf<std::invalid_argument>(
                [&] { objmeasure::otsuThreshold(std::vector<std::uint64_t>()); }),
            "otsuThreshold: a histogram of 0 bins, not 1 to 65536");
  EXPECT_EQ(messageOf<std::invalid_argument>(
                [&] { objmeasure::otsuThreshold(std::vector<std::uint64_t>(65537, 1)); }),
            "otsuThreshold: a histogram of 65537 bins, not 1 to 65536");
  EXPECT_EQ(messageOf<std::invalid_argument>([&] { objmeasure::otsuThreshold(nullptr, 4); }),
            "otsuThreshold: the histogram is null");
  std::vector<std::uint8_t> bytes(4, 1);
  EXPECT_EQ(messageOf<std::invalid_argument>([&] {
              objmeasure::otsuThreshold(objmeasure::contiguousView(bytes.data(), 2, 2),
                                        {objmeasure::Region{1, 0, 0, 0}, 1});
            }),
            "otsuThreshold: the region holds no pixel");
}

}  // namespace
