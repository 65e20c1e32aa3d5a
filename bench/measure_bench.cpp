// Throughput of area and centroid over whole images and regions, beside
// std::memchr over as many bytes as the rate at which memory can be scanned
// at all. Each measurement runs twice: as dispatched on this CPU (AVX2 where
// it has it) and with the portable code only.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "measure/dispatch.hpp"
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

// Arguments: image rows and columns, region rows and columns (from the top
// left corner).
struct Shape {
  Frame frame;
  std::int32_t regionRows, regionCols;

  explicit Shape(const benchmark::State& state)
      : frame(static_cast<std::int32_t>(state.range(0)), static_cast<std::int32_t>(state.range(1))),
        regionRows(static_cast<std::int32_t>(state.range(2))),
        regionCols(static_cast<std::int32_t>(state.range(3))) {}

  std::int64_t bytes() const { return std::int64_t{regionRows} * regionCols; }
};

void BM_memchr(benchmark::State& state) {
  const Shape shape(state);
  const auto n = static_cast<std::size_t>(shape.bytes());
  for (auto _ : state) benchmark::DoNotOptimize(std::memchr(shape.frame.pixels.data(), absent, n));
  state.SetBytesProcessed(state.iterations() * shape.bytes());
}

template <auto measure, bool portable>
void BM_region(benchmark::State& state) {
  const Shape shape(state);
  const Image& img = shape.frame.image;
  objmeasure_detail::usePortableCodeOnly(portable);
  for (auto _ : state)
    benchmark::DoNotOptimize(
        measure(&img, 0, 0, shape.regionRows - 1, shape.regionCols - 1, object));
  objmeasure_detail::usePortableCodeOnly(false);
  state.SetBytesProcessed(state.iterations() * shape.bytes());
}

void shapes(benchmark::internal::Benchmark* b) {
  b->ArgNames({"rows", "cols", "rrows", "rcols"})
      ->Args({16, 16, 16, 16})
      ->Args({1080, 1920, 1080, 1920})
      ->Args({4096, 4096, 4096, 4096})
      ->Args({1080, 1920, 1000, 100})
      ->Args({1080, 1920, 1080, 1})
      ->Args({1080, 1920, 1080, 1000});
}

BENCHMARK(BM_memchr)->Apply(shapes);
BENCHMARK(BM_region<area, false>)->Name("BM_area")->Apply(shapes);
BENCHMARK(BM_region<centroid, false>)->Name("BM_centroid")->Apply(shapes);
BENCHMARK(BM_region<area, true>)->Name("BM_area_portable")->Apply(shapes);
BENCHMARK(BM_region<centroid, true>)->Name("BM_centroid_portable")->Apply(shapes);

}  // namespace

BENCHMARK_MAIN();
