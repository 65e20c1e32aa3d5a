// The object scan: a run-based scan with union-find. Each row's matches are
// found as bits by the kernel in use, the bits are cut into runs (starts and
// ends of the runs of set bits, a word at a time), and each run is joined to
// the runs of the row above that it touches. Every run that touches none
// opens a provisional label; runs that join two labels unite them, the
// smaller label becoming the root and taking the other's sums, so each
// root holds its object's exact sums as the scan goes, and no label image
// is kept. Labels open in the order of their first pixels, so the root of
// an object, its smallest label, is the one its first pixel opened: the
// roots in order are the objects in the order of their first pixels.
//
// Bands of rows are scanned at once, each with labels of its own; the
// bands' labels are then put one after another, which keeps that order,
// and the runs of each band's last row are joined to those of the next
// band's first row as rows are within a band. The objects are then those of
// one scan, to the bit.

#include "measure/object_scan.hpp"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <vector>

#include "measure/bands.hpp"
#include "measure/kernels.hpp"

// The build says which kernels it compiled (OBJMEASURE_KERNEL_* are 0 or 1),
// as it does for dispatch.cpp.
#ifndef OBJMEASURE_KERNEL_SSE2
#define OBJMEASURE_KERNEL_SSE2 0
#endif
#ifndef OBJMEASURE_KERNEL_AVX2
#define OBJMEASURE_KERNEL_AVX2 0
#endif
#ifndef OBJMEASURE_KERNEL_AVX512
#define OBJMEASURE_KERNEL_AVX512 0
#endif
#ifndef OBJMEASURE_KERNEL_NEON
#define OBJMEASURE_KERNEL_NEON 0
#endif

namespace objmeasure_detail {
namespace {

// A run of matches in one row: columns start..end, both included, and the
// label it was given.
struct Run {
  std::uint32_t start;
  std::uint32_t end;
  std::uint32_t label;
};

constexpr std::uint32_t noLabel = std::numeric_limits<std::uint32_t>::max();

struct Label {
  std::uint32_t parent;
  ObjectSums sums;  // the object's, while the label is a root
};

void addTo(ObjectSums& to, const ObjectSums& from) {
  to.count += from.count;
  to.columnSum += from.columnSum;
  to.rowSum += from.rowSum;
  to.firstRow = std::min(to.firstRow, from.firstRow);
  to.firstCol = std::min(to.firstCol, from.firstCol);
  to.lastRow = std::max(to.lastRow, from.lastRow);
  to.lastCol = std::max(to.lastCol, from.lastCol);
  // `to` is the root that opened first: its first pixel stays the object's.
}

class Labels {
 public:
  std::uint32_t find(std::uint32_t a) {
    while (table_[a].parent != a) {
      const std::uint32_t up = table_[table_[a].parent].parent;
      table_[a].parent = up;
      a = up;
    }
    return a;
  }

  // Roots a and b become one, under the smaller.
  std::uint32_t unite(std::uint32_t a, std::uint32_t b) {
    if (a == b) return a;
    if (b < a) std::swap(a, b);
    table_[b].parent = a;
    addTo(table_[a].sums, table_[b].sums);
    return a;
  }

  std::uint32_t open(std::uint32_t start, std::uint32_t end, std::uint32_t row) {
    if (table_.size() >= noLabel)
      throw std::length_error("objects: more than 2^32 - 1 provisional labels");
    const auto label = static_cast<std::uint32_t>(table_.size());
    const std::uint64_t length = std::uint64_t{end} - start + 1;
    table_.push_back({label,
                      {length, (std::uint64_t{start} + end) * length / 2,
                       std::uint64_t{row} * length, row, start, row, end, start}});
    return label;
  }

  void add(std::uint32_t root, std::uint32_t start, std::uint32_t end, std::uint32_t row) {
    ObjectSums& s = table_[root].sums;
    const std::uint64_t length = std::uint64_t{end} - start + 1;
    s.count += length;
    s.columnSum += (std::uint64_t{start} + end) * length / 2;
    s.rowSum += std::uint64_t{row} * length;
    s.firstCol = std::min(s.firstCol, start);
    s.lastCol = std::max(s.lastCol, end);
    s.lastRow = row;
  }

  std::vector<Label>& table() { return table_; }

