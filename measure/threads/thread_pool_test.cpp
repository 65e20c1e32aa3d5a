// The pool of threads behind the threaded measurements: when it starts,
// how many threads it has, that it reuses them, that they sleep when idle,
// and that a forked child and a call made from within a band still work.

#include "measure/threads/thread_pool.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "measure/measure.hpp"
#include "measure/threads/bands.hpp"

namespace {

std::size_t cores() { return std::max(1u, std::thread::hardware_concurrency()); }

// The threads other than the caller that scanned a band, each band taking
// a millisecond so that every thread of the pool gets to take one.
std::set<std::thread::id> helpersOf(std::size_t bands, std::size_t threads) {
  const std::thread::id caller = std::this_thread::get_id();
  std::mutex lock;
  std::set<std::thread::id> helpers;
  std::vector<std::atomic<int>> scans(bands);
  objmeasure_detail::forEachBand(bands, threads, [&](std::size_t k) {
    scans[k].fetch_add(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (std::this_thread::get_id() == caller) return;
    const std::lock_guard<std::mutex> hold(lock);
    helpers.insert(std::this_thread::get_id());
  });
  for (std::size_t k = 0; k < bands; ++k) EXPECT_EQ(scans[k].load(), 1) << "band " << k;
  return helpers;
}

TEST(ThreadPool, StartsOnTheFirstCallThatAsksForHelpers) {
  if (cores() < 2) GTEST_SKIP() << "one core: no helpers";
  objmeasure_detail::stopPool();
  ASSERT_EQ(objmeasure_detail::poolThreads(), 0u);
  // Calls on one thread, asked for or because the region is small.
  std::vector<std::uint8_t> pixels(1000 * 1000, 7);
  const Image img{1000, 1000, pixels.data()};
  EXPECT_EQ(area(&img, 0, 0, 999, 999, 7, 1), 1e6f);
  EXPECT_EQ(area(&img, 0, 0, 999, 999, 7, 0), 1e6f);
  EXPECT_EQ(area(&img, 0, 0, 999, 999, 7), 1e6f);
  EXPECT_EQ(objmeasure_detail::poolThreads(), 0u);
  objmeasure_detail::forEachBand(8, 3, [](std::size_t) {});
  EXPECT_GE(objmeasure_detail::poolThreads(), 1u);
  EXPECT_LE(objmeasure_detail::poolThreads(), 2u);
}

TEST(ThreadPool, NeverMoreThreadsThanAskedOrThanCores) {
  objmeasure_detail::stopPool();
  const std::set<std::thread::id> three = helpersOf(64, 3);
  EXPECT_LE(three.size(), 2u);
  EXPECT_LE(objmeasure_detail::poolThreads(), 2u);
  helpersOf(64, 1000);
  EXPECT_LE(objmeasure_detail::poolThreads(), cores() - 1);
}

TEST(ThreadPool, ReusesItsThreads) {
  if (cores() < 3) GTEST_SKIP() << "fewer than three cores";
  objmeasure_detail::stopPool();
  const std::set<std::thread::id> first = helpersOf(64, 3);
  const std::set<std::thread::id> second = helpersOf(64, 3);
  EXPECT_FALSE(first.empty());
  EXPECT_FALSE(second.empty());
  for (const std::thread::id id : second) EXPECT_EQ(first.count(id), 1u);
}

// The bands are dealt in shares of neighbouring bands, one a thread, each
// taken in order by its own thread, the same thread from call to call: the
// first band of each share is scanned before the last band of the caller's
// share, and by the same thread in two calls.
TEST(ThreadPool, EachThreadTakesItsOwnShareOfTheBandsFirst) {
  if (cores() < 4) GTEST_SKIP() << "fewer than four cores";
  const auto scanners = [] {
    std::vector<std::thread::id> by(16);
    std::vector<int> order(16);
    std::atomic<int> taken{0};
    objmeasure_detail::forEachBand(16, 4, [&](std::size_t k) {
      order[k] = taken.fetch_add(1);
      by[k] = std::this_thread::get_id();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    for (const std::size_t first : {std::size_t{4}, std::size_t{8}, std::size_t{12}})
      EXPECT_LT(order[first], order[3]) << "share from band " << first;
    return by;
  };
  const std::vector<std::thread::id> first = scanners(), second = scanners();
  for (const std::size_t k : {std::size_t{0}, std::size_t{4}, std::size_t{8}, std::size_t{12}})
    EXPECT_EQ(first[k], second[k]) << "band " << k;
  EXPECT_EQ(first[0], std::this_thread::get_id());
}

// The caller, done with its own part, waits only for the helpers that have
// begun: with nothing to do itself and the helpers asleep (past their watch
// for work), it returns before they wake, so some calls run on no helper at
// all; a pool that waits for every helper to wake runs every call on all.
TEST(ThreadPool, ACallDoesNotWaitForHelpersStillWaking) {
  if (cores() < 2) GTEST_SKIP() << "one core: no helpers";
  const std::size_t asked = std::min<std::size_t>(3, cores() - 1);
  helpersOf(16, asked + 1);
  ASSERT_GE(objmeasure_detail::poolThreads(), asked);
  int callsOnEveryHelper = 0;
  for (int call = 0; call < 50; ++call) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::atomic<std::size_t> began{0};
    objmeasure_detail::runOnPool(
        [](void* context, std::size_t participant) {
          if (participant != 0) static_cast<std::atomic<std::size_t>*>(context)->fetch_add(1);
        },
        &began, asked);
    if (began.load() == asked) ++callsOnEveryHelper;
  }
  EXPECT_LT(callsOnEveryHelper, 50);
}

// A helper that comes late to a call never begins it once the call has
// returned, nor a later call's work as if it were its own (which would
// begin that call twice). The caller's own part takes 0 to 4 µs and the
// calls lie apart, so that helpers come both in time and late.
std::atomic<int> callsReturned{0};
std::atomic<int> lateHelpers{0};
std::atomic<int> twice{0};
std::atomic<std::uint64_t> began[1000];

TEST(ThreadPool, NoHelperBeginsACallThatHasReturned) {
  if (cores() < 2) GTEST_SKIP() << "one core: no helpers";
  static int calls[1000];
  for (int call = 0; call < 1000; ++call) {
    calls[call] = call;
    objmeasure_detail::runOnPool(
        [](void* context, std::size_t participant) {
          const int call = *static_cast<int*>(context);
          const std::uint64_t bit = std::uint64_t{1} << participant;
          if ((began[call].fetch_or(bit) & bit) != 0) ++twice;
          if (participant == 0) {
            const auto until =
                std::chrono::steady_clock::now() + std::chrono::microseconds(call % 5);
            while (std::chrono::steady_clock::now() < until) {
            }
          } else if (callsReturned.load() > call) {
            ++lateHelpers;
          }
        },
        &calls[call], cores() - 1);
    callsReturned.store(call + 1);
    std::this_thread::sleep_for(std::chrono::microseconds(20));
  }
  EXPECT_EQ(lateHelpers.load(), 0);
  EXPECT_EQ(twice.load(), 0) << "a participant began a call twice";
}

// A band that asks for threads again runs its bands on its own thread.
TEST(ThreadPool, ABandThatAsksForThreadsAgainGetsItsBandsScanned) {
  std::vector<std::atomic<int>> scans(8 * 8);
  objmeasure_detail::forEachBand(8, 4, [&](std::size_t outer) {
    objmeasure_detail::forEachBand(8, 4, [&](std::size_t inner) { scans[outer * 8 + inner]++; });
  });
  for (std::size_t k = 0; k < scans.size(); ++k) EXPECT_EQ(scans[k].load(), 1) << "band " << k;
}

#ifndef _WIN32
// std::clock is the process's processor time on POSIX systems (on Windows,
// the time since it started).
TEST(ThreadPool, IdleThreadsSleep) {
  helpersOf(64, 8);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // past the watch for work
  const std::clock_t before = std::clock();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const double seconds = static_cast<double>(std::clock() - before) / CLOCKS_PER_SEC;
  EXPECT_LT(seconds, 0.05) << "the idle threads used the processor";
}

// A job wakes only the threads that take part: calls on one helper, a
// millisecond apart, leave the pool's other threads asleep, where each of
// them woken would watch for work 200 µs a call.
TEST(ThreadPool, AJobWakesOnlyTheThreadsThatTakePart) {
  const std::size_t threads = std::min<std::size_t>(8, cores() - 1);
  if (threads < 4) GTEST_SKIP() << "fewer than five cores";
  objmeasure_detail::stopPool();
  helpersOf(64, threads + 1);
  ASSERT_EQ(objmeasure_detail::poolThreads(), threads);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const int calls = 100;
  const std::clock_t before = std::clock();
  for (int call = 0; call < calls; ++call) {
    objmeasure_detail::runOnPool([](void*, std::size_t) {}, nullptr, 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const double seconds = static_cast<double>(std::clock() - before) / CLOCKS_PER_SEC;
  // One thread watching after each call: 20 ms; all of them: 20 ms each.
  EXPECT_LT(seconds, calls * 200e-6 * static_cast<double>(threads) / 2)
      << "threads that took no part were woken";
}

// The child of a fork has none of its parent's threads: its threaded calls
// start a pool of its own, and the parent's pool still works.
TEST(ThreadPool, AForkedChildScansOnThreadsOfItsOwn) {
  if (cores() < 2) GTEST_SKIP() << "one core: no helpers";
#ifdef OBJMEASURE_EMULATOR
  GTEST_SKIP() << "qemu-user cannot run the child of a process with threads";
#endif
  helpersOf(16, 4);
  const pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    alarm(30);  // a child that waits for its parent's threads ends all the same
    const std::set<std::thread::id> helpers = helpersOf(32, 4);
    _exit(::testing::Test::HasFailure() || helpers.empty() ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_FALSE(helpersOf(16, 4).empty());
}
#endif

}  // namespace
