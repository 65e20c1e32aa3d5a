// Speed of area and centroid on several threads, against two yardsticks
// timed right after them in every repetition, as many times, over the same
// bytes:
//
// - pool memchr: std::memchr over the image cut into one band a thread, on
//   threads that are already running and watching for work (this file's
//   own small pool): what a scan of the image on that many threads can
//   reach at all;
// - one thread: the same measurement with Threads 1.
//
// Images of 32 to 256 MiB (8192 columns) on 2, 4 and 8 threads, cold (each
// call measures another copy of the image, so that none is in the caches)
// and warm (the same image again), images of 64 KiB to 256 MiB on 8
// threads and on one thread a core, warm, and of 4 to 64 MiB on every
// other count of 2 to 15 threads, warm: below the size at which threads
// pay, the threaded call must be as fast as the one-thread call. The three
// are timed in turns of a few calls each, so that a change in the machine's
// load falls on all three alike. Each turn gives the paired ratios, each
// repetition their median over its turns; the table on standard output
// gives the medians of those over the repetitions, which run interleaved
// at random with those of the other rows (bench/interleaved.hpp).
// Usage: threads_bench [--benchmark_repetitions=N] [--benchmark_filter=...]

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/interleaved.hpp"
#include "bench/median.hpp"
#include "measure/measure.hpp"
#include "test_support/tiled_pixels.hpp"

namespace {

constexpr std::uint8_t object = 0;
constexpr std::uint8_t absent = 255;  // no pixel has it: memchr reads every byte
constexpr std::int32_t cols = 8192;   // 128 rows a MiB
// Cold images are measured in turn from copies of at least this many bytes
// in all, far more than the caches hold.
constexpr std::size_t coldBytes = std::size_t{512} << 20;

// The copies of an image of `kib` KiB: those of the last size asked for
// are kept for the next benchmark, the others freed.
const std::vector<std::vector<std::uint8_t>>& copiesOf(std::int64_t kib, bool cold) {
  static std::map<std::pair<std::int64_t, bool>, std::vector<std::vector<std::uint8_t>>> made;
  if (!made.contains({kib, cold})) made.clear();
  auto& copies = made[{kib, cold}];
  if (copies.empty()) {
    const std::size_t bytes = static_cast<std::size_t>(kib) << 10;
    const std::size_t count = cold ? std::max<std::size_t>(2, coldBytes / bytes) : 1;
    for (std::size_t k = 0; k < count; ++k) copies.push_back(tiledPixels(bytes, object, 12345));
  }
  return copies;
}

// Threads that scan their band of a run of bytes with memchr whenever a
// scan is posted, watching for it without sleeping while the pool is open.
class MemchrPool {
 public:
  explicit MemchrPool(std::size_t helpers) : awake_(helpers) {
    for (std::size_t k = 0; k < helpers; ++k) threads_.emplace_back([this, k] { serve(k + 1); });
  }
  ~MemchrPool() {
    stopping_ = true;
    open_ = true;
    open_.notify_all();
  }
  MemchrPool(const MemchrPool&) = delete;
  MemchrPool& operator=(const MemchrPool&) = delete;

  // Returns once every thread is awake and watching.
  void open() {
    open_ = true;
    open_.notify_all();
    while (awake_.load() != threads_.size()) {
    }
  }
  void close() { open_ = false; }

  // memchr over `bands` bands of p[0..n), band 0 on the calling thread.
  const void* scan(const std::uint8_t* p, std::size_t n, std::size_t bands) {
    p_ = p;
    n_ = n;
    bands_ = bands;
    left_.store(static_cast<std::uint32_t>(bands - 1), std::memory_order_relaxed);
    posted_.fetch_add(1, std::memory_order_release);
    const void* found = std::memchr(p, absent, n / bands);
    while (left_.load(std::memory_order_acquire) != 0) {
    }
    return found;
  }

 private:
  void serve(std::size_t band) {
    std::uint32_t seen = 0;
    while (!stopping_) {
      if (!open_) {
        awake_.fetch_sub(1);
        open_.wait(false);
        awake_.fetch_add(1);
        continue;
      }
      const std::uint32_t now = posted_.load(std::memory_order_acquire);
      if (now == seen) continue;
      seen = now;
      if (band >= bands_) continue;
      const std::size_t first = n_ * band / bands_, end = n_ * (band + 1) / bands_;
      benchmark::DoNotOptimize(std::memchr(p_ + first, absent, end - first));
      left_.fetch_sub(1, std::memory_order_release);
    }
  }

