#pragma once

// The split of a rectangle's rows into bands measured on several threads.
// A band is always a band of rows. Nothing here knows a kernel: a
// rectangle is any record of `first`, `rows`, `cols` and `stride`, and a
// band's scan is the caller's.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <mutex>
#include <vector>

#include "measure/threads/thread_pool.hpp"

namespace objmeasure_detail {

// The first row of band k of n; band n starts past the last row.
template <class Rectangle>
std::size_t bandStart(const Rectangle& r, std::size_t k, std::size_t n) {
  return r.rows * k / n;
}

template <class Rectangle>
Rectangle band(const Rectangle& r, std::size_t k, std::size_t n) {
  const std::size_t first = bandStart(r, k, n);
  return {r.first + first * r.stride, bandStart(r, k + 1, n) - first, r.cols, r.stride};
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

}  // namespace objmeasure_detail
