// Throughput of area and centroid with every kernel this CPU runs, over
// whole images, regions, small images and narrow strips, beside two
// yardsticks over the same bytes: std::memchr (the rate at which memory can
// be scanned at all) and a branchless scalar loop built without vectors
// (bench/scalar_loops.cpp). Each repetition of a measurement times the
// scalar loop right after it, as many times, and memchr in turns with it
// (the median of the turns' ratios), so that each ratio compares timings
// taken together on this shared, noisy machine; the table gives the
// medians of the repetitions, which run interleaved at random with those
// of the other rows (bench/interleaved.hpp). Shows each result as it comes on
// standard error, then the table in a fixed order on standard output.
// Run with --benchmark_repetitions=N (N >= 5 for medians that hold).
// The rows view.count and view.centroid time the namespaced interface on
// a view of the region, which for a crop has the frame's row stride, and
// hold it to the speed of the same view of a whole image.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bench/interleaved.hpp"
#include "bench/median.hpp"
#include "bench/scalar_loops.hpp"
#include "measure/kernels/kernels.hpp"
#include "measure/measure.hpp"
#include "objmeasure/measure.hpp"
#include "test_support/tiled_pixels.hpp"

namespace {

using objmeasure_detail::Kernel;

constexpr std::uint8_t object = 0;
constexpr std::uint8_t absent = 255;

// About a quarter of the pixels are the object; no pixel is `absent`.
struct Frame {
  std::vector<std::uint8_t> pixels;
  Image image;

  Frame(std::int32_t rows, std::int32_t cols)
      : pixels(tiledPixels(static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols), object,
                           12345)),
        image{rows, cols, pixels.data()} {}
};

// An image, and the region measured in it: regionRows x regionCols from
// row `top` and column `left`.
struct Shape {
  std::int32_t rows, cols, regionRows, regionCols, top = 0, left = 0;

  std::int64_t bytes() const { return std::int64_t{regionRows} * regionCols; }
  bool whole() const { return regionRows == rows && regionCols == cols; }
  std::string name() const {
    std::string image = std::to_string(rows) + "x" + std::to_string(cols);
    if (whole()) return image;
    std::string text = std::to_string(regionRows);
    text.append("x").append(std::to_string(regionCols)).append("_of_").append(image);
    if (top != 0 || left != 0)
      text.append("@").append(std::to_string(top)).append(",").append(std::to_string(left));
    return text;
  }
};

// Regions inside the frame start at column 7, on no vector's edge.
constexpr std::int32_t unaligned = 7;

// A crop of the frame's size out of a frame 4096 bytes wide, at column 7.
Shape frameCrop() { return {1080, 4096, 1080, 1920, 0, unaligned}; }
bool isFrameCrop(const Shape& s) {
  const Shape crop = frameCrop();
  return s.rows == crop.rows && s.cols == crop.cols && s.regionRows == crop.regionRows &&
         s.regionCols == crop.regionCols && s.top == crop.top && s.left == crop.left;
}
bool isWholeFrame(const Shape& s) { return s.rows == 1080 && s.cols == 1920 && s.whole(); }

std::vector<Shape> shapes() {
  std::vector<Shape> all = {
      {16, 16, 16, 16},
      {1080, 1920, 16, 16, 3, unaligned},
      {1080, 1920, 64, 64, 3, unaligned},
      {100, 1920, 100, 1920},
      {1080, 1920, 1080, 1920},
      {4096, 4096, 4096, 4096},
      {1080, 1920, 1000, 100},
      {1080, 1920, 1080, 1000},
      // Images of one and of four columns, as many bytes as the frame.
      {2073600, 1, 2073600, 1},
      {518400, 4, 518400, 4},
  };
  all.push_back(frameCrop());
  for (const std::int32_t width : {1, 2, 3, 8, 15, 16, 17, 31, 33, 64, 100, 200})
    all.push_back({1080, 1920, 1080, width, 0, unaligned});
  // Whole images a few columns wide, and the smallest ones.
  for (const std::int32_t width : {1, 2, 3, 4, 5, 6, 7, 8, 9, 16, 64})
    all.push_back({1080, width, 1080, width});
  all.push_back({16, 1, 16, 1});
  all.push_back({16, 2, 16, 2});
  return all;
}

// What each figure is said to reach (README, speed document), so that the
// table says at once which hold in this build and run.
struct Target {
  const char* against;  // "memchr" or "scalar"
  double ratio;
};

bool isNarrow(const Shape& s) { return !s.whole() || s.rows * s.cols <= 256; }