  std::vector<std::jthread> threads_;
  std::atomic<bool> open_{false};
  std::atomic<bool> stopping_{false};
  std::atomic<std::uint32_t> posted_{0};
  std::atomic<std::uint32_t> left_{0};
  std::atomic<std::size_t> awake_;
  const std::uint8_t* p_ = nullptr;
  std::size_t n_ = 0, bands_ = 1;
};

MemchrPool& memchrPool() {
  static MemchrPool pool(7);
  return pool;
}

using Clock = std::chrono::steady_clock;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

enum Measurement { areaOf, centroidOf };
const char* const measurementNames[] = {"area", "centroid"};

void measureOnce(Measurement m, const Image& img, std::int32_t threads) {
  if (m == areaOf)
    benchmark::DoNotOptimize(area(&img, 0, 0, img.Rows - 1, img.Cols - 1, object, threads));
  else
    benchmark::DoNotOptimize(centroid(&img, 0, 0, img.Rows - 1, img.Cols - 1, object, threads));
}

// Calls of each of the three in a turn.
constexpr int turnCalls = 8;

// Arguments: KiB, threads (0: one a core), cold (1) or warm (0). An
// iteration is a turn: turnCalls calls measured, then as many of memchr on
// the pool and of the call on one thread; its time is the measured calls'.
void timeMeasurement(benchmark::State& state, Measurement m) {
  const std::int64_t kib = state.range(0);
  const auto threads = static_cast<std::int32_t>(state.range(1));
  const bool cold = state.range(2) != 0;
  const auto& copies = copiesOf(kib, cold);
  std::vector<Image> images;
  images.reserve(copies.size());
  for (const auto& copy : copies)
    images.push_back({static_cast<std::int32_t>(kib * 1024 / cols), cols,
                      const_cast<std::uint8_t*>(copy.data())});
  const std::size_t bytes = static_cast<std::size_t>(kib) << 10;
  std::size_t next = 0;
  const auto nextImage = [&]() -> const Image& { return images[next++ % images.size()]; };
  // The memchr pool has 8 threads, the caller among them.
  const std::size_t bands = std::min<std::size_t>(
      8, threads == 0 ? std::thread::hardware_concurrency() : static_cast<std::size_t>(threads));

  std::vector<double> xPool, xOne;  // each turn's paired ratios
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    for (int k = 0; k < turnCalls; ++k) measureOnce(m, nextImage(), threads);
    const double ours = seconds(Clock::now() - start);
    state.SetIterationTime(ours);

    memchrPool().open();
    const Clock::time_point poolStart = Clock::now();
    for (int k = 0; k < turnCalls; ++k)
      benchmark::DoNotOptimize(memchrPool().scan(nextImage().Data, bytes, bands));
    xPool.push_back(seconds(Clock::now() - poolStart) / ours);
    memchrPool().close();

    const Clock::time_point oneStart = Clock::now();
    for (int k = 0; k < turnCalls; ++k) measureOnce(m, nextImage(), 1);
    xOne.push_back(seconds(Clock::now() - oneStart) / ours);
  }

  state.SetBytesProcessed(state.iterations() * turnCalls * static_cast<std::int64_t>(bytes));
  // The median over the turns: a burst of the machine's other work that
  // falls on one of a turn's three parts moves the mean, not the median.
  state.counters["x_pool_memchr"] = medianOf(xPool);
  state.counters["x_one_thread"] = medianOf(xOne);
}

// Collects the medians and prints them in a table, in the order in which
// the benchmarks were registered (`order`: their names), whatever order
// they ran in.
class TableReporter : public benchmark::BenchmarkReporter {
 public:
  explicit TableReporter(const std::vector<std::string>& order) {
    for (const std::string& name : order) rank_.emplace(name, rank_.size());
  }

