// The label scan: each run of one label in a row, found a word at a time,
// is added to that label's sums and box. Labels below a bound index a
// table directly, the rest a hash map, so any number of labels of any size
// is measured, and the usual labels 1..n cost one indexed access a run.

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "measure/kernels/compiler.hpp"
#include "measure/tables/label_scans.hpp"
#include "measure/tables/runs.hpp"
#include "measure/threads/bands.hpp"

// Compiled twice: as it is, and by label_scans_avx2.cpp for AVX2, whose
// runs scan steps 128 bytes at a time.
#ifndef OBJMEASURE_EVERY_AVX2
#define OBJMEASURE_EVERY_NS base
#else
#define OBJMEASURE_EVERY_NS avx2
#endif

namespace objmeasure_detail {

// Built once, without AVX2: a function of the std library that the AVX2
// build instantiated would be kept, as a weak one, for every caller.
[[noreturn]] void throwNegativeLabel(const char* function, long long label, std::uint64_t row,
                                     std::uint64_t col);
void appendSums(std::vector<LabelSums>& sums, const LabelSums& next);
void reserveSums(std::vector<LabelSums>& sums, std::size_t size);
void sortByLabel(std::vector<LabelSums>& sums, std::size_t from);
void resizeZeroed(std::vector<std::uint64_t>& table, std::size_t size);
void resizeZeroed(std::vector<std::uint32_t>& table, std::size_t size);

}  // namespace objmeasure_detail

namespace objmeasure_detail::OBJMEASURE_EVERY_NS {

// Labels below this index the table: 56 bytes each, so at most 224 MiB for
// a rectangle whose labels reach it (one for each 4 pixels of a 4096 x
// 4096 image), and no more entries than there are pixels, plus a few.
constexpr std::uint64_t mostDense = std::uint64_t{1} << 22;

// A label's sums; count 0 while its label has not been seen.
struct Entry {
  std::uint64_t count = 0;
  std::uint64_t columnSum = 0;
  std::uint64_t rowSum = 0;
  std::uint64_t firstRow = 0;
  std::uint64_t lastRow = 0;
  std::uint64_t firstCol = 0;
  std::uint64_t lastCol = 0;
};

// e, of rows counted from row `firstRow` of the rectangle.
inline Entry movedDown(Entry e, std::uint64_t firstRow) {
  e.rowSum += firstRow * e.count;
  e.firstRow += firstRow;
  e.lastRow += firstRow;
  return e;
}

// Adds e, the sums and box of some other rows in any order, to into (of
// count 0 while empty).
inline void addEntry(Entry& into, const Entry& e) {
  if (into.count == 0) {
    into = e;
    return;
  }
  into.count += e.count;
  into.columnSum += e.columnSum;
  into.rowSum += e.rowSum;
  into.firstRow = std::min(into.firstRow, e.firstRow);
  into.lastRow = std::max(into.lastRow, e.lastRow);
  into.firstCol = std::min(into.firstCol, e.firstCol);
  into.lastCol = std::max(into.lastCol, e.lastCol);
}

// The labels of a rectangle: an entry for every label below the table's
// bound up to the largest one seen, where the labels present fill at least
// 1/64 of them (or they are few), the rest in a map: a few large labels
// take memory by their number, not by their size.
class Table {
 public:
  explicit Table(std::uint64_t denseBound) : denseBound_(denseBound) {}

  Entry& at(std::uint64_t label) {
    if (label < dense_.size()) return dense_[label];
    return beyondDense(label);
  }

  // Called for each entry that at() gave with a count of 0, as it is
  // filled (not counted in at(), which would add a store a run).
  void fresh() { ++labels_; }

  // Adds the sums and box of some rows of this table's, in any order.
  void combine(std::uint64_t label, const Entry& e) {
    Entry& into = at(label);
    if (into.count == 0) fresh();
    addEntry(into, e);
  }

  std::vector<LabelSums> present() const {
    // Reserved: the sums of millions of labels are not copied as they grow.
    std::vector<LabelSums> out;
    reserveSums(out, static_cast<std::size_t>(labels_));
    for (std::size_t label = 0; label < dense_.size(); ++label)
      if (dense_[label].count != 0) appendSums(out, sumsOf(label, dense_[label]));
    // Every label here lies past those of the table.
    const std::size_t fromTable = out.size();
    for (const auto& [label, entry] : sparse_) appendSums(out, sumsOf(label, entry));
    sortByLabel(out, fromTable);
    return out;
  }

