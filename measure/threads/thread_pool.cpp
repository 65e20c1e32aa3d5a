// The pool of threads behind the threaded measurements.
//
// One job at a time: the caller posts it in one word (a job number and how
// many helpers take part), which the idle threads watch for a short while
// and then sleep on, each in a place of its own, so that a job wakes only
// the threads that take part. A helper joins the job in another word, which names the
// job and counts the helpers at work, and counts itself out when done. The
// caller, done with its own part, closes the job to helpers that have not
// joined yet and waits only for those at work, so that a call never waits
// for threads still waking: their work has been taken by the others.
// Watching before sleeping keeps calls that follow one another from paying
// for waking the threads each time.

#include "measure/threads/thread_pool.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <pthread.h>
#endif

namespace objmeasure_detail {
namespace {

// How long a thread watches a word for a change before it sleeps on it.
constexpr std::chrono::microseconds watchFor{200};
// The job word: the job's number above, its helpers in the low bits.
constexpr std::uint32_t helperBits = 8;
constexpr std::uint32_t mostHelpers = (1u << helperBits) - 1;
// The word of the helpers at work: the job word above, a bit set once the
// job is closed to helpers that have not joined, their count below.
constexpr std::uint64_t closedBit = std::uint64_t{1} << 31;
constexpr std::uint64_t atWorkOf(std::uint32_t job) { return std::uint64_t{job} << 32; }

void relaxCpu() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  __asm__ __volatile__("yield");
#endif
}

// Where a thread sleeps on a word: one for each thread, so that a change
// can wake the threads it concerns and leave the others asleep.
struct Sleeper {
  std::mutex lock;
  std::condition_variable woken;
};

// A word that threads wait on to change: they watch it for a short while,
// then sleep on a condition variable (not std::atomic::wait, which without
// a futex, as with MinGW, may wake another waiter than the one notified).
template <class Word>
class Watched {
 public:
  Word load() const { return word_.load(std::memory_order_acquire); }
  Word loadRelaxed() const { return word_.load(std::memory_order_relaxed); }
  void storeRelaxed(Word value) { word_.store(value, std::memory_order_relaxed); }

  // Sets the word and wakes its sleepers.
  void store(Word value) {
    word_.store(value, std::memory_order_release);
    wake(own_);
  }
  // Sets the word and wakes the first `count` of `sleepers` only.
  void storeWaking(Word value, const std::vector<std::unique_ptr<Sleeper>>& sleepers,
                   std::size_t count) {
    word_.store(value, std::memory_order_release);
    for (std::size_t k = 0; k < count; ++k) wake(*sleepers[k]);
  }
  // Sets bits of the word; the word as it was.
  Word setBits(Word bits) { return word_.fetch_or(bits, std::memory_order_acq_rel); }
  // Adds one to the word while `open(word)`; whether it did.
  template <class Open>
  bool addOneIf(const Open& open) {
    for (Word now = word_.load(std::memory_order_relaxed); open(now);)
      if (word_.compare_exchange_weak(now, now + 1, std::memory_order_acq_rel,
                                      std::memory_order_relaxed))
        return true;
    return false;
  }
  // Counts one down, waking the sleepers when that makes it `wakeAt`.
  void countDown(Word wakeAt) {
    if (word_.fetch_sub(1, std::memory_order_acq_rel) == wakeAt + 1) wake(own_);
  }

  // The word's value once it differs from `old`, asleep (after the watch)
  // in `sleeper`.
  Word waitForChange(Word old) { return waitForChange(old, own_); }
  Word waitForChange(Word old, Sleeper& sleeper) {
    const auto until = std::chrono::steady_clock::now() + watchFor;
    for (unsigned k = 1;; ++k) {
      const Word now = load();
      if (now != old) return now;
      if (k % 64 == 0 && std::chrono::steady_clock::now() >= until) break;
      relaxCpu();
    }
    std::unique_lock<std::mutex> hold(sleeper.lock);
    Word now = old;
    sleeper.woken.wait(hold, [&] { return (now = load()) != old; });
    return now;
  }

 private:
  static void wake(Sleeper& sleeper) {
    { const std::lock_guard<std::mutex> hold(sleeper.lock); }  // one between its test and its wait
    sleeper.woken.notify_all();
  }

  std::atomic<Word> word_{0};
  Sleeper own_;
};

std::size_t cores() {
  static const std::size_t count = std::max(1u, std::thread::hardware_concurrency());
  return count;
}

class Pool {
 public:
  Pool() = default;
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;
  ~Pool() { stop(); }

  void run(void (*work)(void*, std::size_t), void* context, std::size_t helpers) {
    // Another call has the pool (on another thread, or this one's own work
    // asking for helpers again): this one runs alone.
    if (busy_.exchange(true, std::memory_order_acquire)) return work(context, 0);
    struct Release {
      std::atomic<bool>& busy;
      ~Release() { busy.store(false, std::memory_order_release); }
    } release{busy_};
    const std::lock_guard<std::mutex> hold(lock_);
    grow(std::min({helpers, cores() - 1, std::size_t{mostHelpers}}));
    const auto taking = static_cast<std::uint32_t>(std::min(helpers, threads_.size()));
    if (taking == 0) return work(context, 0);
    work_ = work;
    context_ = context;
    const std::uint32_t job = nextJob(taking);
    atWork_.storeRelaxed(atWorkOf(job));
    job_.storeWaking(job, sleepers_, taking);  // the others sleep on
    work(context, 0);
    for (std::uint64_t now = atWork_.setBits(closedBit) | closedBit;
         now != (atWorkOf(job) | closedBit);)
      now = atWork_.waitForChange(now);
  }

