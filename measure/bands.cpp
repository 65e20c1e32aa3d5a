// The measurements on several threads. The region's rows are split into
// bands, each band is scanned by the kernel in use as a region of its own,
// and the bands' sums are merged exactly: a band's row sum counts from its
// own first row, so it is shifted by that row. Integer sums merge to the
// same bits in any order, so the results are those of one thread.

#include "measure/bands.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "measure/kernels.hpp"
#include "measure/measure.hpp"
#include "measure/region.hpp"

namespace {

using objmeasure_detail::band;
using objmeasure_detail::bandStart;
using objmeasure_detail::forEachBand;
using objmeasure_detail::isEmpty;
using objmeasure_detail::Pixels;
using objmeasure_detail::pixelsOf;
using objmeasure_detail::requireInside;
using objmeasure_detail::Sums;

// A band smaller than this takes longer to hand to a thread and back than
// to scan, so a region gets at most one band for each of these bytes.
constexpr std::size_t minBandBytes = std::size_t{1} << 20;

std::size_t threadsAsked(const char* function, std::int32_t Threads) {
  if (Threads < 0)
    throw std::invalid_argument(std::string(function) + ": negative thread count " +
                                std::to_string(Threads));
  if (Threads > 0) return static_cast<std::size_t>(Threads);
  return std::max(1u, std::thread::hardware_concurrency());
}

// At most one band a thread and one a row, and each worth a thread.
std::size_t bandCount(const Pixels& px, std::size_t threads) {
  const std::size_t worthIt = std::max<std::size_t>(1, px.rows * px.cols / minBandBytes);
  return std::min({threads, px.rows, worthIt});
}

std::uint64_t countInBands(const Pixels& px, std::uint8_t value, std::size_t threads) {
  const std::size_t bands = bandCount(px, threads);
  if (bands == 1) return objmeasure_detail::countMatches(px, value);
  std::vector<std::uint64_t> counts(bands);
  forEachBand(bands, [&](std::size_t k) {
    counts[k] = objmeasure_detail::countMatches(band(px, k, bands), value);
  });
  std::uint64_t count = 0;
  for (const std::uint64_t c : counts) count += c;
  return count;
}

// Sums from the region's corner, as one scan of it gives them.
Sums sumInBands(const Pixels& px, std::uint8_t value, std::size_t threads) {
  const std::size_t bands = bandCount(px, threads);
  if (bands == 1) return objmeasure_detail::sumMatches(px, value);
  std::vector<Sums> parts(bands);
  forEachBand(bands, [&](std::size_t k) {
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

}  // namespace

float area(const Image* In, std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2,
           std::uint8_t ObjVal, std::int32_t Threads) {
  requireInside("area", In, x1, y1, x2, y2);
  const std::size_t threads = threadsAsked("area", Threads);
  if (isEmpty(x1, y1, x2, y2)) return 0.0f;
  return static_cast<float>(countInBands(pixelsOf(In, x1, y1, x2, y2), ObjVal, threads));
}

sums moments(const Image* In, std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2,
             std::uint8_t ObjVal, std::int32_t Threads) {
  requireInside("moments", In, x1, y1, x2, y2);
  const std::size_t threads = threadsAsked("moments", Threads);
  if (isEmpty(x1, y1, x2, y2)) return {0, 0, 0};
  return objmeasure_detail::fromImageCorner(
      sumInBands(pixelsOf(In, x1, y1, x2, y2), ObjVal, threads), static_cast<std::uint64_t>(x1),
      static_cast<std::uint64_t>(y1));
}

coord centroid(const Image* In, std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2,
               std::uint8_t ObjVal, std::int32_t Threads) {
  requireInside("centroid", In, x1, y1, x2, y2);
  const std::size_t threads = threadsAsked("centroid", Threads);
  if (isEmpty(x1, y1, x2, y2)) return {-1.0f, -1.0f};
  return objmeasure_detail::meanOf(objmeasure_detail::fromImageCorner(
      sumInBands(pixelsOf(In, x1, y1, x2, y2), ObjVal, threads), static_cast<std::uint64_t>(x1),
      static_cast<std::uint64_t>(y1)));
}