 private:
  static LabelSums sumsOf(std::uint64_t label, const Entry& e) {
    return {label, e.count, e.columnSum, e.rowSum, e.firstRow, e.lastRow, e.firstCol, e.lastCol};
  }

  // Entries that the table may hold for labels not present.
  static constexpr std::uint64_t fewEntries = std::uint64_t{1} << 16;
  // Entries for each label present, at most, past those few.
  static constexpr std::uint64_t fill = 64;

  Entry& beyondDense(std::uint64_t label) {
    if (label < denseBound_) {
      const auto size = static_cast<std::size_t>(
          std::min(denseBound_, std::max<std::uint64_t>(label + 1, 2 * dense_.size())));
      if (size <= std::max(fewEntries, fill * (labels_ + 1))) {
        growDense(size);
        return dense_[label];
      }
    }
    return sparse_[label];
  }

  // Exactly `size` entries (resize alone may take up to twice the size
  // asked, past the bound), with the labels of the map below it.
  void growDense(std::size_t size) {
    dense_.reserve(size);
    dense_.resize(size);
    for (auto at = sparse_.begin(); at != sparse_.end();)
      if (at->first < size) {
        dense_[static_cast<std::size_t>(at->first)] = at->second;
        at = sparse_.erase(at);
      } else {
        ++at;
      }
  }

  std::uint64_t denseBound_;
  std::uint64_t labels_ = 0;  // present, in either part
  std::vector<Entry> dense_;
  std::unordered_map<std::uint64_t, Entry> sparse_;  // labels past the entries
};

// The table of the rectangle's rows on several threads, which each band
// adds to under a lock.
struct SharedTable {
  Table table;
  std::mutex lock;
};

// The labels of one band of rows, an entry for each label present, found
// through an index of open addressing (so that a band takes memory by the
// labels it holds, not by how large they are). The entries are added to the
// shared table at the band's end, and whenever mostEntries labels are held,
// so that each thread holds at most that many whatever the labels, and the
// merge costs a step for each label of each band, not for each label below
// the largest.
class BandTable {
 public:
  static constexpr std::size_t mostEntries = std::size_t{1} << 16;

  explicit BandTable(SharedTable& shared) : shared_(shared) {
    resizeZeroed(index_, std::size_t{1} << 10);
    shift_ = 64 - 10;
  }

  // Starts a band whose first row is row `firstRow` of the rectangle,
  // keeping the memory of the last one (of a thread's bands, in turn).
  void start(std::uint64_t firstRow) {
    firstRow_ = firstRow;
    if (!entries_.empty()) empty();
  }

  void fresh() {}

  Entry& at(std::uint64_t label) {
    std::size_t h = home(label);
    for (std::uint32_t k; (k = index_[h]) != 0; h = next(h))
      if (entries_[k - 1].label == label) return entries_[k - 1].sums;
    if (entries_.size() == mostEntries) {
      addToShared();
      h = home(label);
    } else if (2 * (entries_.size() + 1) > index_.size()) {
      grow();
      h = freeSlot(label);
    }
    entries_.push_back({label, {}});
    index_[h] = static_cast<std::uint32_t>(entries_.size());
    return entries_.back().sums;
  }

  void combine(std::uint64_t label, const Entry& e) {
    Entry& into = at(label);
    if (into.count == 0) fresh();
    addEntry(into, e);
  }

  // Adds the labels held to the shared table, and empties this one.
  void addToShared() {
    {
      const std::lock_guard<std::mutex> hold(shared_.lock);
      for (const Keyed& k : entries_) shared_.table.combine(k.label, movedDown(k.sums, firstRow_));
    }
    empty();
  }

 private:
  void empty() {
    entries_.clear();
    std::fill(index_.begin(), index_.end(), 0);
  }

  struct Keyed {
    std::uint64_t label;
    Entry sums;
  };

  // Fibonacci hashing: labels in sequence spread over the index.
  std::size_t home(std::uint64_t label) const {
    return static_cast<std::size_t>((label * 0x9E3779B97F4A7C15u) >> shift_);
  }
  std::size_t next(std::size_t h) const { return (h + 1) & (index_.size() - 1); }
  std::size_t freeSlot(std::uint64_t label) const {
    std::size_t h = home(label);
    while (index_[h] != 0) h = next(h);
    return h;
  }

  void grow() {
    const std::size_t size = 2 * index_.size();
    index_.clear();
    resizeZeroed(index_, size);
    --shift_;
    for (std::size_t k = 0; k < entries_.size(); ++k)
      index_[freeSlot(entries_[k].label)] = static_cast<std::uint32_t>(k + 1);
  }