std::vector<Target> targetsOf(const std::string& measurement, const std::string& kernel,
                              const Shape& s) {
  std::vector<Target> targets;
  if (kernel == "scalar" || kernel == "glibc") return targets;
  if (measurement.rfind("view.", 0) == 0) return targets;  // against the whole frame instead
  if (s.rows == 1080 && s.cols == 1920 && s.whole()) {
    if (kernel == "avx2") targets.push_back({"memchr", measurement == "area" ? 0.9 : 0.8});
    if (kernel == "sse2") targets.push_back({"memchr", measurement == "area" ? 0.85 : 0.6});
  }
  if (kernel == "avx512" && s.whole() &&
      ((s.rows == 1080 && s.cols == 1920) || (s.rows == 4096 && s.cols == 4096)))
    targets.push_back({"memchr", measurement == "area" ? 0.95 : 0.9});
  // Whole images 2 to 8 columns wide: 10 x the scalar loop; every whole
  // image at least as fast as it.
  if (s.whole() && !isNarrow(s) && s.rows <= 1080 && s.cols <= 64 && kernel != "word")
    targets.push_back({"scalar", s.rows == 1080 && s.cols >= 2 && s.cols <= 8 ? 10.0 : 1.0});
  if (isNarrow(s) && s.regionRows <= 1080 && s.regionCols <= 200 && kernel != "word") {
    double ratio = s.regionCols >= 16 ? 3.0 : 1.0;
    if (s.whole() && s.rows == 16 && s.cols == 16 && measurement == "centroid") ratio = 4.0;
    targets.push_back({"scalar", ratio});
  }
  return targets;
}

struct Row {
  std::string measurement, kernel;
  Shape shape;
  double bytesPerSecond = 0;
  double memchrRatio = 0;
  double scalarRatio = 0;
  double memchrRowsRatio = 0;  // view rows: against memchr over the same rows, one at a time

  std::string name() const { return measurement + "/" + kernel + "/" + shape.name(); }
};

// Collects the medians, in the order the benchmarks were registered.
class TableReporter : public benchmark::BenchmarkReporter {
 public:
  explicit TableReporter(std::vector<Row> rows) : rows_(std::move(rows)) {
    for (std::size_t k = 0; k < rows_.size(); ++k) index_[rows_[k].name()] = k;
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
      row.memchrRatio = counter(run, "x_memchr");
      row.scalarRatio = counter(run, "x_scalar");
      row.memchrRowsRatio = counter(run, "x_memchr_rows");
      std::fprintf(stderr, "[%3zu/%zu] %-8s %-6s %-28s %8.3f GB/s %7.3f x memchr %7.2f x scalar\n",
                   ++done_, rows_.size(), row.measurement.c_str(), row.kernel.c_str(),
                   row.shape.name().c_str(), row.bytesPerSecond / 1e9, row.memchrRatio,
                   row.scalarRatio);
    }
  }

  void Finalize() override {
    std::printf(
        "measure: area or centroid; view.count, view.centroid: the namespaced calls on a view of\n"
        "the region, whose target is its speed against memchr over the same rows one at a time\n"
        "(x memchr by rows) at least 0.95 of that of the whole frame's view.\n"
        "kernel: the kernel forced (scalar: the branchless loop built\n"
        "-O2 -fno-tree-vectorize; glibc: memchr); image, region: the image, or the region\n"
        "ROWSxCOLS_of_IMAGE@TOP,LEFT measured in it; GB/s: region bytes a second; x memchr,\n"
        "x scalar: how many times as fast as memchr (the whole region's bytes, as one run) and as\n"
        "the scalar loop: the scalar loop timed right after it in every repetition, memchr in 16\n"
        "turns with it (the median of the turns' ratios). All three are medians over the\n"
        "repetitions (run in a random order among the other rows' repetitions), of the paired\n"
        "ratios for x memchr and x scalar, so they need not equal the\n"
        "ratio of two GB/s medians. target: what the figure should reach, and whether it does in\n"
        "this run.\n\n");
    std::printf("%-8s  %-6s  %-28s  %9s  %9s  %9s  %s\n", "measure", "kernel", "image, region",
                "GB/s", "x memchr", "x scalar", "target");
    for (const Row& row : rows_) {
      if (row.bytesPerSecond == 0) continue;  // not run
      std::string verdict = againstWholeFrame(row);
      for (const Target& t : targetsOf(row.measurement, row.kernel, row.shape)) {
        const double got =
            std::strcmp(t.against, "memchr") == 0 ? row.memchrRatio : row.scalarRatio;
        char text[64];
        std::snprintf(text, sizeof text, "%s>= %.2f x %s %s", verdict.empty() ? "" : "; ", t.ratio,
                      t.against, got >= t.ratio ? "holds" : "MISSED");
        verdict += text;
      }
      std::printf("%-8s  %-6s  %-28s  %9.3f  %9.3f  %9.2f  %s\n", row.measurement.c_str(),
                  row.kernel.c_str(), row.shape.name().c_str(), row.bytesPerSecond / 1e9,
                  row.memchrRatio, row.scalarRatio, verdict.c_str());
    }
  }

 private:
  // A view of the crop measures at the speed of the view of the whole frame:
  // against memchr over the same rows, one at a time (which is what memory
  // in each layout allows), at least 0.95 of the whole frame's figure. The
  // ratio of the two x memchr figures, against memchr over as many bytes in
  // one run, follows in brackets, and the speed of memchr by rows over the
  // crop against memchr in one run.
  std::string againstWholeFrame(const Row& row) const {
    if (row.measurement.rfind("view.", 0) != 0 || !isFrameCrop(row.shape)) return "";
    for (const Row& whole : rows_) {
      if (whole.measurement != row.measurement || whole.kernel != row.kernel ||
          !isWholeFrame(whole.shape) || whole.memchrRowsRatio == 0 || whole.memchrRatio == 0)
        continue;
      const double ratio = row.memchrRowsRatio / whole.memchrRowsRatio;
      char text[128];
      std::snprintf(text, sizeof text,
                    ">= 0.95 x whole frame %s (%.3f; in one run %.3f; memchr by rows %.3f x)",
                    ratio >= 0.95 ? "holds" : "MISSED", ratio, row.memchrRatio / whole.memchrRatio,
                    row.memchrRatio / row.memchrRowsRatio);
      return text;
    }
    return "";
  }

  static double counter(const Run& run, const char* name) {
    const auto found = run.counters.find(name);
    return found == run.counters.end() ? 0.0 : double{found->second};
  }

  std::vector<Row> rows_;
  std::map<std::string, std::size_t> index_;
  std::size_t done_ = 0;
};

