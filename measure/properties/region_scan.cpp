// The one-pass scan of region sums. Each row of a piece is read once as
// runs of equal labels (the runs also go to the pattern counts); a run adds
// its pixel count, box and raw moments in closed form (power sums of its
// columns), and, with an intensity image, its pixels' least, greatest and
// weighted sums. A label's sums in a piece are taken about its first pixel
// there, so that they stay small: below 2^127 in magnitude for any piece of
// at most mostPiecePixels pixels, and exact modulo 2^128. The merge moves
// each piece's sums to the label's box by the binomial expansion, modulo
// 2^128 where the box's sums fit 127 bits, else in 256 bits.

#include "measure/properties/region_scan.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "measure/properties/int256.hpp"
#include "measure/properties/pattern_counter.hpp"
#include "measure/properties/run_ends.hpp"

namespace objmeasure_detail {

namespace {

using objmeasure::Int256;
using objmeasure::PatternCounts;
using objmeasure::PixelType;
using objmeasure::RegionSums;
using objmeasure::SumsNeeded;

using Sums16 = std::array<std::array<U128, 4>, 4>;
using Doubles16 = std::array<std::array<double, 4>, 4>;

// A label's sums in a piece: area, box (rows of the piece), and sums of
// dr^p dc^q (times the intensity) about its first pixel, (originRow,
// originCol); area 0 while no pixel of it has been seen (a label of the
// rows of context alone).
struct PieceEntry {
  std::uint64_t label = 0;
  std::uint64_t area = 0;
  std::uint64_t firstRow = 0, lastRow = 0, firstCol = 0, lastCol = 0;
  std::uint64_t originRow = 0, originCol = 0;
};

// Its intensity's least and greatest, kept apart (as its moments and its
// weighted sums: Sums16 of integer intensities, Doubles16 of float ones)
// only where asked for, so that a piece of many labels holds little memory.
struct PieceIntensity {
  double min = std::numeric_limits<double>::infinity();
  double max = -std::numeric_limits<double>::infinity();
  std::int64_t minInteger = std::numeric_limits<std::int64_t>::max();
  std::int64_t maxInteger = std::numeric_limits<std::int64_t>::min();
};

template <class P>
using WeightsOf = std::conditional_t<std::is_floating_point_v<P>, Doubles16, Sums16>;

// The slot of each label of a piece, by open addressing: memory by the
// labels present, not by how large they are.
class SlotTable {
 public:
  SlotTable() : index_(std::size_t{1} << 10, 0), shift_(64 - 10) {}

  std::uint32_t slotOf(std::uint64_t label, std::vector<PieceEntry>& entries) {
    std::size_t h = home(label);
    for (std::uint32_t k; (k = index_[h]) != 0; h = next(h))
      if (entries[k - 1].label == label) return k - 1;
    if (2 * (entries.size() + 1) > index_.size()) {
      grow(entries);
      h = home(label);
      while (index_[h] != 0) h = next(h);
    }
    entries.emplace_back();
    entries.back().label = label;
    index_[h] = static_cast<std::uint32_t>(entries.size());
    return static_cast<std::uint32_t>(entries.size() - 1);
  }

 private:
  std::size_t home(std::uint64_t label) const {
    return static_cast<std::size_t>((label * 0x9E3779B97F4A7C15u) >> shift_);
  }
  std::size_t next(std::size_t h) const { return (h + 1) & (index_.size() - 1); }
  void grow(const std::vector<PieceEntry>& entries) {
    index_.assign(2 * index_.size(), 0);
    --shift_;
    for (std::size_t k = 0; k < entries.size(); ++k) {
      std::size_t h = home(entries[k].label);
      while (index_[h] != 0) h = next(h);
      index_[h] = static_cast<std::uint32_t>(k + 1);
    }
  }