  SharedTable& shared_;
  std::uint64_t firstRow_ = 0;
  std::vector<Keyed> entries_;
  std::vector<std::uint32_t> index_;  // 1 + the entry's place; 0: free
  unsigned shift_;
};

// Adds the runs of row i to the table.
template <class T, class Into>
void scanRowRuns(const char* function, const T* row, std::size_t i, std::size_t cols, Origin origin,
                 Into& table) {
  for (std::size_t j = 0; j < cols;) {
    const T v = row[j];
    if constexpr (std::is_signed_v<T>)
      if (v < 0) throwNegativeLabel(function, v, origin.row + i, origin.col + j);
    // A run of one label, as in noise, ends without the vector loop.
    const std::size_t end = j + 1 < cols && row[j + 1] != v ? j + 1 : runEnd(row, j + 1, cols, v);
    const std::uint64_t length = end - j;
    Entry& e = table.at(static_cast<std::uint64_t>(v));
    if (e.count == 0) {
      table.fresh();
      e.firstRow = i;
      e.firstCol = j;
      e.lastCol = end - 1;
    } else {
      e.firstCol = std::min<std::uint64_t>(e.firstCol, j);
      e.lastCol = std::max<std::uint64_t>(e.lastCol, end - 1);
    }
    e.lastRow = i;
    e.count += length;
    e.columnSum += length * (j + end - 1) / 2;
    e.rowSum += length * i;
    j = end;
  }
}

// True where the row's runs are short, as in noise: fewer than
// pixelsPerRun pixels a run on average.
constexpr std::size_t pixelsPerRun = 8;

template <class T>
bool hasShortRuns(const T* row, std::size_t cols) {
  std::size_t changes = 0;
  for (std::size_t j = 1; j < cols; ++j) changes += row[j] != row[j - 1];
  return (changes + 1) * pixelsPerRun > cols;
}

// The histogram of a row of short runs: each label adds its count and
// column to one 64-bit word (count in bits 0..14, sum of columns from the
// segment's first above), in one of two tables by column parity, for
// segments of at most 2^14 columns. Each segment's words are then added to
// the sums and boxes of the rows of short runs so far, kept apart from the
// table (label by label in arrays, so that this runs without a branch a
// label) and added to it at the end. The box's columns come from the row's
// ends: only columns left of the largest first column (right of the
// smallest last column) of the labels present can move a box. Labels must
// lie below the arrays' length, a power of two.
class RowHistogram {
 public:
  template <class T>
  bool add(const T* row, const T* next, std::size_t i, std::size_t cols) {
    // The bits of every label, whose or bounds them all and shows a
    // negative one (an or vectorizes where a signed maximum may not).
    using Bits = std::make_unsigned_t<T>;
    Bits any = 0;
    for (std::size_t j = 0; j < cols; ++j) any |= static_cast<Bits>(row[j]);
    const std::size_t most = std::min<std::size_t>(4096, cols / 4 + 64);
    constexpr Bits signBit = static_cast<Bits>(Bits{1} << (8 * sizeof(T) - 1));
    if (std::is_signed_v<T> && (any & signBit) != 0) return false;  // a negative label
    if (static_cast<std::uint64_t>(any) >= most) return false;
    const std::size_t size = std::bit_ceil(static_cast<std::size_t>(any) + 1);
    if (size > most) return false;
    if (size_ < size) grow(size);
    std::uint64_t* const even = even_.data();
    std::uint64_t* const odd = odd_.data();
    std::uint64_t* const count = count_.data();
    std::uint64_t* const columnSum = columnSum_.data();
    std::uint64_t* const rowSum = rowSum_.data();
    std::uint32_t* const firstRow = firstRow_.data();
    std::uint32_t* const lastRow = lastRow_.data();
    std::uint32_t* const firstCol = firstCol_.data();
    std::uint32_t* const lastCol = lastCol_.data();
    // Rows and columns of a band lie below 2^31.
    const auto row32 = static_cast<std::uint32_t>(i);
    std::uint32_t firstBound = 0, lastBound = static_cast<std::uint32_t>(cols);
    for (std::size_t c0 = 0; c0 < cols; c0 += segment) {
      const std::size_t width = std::min(segment, cols - c0);
      const T* at = row + c0;
      std::uint64_t step = 1;
      std::size_t j = 0;
      // A cache line at a time, fetching the same line of the next row,
      // which comes from memory while this one is counted.
      constexpr std::size_t line = 64 / sizeof(T);
      for (; j + line <= width; j += line) {
        if (next != nullptr) OBJMEASURE_PREFETCH(next + c0 + j);
        for (std::size_t k = 0; k < line; k += 2, step += 2 * columnStep) {
          even[static_cast<Bits>(at[j + k])] += step;
          odd[static_cast<Bits>(at[j + k + 1])] += step + columnStep;
        }
      }
      for (; j + 2 <= width; j += 2, step += 2 * columnStep) {
        even[static_cast<Bits>(at[j])] += step;
        odd[static_cast<Bits>(at[j + 1])] += step + columnStep;
      }
      if (j < width) even[static_cast<Bits>(at[j])] += step;
      for (std::size_t v = 0; v < size; ++v) {
        const std::uint64_t packed = even[v] + odd[v];
        even[v] = 0;
        odd[v] = 0;
        const std::uint64_t n = packed & countMask;
        const bool present = packed != 0, fresh = present && count[v] == 0;
        // A label new here has no columns yet: the ends' scans below set both.
        firstRow[v] = fresh ? row32 : firstRow[v];
        firstCol[v] = fresh ? ~std::uint32_t{0} : firstCol[v];
        lastCol[v] = fresh ? 0 : lastCol[v];
        lastRow[v] = present ? row32 : lastRow[v];
        count[v] += n;
        columnSum[v] += (packed >> columnShift) + c0 * n;
        rowSum[v] += n * i;
        firstBound = std::max(firstBound, present ? firstCol[v] : 0);
        lastBound = std::min(lastBound, present ? lastCol[v] : ~std::uint32_t{0});
      }
    }
    for (std::size_t j = 0; j < std::min<std::size_t>(firstBound, cols); ++j) {
      std::uint32_t& c = firstCol[static_cast<Bits>(row[j])];
      c = std::min(c, static_cast<std::uint32_t>(j));
    }
    for (std::size_t j = cols; j > std::size_t{lastBound} + 1;) {
      --j;
      std::uint32_t& c = lastCol[static_cast<Bits>(row[j])];
      c = std::max(c, static_cast<std::uint32_t>(j));
    }
    return true;
  }