using Clock = std::chrono::steady_clock;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

template <class F>
Clock::duration timeRepeated(benchmark::IterationCount times, F f) {
  const Clock::time_point start = Clock::now();
  for (benchmark::IterationCount k = 0; k < times; ++k) f();
  return Clock::now() - start;
}

// One measurement: area, centroid or a scalar loop with their signature.
using Measure = coord (*)(const Image*, std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                          std::uint8_t);

template <auto measure>
coord asCoord(const Image* In, std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2,
              std::uint8_t value) {
  if constexpr (std::is_same_v<decltype(measure(In, x1, y1, x2, y2, value)), float>)
    return {measure(In, x1, y1, x2, y2, value), 0.0f};
  else
    return measure(In, x1, y1, x2, y2, value);
}

// The namespaced calls on the view of the region, whole: a crop of a wider
// image is a view with the image's stride.
objmeasure::ImageView viewOfRegion(const Image* In, std::int32_t x1, std::int32_t y1,
                                   std::int32_t x2, std::int32_t y2) {
  const std::int64_t stride = In->Cols;
  return {In->Data + x1 * stride + y1, x2 - x1 + 1, y2 - y1 + 1, stride};
}

coord viewCount(const Image* In, std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2,
                std::uint8_t value) {
  return {static_cast<float>(objmeasure::count(viewOfRegion(In, x1, y1, x2, y2), value)), 0.0f};
}

coord viewCentroid(const Image* In, std::int32_t x1, std::int32_t y1, std::int32_t x2,
                   std::int32_t y2, std::uint8_t value) {
  return objmeasure::toCoord(objmeasure::centroid(viewOfRegion(In, x1, y1, x2, y2), value));
}

// The thing timed: a measurement, its kernel and its yardstick loop. A
// further setting of the call (a number of threads, say) goes here and in
// the row's name.
struct Timed {
  Measure measure;
  Measure scalar;
  Kernel kernel;              // automatic for the yardsticks themselves
  bool memchrByRows = false;  // also time memchr over the region's rows, one at a time
};

void timeMemchr(benchmark::State& state, const Shape& shape) {
  const Frame frame(shape.rows, shape.cols);
  const auto n = static_cast<std::size_t>(shape.bytes());
  for (auto _ : state) benchmark::DoNotOptimize(std::memchr(frame.pixels.data(), absent, n));
  state.SetBytesProcessed(state.iterations() * shape.bytes());
  state.counters["x_memchr"] = 1.0;
}

// Turns of the call and of its memchr yardsticks, a few calls of each in
// turn, that give the memchr ratios: their median over the turns, so that
// a burst of the machine's other work that falls on one part of one turn
// moves nothing.
constexpr int pairedTurns = 16;

