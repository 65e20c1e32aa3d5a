// The measurements on several threads. The region's rows are split into
// bands, each band is scanned by the kernel in use as a region of its own,
// and the bands' sums are merged exactly, in 128 bits: a band's row sum
// counts from its own first row, so it is shifted by that row. Integer sums
// merge to the same bits in any order, so the results are those of one
// thread.

#include "measure/bands.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <thread>
#include <vector>

#include "measure/global_calls.hpp"
#include "measure/kernels.hpp"
#include "measure/measure.hpp"
#include "measure/region.hpp"

namespace {

using objmeasure_detail::OnThreads;

// A thread is started for each 16 MiB of the region at most. Below that,
// starting and joining the threads (about 60 us each on the machine it was
// measured on) costs more than they save, all the more since one thread
// scans a region that fits in the CPU's cache at twice the speed of memory.
constexpr std::size_t minThreadBytes = std::size_t{16} << 20;
// Each thread's share is cut into bands that go to whichever thread is
// free, so that the threads started first, and those that run faster on
// the machine's load, take more of them.
constexpr std::size_t bandsPerThread = 8;

// Asked once: the system may have to read a file to tell.
std::size_t cores() {
  static const std::size_t count = std::max(1u, std::thread::hardware_concurrency());
  return count;
}

}  // namespace

namespace objmeasure_detail {

Split splitOf(const Pixels& px, std::size_t threadsAsked) {
  const std::size_t worthIt = std::min(px.rows, px.rows * px.cols / minThreadBytes);
  if (worthIt <= 1 || threadsAsked == 1) return {1, 1};
  const std::size_t threads = std::min(threadsAsked == 0 ? cores() : threadsAsked, worthIt);
  if (threads == 1) return {1, 1};
  return {threads, std::min(px.rows, threads * bandsPerThread)};
}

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

ExactSums sumInBands(const Pixels& px, std::uint8_t value, Split split) {
  const std::size_t bands = std::min(split.bands, px.rows);
  if (bands <= 1) return sumExactly(px, value);
  std::vector<ExactSums> parts(bands);
  forEachBand(bands, std::min(split.threads, bands),
              [&](std::size_t k) { parts[k] = sumExactly(band(px, k, bands), value); });
  ExactSums region;
  for (std::size_t k = 0; k < bands; ++k) addPart(region, parts[k], bandStart(px, k, bands));
  return region;
}

}  // namespace objmeasure_detail

// The global threaded overloads: the namespaced shape on threads.

float area(const Image* In, std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2,
           std::uint8_t ObjVal, std::int32_t Threads) {
  return static_cast<float>(objmeasure_detail::countIn<OnThreads>(
      "area", objmeasure_detail::checkedView("area", In), ObjVal,
      objmeasure_detail::regionOf(x1, y1, x2, y2), Threads));
}

sums moments(const Image* In, std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2,
             std::uint8_t ObjVal, std::int32_t Threads) {
  return objmeasure_detail::narrowed(
      "moments", objmeasure_detail::momentsIn<OnThreads>(
                     "moments", objmeasure_detail::checkedView("moments", In), ObjVal,
                     objmeasure_detail::regionOf(x1, y1, x2, y2), Threads));
}

coord centroid(const Image* In, std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2,
               std::uint8_t ObjVal, std::int32_t Threads) {
  return objmeasure::toCoord(objmeasure::centroidOf(objmeasure_detail::momentsIn<OnThreads>(
      "centroid", objmeasure_detail::checkedView("centroid", In), ObjVal,
      objmeasure_detail::regionOf(x1, y1, x2, y2), Threads)));
}
