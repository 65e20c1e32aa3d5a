// Speed of area, centroid and moments on several threads against one, over
// a large image and a 1920 x 1080 frame, with the kernel this CPU would
// choose. The thread count is the benchmark's argument (0: one a core).
// Shows each result as it comes on standard error, then a table on
// standard output: the median wall time of each count and its speed-up
// over one thread, both from this one run, since the machine may be shared
// and noisy.
// Usage: threads_bench [--benchmark_repetitions=N] [--benchmark_filter=...]

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "measure/measure.hpp"

namespace {

constexpr std::uint8_t object = 0;

// About a quarter of the pixels are the object: a tile of random pixels of
// a prime length, copied over the image, which makes a large image quickly.
struct Frame {
  std::vector<std::uint8_t> pixels;
  Image image;

  Frame(std::int32_t rows, std::int32_t cols)
      : pixels(static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols)),
        image{rows, cols, nullptr} {
    std::vector<std::uint8_t> tile(65521);
    std::mt19937 random(12345);
    for (std::uint8_t& p : tile)
      p = random() % 4 == 0 ? object : static_cast<std::uint8_t>(1 + random() % 254);
    for (std::size_t done = 0; done < pixels.size(); done += tile.size())
      std::copy_n(tile.begin(), std::min(tile.size(), pixels.size() - done),
                  pixels.begin() + static_cast<std::ptrdiff_t>(done));
    image.Data = pixels.data();
  }
};

// Each image is made once, when first measured.
const Image& imageOf(std::int32_t rows, std::int32_t cols) {
  static std::map<std::pair<std::int32_t, std::int32_t>, std::unique_ptr<Frame>> frames;
  std::unique_ptr<Frame>& frame = frames[{rows, cols}];
  if (!frame) frame = std::make_unique<Frame>(rows, cols);
  return frame->image;
}

enum Measurement { areaOf, centroidOf, momentsOf };
const char* const measurementNames[] = {"area", "centroid", "moments"};

// Arguments: rows, columns, thread count.
void timeMeasurement(benchmark::State& state, Measurement measurement) {
  const auto rows = static_cast<std::int32_t>(state.range(0));
  const auto cols = static_cast<std::int32_t>(state.range(1));
  const auto threads = static_cast<std::int32_t>(state.range(2));
  const Image& img = imageOf(rows, cols);
  for (auto _ : state) {
    switch (measurement) {
      case areaOf:
        benchmark::DoNotOptimize(area(&img, 0, 0, rows - 1, cols - 1, object, threads));
        break;
      case centroidOf:
        benchmark::DoNotOptimize(centroid(&img, 0, 0, rows - 1, cols - 1, object, threads));
        break;
      case momentsOf:
        benchmark::DoNotOptimize(moments(&img, 0, 0, rows - 1, cols - 1, object, threads));
        break;
    }
  }
  state.SetBytesProcessed(state.iterations() * std::int64_t{rows} * cols);
}

// Collects the median wall times and prints them with their speed-up over
// one thread of the same measurement and image.
class TableReporter : public benchmark::BenchmarkReporter {
 public:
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
      const std::string name = run.run_name.function_name + "/" + run.run_name.args;
      const double ns = run.GetAdjustedRealTime();
      std::fprintf(stderr, "%-32s %12.0f ns\n", name.c_str(), ns);
      rows_.push_back({run.run_name.function_name, run.run_name.args, ns});
    }
  }

  void Finalize() override {
    std::map<std::string, double> oneThread;
    for (const Row& row : rows_)
      if (row.args.size() > 2 && row.args.compare(row.args.size() - 2, 2, "/1") == 0)
        oneThread[row.function + "/" + row.args.substr(0, row.args.size() - 2)] = row.ns;
    std::printf("%-9s  %-12s  %7s  %12s  %9s\n", "measure", "image", "threads", "median us",
                "x 1 thread");
    for (const Row& row : rows_) {
      const std::size_t cut = row.args.rfind('/');
      std::string image = row.args.substr(0, cut);
      const std::string threads = row.args.substr(cut + 1);
      const auto base = oneThread.find(row.function + "/" + image);
      image[image.find('/')] = 'x';
      std::printf("%-9s  %-12s  %7s  %12.1f  %9.2f\n", row.function.c_str(), image.c_str(),
                  threads == "0" ? "all" : threads.c_str(), row.ns / 1e3,
                  base == oneThread.end() ? 0.0 : base->second / row.ns);
    }
  }

 private:
  struct Row {
    std::string function, args;
    double ns;
  };
  std::vector<Row> rows_;
};

}  // namespace

int main(int argc, char** argv) {
  for (const Measurement measurement : {areaOf, centroidOf, momentsOf}) {
    benchmark::internal::Benchmark* b =
        benchmark::RegisterBenchmark(measurementNames[measurement], timeMeasurement, measurement);
    for (const auto& [rows, cols] : {std::pair{16384, 16384}, std::pair{1080, 1920}})
      for (const int threads : {1, 2, 4, 8, 0}) b->Args({rows, cols, threads});
    b->UseRealTime();
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  TableReporter table;
  benchmark::RunSpecifiedBenchmarks(&table);
  benchmark::Shutdown();
  return 0;
}
