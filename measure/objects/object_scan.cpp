// The object scan: a run-based scan with union-find. Each row's matches are
// found as bits by the kernel in use, the bits are cut into runs (starts and
// ends of the runs of set bits, a word at a time), and each run is joined to
// the runs of the row above that it touches. Every run that touches none
// opens a provisional label; runs that join two labels unite them, the
// smaller label becoming the root and, when sums are kept, taking the
// other's sums, so each root holds its object's exact sums as the scan goes,
// and no label image is kept. Labels open in the order of their first
// pixels, so the root of an object, its smallest label, is the one its first
// pixel opened: the roots in order are the objects in the order of their
// first pixels.
//
// Bands of rows are scanned at once, each with labels of its own, which
// stay where the band left them: a label's number in all the bands is its
// band's offset plus its own, which keeps that order. The runs of each
// band's last row are joined to those of the next band's first row as rows
// are within a band; a band's root that this joins to an earlier band's
// object keeps its new parent in a table of links aside. The roots are
// then numbered band by band on the threads, each band's numbers following
// the roots of the bands before it, and each label's record takes its
// object's number in place. The objects are then those of one scan, to the
// bit, and a label costs its record alone: 48 bytes with sums, 4 without.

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
#include <unordered_map>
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

// A label of a scan that keeps sums: its parent, and while it is a root its
// object's sums, laid out as ObjectSums is but with the parent in what
// would be padding.
struct SumsLabel {
  std::uint64_t count;
  std::uint64_t columnSum;
  std::uint64_t rowSum;
  std::uint32_t parent;
  std::uint32_t firstRow;
  std::uint32_t firstCol;
  std::uint32_t lastRow;
  std::uint32_t lastCol;
  std::uint32_t startCol;
};
static_assert(sizeof(SumsLabel) == 48);

// A label of a scan that writes labels alone.
struct PlainLabel {
  std::uint32_t parent;
};

void addTo(SumsLabel& to, const SumsLabel& from) {
  to.count += from.count;
  to.columnSum += from.columnSum;
  to.rowSum += from.rowSum;
  to.firstRow = std::min(to.firstRow, from.firstRow);
  to.firstCol = std::min(to.firstCol, from.firstCol);
  to.lastRow = std::max(to.lastRow, from.lastRow);
  to.lastCol = std::max(to.lastCol, from.lastCol);
  // `to` is the root that opened first: its first pixel stays the object's.
}

ObjectSums objectSumsOf(const SumsLabel& l) {
  return {l.count, l.columnSum, l.rowSum, l.firstRow, l.firstCol, l.lastRow, l.lastCol, l.startCol};
}

// Records grown by realloc, never filled before they are written: glibc
// moves a large block by remapping its pages rather than copying them, so
// each page is touched about once however often the array grows, and only
// the pages of what was found are touched at all.
template <class T>
class GrowingArray {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  GrowingArray() = default;
  GrowingArray(GrowingArray&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)),
        size_(std::exchange(other.size_, 0)),
        capacity_(std::exchange(other.capacity_, 0)) {}
  GrowingArray& operator=(GrowingArray&& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    std::swap(capacity_, other.capacity_);
    return *this;
  }
  ~GrowingArray() { std::free(data_); }

  T& operator[](std::size_t i) { return data_[i]; }
  const T& operator[](std::size_t i) const { return data_[i]; }
  T* data() { return data_; }
  const T* data() const { return data_; }
  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }
  const T* begin() const { return data_; }
  const T* end() const { return data_ + size_; }
  void reserve(std::size_t n) {
    if (n > capacity_) grow(n);
  }
  // Room for at least n records, in steps that double the capacity.
  void makeRoom(std::size_t n) {
    if (n > capacity_) grow(std::max<std::size_t>({n, 1024, 2 * capacity_}));
  }
  void push_back(const T& record) {
    if (size_ == capacity_) grow(std::max<std::size_t>({1024, 2 * capacity_}));
    data_[size_++] = record;
  }

 private:
  void grow(std::size_t capacity) {
    void* grown = std::realloc(data_, capacity * sizeof(T));
    if (grown == nullptr) throw std::bad_alloc();
    data_ = static_cast<T*>(grown);
    capacity_ = capacity;
  }

  T* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// One band's labels, a union-find. Label 0 is no object: its record, whose parent stays
