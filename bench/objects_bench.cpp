// Speed of the connected objects against OpenCV's connectedComponentsWithStats
// (where OpenCV is found), on one thread, over 4096 x 4096 binary images:
// random blobs, noise at 50 % density and, where a file of it is given, a
// photograph scaled up and thresholded (bench/objects-photograph makes it);
// on several threads against one over a 16384 x 16384 image of blobs, with
// its labels alone against the objects' scan plus a fill of an int32 image
// of its size (and the same of the photograph tiled to 8192 x 8192); and
// over an 8192 x 8192 checkerboard with four neighbours, where every match
// is an object of its own (33.5 million), on 1 and 8 threads: the objects,
// the objects handed to a sink that keeps their counts (objectsTo), and the
// labels alone (labelObjects); and the objects of the blobs, noise and
// photograph in 16-bit pixels (a value and a range) and in a range of 8-bit
// values, beside the same objects of one 8-bit value ("x 8 bits": their
// time over its).
// Shows each result as it comes on standard error, then a table on standard
// output: the median wall time of each, and the ratios from this one run,
// since the machine may be shared and noisy.
// Usage: [OBJMEASURE_PHOTOGRAPH=photo.raw] objects_bench [--benchmark_repetitions=N] ...

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "objmeasure/objects.hpp"

#if OBJMEASURE_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

constexpr std::uint8_t object = 255;

struct Picture {
  std::int64_t size = 0;  // rows and columns
  std::vector<std::uint8_t> pixels;
  objmeasure::ImageView view() const {
    return objmeasure::contiguousView(pixels.data(), size, size);
  }
};

// Discs of radius 1 to 24 at random, about a third of the pixels, many
// overlapping: objects of every size and shape that rows cross several times.
Picture blobs(std::int64_t size) {
  Picture p{size, std::vector<std::uint8_t>(static_cast<std::size_t>(size * size), 0)};
  std::mt19937 random(26);
  const std::int64_t discs = size * size / 900;
  for (std::int64_t k = 0; k < discs; ++k) {
    const auto draw = [&](std::int64_t n) {
      return static_cast<std::int64_t>(random() % static_cast<std::uint64_t>(n));
    };
    const std::int64_t r0 = draw(size), c0 = draw(size), radius = 1 + draw(24);
    for (std::int64_t r = std::max<std::int64_t>(0, r0 - radius);
         r <= std::min(size - 1, r0 + radius); ++r)
      for (std::int64_t c = std::max<std::int64_t>(0, c0 - radius);
           c <= std::min(size - 1, c0 + radius); ++c)
        if ((r - r0) * (r - r0) + (c - c0) * (c - c0) <= radius * radius)
          p.pixels[static_cast<std::size_t>(r * size + c)] = object;
  }
  return p;
}

Picture noise(std::int64_t size) {
  Picture p{size, std::vector<std::uint8_t>(static_cast<std::size_t>(size * size))};
  std::mt19937_64 random(50);
  for (std::size_t k = 0; k < p.pixels.size(); k += 64) {
    const std::uint64_t bits = random();
    for (std::size_t b = 0; b < 64 && k + b < p.pixels.size(); ++b)
      p.pixels[k + b] = (bits >> b & 1) != 0 ? object : 0;
  }
  return p;
}

// A 4096 x 4096 raw file of 0 and 255, or nothing.
Picture photograph() {
  const char* path = std::getenv("OBJMEASURE_PHOTOGRAPH");
  if (path == nullptr) return {};
  Picture p{4096, std::vector<std::uint8_t>(4096 * 4096)};
  std::ifstream in(path, std::ios::binary);
  if (!in.read(reinterpret_cast<char*>(p.pixels.data()), 4096 * 4096)) {
    std::fprintf(stderr, "cannot read 4096 x 4096 pixels from %s\n", path);
    std::exit(1);
  }
  return p;
}

