#pragma once

// The scans of whole rows, a row at a time: for regions wider than the
// narrow scans take (scan_narrow.hpp), and for rows that lie one after
// another, counted as one run. A row is taken in blocks of a vector, in
// groups of blocks, and what is left of it by narrower lanes.

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "measure/kernels/generic/scan_lanes.hpp"
#include "measure/kernels/kernels.hpp"

namespace objmeasure_detail::OBJMEASURE_KERNEL_NAMESPACE {
namespace {

// The column sums come from groups of blocks of a row. Two counters a lane
// hold, over a group, S (the matches so far) and T (the sum of S before each
// block), so that the matches of block b, weighted by b and summed over the
// group, are (g - 1) * S - T.
constexpr std::size_t groupBlocks = 23;  // T reaches 23 * 22 / 2 = 253
static_assert(groupBlocks * (groupBlocks - 1) / 2 <= maxByteCount);
// The S of this many groups add up in one byte a lane before their lanes
// are weighted by their columns.
constexpr std::size_t groupsPerLaneFlush = maxByteCount / groupBlocks;

// Where the lane sets that give readAhead ask for bytes ahead of a scan: the
// same columns as many rows on as make at least this much of the region (the
// same bytes on, in a long run). With the processor's own prefetching alone,
// the AVX-512 sums of a 16 MiB image read from the L3 cache ran at 0.65 to
// 0.7 x memchr; 4 to 16 KiB ahead brought them to 0.85 to 0.94 x, 32 KiB
// (past what the 48 KiB L1 cache holds) back to 0.7 x; its count went from
// 0.98 to 1.06 x (docs/speed.md).
constexpr std::size_t prefetchBytes = 8192;
constexpr std::size_t cacheLine = 64;

// The cache lines of `bytes` from p + ahead on. The address is reckoned as
// a number: it may lie past the image, where a prefetch does nothing.
template <std::size_t bytes>
OBJMEASURE_INLINE void prefetchAhead(const std::uint8_t* p, std::size_t ahead) {
  const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(p) + ahead;
  unrolled<(bytes + cacheLine - 1) / cacheLine>([&](auto k) OBJMEASURE_LAMBDA_INLINE {
    OBJMEASURE_PREFETCH(reinterpret_cast<const void*>(at + k * cacheLine));
  });
}
template <std::size_t bytes>
OBJMEASURE_INLINE void prefetchBytesAhead(const std::uint8_t* p) {
  prefetchAhead<bytes>(p, prefetchBytes);
}

// One round of the counts: countUnroll vectors from p, each into the next
// of the counters in turn.
template <class L, bool keepCounters = true>
OBJMEASURE_INLINE void countRound(const std::uint8_t* p,
                                  typename L::Vec (&counts)[L::countCounters], KeyOf<L> values) {
  using Vec = typename L::Vec;
  constexpr std::size_t counters = L::countCounters;
  if constexpr (L::countUnroll % 4 == 0 && L::gives.loadFour) {
    unrolled<L::countUnroll / 4>([&](auto quad) OBJMEASURE_LAMBDA_INLINE {
      Vec four[4];
      L::loadFour(p + quad * 4 * L::lanes, four);
      unrolled<4>([&](auto k) OBJMEASURE_LAMBDA_INLINE {
        constexpr std::size_t u = quad * 4 + k;
        counts[u % counters] = L::addMatches(counts[u % counters], four[k], values);
      });
    });
  } else {
    unrolled<L::countUnroll>([&](auto u) OBJMEASURE_LAMBDA_INLINE {
      counts[u % counters] = L::addMatches(counts[u % counters], L::load(p + u * L::lanes), values);
    });
  }
  if constexpr (keepCounters)
    unrolled<counters>([&](auto c) OBJMEASURE_LAMBDA_INLINE { L::keep(counts[c]); });
}

// One total for all the counters: their partial sums cannot wrap.
template <class L>
OBJMEASURE_INLINE std::uint64_t totalOfCounters(const typename L::Vec (&counts)[L::countCounters]) {
  typename L::Partial partials = L::partial(counts[0]);
  unrolled<L::countCounters - 1>([&](auto c) OBJMEASURE_LAMBDA_INLINE {
    partials = L::addPartial(partials, L::partial(counts[c + 1]));
  });
  return L::total(partials);
}

template <class L>
OBJMEASURE_INLINE std::uint64_t countRun(const std::uint8_t* p, std::size_t n, ValueOf<L> value) {
  std::uint64_t total = 0;
  if constexpr (isByteAtATime<L>) {
    for (; n != 0; --n) total += matchesByte(*p++, value);
    return total;
  } else {
    // Narrow rows go straight to narrower lanes.
    if (n < L::lanes) return countRun<typename L::Tail>(p, n, value);
    // Lanes that ask for it start a long run on a multiple of their width,
    // where no load is split across two cache lines (AVX-512: a tenth of
    // the speed of area on a 16 MiB image).
    if constexpr (L::gives.alignLongRuns) {
      if (n >= 4096) {
        const std::size_t skew =
            (L::lanes - reinterpret_cast<std::uintptr_t>(p) % L::lanes) % L::lanes;
        total += countRun<typename L::Tail>(p, skew, value);
        p += skew;
        n -= skew;
      }
    }
    using Vec = typename L::Vec;
    const KeyOf<L> values = L::splat(value);
    constexpr std::size_t step = L::lanes * L::countUnroll;
    constexpr std::size_t counters = L::countCounters;
    static_assert(L::countUnroll % counters == 0);
    constexpr std::size_t maxRounds = maxByteCount / (L::countUnroll / counters);
    while (n >= step) {
      const std::size_t rounds = smaller(n / step, maxRounds);
      Vec counts[counters];
      unrolled<counters>([&](auto c) OBJMEASURE_LAMBDA_INLINE { counts[c] = L::zero(); });
      for (std::size_t r = 0; r < rounds; ++r, p += step) {
        if constexpr (L::gives.readAhead) prefetchBytesAhead<step>(p);
        countRound<L>(p, counts, values);
      }
      total += totalOfCounters<L>(counts);
      n -= rounds * step;
    }
    if (n >= L::lanes) {
      Vec counts = L::zero();
      for (; n >= L::lanes; n -= L::lanes, p += L::lanes)
        counts = L::addMatches(counts, L::load(p), values);
      total += sumOf<L>(counts);
    }
    return n == 0 ? total : total + countRun<typename L::Tail>(p, n, value);
  }
}

// Whole rows that lie one after another.
template <class L>
std::uint64_t countOneRun(const Pixels& px, ValueOf<L> value) {
  return countRun<L>(px.first, px.rows * px.cols, value);
}

// Rows that lie apart, wider than a round: the counters of the rounds, and
// of the whole vectors after them, run on from row to row and are totalled
// once every few rows, before they can wrap, rather than once a row; what is
// left of a row after its vectors goes to the narrower lanes.
template <class L>
std::uint64_t countPixels(const Pixels& px, ValueOf<L> value) {
  using Vec = typename L::Vec;
  constexpr std::size_t step = L::lanes * L::countUnroll;
  constexpr std::size_t counters = L::countCounters;
  const std::size_t rounds = px.cols / step;
  const std::size_t vectors = px.cols % step / L::lanes;  // fewer than countUnroll
  const std::size_t rest = px.cols % L::lanes;
  // The most that a row adds to one counter.
  const std::size_t rowAdds =
      rounds * (L::countUnroll / counters) + (vectors + counters - 1) / counters;
  std::uint64_t count = 0;
  if (rowAdds == 0 || rowAdds > maxByteCount) {
    for (std::size_t i = 0; i < px.rows; ++i)
      count += countRun<L>(px.first + i * px.stride, px.cols, value);
    return count;
  }
  const KeyOf<L> values = L::splat(value);
  const std::size_t rowsPerTotal = maxByteCount / rowAdds;
  const std::uint8_t* row = px.first;
  for (std::size_t done = 0; done < px.rows;) {
    const std::size_t g = smaller(rowsPerTotal, px.rows - done);
    Vec counts[counters];
    unrolled<counters>([&](auto c) OBJMEASURE_LAMBDA_INLINE { counts[c] = L::zero(); });
    for (std::size_t r = 0; r < g; ++r, row += px.stride) {
      const std::uint8_t* p = row;
      for (std::size_t k = 0; k < rounds; ++k, p += step) countRound<L, false>(p, counts, values);
      unrolled<L::countUnroll - 1>([&](auto v) OBJMEASURE_LAMBDA_INLINE {
        if (v < vectors)
          counts[v % counters] =
              L::addMatches(counts[v % counters], L::load(p + v * L::lanes), values);
      });
      if (rest != 0) count += countRun<typename L::Tail>(p + vectors * L::lanes, rest, value);
    }
    count += totalOfCounters<L>(counts);
    done += g;
  }
  return count;
}

struct RowSums {
  std::uint64_t count = 0;
  std::uint64_t columnSum = 0;  // from the start of the row
};

// The rows of a region that lie apart, as in a crop of a wider image, each
// start a stream of reads on a page of their own, which the processor's own
// prefetching is slow to take up: the sums, which leave memory time to
// spare, ask for the next row's bytes `ahead` as they scan each block of a
// row (a crop of a 4096-wide frame: its centroid 0.7 to 0.8 x the speed of
// a whole frame without, 0.9 with, docs/speed.md).
template <class L>
OBJMEASURE_INLINE void prefetchBlock(const std::uint8_t* p, std::size_t ahead) {
  prefetchAhead<L::lanes>(p, ahead);
}

// The vectors of L side by side in a block (Wide), or one.
template <class L>
consteval std::size_t vectorsInBlock() {
  if constexpr (requires { L::parts; })
    return L::parts;
  else
    return 1;
}

// One group of `g` blocks from p on into S and T, and the blocks `ahead`
// of them asked for where `prefetching`.
template <class L, bool prefetching = false>
OBJMEASURE_INLINE void scanGroup(const std::uint8_t* p, std::size_t g, KeyOf<L> values,
                                 typename L::Vec& S, typename L::Vec& T, std::size_t ahead = 0) {
  const auto block = [&](const std::uint8_t* at) OBJMEASURE_LAMBDA_INLINE {
    if constexpr (prefetching) prefetchBlock<L>(at, ahead);
    T = L::add(T, S);
    S = L::addMatches(S, L::load(at), values);
    L::keep(S);
    L::keep(T);
  };
  if constexpr (prefetching) prefetchBlock<L>(p, ahead);
  S = L::addMatches(L::zero(), L::load(p), values);
  T = L::zero();
  const std::uint8_t* const end = p + g * L::lanes;
  p += L::lanes;
  // Two blocks a round, so that the loop's own instructions come once for
  // both (SSE2's frame centroid: 0.376 to 0.356 instructions a byte); not
  // with blocks of eight vectors (NEON), whose two rounds' loads and chains
  // pass its 32 registers (0.28 to 0.32 a byte).
  if constexpr (vectorsInBlock<L>() <= 4) {
    if ((g - 1) % 2 != 0) {
      block(p);
      p += L::lanes;
    }
    for (; p != end; p += 2 * L::lanes) {
      block(p);
      block(p + L::lanes);
    }
  } else {
    for (; p != end; p += L::lanes) block(p);
  }
}

// `n` vectors of L side by side as one of n times the lanes: the sums pass
// then follows n chains of S and T at once.
template <class L, std::size_t n>
struct Wide {
  static constexpr std::size_t parts = n;
  static constexpr std::size_t lanes = n * L::lanes;
  struct Vec {
    typename L::Vec part[n];
  };
  using Tail = L;
  using Partial = typename L::Partial;
  static constexpr OptionalOps gives{.sums = true, .weightedSum = true};