  // Adds the sums and boxes of the rows so far to the table's.
  template <class Into>
  void addTo(Into& table) const {
    for (std::size_t v = 0; v < size_; ++v)
      if (count_[v] != 0)
        table.combine(v, {count_[v], columnSum_[v], rowSum_[v], firstRow_[v], lastRow_[v],
                          firstCol_[v], lastCol_[v]});
  }

 private:
  void grow(std::size_t size) {
    for (auto* t : {&even_, &odd_, &count_, &columnSum_, &rowSum_}) resizeZeroed(*t, size);
    for (auto* t : {&firstRow_, &lastRow_, &firstCol_, &lastCol_}) resizeZeroed(*t, size);
    size_ = size;
  }

  static constexpr std::size_t segment = std::size_t{1} << 14;
  static constexpr unsigned columnShift = 15;
  static constexpr std::uint64_t columnStep = std::uint64_t{1} << columnShift;
  static constexpr std::uint64_t countMask = columnStep - 1;
  std::size_t size_ = 0;
  std::vector<std::uint64_t> even_, odd_, count_, columnSum_, rowSum_;
  std::vector<std::uint32_t> firstRow_, lastRow_, firstCol_, lastCol_;
};

// Row by row: runs where they are long, else the row's histogram where its
// labels are few and small. Each 16th row tells the next 16 which.
template <class T, class Into>
void scanLabels(const char* function, const Labels<T>& px, Origin origin, Into& table) {
  RowHistogram histogram;
  bool shortRuns = false;
  for (std::size_t i = 0; i < px.rows; ++i) {
    const T* row = px.first + i * px.stride;
    if (i % 16 == 0) shortRuns = hasShortRuns(row, px.cols);
    // A row whose labels do not fit the histogram stops it until the next
    // sample.
    if (shortRuns)
      shortRuns = histogram.add(row, i + 1 < px.rows ? row + px.stride : nullptr, i, px.cols);
    if (!shortRuns) scanRowRuns(function, row, i, px.cols, origin, table);
  }
  histogram.addTo(table);
}

template <class T>
Labels<T> bandOf(const Labels<T>& px, std::size_t k, std::size_t n) {
  const std::size_t first = px.rows * k / n;
  return {px.first + first * px.stride, px.rows * (k + 1) / n - first, px.cols, px.stride};
}

template <class T>
std::vector<LabelSums> sumEveryLabel(const char* function, const Labels<T>& px, Split split,
                                     Origin origin) {
  // No label of T reaches past the table's bound for 8 or 16 bits.
  const std::uint64_t denseBound =
      std::min<std::uint64_t>(mostDense, std::uint64_t{px.rows} * px.cols + 256);
  const std::size_t bands = std::min(split.bands, px.rows);
  if (bands <= 1) {
    Table total(denseBound);
    scanLabels(function, px, origin, total);
    return total.present();
  }
  SharedTable total{Table(denseBound), {}};
  // A band table for each thread, which takes it for each band it scans:
  // no band allocates memory that the last one freed.
  const std::size_t threads = std::min(split.threads, bands);
  std::vector<BandTable> tables(threads, BandTable(total));
  std::vector<BandTable*> unused;
  unused.reserve(tables.size());
  for (BandTable& t : tables) unused.push_back(&t);
  std::mutex unusedLock;
  forEachBand(bands, threads, [&](std::size_t k) {
    struct Taken {
      explicit Taken(std::vector<BandTable*>& from, std::mutex& lock) : from(from), lock(lock) {
        const std::lock_guard<std::mutex> hold(lock);
        table = from.back();
        from.pop_back();
      }
      ~Taken() {
        const std::lock_guard<std::mutex> hold(lock);
        from.push_back(table);
      }
      std::vector<BandTable*>& from;
      std::mutex& lock;
      BandTable* table;
    } part(unused, unusedLock);
    part.table->start(px.rows * k / bands);
    scanLabels(function, bandOf(px, k, bands), {origin.row + px.rows * k / bands, origin.col},
               *part.table);
    part.table->addToShared();
  });
  return total.table.present();
}

#define OBJMEASURE_INSTANTIATE(T) template OBJMEASURE_SUM_EVERY_LABEL(T)
OBJMEASURE_LABEL_TYPES(OBJMEASURE_INSTANTIATE)
#undef OBJMEASURE_INSTANTIATE

}  // namespace objmeasure_detail::OBJMEASURE_EVERY_NS

