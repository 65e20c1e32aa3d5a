// The scans of a region's rows split into bands: each band is scanned by
// the kernel in use as a region of its own, on a thread of the pool
// (threads/thread_pool.cpp), and the bands' sums are merged exactly, in 128 bits: a band's row sum
// counts from its own first row, so it is shifted by that row. Integer sums
// merge to the same bits in any order, so the results are those of one
// thread.

#include "measure/on_threads.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "measure/kernels/kernels.hpp"

namespace objmeasure_detail {
namespace {

template <class Rectangle, class Match>
std::uint64_t countBands(const Rectangle& px, Match value, Split split) {
  const std::size_t bands = std::min(split.bands, px.rows);
  if (bands <= 1) return objmeasure_detail::countMatches(px, value);
  std::vector<std::uint64_t> counts(bands);
  forEachBand(bands, std::min(split.threads, bands), [&](std::size_t k) {
    counts[k] = objmeasure_detail::countMatches(band(px, k, bands), value);
  });
  std::uint64_t count = 0;
  for (const std::uint64_t c : counts) count += c;
  return count;
}

template <class Rectangle, class Match>
ExactSums sumBands(const Rectangle& px, Match value, Split split) {
  const std::size_t bands = std::min(split.bands, px.rows);
  if (bands <= 1) return sumExactly(px, value);
  std::vector<ExactSums> parts(bands);
  forEachBand(bands, std::min(split.threads, bands),
              [&](std::size_t k) { parts[k] = sumExactly(band(px, k, bands), value); });
  ExactSums region;
  for (std::size_t k = 0; k < bands; ++k) addPart(region, parts[k], bandStart(px, k, bands));
  return region;
}

}  // namespace

std::uint64_t countInBands(const Pixels& px, std::uint8_t value, Split split) {
  return countBands(px, value, split);
}
ExactSums sumInBands(const Pixels& px, std::uint8_t value, Split split) {
  return sumBands(px, value, split);
}
std::uint64_t countInBands(const Pixels& px, Span span, Split split) {
  return countBands(px, span, split);
}
ExactSums sumInBands(const Pixels& px, Span span, Split split) { return sumBands(px, span, split); }
std::uint64_t countInBands(const Pixels16& px, std::uint16_t value, Split split) {
  return countBands(px, value, split);
}
ExactSums sumInBands(const Pixels16& px, std::uint16_t value, Split split) {
  return sumBands(px, value, split);
}
std::uint64_t countInBands(const Pixels16& px, Span span, Split split) {
  return countBands(px, span, split);
}
ExactSums sumInBands(const Pixels16& px, Span span, Split split) {
  return sumBands(px, span, split);
}

}  // namespace objmeasure_detail
