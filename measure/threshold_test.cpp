// The histogram of views' regions against a plain loop over the same
// pixels. Otsu's threshold: small histograms whose split is worked out by hand, the
// ties among equal splits as scikit-image's threshold_otsu breaks them (its
// results on the same pixels, run with scikit-image 0.19.3; the Python
// tests compare the two on photographs), and the misuse of each call.

#include "objmeasure/threshold.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <random>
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

// What histogram gives, by a plain loop over the region's pixels.
template <class T>
std::vector<std::uint64_t> plainHistogram(const std::vector<T>& pixels, std::int64_t stride,
                                          const objmeasure::Region& r) {
  std::vector<std::uint64_t> h(std::size_t{1} << (8 * sizeof(T)), 0);
  for (std::int64_t i = r.firstRow; i <= r.lastRow; ++i)
    for (std::int64_t j = r.firstColumn; j <= r.lastColumn; ++j)
      ++h[pixels[static_cast<std::size_t>(i * stride + j)]];
  return h;
}

// Pixels of every value (each of them at least once), in runs of equal
// neighbours of 1 to `longestRun` pixels, so that the tables of equal
// neighbours and the ends of rows are both crossed.
template <class T>
std::vector<T> everyValuePixels(std::size_t n, std::size_t longestRun, unsigned seed) {
  const std::size_t values = std::size_t{1} << (8 * sizeof(T));
  std::vector<T> pixels(n);
  for (std::size_t i = 0; i < values && i < n; ++i) pixels[i] = static_cast<T>(i);
  std::mt19937_64 random(seed);
  for (std::size_t i = values; i < n;) {
    const T v = static_cast<T>(random());
    const std::size_t run = 1 + random() % longestRun;
    for (std::size_t k = 0; k < run && i < n; ++k) pixels[i++] = v;
  }
  std::shuffle(pixels.begin(), pixels.begin() + static_cast<std::ptrdiff_t>(std::min(n, values)),
               random);
  return pixels;
}

struct Shape {
  std::int64_t rows, columns, stride;
  objmeasure::Region region;
};

template <class View, class T>
void expectPlainHistograms(const std::vector<Shape>& shapes) {
  for (const Shape& s : shapes)
    for (const std::size_t run : {std::size_t{1}, std::size_t{40}}) {
      const auto pixels = everyValuePixels<T>(static_cast<std::size_t>(s.rows * s.stride), run,
                                              static_cast<unsigned>(s.columns));
      const View view{pixels.data(), s.rows, s.columns, s.stride};
      const std::vector<std::uint64_t> expected = plainHistogram(pixels, s.stride, s.region);
      for (std::int32_t threads = 1; threads <= 8; ++threads) {
        EXPECT_EQ(objmeasure::histogram(view, {s.region, threads}), expected)
            << s.rows << " x " << s.columns << " stride " << s.stride << " rows "
            << s.region.firstRow << ".." << s.region.lastRow << " columns " << s.region.firstColumn
            << ".." << s.region.lastColumn << " runs up to " << run << " on " << threads
            << " threads";
      }
    }
}

// Regions large enough (32 MiB) that the calls on 1 to 8 threads take as
// many threads, in bands; odd sizes and regions cross the ends of the
// unrolled loops.
TEST(Histogram, OfEightBitViewsAsAPlainLoopCounts) {
  expectPlainHistograms<objmeasure::ImageView, std::uint8_t>({
      {1, 1, 1, {0, 0, 0, 0}},
      {3, 17, 21, {0, 2, 0, 16}},
      {7, 33, 40, {1, 5, 3, 30}},
      {4099, 8209, 8215, {5, 4090, 13, 8201}},
  });
}

TEST(Histogram, OfSixteenBitViewsAsAPlainLoopCounts) {
  expectPlainHistograms<objmeasure::ImageView16, std::uint16_t>({
      {1, 1, 1, {0, 0, 0, 0}},
      {3, 17, 21, {0, 2, 0, 16}},
      {7, 33, 40, {1, 5, 3, 30}},
      {2051, 8209, 8215, {3, 2047, 9, 8200}},
  });
}

TEST(Histogram, OfAnEmptyRegionAndMisuse) {
  std::vector<std::uint8_t> bytes(4, 1);
  const auto view = objmeasure::contiguousView(bytes.data(), 2, 2);
  EXPECT_EQ(objmeasure::histogram(view, {objmeasure::Region{1, 0, 0, 0}, 1}),
            std::vector<std::uint64_t>(256, 0));
  std::vector<std::uint16_t> wide(4, 1);
  EXPECT_EQ(objmeasure::histogram(objmeasure::contiguousView16(wide.data(), 2, 2),
                                  {objmeasure::Region{0, 1, 1, 0}, 1}),
            std::vector<std::uint64_t>(65536, 0));
  EXPECT_EQ(messageOf<std::out_of_range>([&] {
              objmeasure::histogram(view, {objmeasure::Region{0, 2, 0, 1}, 1});
            }),
            "histogram: region of rows 0..2 and columns 0..1 lies outside the 2 x 2 image");
  EXPECT_EQ(messageOf<std::invalid_argument>([&] {
              objmeasure::histogram(view, {{}, -1});
            }),
            "histogram: negative thread count -1");
  EXPECT_EQ(messageOf<std::invalid_argument>([&] {
              objmeasure::histogram(objmeasure::ImageView{nullptr, 2, 2, 2});
            }),
            "histogram: the 2 x 2 image has no pixel buffer (data is null)");
}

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
