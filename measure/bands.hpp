#pragma once

// The split of a region's rows into bands measured on several threads, in
// one place above the kernels. A band is always a band of rows.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <mutex>
#include <vector>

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
// on up to threads - 1 threads of the pool (thread_pool.hpp). The bands are
// dealt in `threads` shares of neighbouring bands, share j to participant
// j, which takes its own bands in order; a participant done with its share
// takes the bands left in the others', so that the bands of threads that
// could not be started, or that the machine's load holds back, fall to the
// rest, down to the calling thread alone. Since participant j is the same
// thread from call to call, an image measured again is read again from the
// caches of the threads that read it last. The first exception thrown by a
// scan is thrown here, once every thread has returned from its bands; the
// bands not yet taken are then left.
template <class Scan>
void forEachBand(std::size_t bands, std::size_t threads, const Scan& scan) {
  const std::size_t shares = std::max<std::size_t>(1, std::min(threads, bands));
  struct alignas(64) Share {
    std::atomic<std::size_t> next;
    std::size_t end;
  };
  std::vector<Share> share(shares);
  for (std::size_t j = 0; j < shares; ++j) {
    share[j].next.store(bands * j / shares, std::memory_order_relaxed);
    share[j].end = bands * (j + 1) / shares;
  }
  std::atomic<bool> stop{false};
  std::mutex failureLock;
  std::exception_ptr failure;
  auto work = [&](std::size_t participant) {
    for (std::size_t s = 0; s < shares && !stop.load(std::memory_order_relaxed); ++s) {
      Share& from = share[(participant + s) % shares];
      for (std::size_t k; !stop.load(std::memory_order_relaxed) &&
                          (k = from.next.fetch_add(1, std::memory_order_relaxed)) < from.end;) {
        try {
          scan(k);
        } catch (...) {
          const std::lock_guard<std::mutex> lock(failureLock);
          if (!failure) failure = std::current_exception();
          stop.store(true);
        }
      }
    }
  };
  runOnPool([](void* context,
               std::size_t participant) { (*static_cast<decltype(work)*>(context))(participant); },
            &work, shares - 1);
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
Split splitOf(const Pixels& px, std::size_t threadsAsked);

// The scans of the kernel in use, band by band; the sums, from the region's
// corner, are those of one scan of the whole region.
std::uint64_t countInBands(const Pixels& px, std::uint8_t value, Split split);
ExactSums sumInBands(const Pixels& px, std::uint8_t value, Split split);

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