  template <class F>
  OBJMEASURE_INLINE static Vec each(F f) {
    Vec v;
    [&]<std::size_t... i>(std::index_sequence<i...>) OBJMEASURE_LAMBDA_INLINE {
      ((v.part[i] = f(i)), ...);
    }
    (std::make_index_sequence<n>{});
    return v;
  }
  template <class F>
  OBJMEASURE_INLINE static std::uint64_t sumOfParts(F f) {
    return [&]<std::size_t... i>(std::index_sequence<i...>) OBJMEASURE_LAMBDA_INLINE {
      return (f(i) + ...);
    }
    (std::make_index_sequence<n>{});
  }

  OBJMEASURE_INLINE static Vec zero() {
    return each([](std::size_t) { return L::zero(); });
  }
  // One key for every part.
  using Value = ValueOf<L>;
  using Key = KeyOf<L>;
  OBJMEASURE_INLINE static Key splat(Value value) { return L::splat(value); }
  // Four vectors at once where L can load them with one instruction.
  OBJMEASURE_INLINE static Vec load(const std::uint8_t* p) {
    if constexpr (n % 4 == 0 && L::gives.loadFour) {
      Vec v;
      unrolled<n / 4>([&](auto quad) OBJMEASURE_LAMBDA_INLINE {
        L::loadFour(p + quad * 4 * L::lanes, &v.part[quad * 4]);
      });
      return v;
    } else {
      return each([p](std::size_t i)
                      OBJMEASURE_LAMBDA_INLINE { return L::load(p + i * L::lanes); });
    }
  }
  OBJMEASURE_INLINE static Vec addMatches(const Vec& counts, const Vec& pixels, const Key& values) {
    return each([&](std::size_t i) OBJMEASURE_LAMBDA_INLINE {
      return L::addMatches(counts.part[i], pixels.part[i], values);
    });
  }
  OBJMEASURE_INLINE static Vec add(const Vec& a, const Vec& b) {
    return each([&](std::size_t i)
                    OBJMEASURE_LAMBDA_INLINE { return L::add(a.part[i], b.part[i]); });
  }
  OBJMEASURE_INLINE static Partial partial(const Vec& v) {
    Partial sums = L::partial(v.part[0]);
    unrolled<n - 1>(
        [&](auto i) OBJMEASURE_LAMBDA_INLINE { sums = addToPartialOf<L>(sums, v.part[i + 1]); });
    return sums;
  }
  OBJMEASURE_INLINE static std::uint64_t total(Partial a) { return L::total(a); }
  OBJMEASURE_INLINE static Totals totals(Partial a, Partial b) { return L::totals(a, b); }
  // The sums of a group's S and T. The lanes of S count one match a block
  // at most, so the parts of S still fit in bytes when added.
  OBJMEASURE_INLINE static Totals sums(const Vec& S, const Vec& T) {
    if constexpr (n * groupBlocks <= maxByteCount) {
      typename L::Vec all = S.part[0];
      unrolled<n - 1>([&](auto i) OBJMEASURE_LAMBDA_INLINE { all = L::add(all, S.part[i + 1]); });
      return L::totals(L::partial(all), partial(T));
    } else {
      return L::totals(partial(S), partial(T));
    }
  }
  OBJMEASURE_INLINE static std::uint64_t weightedSum(const Vec& v) {
    return sumOfParts([&](std::size_t i) OBJMEASURE_LAMBDA_INLINE {
      return weightedSumOf<L>(v.part[i]) + i * L::lanes * sumOf<L>(v.part[i]);
    });
  }
  OBJMEASURE_INLINE static std::uint64_t dot(const Vec& v, const Vec& weights) {
    return sumOfParts([&](std::size_t i)
                          OBJMEASURE_LAMBDA_INLINE { return L::dot(v.part[i], weights.part[i]); });
  }
  OBJMEASURE_INLINE static void keep(Vec& v) {
    unrolled<n>([&](auto i) OBJMEASURE_LAMBDA_INLINE { L::keep(v.part[i]); });
  }
};

// Scans rows one after another. The S of each group add up in `recent`
// across rows, since a lane stands for the same column offset in every row,
// and are weighted by their lanes' offsets only when they could wrap.
template <class L, bool prefetching = false>
struct RowScanner {
  using Vec = typename L::Vec;
  KeyOf<L> values;
  Vec recent = L::zero();
  std::size_t groupsInRecent = 0;
  std::uint64_t laneWeighted = 0;  // the matches flushed from recent, times their lanes
  RowScanner<typename L::Tail> tail;
  std::size_t ahead = 0;  // where prefetching: bytes to the next row to ask for, or 0