Picture checkerboard(std::int64_t size) {
  Picture p{size, std::vector<std::uint8_t>(static_cast<std::size_t>(size * size))};
  for (std::int64_t r = 0; r < size; ++r)
    for (std::int64_t c = 0; c < size; ++c)
      p.pixels[static_cast<std::size_t>(r * size + c)] = (r + c) % 2 == 0 ? object : 0;
  return p;
}

enum Image { blobImage, noiseImage, photoImage, largeBlobImage, checkerImage, largePhotoImage };
const char* const imageNames[] = {"blobs",    "noise",     "photograph",
                                  "blobs16k", "checker8k", "photograph8k"};

// The photograph four times, 8192 x 8192: 64 MiB in 8 bits, beyond the L3
// cache as its 16-bit pixels are.
Picture tiled(const Picture& p) {
  Picture t{2 * p.size, std::vector<std::uint8_t>(4 * p.pixels.size())};
  for (std::int64_t r = 0; r < t.size; ++r)
    for (std::int64_t c = 0; c < t.size; ++c)
      t.pixels[static_cast<std::size_t>(r * t.size + c)] =
          p.pixels[static_cast<std::size_t>((r % p.size) * p.size + c % p.size)];
  return t;
}

const Picture& pictureOf(Image image) {
  static std::map<Image, Picture> made;
  auto it = made.find(image);
  if (it != made.end()) return it->second;
  Picture p = image == blobImage         ? blobs(4096)
              : image == noiseImage      ? noise(4096)
              : image == photoImage      ? photograph()
              : image == largePhotoImage ? tiled(pictureOf(photoImage))
              : image == checkerImage    ? checkerboard(8192)
                                         : blobs(16384);
  return made.emplace(image, std::move(p)).first->second;
}

void timeObjects(benchmark::State& state, Image image, bool labels, std::int32_t threads) {
  const Picture& p = pictureOf(image);
  std::vector<std::int32_t> out(labels ? p.pixels.size() : 0);
  const objmeasure::Options options{std::nullopt, threads};
  std::size_t found = 0;
  for (auto _ : state) {
    const std::vector<objmeasure::Object> o =
        labels ? objmeasure::objects(p.view(), object, options, objmeasure::Connectivity::eight,
                                     {out.data(), p.size})
               : objmeasure::objects(p.view(), object, options);
    found = o.size();
    benchmark::DoNotOptimize(o.data());
  }
  state.counters["objects"] = static_cast<double>(found);
  state.SetBytesProcessed(state.iterations() * p.size * p.size);
}

// The region properties' sums of each object: area alone, every sum of
// shape (moments to order 3 and the patterns), and those with the
// intensity-weighted moments of a 16-bit intensity image.
enum class Sums { area, shape, all };
const char* const sumsNames[] = {"area", "shape", "all"};

void timeObjectSums(benchmark::State& state, Image image, Sums what) {
  const Picture& p = pictureOf(image);
  std::vector<std::uint16_t> grey(p.pixels.size());
  for (std::size_t k = 0; k < grey.size(); ++k)
    grey[k] = static_cast<std::uint16_t>((k * 2654435761U) >> 16);
  const objmeasure::IntensityView intensity =
      objmeasure::intensityView(grey.data(), p.size, p.size, p.size);
  objmeasure::SumsNeeded needed;
  if (what != Sums::area) {
    needed.momentOrder = 3;
    needed.perimeterPatterns = true;
    needed.quadPatterns = true;
  }
  if (what == Sums::all) {
    needed.intensity = true;
    needed.weightedOrder = 3;
  }
  std::size_t found = 0;
  for (auto _ : state) {
    const std::vector<objmeasure::RegionSums> o =
        objmeasure::objectSums(p.view(), object, what == Sums::all ? &intensity : nullptr, needed);
    found = o.size();
    benchmark::DoNotOptimize(o.data());
  }
  state.counters["objects"] = static_cast<double>(found);
  state.SetBytesProcessed(state.iterations() * p.size * p.size);
}

