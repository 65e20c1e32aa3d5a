// Every value of an 8-bit image in one pass, and every label of wider label
// images, over 4096 x 4096 images: Voronoi-like cells (label images) and
// per-pixel noise, of 10 and 255 values. Each iteration also times, over
// the same buffer, std::memchr for a byte that is absent (the rate at which
// memory can be scanned at all) and, on 8-bit images, `moments` once for
// each value present; the counters give the scan's speed as a multiple of
// each: x_memchr = memchr's time / the scan's, x_moments = the moments
// calls' time / the scan's, from timings taken together.
// Run with --benchmark_repetitions=N and read the medians.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "bench/label_images.hpp"
#include "measure/measure.hpp"
#include "measure/tables/label_scans.hpp"
#include "measure/tables/wide_values.hpp"
#include "objmeasure/labels.hpp"

namespace {

using objmeasure_detail::Labels;
using objmeasure_detail::Pixels;
using objmeasure_detail::ValueScan;
using Clock = std::chrono::steady_clock;

constexpr std::size_t side = 4096;

template <class T>
const std::vector<T>& imageOf(std::uint32_t values, bool noise, std::size_t n = side) {
  static std::map<std::tuple<std::uint32_t, bool, std::size_t>, std::vector<T>> made;
  auto& image = made[{values, noise, n}];
  if (image.empty()) {
    const std::vector<std::uint32_t> labels = labelImage(n, n, values, noise);
    image.assign(labels.begin(), labels.end());
  }
  return image;
}

double secondsOf(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// A byte that the buffer does not hold, for memchr to look for to the end;
// -1 if it holds every byte.
int absentByte(const void* data, std::size_t bytes) {
  std::array<bool, 256> seen{};
  const auto* p = static_cast<const unsigned char*>(data);
  for (std::size_t k = 0; k < bytes; ++k) seen[p[k]] = true;
  for (int b = 255; b >= 0; --b)
    if (!seen[static_cast<std::size_t>(b)]) return b;
  return -1;
}

// memchr over the same bytes, for a byte that is absent.
double memchrSeconds(const void* data, std::size_t bytes, int absent) {
  const auto start = Clock::now();
  const void* found = std::memchr(data, absent, bytes);
  benchmark::DoNotOptimize(found);
  return secondsOf(start);
}

void everyValue(benchmark::State& state, std::uint32_t values, bool noise, ValueScan scan) {
  const std::vector<std::uint8_t>& image = imageOf<std::uint8_t>(values, noise);
  const Pixels px{image.data(), side, side, side};
  const Image img{int(side), int(side), const_cast<std::uint8_t*>(image.data())};
  double scanTime = 0, memchrTime = 0, momentsTime = 0;
  const int absent = absentByte(image.data(), image.size());
  for (auto _ : state) {
    memchrTime += memchrSeconds(image.data(), image.size(), absent);
    auto start = Clock::now();
    const auto all = objmeasure_detail::sumEveryValue(px, scan);
    benchmark::DoNotOptimize(all);
    const double t = secondsOf(start);
    scanTime += t;
    state.SetIterationTime(t);
    start = Clock::now();
    for (std::uint32_t v = 0; v < values; ++v) {
      const ::sums s = moments(&img, 0, 0, int(side) - 1, int(side) - 1, std::uint8_t(v));
      benchmark::DoNotOptimize(s);
    }
    momentsTime += secondsOf(start);
  }
  state.counters["x_memchr"] = memchrTime / scanTime;
  state.counters["x_moments"] = momentsTime / scanTime;
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(image.size()));
}

// A 16-bit image like a camera's: a smooth gradient of 12 bits with noise
// of a few levels on every pixel, so that runs are short but neighbouring
// values near each other.
const std::vector<std::uint16_t>& cameraLike() {
  static std::vector<std::uint16_t> image;
  if (image.empty()) {
    std::mt19937 random(12);
    std::normal_distribution<double> noise(0.0, 6.0);
    image.resize(side * side);
    for (std::size_t r = 0; r < side; ++r)
      for (std::size_t c = 0; c < side; ++c) {
        const double level = 2048 + 1500 * std::sin(double(r) / 700) * std::cos(double(c) / 900);
        image[r * side + c] =
            static_cast<std::uint16_t>(std::clamp(level + noise(random), 0.0, 4095.0));
      }
  }
  return image;
}

// Every value of a 16-bit image of n x n pixels by each scan; x_memchr as
// for 8 bits, over as many bytes.
void everyWideValue(benchmark::State& state, const std::vector<std::uint16_t>* image, std::size_t n,
                    objmeasure_detail::WideValueScan scan) {
  const objmeasure_detail::Pixels16 px{image->data(), n, n, n};
  const std::size_t bytes = image->size() * 2;
  // A 16-bit image may hold every byte: memchr reads as many zeros instead.
  static std::vector<std::uint8_t> zeros;
  zeros.assign(bytes, 0);
  double scanTime = 0, memchrTime = 0;
  for (auto _ : state) {
    memchrTime += memchrSeconds(zeros.data(), bytes, 1);
    const auto start = Clock::now();
    const auto all = objmeasure_detail::sumEveryWideValue(px, {1, 1}, scan);
    benchmark::DoNotOptimize(all);
    const double t = secondsOf(start);
    scanTime += t;
    state.SetIterationTime(t);
  }
  state.counters["x_memchr"] = memchrTime / scanTime;
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
}

template <class T>
void everyLabel(benchmark::State& state, std::uint32_t values, bool noise, std::size_t n,
                std::size_t threads) {
  const std::vector<T>& image = imageOf<T>(values, noise, n);
  const Labels<T> px{image.data(), n, n, n};
  const objmeasure_detail::Split split{threads, threads == 1 ? 1 : threads * 8};
  double scanTime = 0, memchrTime = 0;
  // Labels of 16 bits or more may hold every byte: then no yardstick.
  const int absent = absentByte(image.data(), image.size() * sizeof(T));
  for (auto _ : state) {
    if (absent >= 0) memchrTime += memchrSeconds(image.data(), image.size() * sizeof(T), absent);
    const auto start = Clock::now();
    const auto sums = objmeasure_detail::sumEveryLabel("bench", px, split);
    benchmark::DoNotOptimize(sums);
    const double t = secondsOf(start);
    scanTime += t;
    state.SetIterationTime(t);
  }
  if (absent >= 0) state.counters["x_memchr"] = memchrTime / scanTime;
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(image.size() * sizeof(T)));
}

