// The every-value scans of 16-bit pixels (wide_values.hpp).

#include "measure/tables/wide_values.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "measure/tables/label_scans.hpp"
#include "measure/threads/bands.hpp"

namespace objmeasure_detail {
namespace {

constexpr std::size_t values = 65536;

// The label scan's sums of the values present, in their places.
void addLabels(const Pixels16& px, Split split, std::vector<WideValueSums>& into) {
  const Labels<std::uint16_t> labels{px.first, px.rows, px.cols, px.stride};
  for (const LabelSums& s : sumEveryLabel("everyValueMoments", labels, split)) {
    WideValueSums& e = into[s.label];
    e.count += s.count;
    e.columnSum += s.columnSum;
    e.rowSum += s.rowSum;
  }
}

// Each pixel added to its value's entry; rows counted from `firstRow`.
void addHistogram(const Pixels16& px, std::uint64_t firstRow, std::vector<WideValueSums>& into) {
  WideValueSums* const table = into.data();
  for (std::size_t i = 0; i < px.rows; ++i) {
    const std::uint16_t* row = px.first + i * px.stride;
    const std::uint64_t r = firstRow + i;
    for (std::size_t j = 0; j < px.cols; ++j) {
      WideValueSums& e = table[row[j]];
      e.count += 1;
      e.columnSum += j;
      e.rowSum += r;
    }
  }
}

void histogramInBands(const Pixels16& px, Split split, std::vector<WideValueSums>& into) {
  const std::size_t bands = std::min(split.threads, px.rows);
  if (bands <= 1) return addHistogram(px, 0, into);
  std::vector<std::vector<WideValueSums>> parts(bands);
  forEachBand(bands, bands, [&](std::size_t k) {
    parts[k].resize(values);
    addHistogram(band(px, k, bands), bandStart(px, k, bands), parts[k]);
  });
  for (const std::vector<WideValueSums>& part : parts)
    for (std::size_t v = 0; v < values; ++v) {
      into[v].count += part[v].count;
      into[v].columnSum += part[v].columnSum;
      into[v].rowSum += part[v].rowSum;
    }
}

// The runs of equal pixels are at least this long on average where the
// label scan overtakes the histogram: bench/labels_bench's EveryWideValue,
// cells of 8 and 16 pixels a side (docs/speed.md).
constexpr std::size_t labelsPixelsPerRun = 12;

// From the runs of 8 rows spread over the rectangle: cells, long runs of
// one value, go to the label scan; photographs and noise, whose runs are a
// pixel or two, to the histogram.
WideValueScan choose(const Pixels16& px) {
  constexpr std::size_t sampled = 8;
  std::size_t runs = 0;
  std::size_t pixels = 0;
  for (std::size_t k = 0; k < sampled; ++k) {
    const std::uint16_t* row = px.first + (px.rows - 1) * k / (sampled - 1) * px.stride;
    runs += 1;
    for (std::size_t j = 1; j < px.cols; ++j) runs += row[j] != row[j - 1];
    pixels += px.cols;
  }
  return pixels >= runs * labelsPixelsPerRun ? WideValueScan::labels : WideValueScan::histogram;
}

}  // namespace

const char* wideValueScanName(WideValueScan scan) {
  switch (scan) {
    case WideValueScan::labels:
      return "labels";
    case WideValueScan::histogram:
      return "histogram";
    case WideValueScan::automatic:
      break;
  }
  return "automatic";
}

std::vector<WideValueSums> sumEveryWideValue(const Pixels16& px, Split split, WideValueScan scan) {
  std::vector<WideValueSums> sums(values);
  if (scan == WideValueScan::automatic) scan = choose(px);
  if (scan == WideValueScan::labels)
    addLabels(px, split, sums);
  else
    histogramInBands(px, split, sums);
  return sums;
}

}  // namespace objmeasure_detail
