// Throughput of area and centroid with every kernel this CPU runs, over
// whole images and regions, beside std::memchr over as many bytes: the rate
// at which memory can be scanned at all. Each repetition of a measurement
// also times memchr over the same bytes as many times, right after it, so
// that each ratio compares two timings taken together on this shared,
// noisy machine. Shows each result as it comes on standard error, then a
// table in a fixed order on standard output: the medians of the
// repetitions.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "measure/kernels.hpp"
#include "measure/measure.hpp"

namespace {

using objmeasure_detail::Kernel;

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

// An image, and the region measured in it from its top-left corner.
struct Shape {
  std::int32_t rows, cols, regionRows, regionCols;

  std::int64_t bytes() const { return std::int64_t{regionRows} * regionCols; }
  std::string name() const {
    std::string text = std::to_string(rows) + "x" + std::to_string(cols);
    if (regionRows != rows || regionCols != cols)
      text = std::to_string(regionRows) + "x" + std::to_string(regionCols) + "_of_" + text;
    return text;
  }
};

const Shape shapes[] = {
    {16, 16, 16, 16},         {100, 1920, 100, 1920},  {1080, 1920, 1080, 1920},
    {4096, 4096, 4096, 4096}, {1080, 1920, 1000, 100}, {1080, 1920, 1080, 1},
    {1080, 1920, 1080, 1000},
};

struct Row {
  std::string measurement, kernel, shape;
  double bytesPerSecond = 0;
  double memchrRatio = 0;
};

// Collects the medians, in the order the benchmarks were registered.
class TableReporter : public benchmark::BenchmarkReporter {
 public:
  explicit TableReporter(std::vector<Row> rows) : rows_(std::move(rows)) {
    for (std::size_t k = 0; k < rows_.size(); ++k) index_[name(rows_[k])] = k;
  }

  static std::string name(const Row& row) {
    return row.measurement + "/" + row.kernel + "/" + row.shape;
  }

  bool ReportContext(const Context& context) override {
    std::fprintf(stderr, "%d CPUs at %.0f MHz; %zu measurements, each repeated\n",
                 context.cpu_info.num_cpus, context.cpu_info.cycles_per_second / 1e6, rows_.size());
    return true;
  }

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      const bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (!single && !median) continue;
      const auto found = index_.find(run.run_name.function_name);
      if (found == index_.end()) continue;
      Row& row = rows_[found->second];
      row.bytesPerSecond = run.counters.at("bytes_per_second");
      const auto ratio = run.counters.find("memchr_ratio");
      row.memchrRatio = ratio == run.counters.end() ? 1.0 : double{ratio->second};
      std::fprintf(stderr, "[%2zu/%zu] %-8s %-5s %-22s %8.2f GB/s %7.3f x memchr\n", ++done_,
                   rows_.size(), row.measurement.c_str(), row.kernel.c_str(), row.shape.c_str(),
                   row.bytesPerSecond / 1e9, row.memchrRatio);
    }
  }

  void Finalize() override {
    std::printf("%-8s  %-6s  %-22s  %10s  %9s\n", "measure", "kernel", "image, region", "GB/s",
                "x memchr");
    for (const Row& row : rows_) {
      if (row.bytesPerSecond == 0) continue;  // not run
      std::printf("%-8s  %-6s  %-22s  %10.2f  %9.3f\n", row.measurement.c_str(), row.kernel.c_str(),
                  row.shape.c_str(), row.bytesPerSecond / 1e9, row.memchrRatio);
    }
  }

 private:
  std::vector<Row> rows_;
  std::map<std::string, std::size_t> index_;
  std::size_t done_ = 0;
};

void timeMemchr(benchmark::State& state, const Shape& shape) {
  const Frame frame(shape.rows, shape.cols);
  const auto n = static_cast<std::size_t>(shape.bytes());
  for (auto _ : state) benchmark::DoNotOptimize(std::memchr(frame.pixels.data(), absent, n));
  state.SetBytesProcessed(state.iterations() * shape.bytes());
}

template <auto measure>
void timeMeasure(benchmark::State& state, const Shape& shape, Kernel kernel) {
  using Clock = std::chrono::steady_clock;
  const Frame frame(shape.rows, shape.cols);
  const Image& img = frame.image;
  objmeasure_detail::useKernel(kernel);
  const Clock::time_point start = Clock::now();
  for (auto _ : state)
    benchmark::DoNotOptimize(
        measure(&img, 0, 0, shape.regionRows - 1, shape.regionCols - 1, object));
  const Clock::duration ours = Clock::now() - start;
  objmeasure_detail::useKernel(Kernel::automatic);

  const auto n = static_cast<std::size_t>(shape.bytes());
  const Clock::time_point memchrStart = Clock::now();
  for (benchmark::IterationCount k = 0; k < state.iterations(); ++k)
    benchmark::DoNotOptimize(std::memchr(frame.pixels.data(), absent, n));
  const Clock::duration memchrTime = Clock::now() - memchrStart;

  state.SetBytesProcessed(state.iterations() * shape.bytes());
  state.counters["memchr_ratio"] = std::chrono::duration<double>(memchrTime).count() /
                                   std::chrono::duration<double>(ours).count();
}

}  // namespace

// The calls on one thread, among the overloads.
using AreaCall = float (*)(const Image*, std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                           std::uint8_t);
using CentroidCall = coord (*)(const Image*, std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                               std::uint8_t);

int main(int argc, char** argv) {
  std::vector<Row> rows;
  for (const Shape& shape : shapes) {
    rows.push_back({"memchr", "glibc", shape.name()});
    benchmark::RegisterBenchmark(TableReporter::name(rows.back()).c_str(), timeMemchr, shape);
    for (const char* measurement : {"area", "centroid"})
      for (const Kernel kernel : objmeasure_detail::everyKernel) {
        if (!objmeasure_detail::kernelRunsHere(kernel)) continue;
        rows.push_back({measurement, objmeasure_detail::kernelName(kernel), shape.name()});
        const std::string name = TableReporter::name(rows.back());
        if (std::strcmp(measurement, "area") == 0)
          benchmark::RegisterBenchmark(name.c_str(), timeMeasure<AreaCall{area}>, shape, kernel);
        else
          benchmark::RegisterBenchmark(name.c_str(), timeMeasure<CentroidCall{centroid}>, shape,
                                       kernel);
      }
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  TableReporter table(rows);
  benchmark::RunSpecifiedBenchmarks(&table);
  benchmark::Shutdown();
  return 0;
}
