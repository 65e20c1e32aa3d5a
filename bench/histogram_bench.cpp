// The histogram of a 4096 x 4096 image (counts of every value, alone)
// beside the count of one value on the same image with the kernel in use,
// and beside the every-value table of sums that Otsu's threshold took its
// histogram from before, timed in turns with them so that each ratio
// compares timings taken together on this shared, noisy machine. Images:
// noise of every value, a photograph-like ramp with noise of a few levels
// (in 8 bits, runs of a few equal pixels), a coarse one (16 bits: the 8-bit
// ramp times 257), and one value (every neighbour alike, the store-to-load
// chain the histogram's several tables break, and the runs it adds at once).
// The counters: x_count, the time of count over that of the
// histogram (the histogram is 1 / x_count times as slow);
// x_everyValueMoments, the time of everyValueMoments over that of the
// histogram; both the median over the turns.
// Run: build/<preset>/bench/histogram_bench --benchmark_repetitions=5
//          --benchmark_report_aggregates_only=true

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bench/median.hpp"
#include "objmeasure/labels.hpp"
#include "objmeasure/measure.hpp"
#include "objmeasure/threshold.hpp"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::int64_t side = 4096;

enum class Picture { noise, ramp, coarse, flat };

template <class Pixel>
std::vector<Pixel> imagePixels(Picture picture) {
  std::vector<Pixel> p(static_cast<std::size_t>(side * side));
  std::uint32_t x = 12345;
  const std::uint32_t most = sizeof(Pixel) == 1 ? 255 : 65535;
  for (std::size_t i = 0; i < p.size(); ++i) {
    x = x * 1664525u + 1013904223u;
    const std::size_t row = i / side, col = i % side;
    std::uint32_t v = 0;
    if (picture == Picture::noise) v = x >> 8;
    if (picture == Picture::ramp)
      v = static_cast<std::uint32_t>((row + col) * (most + 1) / (2 * side)) + (x >> 30);
    if (picture == Picture::coarse)
      v = (static_cast<std::uint32_t>((row + col) * 256 / (2 * side)) + (x >> 30)) * (most / 255);
    if (picture == Picture::flat) v = most / 3;
    p[i] = static_cast<Pixel>(v > most ? v & most : v);
  }
  return p;
}

double secondsOf(int calls, const std::function<void()>& call) {
  const Clock::time_point start = Clock::now();
  for (int k = 0; k < calls; ++k) call();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

constexpr int turns = 16;

void timeCall(benchmark::State& state, const std::function<void()>& call,
              const std::function<void()>& yardstick, const char* counter, std::int64_t bytes) {
  for (auto _ : state) call();
  const int callsPerTurn =
      static_cast<int>(std::max<benchmark::IterationCount>(1, state.iterations() / turns));
  std::vector<double> ratios;
  for (int turn = 0; turn < turns; ++turn) {
    const double ours = secondsOf(callsPerTurn, call);
    ratios.push_back(secondsOf(callsPerTurn, yardstick) / ours);
  }
  state.SetBytesProcessed(state.iterations() * bytes);
  state.counters[counter] = medianOf(ratios);
}

void add(const std::string& name, const std::function<void()>& call,
         const std::function<void()>& yardstick, const char* counter, std::int64_t bytes) {
  benchmark::RegisterBenchmark(name.c_str(), [=](benchmark::State& state) {
    timeCall(state, call, yardstick, counter, bytes);
  })->Unit(benchmark::kMillisecond);
}

template <class Pixel, class ViewOf>
void addPicture(const std::string& name, Picture picture, ViewOf viewOf, std::int32_t threads) {
  static std::vector<std::vector<Pixel>> kept;
  kept.push_back(imagePixels<Pixel>(picture));
  const auto v = viewOf(kept.back().data(), side, side);
  const objmeasure::Options options{std::nullopt, threads};
  const auto histogram = [v, options] {
    benchmark::DoNotOptimize(objmeasure::histogram(v, options));
  };
  const auto count = [v, options] {
    benchmark::DoNotOptimize(objmeasure::count(v, static_cast<Pixel>(7), options));
  };
  const auto everyValue = [v, options] {
    benchmark::DoNotOptimize(objmeasure::everyValueMoments(v, options));
  };
  const std::string suffix = "/threads:" + std::to_string(threads);
  const auto bytes = static_cast<std::int64_t>(sizeof(Pixel)) * side * side;
  add(name + ".histogram_vs_count" + suffix, histogram, count, "x_count", bytes);
  add(name + ".histogram_vs_everyValueMoments" + suffix, histogram, everyValue,
      "x_everyValueMoments", bytes);
}

}  // namespace

int main(int argc, char** argv) {
  const auto view8 = [](const std::uint8_t* p, std::int64_t r, std::int64_t c) {
    return objmeasure::contiguousView(p, r, c);
  };
  const auto view16 = [](const std::uint16_t* p, std::int64_t r, std::int64_t c) {
    return objmeasure::contiguousView16(p, r, c);
  };
  for (const std::int32_t threads : {1, 8}) {
    addPicture<std::uint8_t>("noise8", Picture::noise, view8, threads);
    addPicture<std::uint8_t>("ramp8", Picture::ramp, view8, threads);
    addPicture<std::uint8_t>("flat8", Picture::flat, view8, threads);
    addPicture<std::uint16_t>("noise16", Picture::noise, view16, threads);
    addPicture<std::uint16_t>("ramp16", Picture::ramp, view16, threads);
    addPicture<std::uint16_t>("coarse16", Picture::coarse, view16, threads);
    addPicture<std::uint16_t>("flat16", Picture::flat, view16, threads);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
}