  std::size_t threads() {
    const std::lock_guard<std::mutex> hold(lock_);
    return threads_.size();
  }

  void stop() {
    const std::lock_guard<std::mutex> hold(lock_);
    if (threads_.empty()) return;
    job_.storeWaking(nextJob(0), sleepers_, sleepers_.size());  // no helpers: the threads end
    threads_.clear();
    sleepers_.clear();
  }

  // The pools a parent process had when it forked: their threads are not
  // in the child, so they are left as they are, reachable from here.
  Pool* abandonedBefore = nullptr;

 private:
  std::uint32_t nextJob(std::uint32_t helpers) const {
    return (((job_.loadRelaxed() >> helperBits) + 1) << helperBits) | helpers;
  }

  // Starts threads up to `wanted`, as many as the system lets it.
  void grow(std::size_t wanted) {
    while (threads_.size() < wanted) {
      const std::size_t index = threads_.size();
      const std::uint32_t seen = job_.loadRelaxed();
      try {
        sleepers_.push_back(std::make_unique<Sleeper>());
        Sleeper* const sleeper = sleepers_.back().get();
        threads_.emplace_back([this, index, seen, sleeper] { serve(index, seen, *sleeper); });
      } catch (const std::system_error&) {
        sleepers_.resize(threads_.size());
        return;
      } catch (const std::bad_alloc&) {
        sleepers_.resize(threads_.size());
        return;
      }
    }
  }

  // Thread `index` of the pool takes part in each job with more helpers
  // than that, from the first after `seen`.
  void serve(std::size_t index, std::uint32_t seen, Sleeper& sleeper) {
    for (;;) {
      seen = job_.waitForChange(seen, sleeper);
      const std::uint32_t helpers = seen & mostHelpers;
      if (helpers == 0) return;
      if (index >= helpers) continue;
      // The job still open (not closed, no later one posted): joined.
      const std::uint64_t open = atWorkOf(seen);
      if (!atWork_.addOneIf([open](std::uint64_t now) { return (now & ~(closedBit - 1)) == open; }))
        continue;
      work_(context_, index + 1);
      atWork_.countDown(open | closedBit);
    }
  }

  std::atomic<bool> busy_{false};  // a call has the pool
  std::mutex lock_;                // held by the call that has the pool, and to stop it
  std::vector<std::unique_ptr<Sleeper>> sleepers_;  // thread k's at k
  std::vector<std::jthread> threads_;
  Watched<std::uint32_t> job_;     // the job posted last: its number and its helpers
  Watched<std::uint64_t> atWork_;  // the job, whether it is closed, the helpers at work on it
  void (*work_)(void*, std::size_t) = nullptr;
  void* context_ = nullptr;
};

std::atomic<Pool*> current{nullptr};
std::atomic<Pool*> abandoned{nullptr};
std::atomic<bool> shutDown{false};

#ifndef _WIN32
// In a child, the pool's threads are the parent's: a new pool is started.
void forgetPoolInChild() {
  Pool* pool = current.exchange(nullptr);
  if (pool == nullptr) return;
  pool->abandonedBefore = abandoned.load();
  abandoned.store(pool);
}
#endif

Pool* pool() {
  Pool* pool = current.load(std::memory_order_acquire);
  if (pool != nullptr || shutDown.load()) return pool;
#ifndef _WIN32
  static const int registered = pthread_atfork(nullptr, nullptr, forgetPoolInChild);
  static_cast<void>(registered);
#endif
  Pool* made = new (std::nothrow) Pool;
  if (made == nullptr) return nullptr;
  if (!current.compare_exchange_strong(pool, made)) {
    delete made;
    return pool;
  }
  return made;
}

// Ends the threads when the program ends; later calls run on their
// caller's thread alone.
struct Shutdown {
  Shutdown() = default;
  Shutdown(const Shutdown&) = delete;
  Shutdown& operator=(const Shutdown&) = delete;
  ~Shutdown() {
    shutDown.store(true);
    delete current.exchange(nullptr);
  }
} shutdownAtExit;

}  // namespace

void runOnPool(void (*work)(void* context, std::size_t participant), void* context,
               std::size_t helpers) {
  Pool* const p = helpers == 0 ? nullptr : pool();
  if (p == nullptr) return work(context, 0);
  p->run(work, context, helpers);
}

std::size_t poolThreads() {
  Pool* const p = current.load(std::memory_order_acquire);
  return p == nullptr ? 0 : p->threads();
}

void stopPool() {
  Pool* const p = current.load(std::memory_order_acquire);
  if (p != nullptr) p->stop();
}

}  // namespace objmeasure_detail