  explicit RowScanner(ValueOf<L> value) : values(L::splat(value)), tail(value) {}

  // The matches of p[0..n) and their offsets from p, summed; all offsets
  // from `recent` are added by finish().
  RowSums scan(const std::uint8_t* p, std::size_t n) {
    if (n < L::lanes) return tail.scan(p, n);  // narrow rows go straight to narrower lanes
    RowSums row;
    const std::size_t blocks = n / L::lanes;
    std::uint64_t blockWeighted = 0;  // the matches of each block times its index
    for (std::size_t first = 0; first < blocks;) {
      const std::size_t g = smaller(groupBlocks, blocks - first);
      Vec S, T;
      if (prefetching && ahead != 0)
        scanGroup<L, prefetching>(p + first * L::lanes, g, values, S, T, ahead);
      else
        scanGroup<L>(p + first * L::lanes, g, values, S, T);
      const Totals sums = sumsOf<L>(S, T);
      row.count += sums.first;
      blockWeighted += (first + g - 1) * sums.first - sums.second;
      recent = L::add(recent, S);
      if (++groupsInRecent == groupsPerLaneFlush) flush();
      first += g;
    }
    row.columnSum = L::lanes * blockWeighted;

    const std::size_t done = blocks * L::lanes;
    if (done == n) return row;  // rows often are whole blocks
    const RowSums rest = tail.scan(p + done, n - done);
    row.count += rest.count;
    row.columnSum += rest.columnSum + done * rest.count;
    return row;
  }