// The same objects in 16-bit pixels and in ranges: each object pixel of the
// picture becomes a value of 40000..40099 (or, in 8 bits, of 200..255) and
// each other pixel a value of 0..29999 (0..99), varying from pixel to
// pixel, so that a range finds the picture's objects; for a 16-bit value,
// the object pixels are 40000 alone.
enum class Wide { value16, range16, range8 };
const char* const wideNames[] = {"objects16/", "objects16range/", "objects8range/"};

struct WidePictures {
  std::vector<std::uint16_t> value16, range16;
  std::vector<std::uint8_t> range8;
};

const WidePictures& widePicturesOf(Image image) {
  static std::map<Image, WidePictures> made;
  auto it = made.find(image);
  if (it != made.end()) return it->second;
  const Picture& p = pictureOf(image);
  WidePictures w;
  w.value16.resize(p.pixels.size());
  w.range16.resize(p.pixels.size());
  w.range8.resize(p.pixels.size());
  for (std::size_t k = 0; k < p.pixels.size(); ++k) {
    const bool in = p.pixels[k] == object;
    w.value16[k] = static_cast<std::uint16_t>(in ? 40000 : k % 30000);
    w.range16[k] = static_cast<std::uint16_t>(in ? 40000 + k % 100 : k % 30000);
    w.range8[k] = static_cast<std::uint8_t>(in ? 200 + k % 56 : k % 100);
  }
  return made.emplace(image, std::move(w)).first->second;
}

void timeWide(benchmark::State& state, Image image, Wide kind) {
  const WidePictures& w = widePicturesOf(image);
  const std::int64_t size = pictureOf(image).size;
  std::size_t found = 0;
  for (auto _ : state) {
    const std::vector<objmeasure::Object> o =
        kind == Wide::value16
            ? objmeasure::objects(objmeasure::contiguousView16(w.value16.data(), size, size),
                                  std::uint16_t{40000})
        : kind == Wide::range16
            ? objmeasure::objects(objmeasure::contiguousView16(w.range16.data(), size, size),
                                  objmeasure::ValueRange{40000, 40099})
            : objmeasure::objects(objmeasure::contiguousView(w.range8.data(), size, size),
                                  objmeasure::ValueRange{200, 255});
    found = o.size();
    benchmark::DoNotOptimize(o.data());
  }
  state.counters["objects"] = static_cast<double>(found);
  state.SetBytesProcessed(state.iterations() * size * size);
}

// A sink that keeps each object's pixel count alone, in a column the
// threads fill: what a caller with a table of its own pays.
class Counts final : public objmeasure::ObjectSink {
 public:
  void reserve(std::int64_t objects) override {
    counts_ = std::make_unique<std::uint64_t[]>(static_cast<std::size_t>(objects));
    objects_ = objects;
  }
  void take(std::int64_t first, const objmeasure::Object* objects, std::size_t count) override {
    for (std::size_t k = 0; k < count; ++k)
      counts_[static_cast<std::size_t>(first) + k] = objects[k].parts.count;
  }
  std::int64_t objects() const { return objects_; }

 private:
  std::unique_ptr<std::uint64_t[]> counts_;
  std::int64_t objects_ = 0;
};

enum class Checker { objects, sink, labels };
const char* const checkerNames[] = {"objects", "objectsTo", "labels"};

