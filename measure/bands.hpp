#pragma once

// The split of a region's rows into bands measured on several threads, in
// one place above the kernels. A band is always a band of rows.

#include <atomic>
#include <cstddef>
#include <exception>
#include <mutex>

#include "measure/exact_sums.hpp"
#include "measure/kernels.hpp"
#include "measure/thread_pool.hpp"

namespace objmeasure_detail {

// The first row of band k of n; band n starts past the last row.
inline std::size_t bandStart(const Pixels& px, std::size_t k, std::size_t n) {
  return px.rows * k / n;
}

inline Pixels band(const Pixels& px, std::size_t k, std::size_t n) {
  const std::size_t first = bandStart(px, k, n);
  return {px.first + first * px.stride, bandStart(px, k + 1, n) - first, px.cols, px.stride};
}

// Calls scan(k) once for every band k of `bands`, on the calling thread and
// on up to threads - 1 threads of the pool (thread_pool.hpp). Whichever
// thread is free takes the next band, so the bands of threads that could
// not be started fall to the rest, down to the calling thread alone. The
// first exception thrown by a scan is thrown here, once every thread has
// returned from its bands; the bands not yet taken are then left.
template <class Scan>
void forEachBand(std::size_t bands, std::size_t threads, const Scan& scan) {
  std::atomic<std::size_t> next{0};
  std::mutex failureLock;
  std::exception_ptr failure;
  auto work = [&] {
    for (std::size_t k; (k = next.fetch_add(1)) < bands;) {
      try {
        scan(k);
      } catch (...) {
        const std::lock_guard<std::mutex> lock(failureLock);
        if (!failure) failure = std::current_exception();
        next.store(bands);
      }
    }
  };
  runOnPool([](void* context) { (*static_cast<decltype(work)*>(context))(); }, &work,
            threads > 1 ? threads - 1 : 0);
  if (failure) std::rethrow_exception(failure);
}

// How a region is measured: on how many threads, the calling one among
// them, and in how many bands of rows; never more bands than rows.
struct Split {
  std::size_t threads;
  std::size_t bands;
};

// How a region is split for a call that asks for `threads` threads (0: one
// a core), by the rule of docs/design.md: at most one thread for each row
// and for each minThreadBytes (bands.cpp).
Split splitOf(const Pixels& pixels, std::size_t threads);

// The scans of the kernel in use, band by band; the sums, from the region's
// corner, are those of one scan of the whole region.
std::uint64_t countInBands(const Pixels& pixels, std::uint8_t value, Split split);
ExactSums sumInBands(const Pixels& pixels, std::uint8_t value, Split split);

// The scans of a call on up to `threads` threads, for the shape in region.hpp.
struct OnThreads {
  explicit OnThreads(std::size_t threadsAsked) : threads(threadsAsked) {}
  std::uint64_t count(const Pixels& px, std::uint8_t value) const {
    return countInBands(px, value, splitOf(px, threads));
  }
  ExactSums sum(const Pixels& px, std::uint8_t value) const {
    return sumInBands(px, value, splitOf(px, threads));
  }
  std::size_t threads;
};

}  // namespace objmeasure_detail
