// The threaded calls: how many threads a region is worth, and the global
// threaded overloads (measure.hpp), in the namespaced shape on threads
// (region.hpp). Their bands are scanned in on_threads.cpp, on the threads of
// thread_pool.cpp.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <thread>

#include "measure/global_calls.hpp"
#include "measure/kernels/kernels.hpp"
#include "measure/measure.hpp"
#include "measure/on_threads.hpp"
#include "measure/region.hpp"

namespace {

using objmeasure_detail::OnThreads;

// A thread for each 4 MiB of the region at most. The pool's threads are
// already running and a call waits for none still waking, but below that a
// band is too short for a thread to pay its way on a busy machine
// (docs/design.md, "Threads").
constexpr std::size_t minThreadBytes = std::size_t{4} << 20;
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

namespace {

Split splitOfBytes(std::size_t rows, std::size_t bytes, std::size_t threadsAsked) {
  const std::size_t worthIt = std::min(rows, bytes / minThreadBytes);
  if (worthIt <= 1 || threadsAsked == 1) return {1, 1};
  const std::size_t threads = std::min(threadsAsked == 0 ? cores() : threadsAsked, worthIt);
  if (threads == 1) return {1, 1};
  return {threads, std::min(rows, threads * bandsPerThread)};
}

}  // namespace

Split splitOf(const Pixels16& px, std::size_t threadsAsked) {
  return splitOfBytes(px.rows, px.rows * px.cols * sizeof *px.first, threadsAsked);
}

Split splitOf(const Pixels& px, std::size_t threadsAsked) {
  const std::size_t worthIt = std::min(px.rows, px.rows * px.cols / minThreadBytes);
  if (worthIt <= 1 || threadsAsked == 1) return {1, 1};
  const std::size_t threads = std::min(threadsAsked == 0 ? cores() : threadsAsked, worthIt);
  if (threads == 1) return {1, 1};
  return {threads, std::min(px.rows, threads * bandsPerThread)};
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