void everyValueInBands(benchmark::State& state, std::size_t threads) {
  constexpr std::size_t n = 16384;
  const std::vector<std::uint8_t>& image = imageOf<std::uint8_t>(255, false, n);
  const Pixels px{image.data(), n, n, n};
  const objmeasure_detail::Split split{threads, threads == 1 ? 1 : threads * 8};
  for (auto _ : state) {
    const auto start = Clock::now();
    const auto sums = objmeasure_detail::sumEveryValueInBands(px, split);
    benchmark::DoNotOptimize(sums);
    state.SetIterationTime(secondsOf(start));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(image.size()));
}

// Square cells of a grid of grid x grid labels 1.., numbered row by row as
// superpixels are; or the same labels shuffled among the cells, so that a
// band of rows holds labels from all over their range.
std::vector<std::uint32_t> squares(std::size_t n, std::uint32_t grid, bool shuffled) {
  std::vector<std::uint32_t> number(std::size_t{grid} * grid);
  for (std::uint32_t k = 0; k < number.size(); ++k) number[k] = k + 1;
  if (shuffled) std::shuffle(number.begin(), number.end(), std::mt19937(grid));
  std::vector<std::uint32_t> out(n * n);
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = 0; j < n; ++j)
      out[i * n + j] = number[(i * grid / n) * grid + j * grid / n];
  return out;
}

// everyLabelParts on `threads` threads against one thread, side by side in
// each iteration: x_one_thread is one thread's time over the threads'.
void everyLabelPartsThreads(benchmark::State& state, std::size_t n, std::uint32_t grid,
                            bool shuffled, std::int32_t threads) {
  static std::map<std::tuple<std::size_t, std::uint32_t, bool>, std::vector<std::uint32_t>> made;
  auto& image = made[{n, grid, shuffled}];
  if (image.empty()) image = squares(n, grid, shuffled);
  const auto side = static_cast<std::int64_t>(n);
  const objmeasure::LabelImageView<std::uint32_t> view{image.data(), side, side, side, 1};
  double oneTime = 0, threadsTime = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    const auto one = objmeasure::everyLabelParts(view, {std::nullopt, 1});
    benchmark::DoNotOptimize(one.data());
    oneTime += secondsOf(start);
    start = Clock::now();
    const auto many = objmeasure::everyLabelParts(view, {std::nullopt, threads});
    benchmark::DoNotOptimize(many.data());
    const double t = secondsOf(start);
    threadsTime += t;
    state.SetIterationTime(t);
  }
  state.counters["x_one_thread"] = oneTime / threadsTime;
  state.counters["labels"] = double(grid) * grid;
}

