// Throughput of area and centroid over whole images, beside std::memchr over
// the same bytes as the rate at which memory can be scanned at all.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "measure/measure.hpp"

namespace {

constexpr std::uint8_t object = 0;
constexpr std::uint8_t absent = 255;

// About a quarter of the pixels are the object; no pixel is `absent`.
struct Frame {
  std::vector<std::uint8_t> pixels;
  Image image;

  Frame(std::int32_t rows, std::int32_t cols)
      : pixels(static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols)),
        image{rows, cols, nullptr} {
    std::mt19937 random(12345);
    std::uniform_int_distribution<int> other(1, 254);
    for (std::uint8_t& p : pixels)
      p = random() % 4 == 0 ? object : static_cast<std::uint8_t>(other(random));
    image.Data = pixels.data();
  }
};

Frame frameFor(const benchmark::State& state) {
  return Frame(static_cast<std::int32_t>(state.range(0)),
               static_cast<std::int32_t>(state.range(1)));
}

void reportBytes(benchmark::State& state, const Frame& frame) {
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(frame.pixels.size()));
}

void BM_memchr(benchmark::State& state) {
  const Frame frame = frameFor(state);
  for (auto _ : state)
    benchmark::DoNotOptimize(std::memchr(frame.pixels.data(), absent, frame.pixels.size()));
  reportBytes(state, frame);
}

// Times area or centroid over the whole image.
template <auto measure>
void BM_whole(benchmark::State& state) {
  const Frame frame = frameFor(state);
  const Image& img = frame.image;
  for (auto _ : state)
    benchmark::DoNotOptimize(measure(&img, 0, 0, img.Rows - 1, img.Cols - 1, object));
  reportBytes(state, frame);
}

// rows, columns
void imageSizes(benchmark::internal::Benchmark* b) {
  b->ArgNames({"rows", "cols"})->Args({16, 16})->Args({1080, 1920})->Args({4096, 4096});
}

BENCHMARK(BM_memchr)->Apply(imageSizes);
BENCHMARK(BM_whole<area>)->Name("BM_area")->Apply(imageSizes);
BENCHMARK(BM_whole<centroid>)->Name("BM_centroid")->Apply(imageSizes);

}  // namespace

BENCHMARK_MAIN();
