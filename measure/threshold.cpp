// The histogram of a region's pixels, counts alone; Otsu's threshold of a
// histogram, and of the pixels of a region through their histogram.

#include "objmeasure/threshold.hpp"

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "measure/on_threads.hpp"
#include "measure/region.hpp"
#include "measure/tables/histogram.hpp"

namespace objmeasure {

std::uint16_t otsuThreshold(const std::uint64_t* histogram, std::size_t bins) {
  if (bins == 0 || bins > 65536)
    throw std::invalid_argument("otsuThreshold: a histogram of " + std::to_string(bins) +
                                " bins, not 1 to 65536");
  if (histogram == nullptr) throw std::invalid_argument("otsuThreshold: the histogram is null");
  std::size_t lowest = 0;
  while (lowest < bins && histogram[lowest] == 0) ++lowest;
  if (lowest == bins) throw std::invalid_argument("otsuThreshold: the histogram holds no pixel");
  std::size_t highest = bins - 1;
  while (histogram[highest] == 0) --highest;
  // Exact integer sums: pixels and the sum of their values, all and in the
  // dark class.
  Uint128 pixels = 0;
  Uint128 valueSum = 0;
  for (std::size_t v = lowest; v <= highest; ++v) {
    pixels += histogram[v];
    valueSum += Uint128{histogram[v]} * v;
  }
  Uint128 darkPixels = 0;
  Uint128 darkSum = 0;
  std::size_t best = lowest;
  double bestVariance = -1;
  for (std::size_t t = lowest; t < highest; ++t) {
    darkPixels += histogram[t];
    darkSum += Uint128{histogram[t]} * t;
    const auto w0 = static_cast<double>(darkPixels);
    const auto w1 = static_cast<double>(pixels - darkPixels);
    const double m0 = static_cast<double>(darkSum) / w0;
    const double m1 = static_cast<double>(valueSum - darkSum) / w1;
    // In this order, each step rounded on its own (no fused multiply-add:
    // the file is compiled with contraction off), as scikit-image rounds.
    const double weights = w0 * w1;
    const double difference = m0 - m1;
    const double variance = weights * (difference * difference);
    if (variance > bestVariance) {
      bestVariance = variance;
      best = t;
    }
  }
  return static_cast<std::uint16_t>(best);
}

std::uint16_t otsuThreshold(const std::vector<std::uint64_t>& histogram) {
  return otsuThreshold(histogram.data(), histogram.size());
}

namespace {

// The histogram of the view's region, in the shape of every measurement:
// the view, the thread count, then the region are checked.
template <class View>
std::vector<std::uint64_t> histogramOf(const char* function, const View& image,
                                       const Options& options) {
  using namespace objmeasure_detail;
  requireView(function, image);
  const std::size_t threads = threadsOf(function, options.threads);
  const auto t = targetOf(function, image, options.region);
  if (!t) return std::vector<std::uint64_t>(std::size_t{ViewPixels<View>::most} + 1);
  return histogramInBands(t->pixels, splitOf(t->pixels, threads));
}

template <class View>
std::uint16_t thresholdOf(const View& image, const Options& options) {
  const std::vector<std::uint64_t> counts = histogramOf("otsuThreshold", image, options);
  for (const std::uint64_t n : counts)
    if (n != 0) return otsuThreshold(counts);
  throw std::invalid_argument("otsuThreshold: the region holds no pixel");
}

}  // namespace

std::vector<std::uint64_t> histogram(const ImageView& image, const Options& options) {
  return histogramOf("histogram", image, options);
}

std::vector<std::uint64_t> histogram(const ImageView16& image, const Options& options) {
  return histogramOf("histogram", image, options);
}

std::uint16_t otsuThreshold(const ImageView& image, const Options& options) {
  return thresholdOf(image, options);
}

std::uint16_t otsuThreshold(const ImageView16& image, const Options& options) {
  return thresholdOf(image, options);
}

}  // namespace objmeasure