const int registered = [] {
  for (const bool noise : {false, true})
    for (const std::uint32_t values : {10u, 255u})
      for (const ValueScan scan : objmeasure_detail::everyValueScan) {
        const std::string name = std::string("EveryValue/") + (noise ? "noise" : "cells") + "/" +
                                 std::to_string(values) + "/" +
                                 objmeasure_detail::valueScanName(scan);
        benchmark::RegisterBenchmark(name.c_str(), everyValue, values, noise, scan)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
      }
  for (const bool noise : {false, true}) {
    const std::string kind = noise ? "noise" : "cells";
    benchmark::RegisterBenchmark(("EveryLabel/uint8/" + kind + "/255").c_str(),
                                 everyLabel<std::uint8_t>, 255u, noise, side, std::size_t{1})
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("EveryLabel/int32/" + kind + "/255").c_str(),
                                 everyLabel<std::int32_t>, 255u, noise, side, std::size_t{1})
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("EveryLabel/int32/" + kind + "/65536").c_str(),
                                 everyLabel<std::int32_t>, 65536u, noise, side, std::size_t{1})
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  }
  // 16-bit images: cells of 255 and 65 536 values (cells of 16, 8 and 4
  // pixels a side in images of 4096, 2048 and 1024 a side), noise of 12 and
  // 16 bits, and a camera-like 12-bit image.
  struct Wide {
    const char* name;
    const std::vector<std::uint16_t>* image;
    std::size_t n;
  };
  for (const Wide w : {Wide{"cells/255", &imageOf<std::uint16_t>(255, false), side},
                       Wide{"cells/65536", &imageOf<std::uint16_t>(65536, false), side},
                       Wide{"cells/65536/2048", &imageOf<std::uint16_t>(65536, false, 2048), 2048},
                       Wide{"cells/65536/1024", &imageOf<std::uint16_t>(65536, false, 1024), 1024},
                       Wide{"noise/4096", &imageOf<std::uint16_t>(4096, true), side},
                       Wide{"noise/65536", &imageOf<std::uint16_t>(65536, true), side},
                       Wide{"camera/4096", &cameraLike(), side}})
    for (const auto scan : objmeasure_detail::everyWideValueScan)
      benchmark::RegisterBenchmark((std::string("EveryWideValue/") + w.name + "/" +
                                    objmeasure_detail::wideValueScanName(scan))
                                       .c_str(),
                                   everyWideValue, w.image, w.n, scan)
          ->UseManualTime()
          ->Unit(benchmark::kMillisecond);
  for (const std::size_t threads : {std::size_t{1}, std::size_t{8}}) {
    benchmark::RegisterBenchmark(
        ("EveryValueThreads/16384/cells/255/threads:" + std::to_string(threads)).c_str(),
        everyValueInBands, threads)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(
        ("EveryLabelThreads/int32/16384/cells/255/threads:" + std::to_string(threads)).c_str(),
        everyLabel<std::int32_t>, 255u, false, std::size_t{16384}, threads)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  }
  // Many labels: 100 489 cells of 16384 x 16384 (1 GiB), 120 409 and
  // 4 194 304 (cells of 4 x 4) of 8192 x 8192, in order and shuffled.
  struct Many {
    std::size_t n;
    std::uint32_t grid;
    bool shuffled;
  };
  for (const Many m : {Many{16384, 317, false}, Many{8192, 347, false}, Many{8192, 2048, false},
                       Many{8192, 2048, true}})
    for (const std::int32_t threads : {2, 4, 8, 15}) {
      const std::string name = "EveryLabelPartsThreads/uint32/" + std::to_string(m.n) + "/" +
                               (m.shuffled ? "shuffled/" : "squares/") +
                               std::to_string(m.grid * m.grid) +
                               "/threads:" + std::to_string(threads);
      benchmark::RegisterBenchmark(name.c_str(), everyLabelPartsThreads, m.n, m.grid, m.shuffled,
                                   threads)
          ->UseManualTime()
          ->Unit(benchmark::kMillisecond);
    }
  return 0;
}();

}  // namespace

BENCHMARK_MAIN();
