// Region sums against the label table of today (everyLabelParts) over
// 4096 x 4096 int32 label images with a 16-bit intensity: the coins
// photograph tiled, thresholded and labelled (written by properties-coins),
// and Voronoi-like cells of 255 labels. Rows: everyLabelParts; regionSums
// of area and box alone, of the raw moments (every moment property), of
// every shape property (moments and the pattern counts), and of every
// property with the intensity; and the derived values of those sums, by
// fillPropertyColumns and property by property. Single thread. Run with
// --benchmark_repetitions=N and read the medians; the ratios are of rows
// of one run.
// Usage: [OBJMEASURE_COINS=PREFIX] properties_bench [--benchmark_repetitions=N] ...

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bench/interleaved.hpp"
#include "bench/label_images.hpp"
#include "objmeasure/labels.hpp"
#include "objmeasure/properties.hpp"

namespace {

// Times region measurements over fixtures that are built or read once and then shared by every
// row. A benchmark body gets its fixture through a function pointer, and the first call makes the
// images before the timed loop starts. The parts and sums rows time the pass over the pixels,
// whereas the derived rows make their sums beforehand and time only the arithmetic for each label.
// The rows are registered in main before the library starts, and the images stay in static storage
// until the program ends, so views into them remain valid.
constexpr std::int64_t side = 4096;

// Both vectors hold side * side elements, and index k is the same pixel in each.
struct Fixture {
  std::vector<std::int32_t> labels;
  std::vector<std::uint16_t> intensity;
};

// Expects headerless elements in the machine's own byte order: 4096 * 4096 labels of 4 bytes make
// 64 MiB, the 2-byte intensities 32 MiB.
template <class T>
std::vector<T> readRaw(const std::string& path) {
  std::vector<T> out(static_cast<std::size_t>(side * side));
  std::ifstream in(path, std::ios::binary);
  in.read(reinterpret_cast<char*>(out.data()),
          static_cast<std::streamsize>(out.size() * sizeof(T)));
  // A file that did not open and one that is too short both end up here, since read sets the fail
  // state in either case.
  if (!in) {
    std::fprintf(stderr, "properties_bench: cannot read %s\n", path.c_str());
    std::exit(1);
  }
  return out;
}

// OBJMEASURE_COINS must be set before this is called, because a std::string cannot be made from a
// null pointer; main registers the coins rows only then. The files are read on the first call, so
// a run that filters these rows out never opens them.
const Fixture& coins() {
  static const Fixture f = [] {
    const std::string prefix = std::getenv("OBJMEASURE_COINS");
    return Fixture{readRaw<std::int32_t>(prefix + "-labels.raw"),
                   readRaw<std::uint16_t>(prefix + "-intensity.raw")};
  }();
  return f;
}

const Fixture& cells() {
  static const Fixture f = [] {
    Fixture c;
    const std::vector<std::uint32_t> labels = labelImage(side, side, 255, false);
    c.labels.assign(labels.begin(), labels.end());
    c.intensity.resize(c.labels.size());
    // A multiplicative hash of the index gives the same scattered intensities in every run: k = 1
    // gives 2654435761 >> 7 = 20737779, whose low 16 bits are 28403.
    for (std::size_t k = 0; k < c.intensity.size(); ++k)
      c.intensity[k] = static_cast<std::uint16_t>((k * 2654435761u) >> 7);
    return c;
  }();
  return f;
}

// The view borrows the labels, so the fixture must outlive it.
objmeasure::LabelImageView<std::int32_t> viewOf(const Fixture& f) {
  return {f.labels.data(), side, side, side, 1};
}

void parts(benchmark::State& state, const Fixture& (*fixture)()) {
  const Fixture& f = fixture();
  for (auto _ : state) {
    auto p = objmeasure::everyLabelParts(viewOf(f), {}, objmeasure::Background::leftOut);
    benchmark::DoNotOptimize(p.data());
  }
}

void sums(benchmark::State& state, const Fixture& (*fixture)(),
          const std::vector<std::string>& names) {
  const Fixture& f = fixture();
  const objmeasure::SumsNeeded needed = objmeasure::sumsNeeded(names);
  const objmeasure::IntensityView in =
      objmeasure::intensityView(f.intensity.data(), side, side, side);
  // Order 0 already counts as needing the intensity; only a negative weightedOrder does not.
  // Without the need a null pointer is passed, so the shape rows do not pay for reading a second
  // image.
  const bool intensity = needed.intensity || needed.weightedOrder >= 0;
  std::size_t labels = 0;
  for (auto _ : state) {
    auto s = objmeasure::regionSums(viewOf(f), intensity ? &in : nullptr, needed, {},
                                    objmeasure::Background::leftOut);
    labels = s.size();
    benchmark::DoNotOptimize(s.data());
  }
  state.counters["labels"] = static_cast<double>(labels);
}

// The derived values of sums made once: fillPropertyColumns (what several
// properties share once a label) against each property's free function
// label by label (propertyValues), into columns made once.
void derived(benchmark::State& state, const Fixture& (*fixture)(), bool withIntensity,
             bool byColumns) {
  const Fixture& f = fixture();
  const objmeasure::IntensityView in =
      objmeasure::intensityView(f.intensity.data(), side, side, side);
  std::vector<const objmeasure::Property*> asked;
  objmeasure::SumsNeeded needed;
  // Slice properties are left out because the columns below hold only integers or reals. The needs
  // are merged, so one set of sums serves all the properties asked for.
  for (const objmeasure::Property& p : objmeasure::properties())
    if (p.kind != objmeasure::ValueKind::slice && (withIntensity || !p.needsIntensity)) {
      asked.push_back(&p);
      needed = needed | p.needs;
    }
  const auto sums = objmeasure::regionSums(viewOf(f), withIntensity ? &in : nullptr, needed, {},
                                           objmeasure::Background::leftOut);
  // These own the memory that the columns point into. Growing an outer vector moves the inner ones
  // without moving their elements, so pointers taken earlier stay valid; resizing an inner vector
  // would break them.
  std::vector<std::vector<double>> reals;
  std::vector<std::vector<std::int64_t>> integers;
  std::vector<objmeasure::PropertyColumns> columns;
  for (const objmeasure::Property* p : asked) {
    objmeasure::PropertyColumns c;
    c.property = p;
    for (std::size_t k = 0; k < static_cast<std::size_t>(objmeasure::valueCount(*p)); ++k)
      if (p->kind == objmeasure::ValueKind::integer)
        c.integers[k] = integers.emplace_back(sums.size()).data();
      else
        c.reals[k] = reals.emplace_back(sums.size()).data();
    columns.push_back(c);
  }
  for (auto _ : state) {
    if (byColumns) {
      objmeasure::fillPropertyColumns(sums, columns);
    } else {
      for (const objmeasure::PropertyColumns& c : columns)
        for (std::size_t i = 0; i < sums.size(); ++i) {
          // The vector returned for each label and property is part of the time of this row.
          const std::vector<double> v = objmeasure::propertyValues(*c.property, sums[i]);
          for (std::size_t k = 0; k < v.size(); ++k)
            if (c.property->kind == objmeasure::ValueKind::integer)
              c.integers[k][i] = static_cast<std::int64_t>(v[k]);
            else
              c.reals[k][i] = v[k];
        }
    }
    // Makes the compiler treat the column writes as observed, so that it cannot drop them.
    benchmark::ClobberMemory();
  }
  state.counters["labels"] = static_cast<double>(sums.size());
}

// Without patterns, a property needing either kind of pattern count is dropped, which leaves the
// pass with moments at most.
std::vector<std::string> namesWhere(bool withIntensity, bool withPatterns) {
  std::vector<std::string> names;
  for (const objmeasure::Property& p : objmeasure::properties()) {
    if (p.needsIntensity && !withIntensity) continue;
    if ((p.needs.perimeterPatterns || p.needs.quadPatterns) && !withPatterns) continue;
    names.emplace_back(p.name);
  }
  return names;
}

void registerAll(const char* name, const Fixture& (*fixture)()) {
  const std::string n = name;
  benchmark::RegisterBenchmark((n + "/everyLabelParts").c_str(), parts, fixture)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark((n + "/regionSums:area,bbox").c_str(), sums, fixture,
                               std::vector<std::string>{"label", "area", "bbox"})
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark((n + "/regionSums:moments").c_str(), sums, fixture,
                               namesWhere(false, false))
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark((n + "/regionSums:shape").c_str(), sums, fixture,
                               namesWhere(false, true))
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark((n + "/regionSums:everything").c_str(), sums, fixture,
                               namesWhere(true, true))
      ->Unit(benchmark::kMillisecond);
  // Gives four rows a fixture, such as cells255/derived:shape:propertyValues.
  for (const bool withIntensity : {false, true})
    for (const bool byColumns : {false, true})
      benchmark::RegisterBenchmark((n + (withIntensity ? "/derived:everything" : "/derived:shape") +
                                    (byColumns ? ":fillPropertyColumns" : ":propertyValues"))
                                       .c_str(),
                                   derived, fixture, withIntensity, byColumns)
          ->Unit(benchmark::kMillisecond);
}

}  // namespace

int main(int argc, char** argv) {
  if (std::getenv("OBJMEASURE_COINS") != nullptr)
    registerAll("coins", coins);
  else
    std::fprintf(stderr, "OBJMEASURE_COINS not set: the coins are not measured\n");
  registerAll("cells255", cells);
  std::vector<char*> args = withInterleavedRepetitions(argc, argv);
  // The last element of args is not counted as an argument. The vector must live on while
  // Initialize works on its pointers.
  int count = static_cast<int>(args.size()) - 1;
  benchmark::Initialize(&count, args.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