  void flush() {
    laneWeighted += weightedSumOf<L>(recent);
    recent = L::zero();
    groupsInRecent = 0;
  }

  std::uint64_t finish() {
    flush();
    return laneWeighted + tail.finish();
  }
};

template <class L, bool prefetching>
requires isByteAtATime<L>
struct RowScanner<L, prefetching> {
  ValueOf<L> value;

  explicit RowScanner(ValueOf<L> v) : value(v) {}

  RowSums scan(const std::uint8_t* p, std::size_t n) const {
    RowSums row;
    for (std::size_t k = 0; k < n; ++k) {
      const bool match = matchesByte(p[k], value);
      row.count += match;
      row.columnSum += match * k;
    }
    return row;
  }

  OBJMEASURE_INLINE static std::uint64_t finish() { return 0; }
};

// The sums pass scans `n` vectors of L at a time; `prefetching`, for rows
// that lie apart, asks for each next row as it scans one.
template <class L, std::size_t n = 1, bool prefetching = false>
MatchSums sumPixels(const Pixels& px, ValueOf<L> value) {
  using Lanes = std::conditional_t<n == 1, L, Wide<L, n>>;
  static_assert(RowLanes<Lanes>);
  RowScanner<Lanes, prefetching> scanner(value);
  MatchSums sums;
  for (std::size_t i = 0; i < px.rows; ++i) {
    if constexpr (prefetching) scanner.ahead = i + 1 < px.rows ? px.stride : 0;
    const RowSums row = scanner.scan(px.first + i * px.stride, px.cols);
    sums.count += row.count;
    sums.columnSum += row.columnSum;
    sums.rowSum += i * row.count;
  }
  sums.columnSum += scanner.finish();
  return sums;
}

// Rows in groups of blocks of `n` vectors of L into S and T, as RowScanner
// scans them, but with each group's sums kept in the 64-bit lanes of L's
// partial sums (L gives laneSums): S and T summed in those lanes, S weighted
// by the group's last block and the row's count by the row there too, so
// that no group and no row ends in sums taken across lanes and moved to
// scalar registers; those are taken once, at the end. What is left of each
// row past its last block goes to RowScanner<L>. `prefetching`: each block
// asks for the bytes of its columns in the next row, or, where L gives
// readAhead, as many rows on as make prefetchBytes or more.
template <class L, std::size_t n, bool prefetching>
MatchSums sumRowsInLanes(const Pixels& px, ValueOf<L> value) {
  using W = Wide<L, n>;
  using Partial = typename L::Partial;
  static_assert(L::gives.laneSums && n * groupBlocks <= maxByteCount);
  static_assert(n * L::lanes >= cacheLine);  // a prefetch a block at most
  const KeyOf<W> values = W::splat(value);
  const Partial none = L::partial(L::zero());
  Partial count = none, rowWeighted = none, blockWeighted = none;
  typename W::Vec recent = W::zero();  // the S of groups, flushed as RowScanner does
  std::size_t groupsInRecent = 0;
  std::uint64_t laneWeighted = 0;
  RowScanner<L> tail(value);
  MatchSums tails;  // of the rows' ends
  const std::size_t blocks = px.cols / W::lanes, done = blocks * W::lanes;
  const std::size_t ahead =
      L::gives.readAhead ? (prefetchBytes + px.cols - 1) / px.cols * px.stride : px.stride;
  for (std::size_t i = 0; i < px.rows; ++i) {
    const std::uint8_t* const row = px.first + i * px.stride;
    Partial rowCount = none;
    for (std::size_t first = 0; first < blocks;) {
      const std::size_t g = smaller(groupBlocks, blocks - first);
      typename W::Vec S, T;
      scanGroup<W, prefetching>(row + first * W::lanes, g, values, S, T, ahead);
      // A lane of S counts a match a block at most: its parts add up in bytes.
      typename L::Vec allS = S.part[0];
      unrolled<n - 1>([&](auto k) OBJMEASURE_LAMBDA_INLINE { allS = L::add(allS, S.part[k + 1]); });
      const Partial s = L::partial(allS);
      rowCount = L::addPartial(rowCount, s);
      blockWeighted = L::addPartial(
          blockWeighted, L::subPartial(L::scaledPartial(s, first + g - 1), W::partial(T)));
      recent = W::add(recent, S);
      if (++groupsInRecent == groupsPerLaneFlush) {
        laneWeighted += W::weightedSum(recent);
        recent = W::zero();
        groupsInRecent = 0;
      }
      first += g;
    }
    count = L::addPartial(count, rowCount);
    rowWeighted = L::addPartial(rowWeighted, L::scaledPartial(rowCount, i));
    if (done != px.cols) {
      const RowSums rest = tail.scan(row + done, px.cols - done);
      tails.count += rest.count;
      tails.columnSum += rest.columnSum + done * rest.count;
      tails.rowSum += i * rest.count;
    }
  }
  MatchSums sums;
  sums.count = L::total(count) + tails.count;
  sums.columnSum = W::lanes * L::total(blockWeighted) + laneWeighted + W::weightedSum(recent) +
                   tail.finish() + tails.columnSum;
  sums.rowSum = L::total(rowWeighted) + tails.rowSum;
  return sums;
}

}  // namespace
}  // namespace objmeasure_detail::OBJMEASURE_KERNEL_NAMESPACE
