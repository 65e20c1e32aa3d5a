// Otsu's threshold of a histogram, and of the pixels of a region through
// the histogram that every value's parts give.

#include "objmeasure/threshold.hpp"

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "objmeasure/labels.hpp"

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

template <class Table>
std::uint16_t thresholdOf(const Table& parts) {
  std::vector<std::uint64_t> histogram(parts.size());
  for (std::size_t v = 0; v < parts.size(); ++v) histogram[v] = parts[v].count;
  for (const std::uint64_t n : histogram)
    if (n != 0) return otsuThreshold(histogram);
  throw std::invalid_argument("otsuThreshold: the region holds no pixel");
}

}  // namespace

std::uint16_t otsuThreshold(const ImageView& image, const Options& options) {
  return thresholdOf(everyValueMoments(image, options));
}

std::uint16_t otsuThreshold(const ImageView16& image, const Options& options) {
  return thresholdOf(everyValueMoments(image, options));
}

}  // namespace objmeasure