// Every match of the checkerboard an object of its own: with four
// neighbours, the objects, the objects handed to a sink, or the labels
// alone.
void timeChecker(benchmark::State& state, Checker what, std::int32_t threads) {
  const Picture& p = pictureOf(checkerImage);
  const bool labelsAlone = what == Checker::labels;
  std::vector<std::int32_t> out(labelsAlone ? p.pixels.size() : 0);
  const objmeasure::Options options{std::nullopt, threads};
  std::int64_t found = 0;
  for (auto _ : state) {
    if (what == Checker::sink) {
      Counts counts;
      objmeasure::objectsTo(p.view(), object, options, objmeasure::Connectivity::four, counts);
      found = counts.objects();
    } else if (labelsAlone) {
      found = objmeasure::labelObjects(p.view(), object, options, objmeasure::Connectivity::four,
                                       {out.data(), p.size});
    } else {
      const std::vector<objmeasure::Object> o =
          objmeasure::objects(p.view(), object, options, objmeasure::Connectivity::four);
      found = static_cast<std::int64_t>(o.size());
      benchmark::DoNotOptimize(o.data());
    }
  }
  state.counters["objects"] = static_cast<double>(found);
  state.SetBytesProcessed(state.iterations() * p.size * p.size);
}

// The labels alone of a picture into a buffer of the caller's, on
// `threads` threads; and their yardstick's second part, the same buffer
// written with zeros (the scan of the objects being the first).
void timeLabels(benchmark::State& state, Image image, std::int32_t threads) {
  const Picture& p = pictureOf(image);
  std::vector<std::int32_t> out(p.pixels.size());
  const objmeasure::Options options{std::nullopt, threads};
  std::int64_t found = 0;
  for (auto _ : state) {
    found = objmeasure::labelObjects(p.view(), object, options, objmeasure::Connectivity::eight,
                                     {out.data(), p.size});
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["objects"] = static_cast<double>(found);
  state.SetBytesProcessed(state.iterations() * p.size * p.size);
}

void timeFill(benchmark::State& state, Image image) {
  const Picture& p = pictureOf(image);
  std::vector<std::int32_t> out(p.pixels.size());
  for (auto _ : state) {
    std::fill(out.begin(), out.end(), 0);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * p.size * p.size);
}

#if OBJMEASURE_HAVE_OPENCV
void timeOpenCv(benchmark::State& state, Image image) {
  const Picture& p = pictureOf(image);
  cv::setNumThreads(1);
  const cv::Mat in(static_cast<int>(p.size), static_cast<int>(p.size), CV_8U,
                   const_cast<std::uint8_t*>(p.pixels.data()));
  cv::Mat labels, stats, centroids;
  int found = 0;
  for (auto _ : state)
    found = cv::connectedComponentsWithStats(in, labels, stats, centroids, 8, CV_32S);
  state.counters["objects"] = found - 1;
  state.SetBytesProcessed(state.iterations() * p.size * p.size);
}
#endif

// Collects the median wall times and prints them with the ratios that the
// targets are about: OpenCV's time over each of objmeasure's, and one
// thread's over eight.
class TableReporter : public benchmark::BenchmarkReporter {
 public:
  bool ReportContext(const Context&) override { return true; }

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      const bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (!single && !median) continue;
      const double ns = run.GetAdjustedRealTime();
      std::fprintf(stderr, "%-40s %14.0f ns\n", run.run_name.function_name.c_str(), ns);
      times_[run.run_name.function_name] = ns;
      order_.push_back(run.run_name.function_name);
    }
  }

  void Finalize() override {
    std::printf("%-40s  %10s  %14s\n", "benchmark", "median ms", "ratio");
    for (const std::string& name : order_) {
      const std::size_t slash = name.find('/');
      const std::string what = name.substr(0, slash), image = name.substr(slash + 1);
      std::string ratio;
      const auto opencv = times_.find("opencv/" + image);
      if (what != "opencv" && opencv != times_.end())
        ratio = format(opencv->second / times_[name]) + " x OpenCV";
      const auto eightBits = times_.find("objects/" + image);
      if (what.rfind("objects16", 0) == 0 || what == "objects8range")
        if (eightBits != times_.end())
          ratio = format(times_[name] / eightBits->second) + " x 8 bits";
      const auto one = times_.find("objects/blobs16k/threads:1");
      if (what == "objects" && image.rfind("blobs16k/", 0) == 0 && one != times_.end())
        ratio = format(one->second / times_[name]) + " x 1 thread";
      // The labels alone against the objects' scan plus a fill of the
      // label image, of the same image and threads.
      const auto scan = times_.find("objects/" + image);
      const auto fill = times_.find("fill/" + image.substr(0, image.find('/')));
      if (what == "labels" && scan != times_.end() && fill != times_.end())
        ratio = format(times_[name] / (scan->second + fill->second)) + " x scan+fill";
      const auto checkerOne = times_.find(what + "/checker8k/threads:1");
      if (image.rfind("checker8k/", 0) == 0 && checkerOne != times_.end())
        ratio = format(checkerOne->second / times_[name]) + " x 1 thread";
      std::printf("%-40s  %10.2f  %14s\n", name.c_str(), times_[name] / 1e6, ratio.c_str());
    }
  }

 private:
  static std::string format(double ratio) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", ratio);
    return text;
  }
  std::map<std::string, double> times_;
  std::vector<std::string> order_;
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<Image> images = {blobImage, noiseImage};
  if (std::getenv("OBJMEASURE_PHOTOGRAPH") != nullptr) {
    images.push_back(photoImage);
    images.push_back(largePhotoImage);
  } else
    std::fprintf(stderr, "OBJMEASURE_PHOTOGRAPH not set: no photograph is measured\n");