void timeMeasure(benchmark::State& state, const Shape& shape, const Timed& timed) {
  const Frame frame(shape.rows, shape.cols);
  const Image& img = frame.image;
  const std::int32_t x1 = shape.top, y1 = shape.left;
  const std::int32_t x2 = x1 + shape.regionRows - 1, y2 = y1 + shape.regionCols - 1;
  const auto call = [&] { benchmark::DoNotOptimize(timed.measure(&img, x1, y1, x2, y2, object)); };
  const auto n = static_cast<std::size_t>(shape.bytes());
  const auto memchrCall = [&] {
    benchmark::DoNotOptimize(std::memchr(frame.pixels.data(), absent, n));
  };
  const auto cols = static_cast<std::size_t>(shape.regionCols);
  const auto memchrRowsCall = [&] {
    const std::uint8_t* row = frame.pixels.data() + x1 * std::int64_t{img.Cols} + y1;
    for (std::int32_t i = 0; i < shape.regionRows; ++i, row += img.Cols)
      benchmark::DoNotOptimize(std::memchr(row, absent, cols));
  };

  objmeasure_detail::useKernel(timed.kernel);
  const Clock::time_point start = Clock::now();
  for (auto _ : state) call();
  const Clock::duration ours = Clock::now() - start;
  const benchmark::IterationCount callsPerTurn =
      std::max<benchmark::IterationCount>(1, state.iterations() / pairedTurns);
  std::vector<double> xMemchr, xMemchrRows;
  for (int turn = 0; turn < pairedTurns; ++turn) {
    const double ourTurn = seconds(timeRepeated(callsPerTurn, call));
    xMemchr.push_back(seconds(timeRepeated(callsPerTurn, memchrCall)) / ourTurn);
    if (timed.memchrByRows)
      xMemchrRows.push_back(seconds(timeRepeated(callsPerTurn, memchrRowsCall)) / ourTurn);
  }
  objmeasure_detail::useKernel(Kernel::automatic);

  const Clock::duration scalarTime = timeRepeated(state.iterations(), [&] {
    benchmark::DoNotOptimize(timed.scalar(&img, x1, y1, x2, y2, object));
  });
  state.SetBytesProcessed(state.iterations() * shape.bytes());
  state.counters["x_memchr"] = medianOf(xMemchr);
  state.counters["x_scalar"] = seconds(scalarTime) / seconds(ours);
  if (timed.memchrByRows) state.counters["x_memchr_rows"] = medianOf(xMemchrRows);
}

}  // namespace

// The calls on one thread, among the overloads.
using AreaCall = float (*)(const Image*, std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                           std::uint8_t);
using CentroidCall = coord (*)(const Image*, std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                               std::uint8_t);

int main(int argc, char** argv) {
  std::vector<Row> rows;
  const auto add = [&rows](const Row& row, const Timed& timed) {
    rows.push_back(row);
    benchmark::RegisterBenchmark(row.name().c_str(), timeMeasure, row.shape, timed);
  };
  for (const Shape& shape : shapes()) {
    rows.push_back({"memchr", "glibc", shape});
    benchmark::RegisterBenchmark(rows.back().name().c_str(), timeMemchr, shape);
    for (const char* measurement : {"area", "centroid"}) {
      const bool isArea = std::strcmp(measurement, "area") == 0;
      const Measure ours = isArea ? asCoord<AreaCall{area}> : asCoord<CentroidCall{centroid}>;
      const Measure scalar = isArea ? asCoord<scalarArea> : asCoord<scalarCentroid>;
      add({measurement, "scalar", shape}, {scalar, scalar, Kernel::automatic});
      for (const Kernel kernel : objmeasure_detail::everyKernel)
        if (objmeasure_detail::kernelRunsHere(kernel))
          add({measurement, objmeasure_detail::kernelName(kernel), shape}, {ours, scalar, kernel});
    }
    if (!isWholeFrame(shape) && !isFrameCrop(shape)) continue;
    for (const char* measurement : {"view.count", "view.centroid"}) {
      const bool isCount = std::strcmp(measurement, "view.count") == 0;
      const Measure ours = isCount ? viewCount : viewCentroid;
      const Measure scalar = isCount ? asCoord<scalarArea> : asCoord<scalarCentroid>;
      for (const Kernel kernel : objmeasure_detail::everyKernel)
        if (objmeasure_detail::kernelRunsHere(kernel))
          add({measurement, objmeasure_detail::kernelName(kernel), shape},
              {ours, scalar, kernel, true});
    }
  }
  std::vector<char*> args = withInterleavedRepetitions(argc, argv);
  int count = static_cast<int>(args.size()) - 1;
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
  TableReporter table(rows);
  benchmark::RunSpecifiedBenchmarks(&table);
  benchmark::Shutdown();
  return 0;
}
