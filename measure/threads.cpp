// The public measurements on several threads (measure.hpp): how many
// threads a region is worth, and its bands scanned on the pool (bands.cpp).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <thread>

#include "measure/bands.hpp"
#include "measure/kernels.hpp"
#include "measure/measure.hpp"
#include "measure/region.hpp"

namespace {

using objmeasure_detail::countInBands;
using objmeasure_detail::isEmpty;
using objmeasure_detail::Pixels;
using objmeasure_detail::pixelsOf;
using objmeasure_detail::requireInside;
using objmeasure_detail::Split;
using objmeasure_detail::sumInBands;

// A thread for each 4 MiB of the region at most. The pool's threads are
// already running, so a call pays only for waking them, but below that a
// band is too short for a thread to pay its way on a busy machine (see
// docs/speed.md#threads).
constexpr std::size_t minThreadBytes = std::size_t{4} << 20;
// Each thread's share is cut into bands that go to whichever thread is
// free, so that the threads started first, and those that run faster on
// the machine's load, take more of them.
constexpr std::size_t bandsPerThread = 8;

// 0 stands for one thread a core.
std::size_t threadsAsked(const char* function, std::int32_t Threads) {
  if (Threads < 0)
    throw std::invalid_argument(std::string(function) + ": negative thread count " +
                                std::to_string(Threads));
  return static_cast<std::size_t>(Threads);
}

// Asked once: the system may have to read a file to tell.
std::size_t cores() {
  static const std::size_t count = std::max(1u, std::thread::hardware_concurrency());
  return count;
}

// At most one thread for each row and for each minThreadBytes.
Split splitOf(const Pixels& px, std::size_t threadsAsked) {
  const std::size_t worthIt = std::min(px.rows, px.rows * px.cols / minThreadBytes);
  if (worthIt <= 1 || threadsAsked == 1) return {1, 1};
  const std::size_t threads = std::min(threadsAsked == 0 ? cores() : threadsAsked, worthIt);
  if (threads == 1) return {1, 1};
  return {threads, std::min(px.rows, threads * bandsPerThread)};
}

}  // namespace

float area(const Image* In, std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2,
           std::uint8_t ObjVal, std::int32_t Threads) {
  requireInside("area", In, x1, y1, x2, y2);
  const std::size_t threads = threadsAsked("area", Threads);
  if (isEmpty(x1, y1, x2, y2)) return 0.0f;
  const Pixels pixels = pixelsOf(In, x1, y1, x2, y2);
  return static_cast<float>(countInBands(pixels, ObjVal, splitOf(pixels, threads)));
}

sums moments(const Image* In, std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2,
             std::uint8_t ObjVal, std::int32_t Threads) {
  requireInside("moments", In, x1, y1, x2, y2);
  const std::size_t threads = threadsAsked("moments", Threads);
  if (isEmpty(x1, y1, x2, y2)) return {0, 0, 0};
  const Pixels pixels = pixelsOf(In, x1, y1, x2, y2);
  return objmeasure_detail::fromImageCorner(sumInBands(pixels, ObjVal, splitOf(pixels, threads)),
                                            static_cast<std::uint64_t>(x1),
                                            static_cast<std::uint64_t>(y1));
}

coord centroid(const Image* In, std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2,
               std::uint8_t ObjVal, std::int32_t Threads) {
  requireInside("centroid", In, x1, y1, x2, y2);
  const std::size_t threads = threadsAsked("centroid", Threads);
  if (isEmpty(x1, y1, x2, y2)) return {-1.0f, -1.0f};
  const Pixels pixels = pixelsOf(In, x1, y1, x2, y2);
  return objmeasure_detail::meanOf(objmeasure_detail::fromImageCorner(
      sumInBands(pixels, ObjVal, splitOf(pixels, threads)), static_cast<std::uint64_t>(x1),
      static_cast<std::uint64_t>(y1)));
}