  std::vector<std::uint32_t> index_;  // 1 + the slot; 0: free
  unsigned shift_;
};

[[noreturn]] void throwNegative(const char* function, long long label, std::int64_t row,
                                std::int64_t col) {
  throw std::invalid_argument(std::string(function) + ": negative label " + std::to_string(label) +
                              " at row " + std::to_string(row) + ", column " + std::to_string(col) +
                              ": labels must be 0 or more");
}

// Row i of the grid's labels as runs, each with its slot (label 0 with
// none when it is left out); ends holds room for a row's columns.
template <class T>
void runsOfRow(const char* function, const LabelGrid<T>& g, std::size_t i, std::vector<T>& copy,
               std::vector<std::uint32_t>& ends, SlotTable& table, std::vector<PieceEntry>& entries,
               std::vector<RowRun>& runs, bool leaveOutZero) {
  const T* row = g.origin + static_cast<std::ptrdiff_t>(i) * g.stride;
  if (g.columnStride != 1 && g.cols > 1) {
    copy.resize(g.cols);
    for (std::size_t j = 0; j < g.cols; ++j)
      copy[j] = row[static_cast<std::ptrdiff_t>(j) * g.columnStride];
    row = copy.data();
  }
  const std::size_t count = runEndsOf(row, g.cols, ends.data());
  runs.resize(count);
  RowRun* out = runs.data();
  std::uint32_t start = 0;
  for (std::size_t k = 0; k < count; ++k) {
    const std::uint32_t end = ends[k];
    const T v = row[start];
    if constexpr (std::is_signed_v<T>)
      if (v < 0)
        throwNegative(function, v, g.firstRow + static_cast<std::int64_t>(i),
                      g.firstColumn + static_cast<std::int64_t>(start));
    // Not negative here, so its unsigned twin holds the same value.
    const auto label = static_cast<std::uint64_t>(static_cast<std::make_unsigned_t<T>>(v));
    const std::uint32_t slot =
        leaveOutZero && label == 0 ? notCounted : table.slotOf(label, entries);
    out[k] = {label, slot, end};
    start = end;
  }
}

// The sums of k^q, k = 0..n-1, q = 0..3, and of (a + k)^q from them.
struct PowerSums {
  U128 s[4];
};

inline PowerSums columnSums(std::int64_t a, std::uint64_t n) {
  const std::uint64_t t1 = n * (n - 1) / 2;  // n < 2^31
  const std::uint64_t odd = 2 * n - 1;
  const U128 t2 = t1 % 3 == 0 ? U128{t1 / 3} * odd : U128{t1} * (odd / 3);
  const U128 t3 = U128{t1} * t1;
  const auto ua = static_cast<U128>(static_cast<I128>(a));
  const U128 a2 = ua * ua;
  PowerSums p;
  p.s[0] = n;
  p.s[1] = ua * n + t1;
  p.s[2] = a2 * n + 2 * ua * t1 + t2;
  p.s[3] = a2 * ua * n + 3 * a2 * t1 + 3 * ua * t2 + t3;
  return p;
}

// The order of the sums a run adds: 0 none, 1 p, q <= 1, 3 p, q <= 3.
constexpr int orderOf(int asked) { return asked < 0 ? -1 : asked <= 1 ? 1 : 3; }

template <int Order>
inline void addMoments(Sums16& m, std::uint64_t dr, const U128* s) {
  U128 rp = 1;
  for (std::size_t p = 0; p <= Order; ++p, rp *= dr)
    for (std::size_t q = 0; q <= Order; ++q) m[p][q] += rp * s[q];
}

// The same for a run within 2^15 columns of its origin, in rows below 2^21
// of it (most runs): the power sums and powers of rows in 64 bits, each
// product one 64 x 64-bit multiplication.
template <int Order>
inline void addSmallMoments(Sums16& m, std::uint64_t dr, std::int64_t a, std::int64_t n) {
  const std::int64_t t1 = n * (n - 1) / 2, t2 = t1 * (2 * n - 1) / 3, t3 = t1 * t1;
  const std::int64_t a2 = a * a;
  const std::int64_t s[4] = {n, a * n + t1, a2 * n + 2 * a * t1 + t2,
                             a2 * a * n + 3 * a2 * t1 + 3 * a * t2 + t3};
  const auto r = static_cast<std::int64_t>(dr);
  const std::int64_t rp[4] = {1, r, r * r, Order == 3 ? r * r * r : 0};
  for (std::size_t p = 0; p <= Order; ++p)
    for (std::size_t q = 0; q <= Order; ++q) m[p][q] += static_cast<U128>(I128{rp[p]} * s[q]);
}

template <class P>
constexpr int magnitudeBits() {
  if constexpr (std::is_same_v<P, std::int64_t>)
    return 63;
  else if constexpr (std::is_same_v<P, std::int32_t>)
    return 31;
  else
    return 8 * static_cast<int>(sizeof(P));
}

inline int bitsOf(std::uint64_t x) { return 64 - std::countl_zero(x); }

// The intensity sums of a run's pixels px[0..n) at columns a + k about the
// origin, in row dr of it.
template <class P, int Weighted>
inline void addIntensity(PieceIntensity& e, WeightsOf<P>& w, const P* px, std::uint64_t n,
                         std::int64_t a, std::uint64_t dr) {
  constexpr int Q = Weighted < 1 ? 0 : Weighted;
  if constexpr (std::is_floating_point_v<P>) {
    double s[4] = {0, 0, 0, 0};
    double lo = e.min, hi = e.max;
    for (std::uint64_t k = 0; k < n; ++k) {
      const double x = static_cast<double>(px[k]);
      // A NaN is the least and the greatest from then on, as numpy's min and max give it.
      lo = x < lo || std::isnan(x) ? x : lo;
      hi = x > hi || std::isnan(x) ? x : hi;
      const double c = static_cast<double>(a + static_cast<std::int64_t>(k));
      double t = x;
      s[0] += t;
      for (std::size_t q = 1; q <= Q; ++q) s[q] += (t *= c);
    }
    e.min = lo;
    e.max = hi;
    double rp = 1;
    const double r = static_cast<double>(dr);
    for (std::size_t p = 0; p <= Q; ++p, rp *= r)
      for (std::size_t q = 0; q <= Q; ++q) w[p][q] += rp * s[q];
  } else {
    std::int64_t lo = e.minInteger, hi = e.maxInteger;
    U128 s[4] = {0, 0, 0, 0};
    const std::uint64_t far =
        std::max(static_cast<std::uint64_t>(a < 0 ? -a : a),
                 static_cast<std::uint64_t>(std::abs(a + static_cast<std::int64_t>(n) - 1)));
    if (magnitudeBits<P>() + Q * bitsOf(n + 3) + bitsOf(n) <= 62) {
      // Sums by additions alone: from the run's end, u_j sums x_k C(k + j, j)
      // (each a running sum of the one before), below 2^62; then the sums of
      // x k^q from them, and of x (a + k)^q by the binomial expansion.
      // The least and greatest in the pixels' own type, which vectorizes.
      P least = px[0], most = px[0];
      for (std::uint64_t k = 1; k < n; ++k) {
        least = px[k] < least ? px[k] : least;
        most = px[k] > most ? px[k] : most;
      }
      lo = std::min(lo, static_cast<std::int64_t>(least));
      hi = std::max(hi, static_cast<std::int64_t>(most));
      std::int64_t u0 = 0, u1 = 0, u2 = 0, u3 = 0;
      for (std::uint64_t k = n; k-- > 0;) {
        u0 += static_cast<std::int64_t>(px[k]);
        if constexpr (Q >= 1) u1 += u0;
        if constexpr (Q >= 3) {
          u2 += u1;
          u3 += u2;
        }
      }
      // C(k + 1, 1) = k + 1, 2 C(k + 2, 2) = k^2 + 3k + 2,
      // 6 C(k + 3, 3) = k^3 + 6k^2 + 11k + 6.
      const I128 m0 = u0, m1 = I128{u1} - m0, m2 = 2 * I128{u2} - 3 * m1 - 2 * m0,
                 m3 = 6 * I128{u3} - 6 * m2 - 11 * m1 - 6 * m0;
      const auto ua = static_cast<U128>(I128{a});
      const U128 k0 = static_cast<U128>(m0), k1 = static_cast<U128>(m1), k2 = static_cast<U128>(m2),
                 k3 = static_cast<U128>(m3);
      s[0] = k0;
      s[1] = k1 + ua * k0;
      s[2] = k2 + 2 * ua * k1 + ua * ua * k0;
      s[3] = k3 + 3 * ua * k2 + 3 * ua * ua * k1 + ua * ua * ua * k0;
    } else if (magnitudeBits<P>() + Q * bitsOf(far) + bitsOf(n) <= 62) {
      std::int64_t t64[4] = {0, 0, 0, 0};
      for (std::uint64_t k = 0; k < n; ++k) {
        const auto x = static_cast<std::int64_t>(px[k]);
        lo = x < lo ? x : lo;
        hi = x > hi ? x : hi;
        const std::int64_t c = a + static_cast<std::int64_t>(k);
        std::int64_t t = x;
        t64[0] += t;
        for (std::size_t q = 1; q <= Q; ++q) t64[q] += (t *= c);
      }
      for (std::size_t q = 0; q <= Q; ++q) s[q] = static_cast<U128>(I128{t64[q]});
    } else {
      for (std::uint64_t k = 0; k < n; ++k) {
        const auto x = static_cast<std::int64_t>(px[k]);
        lo = x < lo ? x : lo;
        hi = x > hi ? x : hi;
        const auto c = static_cast<U128>(I128{a + static_cast<std::int64_t>(k)});
        U128 t = static_cast<U128>(I128{x});
        s[0] += t;
        for (std::size_t q = 1; q <= Q; ++q) s[q] += (t *= c);
      }
    }
    e.minInteger = lo;
    e.maxInteger = hi;
    if (dr < (std::uint64_t{1} << 21) && magnitudeBits<P>() + Q * bitsOf(far) + bitsOf(n) <= 62) {
      // Each sum and power of the row in 64 bits: one multiplication a term.
      const auto r = static_cast<std::int64_t>(dr);
      const std::int64_t rp[4] = {1, r, r * r, Q == 3 ? r * r * r : 0};
      for (std::size_t p = 0; p <= Q; ++p)
        for (std::size_t q = 0; q <= Q; ++q)
          w[p][q] += static_cast<U128>(I128{rp[p]} * static_cast<std::int64_t>(s[q]));
    } else {
      U128 rp = 1;
      for (std::size_t p = 0; p <= Q; ++p, rp *= dr)
        for (std::size_t q = 0; q <= Q; ++q) w[p][q] += rp * s[q];
    }
  }
}

// Adds the runs of row i of a piece (its rows counted from 0) to their
// labels' entries.
using RowSums = void (*)(const RowRun* runs, std::size_t count, std::uint64_t i,
                         const void* intensityRow, PieceEntry* entries, Sums16* moments,
                         PieceIntensity* intensities, void* weights, bool leaveOutZero);

template <int Order, class P, int Weighted>
void addRowSums(const RowRun* runs, std::size_t count, std::uint64_t i, const void* intensityRow,
                PieceEntry* entries, Sums16* moments, PieceIntensity* intensities, void* weights,
                bool leaveOutZero) {
  std::uint32_t start = 0;
  for (std::size_t k = 0; k < count; start = runs[k].end, ++k) {
    const RowRun& run = runs[k];
    if (leaveOutZero && run.label == 0) continue;
    PieceEntry& e = entries[run.slot];
    const std::uint64_t n = run.end - start;
    if (e.area == 0) {
      e.firstRow = i;
      e.firstCol = start;
      e.lastCol = run.end - 1;
      e.originRow = i;
      e.originCol = start;
    } else {
      e.firstCol = std::min<std::uint64_t>(e.firstCol, start);
      e.lastCol = std::max<std::uint64_t>(e.lastCol, run.end - 1);
    }
    e.lastRow = i;
    e.area += n;
    const std::uint64_t dr = i - e.originRow;
    const std::int64_t a =
        static_cast<std::int64_t>(start) - static_cast<std::int64_t>(e.originCol);
    if constexpr (Order >= 0) {
      constexpr std::int64_t near = std::int64_t{1} << 15;
      if (dr < (std::uint64_t{1} << 21) && -near < a && a < near && n < std::uint64_t{near}) {
        addSmallMoments<Order>(moments[run.slot], dr, a, static_cast<std::int64_t>(n));
      } else {
        const PowerSums s = columnSums(a, n);
        addMoments<Order>(moments[run.slot], dr, s.s);
      }
    }
    if constexpr (!std::is_void_v<P>)
      addIntensity<P, Weighted>(intensities[run.slot],
                                static_cast<WeightsOf<P>*>(weights)[run.slot],
                                static_cast<const P*>(intensityRow) + start, n, a, dr);
  }
}

template <int Order, class P>
RowSums rowSumsOfWeight(int weighted) {
  if (weighted < 0) return addRowSums<Order, P, -1>;
  if (weighted <= 1) return addRowSums<Order, P, 1>;
  return addRowSums<Order, P, 3>;
}

template <int Order>
RowSums rowSumsOfOrder(const SumsNeeded& needed, const IntensityGrid* intensity) {
  if (intensity == nullptr || !(needed.intensity || needed.weightedOrder >= 0))
    return addRowSums<Order, void, -1>;
  switch (intensity->type) {
    case PixelType::uint8:
      return rowSumsOfWeight<Order, std::uint8_t>(needed.weightedOrder);
    case PixelType::uint16:
      return rowSumsOfWeight<Order, std::uint16_t>(needed.weightedOrder);
    case PixelType::int32:
      return rowSumsOfWeight<Order, std::int32_t>(needed.weightedOrder);
    case PixelType::int64:
      return rowSumsOfWeight<Order, std::int64_t>(needed.weightedOrder);
    case PixelType::float32:
      return rowSumsOfWeight<Order, float>(needed.weightedOrder);
    case PixelType::float64:
      break;
  }
  return rowSumsOfWeight<Order, double>(needed.weightedOrder);
}

RowSums rowSumsFor(const SumsNeeded& needed, const IntensityGrid* intensity) {
  switch (orderOf(needed.momentOrder)) {
    case -1:
      return rowSumsOfOrder<-1>(needed, intensity);
    case 1:
      return rowSumsOfOrder<1>(needed, intensity);
    default:
      return rowSumsOfOrder<3>(needed, intensity);
  }
}

bool isInteger(PixelType t) { return t != PixelType::float32 && t != PixelType::float64; }

// Row i of the intensity, its pixels side by side.
const void* intensityRowOf(const IntensityGrid& g, std::size_t i, std::size_t cols,
                           std::vector<unsigned char>& copy) {
  const std::size_t size = pixelBytes(g.type);
  const auto* row = static_cast<const unsigned char*>(g.origin) +
                    static_cast<std::ptrdiff_t>(i) * g.stride * static_cast<std::ptrdiff_t>(size);
  if (g.columnStride == 1 || cols <= 1) return row;
  copy.resize(cols * size);
  for (std::size_t j = 0; j < cols; ++j)
    std::memcpy(
        copy.data() + j * size,
        row + static_cast<std::ptrdiff_t>(j) * g.columnStride * static_cast<std::ptrdiff_t>(size),
        size);
  return copy.data();
}

// One piece's labels: the entries by slot, their pattern counts, in order
// of label (order[k] the slot of the k-th).
struct PieceResult {
  std::size_t firstRow = 0;
  std::vector<PieceEntry> entries;
  std::vector<Sums16> moments;  // by slot, where asked for
  std::vector<PieceIntensity> intensities;
  std::vector<Sums16> weights;             // integer intensities
  std::vector<Doubles16> realWeights;      // float ones
  PatternCounter::CountsByPlace patterns;  // by slot + 1
};

template <class T>
PieceResult scanPiece(const char* function, const LabelGrid<T>& g, const IntensityGrid* intensity,
                      const SumsNeeded& needed, RowSums rowSums, std::size_t first,
                      std::size_t last, bool leaveOutZero) {
  PieceResult result;
  result.firstRow = first;
  SlotTable table;
  std::vector<T> copy;
  std::vector<unsigned char> intensityCopy;
  std::vector<RowRun> runs;
  runs.reserve(64);
  std::vector<std::uint32_t> ends(g.cols + 1);
  PatternCounter counter(needed, g.cols);
  std::vector<PatternCounts> noCounts;  // the counter's own tables hold them
  const bool keepMoments = needed.momentOrder >= 0;
  if (!(needed.intensity || needed.weightedOrder >= 0)) intensity = nullptr;
  const bool patterns = counter.active();
  const std::size_t context = patterns ? PatternCounter::contextRows : 0;
  const std::size_t from = first >= context ? first - context : 0;
  const std::size_t to = std::min(g.rows, last + context);
  for (std::size_t i = from; i < to; ++i) {
    runsOfRow(function, g, i, copy, ends, table, result.entries, runs, leaveOutZero);
    const bool inPiece = first <= i && i < last;
    if (inPiece) {
      const void* in =
          intensity != nullptr ? intensityRowOf(*intensity, i, g.cols, intensityCopy) : nullptr;
      const std::size_t slots = result.entries.size();
      if (keepMoments && result.moments.size() < slots) result.moments.resize(slots);
      void* weights = nullptr;
      if (in != nullptr) {
        if (result.intensities.size() < slots) result.intensities.resize(slots);
        auto& w = result.weights;
        auto& rw = result.realWeights;
        if (isInteger(intensity->type)) {
          if (w.size() < slots) w.resize(slots);
          weights = w.data();
        } else {
          if (rw.size() < slots) rw.resize(slots);
          weights = rw.data();
        }
      }
      rowSums(runs.data(), runs.size(), i - first, in, result.entries.data(), result.moments.data(),
              result.intensities.data(), weights, leaveOutZero);
    }
    // The counts by slot are the counter's own until finish().
    if (patterns)
      counter.addRow({runs.data(), runs.size()}, inPiece, i == 0, i + 1 == g.rows, noCounts);
  }
  if (patterns) result.patterns = counter.takeCounts();
  return result;
}

// Arithmetic of the box's sums: modulo 2^128 (U128) or 2^256 (Int256).
inline U128 mul(U128 a, U128 b) { return a * b; }
inline U128 plus(U128 a, U128 b) { return a + b; }
inline Int256 mul(const Int256& a, const Int256& b) { return multiply(a, b); }
inline Int256 plus(const Int256& a, const Int256& b) { return add(a, b); }
inline double mul(double a, double b) { return a * b; }
inline double plus(double a, double b) { return a + b; }

template <class W>
W widen(U128 x) {
  if constexpr (std::is_same_v<W, U128>)
    return x;
  else
    return fromSigned(static_cast<I128>(x));
}

// Sums about a point as sums about the point (dr, dc) before it: each
// pixel's (r + dr)^p (c + dc)^q expanded, rows then columns.
template <class W>
void shiftInto(std::array<std::array<W, 4>, 4>& into, std::array<std::array<W, 4>, 4> m, W dr, W dc,
               int order) {
  const auto top = static_cast<std::size_t>(order);
  constexpr int binomial[4][4] = {{1, 0, 0, 0}, {1, 1, 0, 0}, {1, 2, 1, 0}, {1, 3, 3, 1}};
  const auto w = [](int k) {
    if constexpr (std::is_same_v<W, Int256>)
      return fromSigned(std::int64_t{k});
    else
      return static_cast<W>(k);
  };
  // The coefficients of an axis: C(p, a) d^(p - a).
  const auto coefficientsOf = [&](W d, W(&c)[4][4]) {
    const W powers[4] = {w(1), d, mul(d, d), mul(mul(d, d), d)};
    for (std::size_t p = 0; p <= top; ++p)
      for (std::size_t a = 0; a <= p; ++a) c[p][a] = mul(w(binomial[p][a]), powers[p - a]);
  };
  const auto shiftAxis = [&](auto get, const W(&c)[4][4]) {
    // get(p) is a reference to the p-th sum along the axis.
    W out[4];
    for (std::size_t p = 0; p <= top; ++p) {
      W sum = get(p);  // C(p, p) d^0
      for (std::size_t a = 0; a < p; ++a) sum = plus(sum, mul(c[p][a], get(a)));
      out[p] = sum;
    }
    for (std::size_t p = 0; p <= top; ++p) get(p) = out[p];
  };
  W c[4][4];
  if (dr != w(0)) {
    coefficientsOf(dr, c);
    for (std::size_t q = 0; q <= top; ++q)
      shiftAxis([&](std::size_t p) -> W& { return m[p][q]; }, c);
  }
  if (dc != w(0)) {
    coefficientsOf(dc, c);
    for (std::size_t p = 0; p <= top; ++p)
      shiftAxis([&](std::size_t q) -> W& { return m[p][q]; }, c);
  }
  for (std::size_t p = 0; p <= top; ++p)
    for (std::size_t q = 0; q <= top; ++q) into[p][q] = plus(into[p][q], m[p][q]);
}

template <class W>
std::array<std::array<W, 4>, 4> widened(const Sums16& m) {
  std::array<std::array<W, 4>, 4> r{};
  for (std::size_t p = 0; p < 4; ++p)
    for (std::size_t q = 0; q < 4; ++q) r[p][q] = widen<W>(m[p][q]);
  return r;
}

// Whether sums of |x| <= 2^bits r^p c^q over a box of these sides and area
// stay below 2^127 in magnitude.
bool fits128(std::uint64_t area, std::uint64_t height, std::uint64_t width, int bits) {
  // Bit widths bound each factor from above.
  return bitsOf(area) + 3 * bitsOf(height) + 3 * bitsOf(width) + bits <= 126;
}

// A label's entries of every piece, in order of piece, as its sums.
void mergeLabel(RegionSums& s, const std::vector<const PieceEntry*>& entries,
                const std::vector<const Sums16*>& moments,
                const std::vector<const PieceIntensity*>& intensities,
                const std::vector<const void*>& weights,
                const std::vector<const std::uint64_t*>& quads,
                const std::vector<const std::uint32_t*>& borders,
                const std::vector<std::size_t>& pieceRows, const SumsNeeded& needed,
                const IntensityGrid* intensity, const LabelGrid<char>& at) {
  s.label = entries.front()->label;
  std::uint64_t firstRow = ~std::uint64_t{0}, lastRow = 0, firstCol = ~std::uint64_t{0},
                lastCol = 0;
  for (std::size_t k = 0; k < entries.size(); ++k) {
    const PieceEntry& e = *entries[k];
    // The counter's tables by place: configurations 1..15 of the windows
    // (0 is never counted), every border code.
    if (quads[k] != nullptr)
      for (std::size_t j = 1; j < 16; ++j) s.patterns.quads[j] += quads[k][j];
    if (borders[k] != nullptr)
      for (std::size_t j = 0; j < 50; ++j) s.patterns.borders[j] += borders[k][j];
    if (e.area == 0) continue;
    s.area += e.area;
    firstRow = std::min<std::uint64_t>(firstRow, pieceRows[k] + e.firstRow);
    lastRow = std::max<std::uint64_t>(lastRow, pieceRows[k] + e.lastRow);
    firstCol = std::min(firstCol, e.firstCol);
    lastCol = std::max(lastCol, e.lastCol);
  }
  s.box = {at.firstRow + static_cast<std::int64_t>(firstRow),
           at.firstRow + static_cast<std::int64_t>(lastRow),
           at.firstColumn + static_cast<std::int64_t>(firstCol),
           at.firstColumn + static_cast<std::int64_t>(lastCol)};
  const std::uint64_t height = lastRow - firstRow + 1, width = lastCol - firstCol + 1;
  const auto moveAll = [&](auto zero, const auto& sumsOf, int order, const auto& out) {
    using W = decltype(zero);
    std::array<std::array<W, 4>, 4> total{};
    for (auto& row : total) row.fill(zero);
    for (std::size_t k = 0; k < entries.size(); ++k) {
      const PieceEntry& e = *entries[k];
      if (e.area == 0) continue;
      const std::uint64_t dr = pieceRows[k] + e.originRow - firstRow, dc = e.originCol - firstCol;
      if constexpr (std::is_same_v<W, double>)
        shiftInto<W>(total, sumsOf(k), static_cast<double>(dr), static_cast<double>(dc), order);
      else
        shiftInto<W>(total, widened<W>(sumsOf(k)), widen<W>(dr), widen<W>(dc), order);
    }
    out(total);
  };
  const auto toInt256 = [](const auto& total, std::array<std::array<Int256, 4>, 4>& into) {
    for (std::size_t p = 0; p < 4; ++p)
      for (std::size_t q = 0; q < 4; ++q) {
        if constexpr (std::is_same_v<std::decay_t<decltype(total[0][0])>, U128>)
          into[p][q] = fromSigned(static_cast<I128>(total[p][q]));
        else
          into[p][q] = total[p][q];
      }
  };
  const int order = orderOf(needed.momentOrder);
  if (order >= 0) {
    const auto sumsOf = [&](std::size_t k) -> const Sums16& { return *moments[k]; };
    const auto store = [&](const auto& total) { toInt256(total, s.moments); };
    if (fits128(s.area, height, width, 0))
      moveAll(U128{0}, sumsOf, order, store);
    else
      moveAll(Int256{}, sumsOf, order, store);
  }
  const bool hasIntensity = intensity != nullptr && (needed.intensity || needed.weightedOrder >= 0);
  if (hasIntensity) {
    objmeasure::IntensitySums& in = s.intensity;
    const int weighted = needed.weightedOrder < 0 ? 0 : orderOf(needed.weightedOrder);
    in.integer = isInteger(intensity->type);
    in.min = std::numeric_limits<double>::infinity();
    in.max = -in.min;
    in.minInteger = std::numeric_limits<std::int64_t>::max();
    in.maxInteger = std::numeric_limits<std::int64_t>::min();
    for (std::size_t k = 0; k < entries.size(); ++k) {
      if (entries[k]->area == 0) continue;
      const PieceIntensity* e = intensities[k];
      in.min = e->min < in.min || std::isnan(e->min) ? e->min : in.min;
      in.max = e->max > in.max || std::isnan(e->max) ? e->max : in.max;
      in.minInteger = std::min(in.minInteger, e->minInteger);
      in.maxInteger = std::max(in.maxInteger, e->maxInteger);
    }
    if (in.integer) {
      in.min = static_cast<double>(in.minInteger);
      in.max = static_cast<double>(in.maxInteger);
      const auto sumsOf = [&](std::size_t k) -> const Sums16& {
        return *static_cast<const Sums16*>(weights[k]);
      };
      const auto store = [&](const auto& total) { toInt256(total, in.exact); };
      if (fits128(s.area, height, width, intensityBits(intensity->type)))
        moveAll(U128{0}, sumsOf, weighted, store);
      else
        moveAll(Int256{}, sumsOf, weighted, store);
      for (std::size_t p = 0; p < 4; ++p)
        for (std::size_t q = 0; q < 4; ++q)
          in.weighted[p][q] = objmeasure::toDouble(in.exact[p][q]);
    } else {
      in.minInteger = 0;
      in.maxInteger = 0;
      const auto sumsOf = [&](std::size_t k) -> const Doubles16& {
        return *static_cast<const Doubles16*>(weights[k]);
      };
      moveAll(0.0, sumsOf, weighted, [&](const Doubles16& total) { in.weighted = total; });
    }
  }
}

}  // namespace

std::uint64_t mostPiecePixels(const SumsNeeded& needed, const IntensityGrid* intensity) {
  // (pixels)^4 * 2^bits <= 2^126.
  int bits = 0;
  if (intensity != nullptr && needed.weightedOrder >= 0 && isInteger(intensity->type))
    bits = intensityBits(intensity->type);
  return std::uint64_t{1} << ((126 - bits) / 4);
}

template <class T>
std::vector<RegionSums> scanRegionSums(const char* function, const LabelGrid<T>& labels,
                                       const IntensityGrid* intensity, const SumsNeeded& needed,
                                       Split split, std::uint64_t piecePixels, bool leaveOutZero,
                                       const objmeasure::RegionSumsBatch* batches) {
  // Pieces of about 2^20 pixels, cut by the region alone, so that sums in
  // double add up in the same order on any number of threads.
  constexpr std::uint64_t aboutPiece = std::uint64_t{1} << 20;
  const std::uint64_t perPiece = std::min<std::uint64_t>(aboutPiece, piecePixels);
  const std::size_t pieceRows =
      static_cast<std::size_t>(std::max<std::uint64_t>(1, perPiece / labels.cols));
  const std::size_t pieces = (labels.rows + pieceRows - 1) / pieceRows;
  const RowSums rowSums = rowSumsFor(needed, intensity);
  std::vector<PieceResult> results(pieces);
  const auto scan = [&](std::size_t k) {
    const std::size_t first = labels.rows * k / pieces, last = labels.rows * (k + 1) / pieces;
    results[k] = scanPiece(function, labels, intensity, needed, rowSums, first, last, leaveOutZero);
  };
  if (split.threads <= 1 || pieces <= 1)
    for (std::size_t k = 0; k < pieces; ++k) scan(k);
  else
    forEachBand(pieces, split.threads, scan);
  // Every entry, by label and then piece.
  struct Place {
    std::uint64_t label;
    std::uint32_t piece;
    std::uint32_t slot;
  };
  std::vector<Place> places;
  for (std::size_t k = 0; k < pieces; ++k)
    for (std::size_t slot = 0; slot < results[k].entries.size(); ++slot)
      places.push_back({results[k].entries[slot].label, static_cast<std::uint32_t>(k),
                        static_cast<std::uint32_t>(slot)});
  std::sort(places.begin(), places.end(), [](const Place& a, const Place& b) {
    return a.label != b.label ? a.label < b.label : a.piece < b.piece;
  });
  // Handed over in batches, a piece's sums are dropped once its last label
  // is merged: labels numbered in order of their first pixel (as objects
  // are) then hold only a few pieces' sums at once.
  std::vector<std::size_t> piecesByEnd;
  std::vector<std::size_t> lastPlace(pieces, 0);
  if (batches != nullptr) {
    for (std::size_t k = 0; k < places.size(); ++k) lastPlace[places[k].piece] = k;
    piecesByEnd.resize(pieces);
    for (std::size_t k = 0; k < pieces; ++k) piecesByEnd[k] = k;
    std::sort(piecesByEnd.begin(), piecesByEnd.end(),
              [&](std::size_t a, std::size_t b) { return lastPlace[a] < lastPlace[b]; });
  }
  std::size_t dropped = 0;
  const auto dropMergedPieces = [&](std::size_t merged) {
    for (; dropped < piecesByEnd.size() && lastPlace[piecesByEnd[dropped]] < merged; ++dropped)
      results[piecesByEnd[dropped]] = PieceResult{};
  };
  const LabelGrid<char> at{nullptr,           0, 0, labels.rows, labels.cols, labels.firstRow,
                           labels.firstColumn};
  std::size_t labelCount = 0;
  for (std::size_t k = 0; k < places.size(); ++k)
    labelCount += k == 0 || places[k].label != places[k - 1].label;
  // Handed over in batches, only a batch of records is held at once.
  constexpr std::size_t batchLabels = 4096;
  std::vector<RegionSums> out;
  out.reserve(batches != nullptr ? std::min(labelCount, batchLabels) : labelCount);
  std::vector<const PieceEntry*> entries;
  std::vector<const Sums16*> moments;
  std::vector<const PieceIntensity*> intensities;
  std::vector<const void*> weights;
  std::vector<const std::uint64_t*> quads;
  std::vector<const std::uint32_t*> borders;
  std::vector<std::size_t> rows;
  for (std::size_t k = 0; k < places.size();) {
    entries.clear();
    moments.clear();
    intensities.clear();
    weights.clear();
    quads.clear();
    borders.clear();
    rows.clear();
    bool seen = false;
    const std::uint64_t label = places[k].label;
    for (; k < places.size() && places[k].label == label; ++k) {
      const PieceResult& r = results[places[k].piece];
      const std::uint32_t slot = places[k].slot;
      entries.push_back(&r.entries[slot]);
      moments.push_back(slot < r.moments.size() ? &r.moments[slot] : nullptr);
      intensities.push_back(slot < r.intensities.size() ? &r.intensities[slot] : nullptr);
      weights.push_back(slot < r.weights.size() ? static_cast<const void*>(&r.weights[slot])
                        : slot < r.realWeights.size()
                            ? static_cast<const void*>(&r.realWeights[slot])
                            : nullptr);
      const std::size_t place = std::size_t{slot} + 1;
      quads.push_back(place < r.patterns.quads.size() ? r.patterns.quads[place].data() : nullptr);
      borders.push_back(place < r.patterns.borders.size() ? r.patterns.borders[place].data()
                                                          : nullptr);
      rows.push_back(r.firstRow);
      seen = seen || entries.back()->area != 0;
    }
    // A label of the context rows alone is another piece's; label 0 may be left out.
    if (!seen || (leaveOutZero && label == 0)) continue;
    mergeLabel(out.emplace_back(), entries, moments, intensities, weights, quads, borders, rows,
               needed, intensity, at);
    if (batches != nullptr && out.size() == batchLabels) {
      (*batches)(out);
      out.clear();
      dropMergedPieces(k);
    }
  }
  if (batches != nullptr && !out.empty()) {
    (*batches)(out);
    out.clear();
  }
  return out;
}

#define OBJMEASURE_INSTANTIATE(T) template OBJMEASURE_SCAN_REGION_SUMS(T)
OBJMEASURE_INSTANTIATE(std::uint8_t)
OBJMEASURE_INSTANTIATE(std::uint16_t)
OBJMEASURE_INSTANTIATE(std::uint32_t)
OBJMEASURE_INSTANTIATE(std::uint64_t)
OBJMEASURE_INSTANTIATE(std::int8_t)
OBJMEASURE_INSTANTIATE(std::int16_t)
OBJMEASURE_INSTANTIATE(std::int32_t)
OBJMEASURE_INSTANTIATE(std::int64_t)
#undef OBJMEASURE_INSTANTIATE

}  // namespace objmeasure_detail