 private:
  std::vector<Label> table_;
};

// With eight neighbours a run touches the runs above that reach one column
// past either of its ends: `reach` is 1, else 0.
template <std::uint32_t reach>
bool before(const Run& above, std::uint32_t start) {
  return above.end + reach < start;
}

// The runs of one row, from its match bits: `words` words and one clear
// word after them. A run starts at a set bit whose left neighbour is clear
// and ends at one whose right neighbour is clear; the starts and ends come
// in pairs, in order.
std::size_t runsOf(const std::uint64_t* bits, std::size_t words, Run* runs) {
  std::size_t starts = 0;
  std::size_t ends = 0;
  std::uint64_t carry = 0;
  for (std::size_t w = 0; w < words; ++w) {
    const std::uint64_t x = bits[w];
    if ((x | carry) == 0) continue;
    std::uint64_t first = x & ~((x << 1) | carry);
    std::uint64_t last = x & ~((x >> 1) | (bits[w + 1] << 63));
    carry = x >> 63;
    const auto base = static_cast<std::uint32_t>(64 * w);
    for (; first != 0; first &= first - 1)
      runs[starts++].start = base + static_cast<std::uint32_t>(std::countr_zero(first));
    for (; last != 0; last &= last - 1)
      runs[ends++].end = base + static_cast<std::uint32_t>(std::countr_zero(last));
  }
  return starts;
}

// Each run of a row joined to the runs of the row above that it touches.
template <std::uint32_t reach>
void joinRow(const Run* above, std::size_t aboveCount, Run* runs, std::size_t count,
             std::uint32_t row, Labels& labels) {
  std::size_t j = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint32_t start = runs[i].start;
    const std::uint32_t end = runs[i].end;
    while (j < aboveCount && before<reach>(above[j], start)) ++j;
    std::uint32_t label = noLabel;
    while (j < aboveCount && above[j].start <= end + reach) {
      const std::uint32_t root = labels.find(above[j].label);
      label = label == noLabel ? root : labels.unite(label, root);
      if (above[j].end > end) break;  // it may touch the next run too
      ++j;
    }
    if (label == noLabel)
      label = labels.open(start, end, row);
    else
      labels.add(label, start, end, row);
    runs[i].label = label;
  }
}

// The runs of the last row of one band joined to those of the first row of
// the next, whose labels come after.
template <std::uint32_t reach>
void joinBands(const std::vector<Run>& above, std::uint32_t aboveOffset,
               const std::vector<Run>& below, std::uint32_t belowOffset, Labels& labels) {
  std::size_t j = 0;
  for (const Run& run : below) {
    while (j < above.size() && before<reach>(above[j], run.start)) ++j;
    while (j < above.size() && above[j].start <= run.end + reach) {
      labels.unite(labels.find(above[j].label + aboveOffset), labels.find(run.label + belowOffset));
      if (above[j].end > run.end) break;
      ++j;
    }
  }
}

// What the scan of one band leaves: its labels, the runs of its first and
// last rows, and, when labels are written, every run and where each row's
// runs end.
struct BandScan {
  Labels labels;
  std::vector<Run> firstRow;
  std::vector<Run> lastRow;
  std::vector<Run> runs;
  std::vector<std::size_t> rowEnds;
};

template <std::uint32_t reach, bool keepRuns>
void scanBand(const Pixels& px, std::uint8_t value, std::uint32_t firstRow, MatchBits matchBits,
              BandScan& scan) {
  const std::size_t words = (px.cols + 63) / 64;
  const std::size_t mostRuns = (px.cols + 1) / 2;
  std::vector<std::uint64_t> bits(words + 1, 0);
  std::vector<Run> rowsRuns[2] = {std::vector<Run>(mostRuns), std::vector<Run>(mostRuns)};
  if constexpr (keepRuns) scan.rowEnds.reserve(px.rows);
  std::size_t aboveCount = 0;
  for (std::size_t r = 0; r < px.rows; ++r) {
    matchBits(px.first + r * px.stride, px.cols, value, bits.data());
    const Run* above = rowsRuns[(r + 1) % 2].data();
    Run* runs = rowsRuns[r % 2].data();
    const std::size_t count = runsOf(bits.data(), words, runs);
    joinRow<reach>(above, aboveCount, runs, count, firstRow + static_cast<std::uint32_t>(r),
                   scan.labels);
    if (r == 0) scan.firstRow.assign(runs, runs + count);
    if constexpr (keepRuns) {
      scan.runs.insert(scan.runs.end(), runs, runs + count);
      scan.rowEnds.push_back(scan.runs.size());
    }
    aboveCount = count;
    if (r + 1 == px.rows) scan.lastRow.assign(runs, runs + count);
  }
}

template <std::uint32_t reach, bool keepRuns>
void scanBands(const Pixels& px, std::uint8_t value, std::size_t threads, std::size_t bands,
               std::vector<BandScan>& scans) {
  const MatchBits matchBits = matchBitsInUse();
  forEachBand(bands, threads, [&](std::size_t k) {
    scanBand<reach, keepRuns>(band(px, k, bands), value,
                              static_cast<std::uint32_t>(bandStart(px, k, bands)), matchBits,
                              scans[k]);
  });
}

// Each label's object number, from 1, in the parent fields; and the
// objects, which are the roots in order. A label's parent comes before it,
// so its number is known when the label is reached.
std::vector<ObjectSums> numberObjects(std::vector<Label>& table) {
  std::vector<ObjectSums> objects;
  for (std::size_t i = 0; i < table.size(); ++i) {
    Label& label = table[i];
    if (label.parent == i) {
      objects.push_back(label.sums);
      if (objects.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
        throw std::length_error("objects: more than 2^31 - 1 objects for 32-bit labels");
      label.parent = static_cast<std::uint32_t>(objects.size());
    } else {
      label.parent = table[label.parent].parent;
    }
  }
  return objects;
}

// One band's rows of the label image, from its runs.
void writeLabels(const BandScan& scan, const std::vector<Label>& numbered, std::uint32_t offset,
                 std::size_t cols, std::int32_t* out, std::size_t stride) {
  std::size_t at = 0;
  for (std::size_t r = 0; r < scan.rowEnds.size(); ++r, out += stride) {
    std::size_t col = 0;
    for (; at < scan.rowEnds[r]; ++at) {
      const Run& run = scan.runs[at];
      std::fill(out + col, out + run.start, 0);
      std::fill(out + run.start, out + run.end + 1,
                static_cast<std::int32_t>(numbered[run.label + offset].parent));
      col = std::size_t{run.end} + 1;
    }
    std::fill(out + col, out + cols, 0);
  }
}

template <std::uint32_t reach, bool keepRuns>
std::vector<ObjectSums> objectsOf(const Pixels& px, std::uint8_t value, std::size_t threads,
                                  std::size_t bands, LabelRows labels) {
  bands = std::max<std::size_t>(1, std::min(bands, px.rows));
  threads = std::max<std::size_t>(1, std::min(threads, bands));
  std::vector<BandScan> scans(bands);
  scanBands<reach, keepRuns>(px, value, threads, bands, scans);

  std::vector<std::uint32_t> offsets(bands, 0);
  Labels all;
  if (bands == 1) {
    all = std::move(scans[0].labels);
  } else {
    std::size_t total = 0;
    for (std::size_t k = 0; k < bands; ++k) {
      offsets[k] = static_cast<std::uint32_t>(total);
      total += scans[k].labels.table().size();
      if (total >= noLabel)
        throw std::length_error("objects: more than 2^32 - 1 provisional labels");
    }
    std::vector<Label>& table = all.table();
    table.reserve(total);
    for (std::size_t k = 0; k < bands; ++k) {
      for (Label label : scans[k].labels.table()) {
        label.parent += offsets[k];
        table.push_back(label);
      }
      std::vector<Label>().swap(scans[k].labels.table());
    }
    for (std::size_t k = 1; k < bands; ++k)
      joinBands<reach>(scans[k - 1].lastRow, offsets[k - 1], scans[k].firstRow, offsets[k], all);
  }
  std::vector<ObjectSums> objects = numberObjects(all.table());
  if constexpr (keepRuns) {
    forEachBand(bands, threads, [&](std::size_t k) {
      writeLabels(scans[k], all.table(), offsets[k], px.cols,
                  labels.first + bandStart(px, k, bands) * labels.stride, labels.stride);
    });
  }
  return objects;
}

}  // namespace

MatchBits matchBitsInUse() {
  switch (kernelInUse()) {
#if OBJMEASURE_KERNEL_AVX512
    case Kernel::avx512:  // every CPU with AVX-512BW has AVX2
      return matchBitsAvx2;
#endif
#if OBJMEASURE_KERNEL_AVX2
    case Kernel::avx2:
      return matchBitsAvx2;
#endif
#if OBJMEASURE_KERNEL_SSE2
    case Kernel::sse2:
      return matchBitsSse2;
#endif
#if OBJMEASURE_KERNEL_NEON
    case Kernel::neon:
      return matchBitsNeon;
#endif
    default:
      return matchBitsWord;
  }
}

std::vector<ObjectSums> scanObjects(const Pixels& px, std::uint8_t value, Neighbours neighbours,
                                    std::size_t threads, std::size_t bands, LabelRows labels) {
  const bool write = labels.first != nullptr;
  if (neighbours == Neighbours::eight)
    return write ? objectsOf<1, true>(px, value, threads, bands, labels)
                 : objectsOf<1, false>(px, value, threads, bands, labels);
  return write ? objectsOf<0, true>(px, value, threads, bands, labels)
               : objectsOf<0, false>(px, value, threads, bands, labels);
}

}  // namespace objmeasure_detail
