// Throughput of count and centroid of 16-bit pixels and of ranges of
// values, with each kernel this CPU runs, on a 4096 x 4096 image, beside
// their yardsticks over the same buffer, timed in turns with them: memchr
// over the image's bytes (for 16-bit pixels), and the same call of one
// value (for a range), so that each ratio compares timings taken together
// on this shared, noisy machine. The counters: x_memchr, how many times as
// fast as memchr over the same bytes; x_value, the time of the call of one
// value over the time of the range (a range costs 5 % more than a value
// at 1/x_value = 1.05); both the median over the turns.
// Run: build/<preset>/bench/wide_bench --benchmark_repetitions=5
//          --benchmark_report_aggregates_only=true

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "bench/median.hpp"
#include "measure/kernels/kernels.hpp"
#include "objmeasure/measure.hpp"

namespace {

using objmeasure_detail::Kernel;
using Clock = std::chrono::steady_clock;

constexpr std::int64_t side = 4096;

// Pixels of a few dozen values at random, none of them `absent`: about a
// quarter of them lie in the range measured, and a sixteenth are its value.
template <class Pixel>
const std::vector<Pixel>& imagePixels() {
  static const std::vector<Pixel> pixels = [] {
    std::vector<Pixel> p(static_cast<std::size_t>(side * side));
    std::uint32_t x = 12345;
    for (Pixel& v : p) {
      x = x * 1664525u + 1013904223u;
      const std::uint32_t k = (x >> 24) % 16;  // 0..15
      v = static_cast<Pixel>(sizeof(Pixel) == 1 ? 40 + 10 * k : 30000 + 300 * k);
    }
    return p;
  }();
  return pixels;
}

constexpr std::uint8_t value8 = 40;
constexpr objmeasure::ValueRange range8{40, 70};  // 40, 50, 60, 70: a quarter
constexpr std::uint16_t value16 = 30000;
constexpr objmeasure::ValueRange range16{29000, 30900};  // 30000 .. 30900: a quarter
constexpr unsigned char absent = 255;                    // in no byte of either image

double secondsOf(int calls, const std::function<void()>& call) {
  const Clock::time_point start = Clock::now();
  for (int k = 0; k < calls; ++k) call();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

constexpr int turns = 16;

// The call, then turns of it and of its yardstick, a few calls each.
void timeCall(benchmark::State& state, Kernel kernel, const std::function<void()>& call,
              const std::function<void()>& yardstick, const char* counter, std::int64_t bytes) {
  objmeasure_detail::useKernel(kernel);
  for (auto _ : state) call();
  const int callsPerTurn =
      static_cast<int>(std::max<benchmark::IterationCount>(1, state.iterations() / turns));
  std::vector<double> ratios;
  for (int turn = 0; turn < turns; ++turn) {
    const double ours = secondsOf(callsPerTurn, call);
    ratios.push_back(secondsOf(callsPerTurn, yardstick) / ours);
  }
  objmeasure_detail::useKernel(Kernel::automatic);
  state.SetBytesProcessed(state.iterations() * bytes);
  state.counters[counter] = medianOf(ratios);
}

objmeasure::ImageView view8() {
  return objmeasure::contiguousView(imagePixels<std::uint8_t>().data(), side, side);
}
objmeasure::ImageView16 view16() {
  return objmeasure::contiguousView16(imagePixels<std::uint16_t>().data(), side, side);
}

template <class View, class Match>
std::function<void()> countOf(View v, Match m) {
  return [v, m] { benchmark::DoNotOptimize(objmeasure::count(v, m)); };
}
template <class View, class Match>
std::function<void()> centroidOf(View v, Match m) {
  return [v, m] { benchmark::DoNotOptimize(objmeasure::centroid(v, m)); };
}

void add(const std::string& name, Kernel kernel, std::function<void()> call,
         std::function<void()> yardstick, const char* counter, std::int64_t bytes) {
  benchmark::RegisterBenchmark(
      (name + "/" + objmeasure_detail::kernelName(kernel)).c_str(),
      [=, call = std::move(call), yardstick = std::move(yardstick)](benchmark::State& state) {
        timeCall(state, kernel, call, yardstick, counter, bytes);
      })
      ->Unit(benchmark::kMillisecond);
}

}  // namespace

int main(int argc, char** argv) {
  const std::int64_t bytes8 = side * side, bytes16 = 2 * side * side;
  const auto memchr16 = [] {
    benchmark::DoNotOptimize(std::memchr(imagePixels<std::uint16_t>().data(), absent,
                                         static_cast<std::size_t>(2 * side * side)));
  };
  for (const Kernel kernel : objmeasure_detail::everyKernel) {
    if (!objmeasure_detail::kernelRunsHere(kernel)) continue;
    const auto v8 = view8();
    const auto v16 = view16();
    add("count16.value", kernel, countOf(v16, value16), memchr16, "x_memchr", bytes16);
    add("centroid16.value", kernel, centroidOf(v16, value16), memchr16, "x_memchr", bytes16);
    add("count16.range", kernel, countOf(v16, range16), memchr16, "x_memchr", bytes16);
    add("centroid16.range", kernel, centroidOf(v16, range16), memchr16, "x_memchr", bytes16);
    add("count16.range_vs_value", kernel, countOf(v16, range16), countOf(v16, value16), "x_value",
        bytes16);
    add("centroid16.range_vs_value", kernel, centroidOf(v16, range16), centroidOf(v16, value16),
        "x_value", bytes16);
    // A 1920 x 1080 frame (2 MiB, in the L2 cache) too, where no reading
    // from memory hides the range's one more instruction a vector.
    const objmeasure::ImageView frame8 =
        objmeasure::contiguousView(imagePixels<std::uint8_t>().data(), 1080, 1920);
    const objmeasure::ImageView16 frame16 =
        objmeasure::contiguousView16(imagePixels<std::uint16_t>().data(), 1080, 1920);
    add("count8.range_vs_value.frame", kernel, countOf(frame8, range8), countOf(frame8, value8),
        "x_value", 1080 * 1920);
    add("centroid8.range_vs_value.frame", kernel, centroidOf(frame8, range8),
        centroidOf(frame8, value8), "x_value", 1080 * 1920);
    add("count16.range_vs_value.frame", kernel, countOf(frame16, range16),
        countOf(frame16, value16), "x_value", 2 * 1080 * 1920);
    add("centroid16.range_vs_value.frame", kernel, centroidOf(frame16, range16),
        centroidOf(frame16, value16), "x_value", 2 * 1080 * 1920);
    add("count8.range_vs_value", kernel, countOf(v8, range8), countOf(v8, value8), "x_value",
        bytes8);
    add("centroid8.range_vs_value", kernel, centroidOf(v8, range8), centroidOf(v8, value8),
        "x_value", bytes8);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