#ifndef OBJMEASURE_EVERY_AVX2
namespace objmeasure_detail {

void throwNegativeLabel(const char* function, long long label, std::uint64_t row,
                        std::uint64_t col) {
  throw std::invalid_argument(std::string(function) + ": negative label " + std::to_string(label) +
                              " at row " + std::to_string(row) + ", column " + std::to_string(col) +
                              ": labels must be 0 or more");
}

void appendSums(std::vector<LabelSums>& sums, const LabelSums& next) { sums.push_back(next); }
void reserveSums(std::vector<LabelSums>& sums, std::size_t size) { sums.reserve(size); }

void sortByLabel(std::vector<LabelSums>& sums, std::size_t from) {
  std::sort(sums.begin() + static_cast<std::ptrdiff_t>(from), sums.end(),
            [](const LabelSums& a, const LabelSums& b) { return a.label < b.label; });
}

void resizeZeroed(std::vector<std::uint64_t>& table, std::size_t size) { table.resize(size); }
void resizeZeroed(std::vector<std::uint32_t>& table, std::size_t size) { table.resize(size); }

Split splitFor(std::size_t rows, std::size_t bytes, std::size_t threads) {
  constexpr std::size_t minThreadBytes = std::size_t{16} << 20;
  constexpr std::size_t bandsPerThread = 8;
  const std::size_t worthIt = std::min(rows, bytes / minThreadBytes);
  if (worthIt <= 1 || threads == 1) return {1, 1};
  const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t used = std::min(threads == 0 ? cores : threads, worthIt);
  if (used == 1) return {1, 1};
  return {used, std::min(rows, used * bandsPerThread)};
}

#if OBJMEASURE_KERNEL_AVX2
namespace avx2 {
template <class T>
std::vector<LabelSums> sumEveryLabel(const char* function, const Labels<T>& px, Split split,
                                     Origin origin);
}
#endif

// The scans of the build that the kernel in use names (kernels.hpp): there
// is no AVX-512 build of them.
template <class T>
std::vector<LabelSums> sumEveryLabel(const char* function, const Labels<T>& px, Split split,
                                     Origin origin) {
#if OBJMEASURE_KERNEL_AVX2
  if (kernelScansInUse().labels == TableBuild::avx2)
    return avx2::sumEveryLabel(function, px, split, origin);
#endif
  return base::sumEveryLabel(function, px, split, origin);
}

#define OBJMEASURE_INSTANTIATE(T) template OBJMEASURE_SUM_EVERY_LABEL(T)
OBJMEASURE_LABEL_TYPES(OBJMEASURE_INSTANTIATE)
#undef OBJMEASURE_INSTANTIATE

}  // namespace objmeasure_detail
#endif