// 0, numbers the pixels between runs 0 once parents have become numbers.
template <class Record>
class UnionFind {
 public:
  static constexpr bool keepsSums = std::is_same_v<Record, SumsLabel>;

  UnionFind() { table_.push_back(Record{}); }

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
    if constexpr (keepsSums) addTo(table_[a], table_[b]);
    return a;
  }

  std::uint32_t open(std::uint32_t start, std::uint32_t end, std::uint32_t row) {
    if (table_.size() >= noLabel)
      throw std::length_error("objects: more than 2^32 - 1 provisional labels");
    const auto label = static_cast<std::uint32_t>(table_.size());
    if constexpr (keepsSums) {
      const std::uint64_t length = std::uint64_t{end} - start + 1;
      table_.push_back({length, (std::uint64_t{start} + end) * length / 2,
                        std::uint64_t{row} * length, label, row, start, row, end, start});
    } else {
      table_.push_back({label});
    }
    return label;
  }

  void add([[maybe_unused]] std::uint32_t root, [[maybe_unused]] std::uint32_t start,
           [[maybe_unused]] std::uint32_t end, [[maybe_unused]] std::uint32_t row) {
    if constexpr (keepsSums) {
      Record& s = table_[root];
      const std::uint64_t length = std::uint64_t{end} - start + 1;
      s.count += length;
      s.columnSum += (std::uint64_t{start} + end) * length / 2;
      s.rowSum += std::uint64_t{row} * length;
      s.firstCol = std::min(s.firstCol, start);
      s.lastCol = std::max(s.lastCol, end);
      s.lastRow = row;
    }
  }

  GrowingArray<Record>& table() { return table_; }
  const GrowingArray<Record>& table() const { return table_; }
  // The labels opened, label 0 aside.
  std::size_t count() const { return table_.size() - 1; }

 private:
  GrowingArray<Record> table_;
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
// The buffer grows with the runs found: a word holds at most 32 starts, and
// no more ends than the starts before them.
std::size_t runsOf(const std::uint64_t* bits, std::size_t words, GrowingArray<Run>& buffer) {
  std::size_t starts = 0;
  std::size_t ends = 0;
  std::uint64_t carry = 0;
  for (std::size_t w = 0; w < words; ++w) {
    const std::uint64_t x = bits[w];
    if ((x | carry) == 0) continue;
    buffer.makeRoom(starts + 32);
    Run* const runs = buffer.data();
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

// Each run of a row joined to the runs of the row above that it touches;
// the number of unions of two roots. They are counted here, in a local,
// where a count in the labels would be stored again at each union: a store
// that may alias the sums.
template <std::uint32_t reach, class BandLabels>
std::size_t joinRow(const Run* above, std::size_t aboveCount, Run* runs, std::size_t count,
                    std::uint32_t row, BandLabels& labels) {
  std::size_t j = 0;
  std::size_t unions = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint32_t start = runs[i].start;
    const std::uint32_t end = runs[i].end;
    while (j < aboveCount && before<reach>(above[j], start)) ++j;
    std::uint32_t label = noLabel;
    while (j < aboveCount && above[j].start <= end + reach) {
      const std::uint32_t root = labels.find(above[j].label);
      if (label == noLabel) {
        label = root;
      } else if (label != root) {
        label = labels.unite(label, root);
        ++unions;
      }
      if (above[j].end > end) break;  // it may touch the next run too
      ++j;
    }
    if (label == noLabel)
      label = labels.open(start, end, row);
    else
      labels.add(label, start, end, row);
    runs[i].label = label;
  }
  return unions;
}

// What the scan of one band leaves: its labels and the runs of its first
// and last rows.
// With labels asked for, it also keeps how each of its rows was written:
// the number of its runs, kept in the row of the label image itself (see
// logRow), or `writtenRow` where the row holds its provisional labels.
template <class Record>
struct BandScan {
  UnionFind<Record> labels;
  std::vector<Run> firstRow;
  std::vector<Run> lastRow;
  std::size_t runRecords = 0;  // the capacity of its rows' run buffers
  std::size_t roots = 0;       // of its labels, at the end of its scan
  std::vector<std::uint32_t> rowRuns;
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

// One row of provisional labels, 0 between the runs; the spans are written
// left to right, so each one's overreach is overwritten.
void writeRow(const Run* runs, std::size_t count, std::size_t cols, std::int32_t* out) {
  std::size_t col = 0;
  for (std::size_t i = 0; i < count; ++i) {
    fillSpan(out, col, runs[i].start, cols, 0);
    col = std::size_t{runs[i].end} + 1;
    fillSpan(out, runs[i].start, col, cols, static_cast<std::int32_t>(runs[i].label));
  }
  std::fill(out + col, out + cols, 0);
}

// A row of the label image holds the runs of its row of pixels, when they
// fit in its bytes, until the objects are numbered: the row is then
// written once, with the objects' numbers, while no pass reads the whole
// label image. A row of more runs than a quarter of its columns holds its
// provisional labels instead, numbered in place afterwards.
constexpr std::uint32_t writtenRow = std::numeric_limits<std::uint32_t>::max();

bool runsFitRow(std::size_t count, std::size_t cols) { return 4 * count <= cols; }

// The runs of a row kept in its row of labels (`count` of them, which fit).
void logRow(const Run* runs, std::size_t count, std::int32_t* out) {
  if (count != 0) std::memcpy(out, runs, count * sizeof(Run));
}

// A band's rows of labels, as object numbers: each row that holds its runs
// is written from them, label 0 between them, each run's label turned by
// `number`; each row of provisional labels is numbered in place.
template <class Number>
void writeBandRows(const std::vector<std::uint32_t>& rowRuns, std::size_t cols, std::int32_t* out,
                   std::size_t stride, const Number& number) {
  std::vector<Run> runs;
  for (std::size_t r = 0; r < rowRuns.size(); ++r, out += stride) {
    if (rowRuns[r] == writtenRow) {
      for (std::size_t c = 0; c < cols; ++c)
        out[c] = static_cast<std::int32_t>(number(static_cast<std::uint32_t>(out[c])));
      continue;
    }
    runs.resize(rowRuns[r]);
    if (!runs.empty()) std::memcpy(runs.data(), out, runs.size() * sizeof(Run));
    std::size_t col = 0;
    for (const Run& run : runs) {
      fillSpan(out, col, run.start, cols, 0);
      col = std::size_t{run.end} + 1;
      fillSpan(out, run.start, col, cols, static_cast<std::int32_t>(number(run.label)));
    }
    std::fill(out + col, out + cols, 0);
  }
}

// How the matches of a row of a rectangle's pixels are found: the match
// bits of the kernel in use for the rectangle's pixels, and the span of
// values they look for.
template <class Rectangle>
struct RowMatches {
  using Pixel = std::remove_cv_t<std::remove_pointer_t<decltype(Rectangle::first)>>;
  void (*bits)(const Pixel* row, std::size_t cols, Span span, std::uint64_t* out);
  Span span;
};

RowMatches<Pixels> rowMatchesOf(const Pixels&, Span span) {
  return {kernelScansInUse().spanBits, span};
}
RowMatches<Pixels16> rowMatchesOf(const Pixels16&, Span span) {
  return {kernelScansInUse().spanBits16, span};
}

template <std::uint32_t reach, bool writeLabels, class Record, class Rectangle>
void scanBand(const Rectangle& px, const RowMatches<Rectangle>& matches, std::uint32_t firstRow,
              LabelRows labels, BandScan<Record>& scan) {
  const std::size_t words = (px.cols + 63) / 64;
  std::vector<std::uint64_t> bits(words + 1, 0);
  GrowingArray<Run> rowsRuns[2];
  std::size_t aboveCount = 0;
  std::size_t unions = 0;
  if constexpr (writeLabels) scan.rowRuns.reserve(px.rows);
  for (std::size_t r = 0; r < px.rows; ++r) {
    matches.bits(px.first + r * px.stride, px.cols, matches.span, bits.data());
    const std::size_t count = runsOf(bits.data(), words, rowsRuns[r % 2]);
    const Run* above = rowsRuns[(r + 1) % 2].data();
    Run* runs = rowsRuns[r % 2].data();
    unions += joinRow<reach>(above, aboveCount, runs, count,
                             firstRow + static_cast<std::uint32_t>(r), scan.labels);
    if (r == 0) scan.firstRow.assign(runs, runs + count);
    if constexpr (writeLabels) {
      std::int32_t* const out = labels.first + r * labels.stride;
      if (runsFitRow(count, px.cols)) {
        logRow(runs, count, out);
        scan.rowRuns.push_back(static_cast<std::uint32_t>(count));
      } else {
        writeRow(runs, count, px.cols, out);
        scan.rowRuns.push_back(writtenRow);
      }
    }
    aboveCount = count;
    if (r + 1 == px.rows) scan.lastRow.assign(runs, runs + count);
  }
  scan.runRecords = rowsRuns[0].capacity() + rowsRuns[1].capacity();
  scan.roots = scan.labels.count() - unions;
}

template <std::uint32_t reach, bool writeLabels, class Record, class Rectangle>
void scanBands(const Rectangle& px, Span span, std::size_t threads, std::size_t bands,
               LabelRows labels, std::vector<BandScan<Record>>& scans) {
  const RowMatches<Rectangle> matches = rowMatchesOf(px, span);
  forEachBand(bands, threads, [&](std::size_t k) {
    const std::size_t first = bandStart(px, k, bands);
    scanBand<reach, writeLabels>(band(px, k, bands), matches, static_cast<std::uint32_t>(first),
                                 {labels.first + first * labels.stride, labels.stride}, scans[k]);
  });
}

// The labels of every band, each where its band left it: label g of all
// is label g - offsets[k] of the band k whose offsets[k] < g <=
// offsets[k + 1]. A record whose parent is noLabel has its parent in an
// earlier band, in `links`; only the joins of bands write there.
template <class Record>
class AllLabels {
 public:
  explicit AllLabels(std::vector<BandScan<Record>>& scans) : scans_(scans), offsets_{0} {
    std::size_t total = 0;
    for (const BandScan<Record>& scan : scans) {
      total += scan.labels.count();
      if (total >= noLabel)
        throw std::length_error("objects: more than 2^32 - 1 provisional labels");
      offsets_.push_back(static_cast<std::uint32_t>(total));
    }
  }

  std::uint32_t offset(std::size_t k) const { return offsets_[k]; }
  std::size_t bandOf(std::uint32_t g) const {
    return static_cast<std::size_t>(std::lower_bound(offsets_.begin(), offsets_.end(), g) -
                                    offsets_.begin()) -
           1;
  }

  // No path is shortened here: the threads that number the bands later
  // read a band's parents as the band's scan and the links left them.
  std::uint32_t find(std::uint32_t g) const {
    for (;;) {
      const std::size_t k = bandOf(g);
      const std::uint32_t up = scans_[k].labels.table()[g - offsets_[k]].parent;
      const std::uint32_t next = up == noLabel ? links_.at(g) : up + offsets_[k];
      if (next == g) return g;
      g = next;
    }
  }

  void unite(std::uint32_t a, std::uint32_t b) {
    if (a == b) return;
    if (b < a) std::swap(a, b);
    Record& below = record(b);
    below.parent = noLabel;
    links_.emplace(b, a);
    if constexpr (UnionFind<Record>::keepsSums) addTo(record(a), below);
  }

  const std::unordered_map<std::uint32_t, std::uint32_t>& links() const { return links_; }

 private:
  Record& record(std::uint32_t g) {
    const std::size_t k = bandOf(g);
    return scans_[k].labels.table()[g - offsets_[k]];
  }

  std::vector<BandScan<Record>>& scans_;
  std::vector<std::uint32_t> offsets_;
  std::unordered_map<std::uint32_t, std::uint32_t> links_;
};

// The runs of the last row of one band joined to those of the first row of
// the next, whose labels come after.
template <std::uint32_t reach, class Record>
void joinBands(const BandScan<Record>& above, std::uint32_t aboveOffset,
               const BandScan<Record>& below, std::uint32_t belowOffset, AllLabels<Record>& all) {
  const std::vector<Run>& a = above.lastRow;
  std::size_t j = 0;
  for (const Run& run : below.firstRow) {
    while (j < a.size() && before<reach>(a[j], run.start)) ++j;
    while (j < a.size() && a[j].start <= run.end + reach) {
      all.unite(all.find(a[j].label + aboveOffset), all.find(run.label + belowOffset));
      if (a[j].end > run.end) break;
      ++j;
    }
  }
}

// A label of one band whose parent lies in an earlier band, and its
// object's number.
struct Linked {
  std::uint32_t label;  // the band's own
  std::uint32_t number;
};

// The number of each band's linked labels: a linked label's root is a root
// of an earlier band, whose number is that band's first number plus the
// roots before it there, counted in one pass over that band's labels up to
// the last root asked for.
template <class Record>
std::vector<std::vector<Linked>> linkedNumbers(const AllLabels<Record>& all,
                                               const std::vector<BandScan<Record>>& scans,
                                               const std::vector<std::uint32_t>& firstNumber,
                                               std::size_t threads) {
  const std::size_t bands = scans.size();
  std::vector<std::vector<Linked>> linked(bands);
  std::vector<std::vector<std::uint32_t>> asked(bands);  // the roots, in their bands' labels
  std::vector<std::uint32_t> rootOf;
  std::vector<std::uint32_t> linkedLabels;
  for (const auto& [label, parent] : all.links()) linkedLabels.push_back(label);
  std::sort(linkedLabels.begin(), linkedLabels.end());
  for (const std::uint32_t g : linkedLabels) {
    const std::uint32_t root = all.find(g);
    const std::size_t k = all.bandOf(root);
    rootOf.push_back(root);
    asked[k].push_back(root - all.offset(k));
  }
  std::vector<std::vector<std::uint32_t>> rank(bands);
  for (std::size_t k = 0; k < bands; ++k) {
    std::sort(asked[k].begin(), asked[k].end());
    asked[k].erase(std::unique(asked[k].begin(), asked[k].end()), asked[k].end());
    rank[k].resize(asked[k].size());
  }
  forEachBand(bands, threads, [&](std::size_t k) {
    if (asked[k].empty()) return;
    const GrowingArray<Record>& table = scans[k].labels.table();
    std::uint32_t roots = 0;
    std::size_t next = 0;
    for (std::uint32_t i = 1; next < asked[k].size(); ++i) {
      if (table[i].parent != i) continue;
      if (asked[k][next] == i) rank[k][next++] = roots;
      ++roots;
    }
  });
  for (std::size_t n = 0; n < linkedLabels.size(); ++n) {
    const std::size_t k = all.bandOf(rootOf[n]);
    const std::uint32_t local = rootOf[n] - all.offset(k);
    const auto at = static_cast<std::size_t>(
        std::lower_bound(asked[k].begin(), asked[k].end(), local) - asked[k].begin());
    const std::size_t band = all.bandOf(linkedLabels[n]);
    linked[band].push_back({linkedLabels[n] - all.offset(band), firstNumber[k] + rank[k][at] + 1});
  }
  return linked;
}

// Each label's object number, from 1, in place of its parent; and, when
// sums are kept, the band's objects, which are its roots in order, handed
// to `sink` in pieces. A label's parent in its band comes before it, so its
// number is there when the label is reached.
template <class Record>
void numberBand(GrowingArray<Record>& table, std::uint32_t firstNumber,
                const std::vector<Linked>& linked, [[maybe_unused]] SumsSink* sink) {
  constexpr std::size_t piece = 256;
  [[maybe_unused]] ObjectSums objects[UnionFind<Record>::keepsSums ? piece : 1];
  [[maybe_unused]] std::size_t held = 0;
  std::uint32_t number = firstNumber;
  std::size_t next = 0;
  for (std::uint32_t i = 1; i < table.size(); ++i) {
    Record& label = table[i];
    if (next < linked.size() && linked[next].label == i) {
      label.parent = linked[next++].number;
    } else if (label.parent == i) {
      if constexpr (UnionFind<Record>::keepsSums) {
        objects[held++] = objectSumsOf(label);
        if (held == piece) {
          sink->take(number + 1 - piece, objects, piece);
          held = 0;
        }
      }
      label.parent = ++number;
    } else {
      label.parent = table[label.parent].parent;
    }
  }
  if constexpr (UnionFind<Record>::keepsSums)
    if (held != 0) sink->take(number - held, objects, held);
}

// A band's rows of labels, as object numbers: label 0's record numbers
// the pixels of no object 0, with no branch a pixel in the rows of
// provisional labels. Where there are such rows, records with sums are
// first copied to a table of the numbers alone, 4 bytes a label, whose
// lookups stay in the caches twelve times as long.
template <class Record>
void numberLabels(const GrowingArray<Record>& numbered, const std::vector<std::uint32_t>& rowRuns,
                  std::size_t cols, std::int32_t* out, std::size_t stride) {
  const auto direct = [&](std::uint32_t label) { return numbered[label].parent; };
  if constexpr (UnionFind<Record>::keepsSums) {
    if (std::find(rowRuns.begin(), rowRuns.end(), writtenRow) != rowRuns.end()) {
      std::vector<std::uint32_t> numbers(numbered.size());
      for (std::size_t i = 0; i < numbered.size(); ++i) numbers[i] = numbered[i].parent;
      writeBandRows(rowRuns, cols, out, stride,
                    [&](std::uint32_t label) { return numbers[label]; });
      return;
    }
  }
  writeBandRows(rowRuns, cols, out, stride, direct);
}

// The number of objects; with sums kept, each handed to `sink` too.
template <std::uint32_t reach, bool writeLabels, class Record, class Rectangle>
std::size_t objectsOf(const Rectangle& px, Span span, std::size_t threads, std::size_t bands,
                      LabelRows labels, SumsSink* sink, ScanFootprint* footprint) {
  constexpr bool keepsSums = UnionFind<Record>::keepsSums;
  bands = std::max<std::size_t>(1, std::min(bands, px.rows));
  threads = std::max<std::size_t>(1, std::min(threads, bands));
  std::vector<BandScan<Record>> scans(bands);
  scanBands<reach, writeLabels>(px, span, threads, bands, labels, scans);
  if (footprint != nullptr) {
    *footprint = {};
    for (const BandScan<Record>& scan : scans) {
      footprint->runRecords += scan.runRecords;
      footprint->labelBytes += scan.labels.table().capacity() * sizeof(Record);
    }
  }

  AllLabels<Record> all(scans);
  for (std::size_t k = 1; k < bands; ++k)
    joinBands<reach>(scans[k - 1], all.offset(k - 1), scans[k], all.offset(k), all);
  // Each band's roots, less those the joins made children of an earlier
  // band's, are its objects; their numbers follow those of the bands
  // before.
  std::vector<std::size_t> linkedIn(bands, 0);
  for (const auto& [label, parent] : all.links()) ++linkedIn[all.bandOf(label)];
  std::vector<std::uint32_t> firstNumber(bands, 0);
  std::size_t total = 0;
  for (std::size_t k = 0; k < bands; ++k) {
    if (total > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) break;
    firstNumber[k] = static_cast<std::uint32_t>(total);
    total += scans[k].roots - linkedIn[k];
  }
  if (total > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
    throw std::length_error("objects: more than 2^31 - 1 objects for 32-bit labels");
  const std::vector<std::vector<Linked>> linked = linkedNumbers(all, scans, firstNumber, threads);
  if constexpr (keepsSums) sink->reserve(total);
  // With no labels to number, a band's table goes as soon as its objects
  // have: the caller's result grows as the tables go.
  forEachBand(bands, threads, [&](std::size_t k) {
    numberBand(scans[k].labels.table(), firstNumber[k], linked[k], sink);
    if constexpr (!writeLabels) scans[k].labels.table() = GrowingArray<Record>();
  });
  if constexpr (writeLabels) {
    forEachBand(bands, threads, [&](std::size_t k) {
      const std::size_t first = bandStart(px, k, bands);
      std::int32_t* const out = labels.first + first * labels.stride;
      const BandScan<Record>& scan = scans[k];
      numberLabels(scan.labels.table(), scan.rowRuns, px.cols, out, labels.stride);
    });
  }
  return total;
}

// The objects kept in a vector.
class SumsVector final : public SumsSink {
 public:
  void reserve(std::size_t objects) override { objects_.resize(objects); }
  void take(std::size_t first, const ObjectSums* objects, std::size_t count) override {
    std::copy_n(objects, count, objects_.begin() + static_cast<std::ptrdiff_t>(first));
  }
  std::vector<ObjectSums>& objects() { return objects_; }

 private:
  std::vector<ObjectSums> objects_;
};

template <class Rectangle>
void scanAny(const Rectangle& px, Span span, Neighbours neighbours, std::size_t threads,
             std::size_t bands, LabelRows labels, SumsSink& sink, ScanFootprint* footprint) {
  const bool write = labels.first != nullptr;
  if (neighbours == Neighbours::eight) {
    if (write)
      objectsOf<1, true, SumsLabel>(px, span, threads, bands, labels, &sink, footprint);
    else
      objectsOf<1, false, SumsLabel>(px, span, threads, bands, labels, &sink, footprint);
  } else {
    if (write)
      objectsOf<0, true, SumsLabel>(px, span, threads, bands, labels, &sink, footprint);
    else
      objectsOf<0, false, SumsLabel>(px, span, threads, bands, labels, &sink, footprint);
  }
}

template <class Rectangle>
std::vector<ObjectSums> vectorOf(const Rectangle& px, Span span, Neighbours neighbours,
                                 std::size_t threads, std::size_t bands, LabelRows labels,
                                 ScanFootprint* footprint) {
  SumsVector found;
  scanAny(px, span, neighbours, threads, bands, labels, found, footprint);
  return std::move(found.objects());
}

template <class Rectangle>
std::size_t labelAny(const Rectangle& px, Span span, Neighbours neighbours, std::size_t threads,
                     std::size_t bands, LabelRows labels, ScanFootprint* footprint) {
  if (neighbours == Neighbours::eight)
    return objectsOf<1, true, PlainLabel>(px, span, threads, bands, labels, nullptr, footprint);
  return objectsOf<0, true, PlainLabel>(px, span, threads, bands, labels, nullptr, footprint);
}

}  // namespace

MatchBits matchBitsInUse() { return kernelScansInUse().matchBits; }

void scanObjects(const Pixels& px, Span span, Neighbours neighbours, std::size_t threads,
                 std::size_t bands, LabelRows labels, SumsSink& sink, ScanFootprint* footprint) {
  scanAny(px, span, neighbours, threads, bands, labels, sink, footprint);
}

void scanObjects(const Pixels16& px, Span span, Neighbours neighbours, std::size_t threads,
                 std::size_t bands, LabelRows labels, SumsSink& sink, ScanFootprint* footprint) {
  scanAny(px, span, neighbours, threads, bands, labels, sink, footprint);
}

void scanObjects(const Pixels& px, std::uint8_t value, Neighbours neighbours, std::size_t threads,
                 std::size_t bands, LabelRows labels, SumsSink& sink, ScanFootprint* footprint) {
  scanAny(px, Span{value, 0}, neighbours, threads, bands, labels, sink, footprint);
}

std::vector<ObjectSums> scanObjects(const Pixels& px, std::uint8_t value, Neighbours neighbours,
                                    std::size_t threads, std::size_t bands, LabelRows labels,
                                    ScanFootprint* footprint) {
  return vectorOf(px, Span{value, 0}, neighbours, threads, bands, labels, footprint);
}

std::vector<ObjectSums> scanObjects(const Pixels16& px, Span span, Neighbours neighbours,
                                    std::size_t threads, std::size_t bands, LabelRows labels,
                                    ScanFootprint* footprint) {
  return vectorOf(px, span, neighbours, threads, bands, labels, footprint);
}

std::vector<ObjectSums> scanObjects(const Pixels& px, Span span, Neighbours neighbours,
                                    std::size_t threads, std::size_t bands, LabelRows labels,
                                    ScanFootprint* footprint) {
  return vectorOf(px, span, neighbours, threads, bands, labels, footprint);
}

std::size_t labelObjects(const Pixels& px, std::uint8_t value, Neighbours neighbours,
                         std::size_t threads, std::size_t bands, LabelRows labels,
                         ScanFootprint* footprint) {
  return labelAny(px, Span{value, 0}, neighbours, threads, bands, labels, footprint);
}

std::size_t labelObjects(const Pixels& px, Span span, Neighbours neighbours, std::size_t threads,
                         std::size_t bands, LabelRows labels, ScanFootprint* footprint) {
  return labelAny(px, span, neighbours, threads, bands, labels, footprint);
}

std::size_t labelObjects(const Pixels16& px, Span span, Neighbours neighbours, std::size_t threads,
                         std::size_t bands, LabelRows labels, ScanFootprint* footprint) {
  return labelAny(px, span, neighbours, threads, bands, labels, footprint);
}

}  // namespace objmeasure_detail
