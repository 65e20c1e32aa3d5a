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

#include "measure/objects/object_scan.hpp"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

#include "measure/kernels/kernels.hpp"
#include "measure/threads/bands.hpp"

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

// The labels' records, grown by realloc: glibc moves a large block by
// remapping its pages rather than copying them, so each page is touched
// about once however often the table grows.
class LabelTable {
 public:
  LabelTable() = default;
  LabelTable(LabelTable&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)),
        size_(std::exchange(other.size_, 0)),
        capacity_(std::exchange(other.capacity_, 0)) {}
  LabelTable& operator=(LabelTable&& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    std::swap(capacity_, other.capacity_);
    return *this;
  }
  ~LabelTable() { std::free(data_); }

  Label& operator[](std::size_t i) { return data_[i]; }
  const Label& operator[](std::size_t i) const { return data_[i]; }
  std::size_t size() const { return size_; }
  const Label* begin() const { return data_; }
  const Label* end() const { return data_ + size_; }
  void reserve(std::size_t n) {
    if (n > capacity_) grow(n);
  }
  void push_back(const Label& label) {
    if (size_ == capacity_) grow(std::max<std::size_t>({1024, 2 * capacity_}));
    data_[size_++] = label;
  }

 private:
  void grow(std::size_t capacity) {
    void* grown = std::realloc(data_, capacity * sizeof(Label));
    if (grown == nullptr) throw std::bad_alloc();
    data_ = static_cast<Label*>(grown);
    capacity_ = capacity;
  }

  Label* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};
static_assert(std::is_trivially_copyable_v<Label>);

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

  LabelTable& table() { return table_; }

 private:
  LabelTable table_;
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

// What the scan of one band leaves: its labels and the runs of its first
// and last rows.
struct BandScan {
  Labels labels;
  std::vector<Run> firstRow;
  std::vector<Run> lastRow;
};

// Columns from..to - 1 of a row of `cols` labels set to `label`. A short
// span is written as eight labels at once, which the next span's writes
// overwrite where they reach past it: one branch that rarely changes its
// way, where a loop of the span's length would end at a different count
// each time.
void fillSpan(std::int32_t* row, std::size_t from, std::size_t to, std::size_t cols,
              std::int32_t label) {
  constexpr std::size_t block = 8;
  if (to - from <= block && from + block <= cols) {
    std::int32_t labels[block];
    std::fill_n(labels, block, label);
    std::memcpy(row + from, labels, sizeof labels);
  } else {
    std::fill(row + from, row + to, label);
  }
}

// One row of provisional labels, each label + 1, 0 between the runs; the
// spans are written left to right, so each one's overreach is overwritten.
void writeRow(const Run* runs, std::size_t count, std::size_t cols, std::int32_t* out) {
  std::size_t col = 0;
  for (std::size_t i = 0; i < count; ++i) {
    fillSpan(out, col, runs[i].start, cols, 0);
    col = std::size_t{runs[i].end} + 1;
    fillSpan(out, runs[i].start, col, cols, static_cast<std::int32_t>(runs[i].label + 1));
  }
  std::fill(out + col, out + cols, 0);
}

template <std::uint32_t reach, bool writeLabels>
void scanBand(const Pixels& px, std::uint8_t value, std::uint32_t firstRow, MatchBits matchBits,
              LabelRows labels, BandScan& scan) {
  const std::size_t words = (px.cols + 63) / 64;
  const std::size_t mostRuns = (px.cols + 1) / 2;
  std::vector<std::uint64_t> bits(words + 1, 0);
  std::vector<Run> rowsRuns[2] = {std::vector<Run>(mostRuns), std::vector<Run>(mostRuns)};
  std::size_t aboveCount = 0;
  for (std::size_t r = 0; r < px.rows; ++r) {
    matchBits(px.first + r * px.stride, px.cols, value, bits.data());
    const Run* above = rowsRuns[(r + 1) % 2].data();
    Run* runs = rowsRuns[r % 2].data();
    const std::size_t count = runsOf(bits.data(), words, runs);
    joinRow<reach>(above, aboveCount, runs, count, firstRow + static_cast<std::uint32_t>(r),
                   scan.labels);
    if (r == 0) scan.firstRow.assign(runs, runs + count);
    if constexpr (writeLabels) writeRow(runs, count, px.cols, labels.first + r * labels.stride);
    aboveCount = count;
    if (r + 1 == px.rows) scan.lastRow.assign(runs, runs + count);
  }
}

