// The scans of a region's rows split into bands: each band is scanned by
// the kernel in use as a region of its own, on a thread of the pool,
// and the bands' sums are merged exactly: a band's row sum counts from its
// own first row, so it is shifted by that row. Integer sums merge to the
// same bits in any order, so the results are those of one thread.

#include "measure/bands.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "measure/kernels.hpp"

namespace objmeasure_detail {

std::uint64_t countInBands(const Pixels& px, std::uint8_t value, Split split) {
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

Sums sumInBands(const Pixels& px, std::uint8_t value, Split split) {
  const std::size_t bands = std::min(split.bands, px.rows);
  if (bands <= 1) return objmeasure_detail::sumMatches(px, value);
  std::vector<Sums> parts(bands);
  forEachBand(bands, std::min(split.threads, bands), [&](std::size_t k) {
    parts[k] = objmeasure_detail::sumMatches(band(px, k, bands), value);
  });
  Sums region;
  for (std::size_t k = 0; k < bands; ++k) {
    region.count += parts[k].count;
    region.columnSum += parts[k].columnSum;
    region.rowSum += std::uint64_t{bandStart(px, k, bands)} * parts[k].count + parts[k].rowSum;
  }
  return region;
}

}  // namespace objmeasure_detail
