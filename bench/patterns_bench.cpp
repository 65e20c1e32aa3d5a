// The pattern counts of every label (perimeter, perimeter_crofton,
// euler_number) over a 4096 x 4096 int32 label image of coin-like blobs,
// against the label scan of today (everyLabelParts, label, area, centroid
// and bbox), timed together in each iteration. The counter is fed the
// rows' runs found beforehand, as the scan of region sums hands them over
// in its one pass, with the table of counts grown as labels are met: its
// time is what the patterns add to that pass.
// ratio = the counter's time / everyLabelParts' time.
// Run with --benchmark_repetitions=N and read the medians.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "measure/properties/pattern_counter.hpp"
#include "objmeasure/labels.hpp"

namespace {

using objmeasure_detail::PatternCounter;
using objmeasure_detail::RowOfRuns;
using objmeasure_detail::RowRun;
using Clock = std::chrono::steady_clock;

constexpr std::size_t side = 4096;

// Coin-like blobs: 2 000 discs of radius 8 to 28 and 13 000 specks of
// radius 0 to 2 (as in a photograph of coins thresholded), later ones over
// earlier ones, on background 0, labelled 1, 2, ... in the order in which
// the rows first meet them (as a labelling numbers its objects).
std::vector<std::int32_t> blobImage() {
  std::mt19937 random(15108);
  std::vector<std::int32_t> painted(side * side, 0);
  const auto paint = [&](int count, int least, int most) {
    static std::int32_t next = 0;
    for (int n = 0; n < count; ++n) {
      const int r0 = static_cast<int>(random() % side), c0 = static_cast<int>(random() % side);
      const int radius =
          least + static_cast<int>(random() % static_cast<unsigned>(most - least + 1));
      ++next;
      for (int r = std::max(0, r0 - radius); r <= std::min<int>(side - 1, r0 + radius); ++r)
        for (int c = std::max(0, c0 - radius); c <= std::min<int>(side - 1, c0 + radius); ++c)
          if ((r - r0) * (r - r0) + (c - c0) * (c - c0) <= radius * radius + radius)
            painted[static_cast<std::size_t>(r) * side + static_cast<std::size_t>(c)] = next;
    }
  };
  paint(2000, 8, 28);
  paint(13000, 0, 2);
  std::vector<std::int32_t> renamed(painted.size(), 0), name(15001 + 1, 0);
  std::int32_t labels = 0;
  for (std::size_t k = 0; k < painted.size(); ++k) {
    const std::int32_t v = painted[k];
    if (v == 0) continue;
    if (name[static_cast<std::size_t>(v)] == 0) name[static_cast<std::size_t>(v)] = ++labels;
    renamed[k] = name[static_cast<std::size_t>(v)];
  }
  return renamed;
}

// The coins photograph tiled, thresholded and labelled, as properties-coins
// writes it (PREFIX-labels.raw), where OBJMEASURE_COINS=PREFIX is set;
// else the blobs above.
const std::vector<std::int32_t>& image() {
  static const std::vector<std::int32_t> made = [] {
    const char* prefix = std::getenv("OBJMEASURE_COINS");
    if (prefix == nullptr) return blobImage();
    std::vector<std::int32_t> labels(side * side);
    std::ifstream in(std::string(prefix) + "-labels.raw", std::ios::binary);
    in.read(reinterpret_cast<char*>(labels.data()),
            static_cast<std::streamsize>(labels.size() * sizeof(std::int32_t)));
    if (!in) {
      std::fprintf(stderr, "patterns_bench: cannot read %s-labels.raw\n", prefix);
      std::exit(1);
    }
    return labels;
  }();
  return made;
}

// The runs of every row, label L in slot L - 1, label 0 in none.
struct Rows {
  std::vector<RowRun> runs;
  std::vector<std::size_t> firstRun;  // of each row, and one past the last
  std::vector<std::size_t> slotsBy;   // one past the largest slot up to each row
  std::size_t slots = 0;
};

Rows rowsOf(const std::vector<std::int32_t>& labels) {
  Rows rows;
  for (std::size_t r = 0; r < side; ++r) {
    rows.firstRun.push_back(rows.runs.size());
    const std::int32_t* row = labels.data() + r * side;
    for (std::size_t c = 0; c < side;) {
      std::size_t end = c + 1;
      while (end < side && row[end] == row[c]) ++end;
      const auto label = static_cast<std::uint32_t>(row[c]);
      // The background left out, as regionprops leaves it.
      const std::uint32_t slot = label == 0 ? objmeasure_detail::notCounted : label - 1;
      rows.runs.push_back({label, slot, static_cast<std::uint32_t>(end)});
      rows.slots = std::max<std::size_t>(rows.slots, label);
      c = end;
    }
    rows.slotsBy.push_back(rows.slots);
  }
  rows.firstRun.push_back(rows.runs.size());
  return rows;
}

double secondsOf(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void patterns(benchmark::State& state, bool borders, bool quads) {
  const std::vector<std::int32_t>& labels = image();
  const Rows rows = rowsOf(labels);
  const objmeasure::LabelImageView<std::int32_t> view{labels.data(), side, side, side, 1};
  objmeasure::SumsNeeded needed;
  needed.perimeterPatterns = borders;
  needed.quadPatterns = quads;
  std::vector<objmeasure::PatternCounts> counts;
  double scanTime = 0, patternTime = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    const auto parts =
        objmeasure::everyLabelParts(view, {std::nullopt, 1}, objmeasure::Background::leftOut);
    benchmark::DoNotOptimize(parts.data());
    scanTime += secondsOf(start);
    counts.clear();
    counts.reserve(rows.slots);
    start = Clock::now();
    PatternCounter counter(needed, side);
    for (std::size_t r = 0; r < side; ++r) {
      // As the scan does, an entry for each slot as its label is met.
      if (r + 1 < side) counts.resize(rows.slotsBy[r + 1]);
      const RowOfRuns row{rows.runs.data() + rows.firstRun[r],
                          rows.firstRun[r + 1] - rows.firstRun[r]};
      counter.addRow(row, true, r == 0, r + 1 == side, counts);
    }
    counter.finish(counts);
    benchmark::DoNotOptimize(counts.data());
    const double t = secondsOf(start);
    patternTime += t;
    state.SetIterationTime(t);
  }
  state.counters["ratio"] = patternTime / scanTime;
  state.counters["labels"] = static_cast<double>(rows.slots);
  state.counters["runs_per_row"] = static_cast<double>(rows.runs.size()) / side;
}

BENCHMARK_CAPTURE(patterns, quads, false, true)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(patterns, borders, true, false)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(patterns, all, true, true)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