#if !OBJMEASURE_HAVE_OPENCV
  std::fprintf(stderr, "built without OpenCV: nothing is measured against it\n");
#endif
  for (const Image image : images) {
    const std::string name = imageNames[image];
    benchmark::RegisterBenchmark(("objects/" + name).c_str(), timeObjects, image, false, 1)
        ->UseRealTime();
    benchmark::RegisterBenchmark(("objects+labels/" + name).c_str(), timeObjects, image, true, 1)
        ->UseRealTime();
    for (const Sums what : {Sums::area, Sums::shape, Sums::all})
      benchmark::RegisterBenchmark(
          ("objectSums:" + std::string(sumsNames[static_cast<int>(what)]) + "/" + name).c_str(),
          timeObjectSums, image, what)
          ->UseRealTime();
#if OBJMEASURE_HAVE_OPENCV
    benchmark::RegisterBenchmark(("opencv/" + name).c_str(), timeOpenCv, image)->UseRealTime();
#endif
    for (const Wide kind : {Wide::value16, Wide::range16, Wide::range8})
      benchmark::RegisterBenchmark((wideNames[static_cast<int>(kind)] + name).c_str(), timeWide,
                                   image, kind)
          ->UseRealTime();
  }
  std::vector<Image> large = {largeBlobImage};
  if (std::getenv("OBJMEASURE_PHOTOGRAPH") != nullptr) large.push_back(largePhotoImage);
  for (const Image image : large) {
    const std::string name = imageNames[image];
    benchmark::RegisterBenchmark(("fill/" + name).c_str(), timeFill, image)->UseRealTime();
    for (const std::int32_t threads : {1, 8}) {
      const std::string suffix = name + "/threads:" + std::to_string(threads);
      benchmark::RegisterBenchmark(("objects/" + suffix).c_str(), timeObjects, image, false,
                                   threads)
          ->UseRealTime();
      benchmark::RegisterBenchmark(("labels/" + suffix).c_str(), timeLabels, image, threads)
          ->UseRealTime();
    }
  }
  for (const Checker what : {Checker::objects, Checker::sink, Checker::labels})
    for (const std::int32_t threads : {1, 8})
      benchmark::RegisterBenchmark((std::string(checkerNames[static_cast<int>(what)]) +
                                    "/checker8k/threads:" + std::to_string(threads))
                                       .c_str(),
                                   timeChecker, what, threads)
          ->UseRealTime();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  TableReporter table;
  benchmark::RunSpecifiedBenchmarks(&table);
  benchmark::Shutdown();
  return 0;
}