template <std::uint32_t reach, bool writeLabels>
void scanBands(const Pixels& px, std::uint8_t value, std::size_t threads, std::size_t bands,
               LabelRows labels, std::vector<BandScan>& scans) {
  const MatchBits matchBits = matchBitsInUse();
  forEachBand(bands, threads, [&](std::size_t k) {
    const std::size_t first = bandStart(px, k, bands);
    scanBand<reach, writeLabels>(band(px, k, bands), value, static_cast<std::uint32_t>(first),
                                 matchBits, {labels.first + first * labels.stride, labels.stride},
                                 scans[k]);
  });
}

// Each label's object number, from 1, in the parent fields; and the
// objects, which are the roots in order. A label's parent comes before it,
// so its number is known when the label is reached.
std::vector<ObjectSums> numberObjects(LabelTable& table) {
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

// The provisional labels of a band's rows, each label + 1 in the band's
// own labels, as object numbers: through a table whose entry 0 is 0, so
// that no pixel takes a branch.
void numberLabels(const LabelTable& numbered, std::uint32_t offset, std::uint32_t count,
                  std::size_t rows, std::size_t cols, std::int32_t* out, std::size_t stride) {
  std::vector<std::int32_t> number(std::size_t{count} + 1, 0);
  for (std::uint32_t k = 0; k < count; ++k)
    number[k + 1] = static_cast<std::int32_t>(numbered[offset + k].parent);
  for (std::size_t r = 0; r < rows; ++r, out += stride)
    for (std::size_t c = 0; c < cols; ++c) out[c] = number[static_cast<std::uint32_t>(out[c])];
}

template <std::uint32_t reach, bool writeLabels>
std::vector<ObjectSums> objectsOf(const Pixels& px, std::uint8_t value, std::size_t threads,
                                  std::size_t bands, LabelRows labels) {
  bands = std::max<std::size_t>(1, std::min(bands, px.rows));
  threads = std::max<std::size_t>(1, std::min(threads, bands));
  std::vector<BandScan> scans(bands);
  scanBands<reach, writeLabels>(px, value, threads, bands, labels, scans);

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
    LabelTable& table = all.table();
    table.reserve(total);
    for (std::size_t k = 0; k < bands; ++k) {
      for (Label label : scans[k].labels.table()) {
        label.parent += offsets[k];
        table.push_back(label);
      }
      scans[k].labels.table() = LabelTable();
    }
    for (std::size_t k = 1; k < bands; ++k)
      joinBands<reach>(scans[k - 1].lastRow, offsets[k - 1], scans[k].firstRow, offsets[k], all);
  }
  std::vector<ObjectSums> objects = numberObjects(all.table());
  if constexpr (writeLabels) {
    forEachBand(bands, threads, [&](std::size_t k) {
      const std::size_t first = bandStart(px, k, bands);
      const std::size_t next = k + 1 < bands ? offsets[k + 1] : all.table().size();
      numberLabels(all.table(), offsets[k], static_cast<std::uint32_t>(next - offsets[k]),
                   bandStart(px, k + 1, bands) - first, px.cols,
                   labels.first + first * labels.stride, labels.stride);
    });
  }
  return objects;
}

}  // namespace

MatchBits matchBitsInUse() { return kernelScansInUse().matchBits; }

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