  bool ReportContext(const Context& context) override {
    std::fprintf(stderr, "%d CPUs; hardware_concurrency %u\n", context.cpu_info.num_cpus,
                 std::thread::hardware_concurrency());
    return true;
  }

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      const bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (!single && !median) continue;
      Row row{run.run_name.function_name,
              run.run_name.args,
              run.GetAdjustedRealTime() / turnCalls,
              run.counters.at("bytes_per_second"),
              counter(run, "x_pool_memchr"),
              counter(run, "x_one_thread")};
      std::fprintf(stderr, "%-9s %-14s %10.0f ns %7.2f GB/s %6.2f x pool memchr %6.2f x 1 thread\n",
                   row.function.c_str(), row.args.c_str(), row.ns, row.bytesPerSecond / 1e9,
                   row.xPool, row.xOne);
      rows_.push_back(row);
    }
  }

  void Finalize() override {
    std::stable_sort(rows_.begin(), rows_.end(),
                     [this](const Row& a, const Row& b) { return rankOf(a) < rankOf(b); });
    std::printf(
        "measure: area or centroid; KiB: the image (8192 columns); threads: asked for (all: 0,\n"
        "one a core); images: cold (each call another copy, none in the caches) or warm (the\n"
        "same image again); us: median wall time of a call; x pool memchr: how many times as\n"
        "fast as memchr over one band a thread on a pool of running threads; x 1 thread: as\n"
        "the call on one thread; both paired in each turn of 8 calls, the median over the\n"
        "turns of a repetition, then the median over the repetitions (run in a random order\n"
        "among the other rows' repetitions).\n"
        "target: >= 0.9 x pool memchr (32 MiB and more on 2, 4 and 8 threads) and >= 0.95 x 1\n"
        "thread (every call), and whether it holds in this run.\n\n");
    std::printf("%-9s  %6s  %7s  %6s  %10s  %8s  %13s  %10s  %s\n", "measure", "KiB", "threads",
                "images", "us", "GB/s", "x pool memchr", "x 1 thread", "target");
    for (const Row& row : rows_) {
      long kib = 0, threads = 0, cold = 0;
      std::sscanf(row.args.c_str(), "%ld/%ld/%ld", &kib, &threads, &cold);
      std::string verdict;
      if (kib >= 32 * 1024 && threads >= 2 && threads <= 8)
        verdict += std::string(">= 0.90 x pool ") + (row.xPool >= 0.9 ? "holds" : "MISSED") + "; ";
      verdict += std::string(">= 0.95 x 1 thread ") + (row.xOne >= 0.95 ? "holds" : "MISSED");
      std::printf("%-9s  %6ld  %7s  %6s  %10.1f  %8.2f  %13.2f  %10.2f  %s\n", row.function.c_str(),
                  kib, threads == 0 ? "all" : std::to_string(threads).c_str(),
                  cold != 0 ? "cold" : "warm", row.ns / 1e3, row.bytesPerSecond / 1e9, row.xPool,
                  row.xOne, verdict.c_str());
    }
  }

 private:
  struct Row {
    std::string function, args;
    double ns, bytesPerSecond, xPool, xOne;
  };
  std::size_t rankOf(const Row& row) const {
    const auto found = rank_.find(row.function + "/" + row.args);
    return found == rank_.end() ? rank_.size() : found->second;
  }
  static double counter(const Run& run, const char* name) {
    const auto found = run.counters.find(name);
    return found == run.counters.end() ? 0.0 : double{found->second};
  }
  std::vector<Row> rows_;
  std::map<std::string, std::size_t> rank_;
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> order;
  for (const Measurement m : {areaOf, centroidOf}) {
    benchmark::internal::Benchmark* b =
        benchmark::RegisterBenchmark(measurementNames[m], timeMeasurement, m);
    const auto add = [&](int kib, int threads, int cold) {
      b->Args({kib, threads, cold});
      order.push_back(std::string(measurementNames[m]) + "/" + std::to_string(kib) + "/" +
                      std::to_string(threads) + "/" + std::to_string(cold));
    };
    for (const int mib : {32, 64, 128, 256})
      for (const int threads : {2, 4, 8})
        for (const int cold : {1, 0}) add(mib * 1024, threads, cold);
    for (const int threads : {8, 0})
      for (int kib = 64; kib <= 256 * 1024; kib *= 2) add(kib, threads, 0);
    // Every other thread count, at the sizes where the calls are split.
    for (int threads = 2; threads <= 15; ++threads)
      for (int kib = 4 * 1024; kib <= 64 * 1024 && threads != 8; kib *= 2) add(kib, threads, 0);
    b->UseManualTime();
  }
  std::vector<char*> args = withInterleavedRepetitions(argc, argv);
  int count = static_cast<int>(args.size()) - 1;
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
  TableReporter table(order);
  benchmark::RunSpecifiedBenchmarks(&table);
  benchmark::Shutdown();
  return 0;
}
