#pragma once

// The scans of narrow regions: at most `narrowChunks` vectors a row. Each
// row is read as the same few vectors at the same offsets from its start,
// so that a lane stands for one column in every row, and the counters of
// each lane add up down the rows; the lanes are summed only once a group
// of rows. A row as wide as a vector or wider is read as whole vectors
// from its start and one more that ends at its end, overlapping the one
// before it; a row narrower than a vector is read as one vector from its
// start, which takes in bytes after the row. The lanes that do not belong
// to the region, or that the vector before already took, are cleared once
// a group, before they are summed.
//
// Every load stays between the first byte of the region and its last, so
// inside the image's buffer: a row too narrow for a vector whose vector
// would end past the region's last byte goes to narrower lanes.

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "measure/kernels/generic/scan_lanes.hpp"
#include "measure/kernels/kernels.hpp"

namespace objmeasure_detail::OBJMEASURE_KERNEL_NAMESPACE {
namespace {

// Up to this many vectors a row; wider regions are scanned a row at a time.
constexpr std::size_t narrowChunks = 4;

// Rows in a group of the sums: over a group, two counters a lane hold S
// (the matches so far) and T (the sum of S before each row), so that the
// matches of row r, weighted by r and summed over the group, are
// (g - 1) * S - T; T reaches 23 * 22 / 2 = 253.
constexpr std::size_t groupRows = 23;
static_assert(groupRows * (groupRows - 1) / 2 <= maxByteCount);
static_assert(narrowChunks * groupRows <= maxByteCount);  // the S of a row's vectors add up
// The S of this many groups add up in one byte a lane before their lanes
// are weighted by their columns.
constexpr std::size_t groupsPerColumnFlush = maxByteCount / groupRows;

template <class L>
constexpr std::size_t lanesOf() {
  if constexpr (isByteAtATime<L>)
    return 1;
  else
    return L::lanes;
}

// 0x00 or 0xFF a byte, for the masks of lanes to keep.
alignas(64) constexpr std::uint8_t maskBytes[192] = {
    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
};

// The vectors that cover a row of `cols` columns: n - 1 whole ones from
// its start and the last at `last`, of which the lanes in `keep` count.
// Of the others, the lanes in `whole` count: the lanes that a set which
// loads part of a vector loads (the rest are zero, which may match).
template <class L, std::size_t n>
struct RowCover {
  static_assert(L::lanes <= 64);  // the masks are read from maskBytes
  using Vec = typename L::Vec;
  std::size_t last;
  Vec keep;
  Vec whole = L::load(maskBytes + 64);

  explicit RowCover(std::size_t cols)
      : last(cols >= L::lanes ? cols - L::lanes : 0),
        keep(cols >= L::lanes ? L::load(maskBytes + 64 - (n * L::lanes - cols))  // lanes from
                              : L::load(maskBytes + 128 - cols)) {}              // lanes below

  OBJMEASURE_INLINE std::size_t offset(std::size_t c) const {
    return c + 1 == n ? last : c * L::lanes;
  }
  OBJMEASURE_INLINE const Vec& mask(std::size_t c) const { return c + 1 == n ? keep : whole; }
};

template <class L, std::size_t n>
OBJMEASURE_INLINE void loadRow(const std::uint8_t* row, const RowCover<L, n>& cover,
                               typename L::Vec (&pixels)[n]) {
  unrolled<n>([&](auto c) OBJMEASURE_LAMBDA_INLINE { pixels[c] = L::load(row + cover.offset(c)); });
}

// The rows of a region, which first and stride point to; both kinds of
// scan below pass on the rows they cannot take to narrower lanes.
Pixels rowsFrom(const Pixels& px, std::size_t first) {
  return {px.first + first * px.stride, px.rows - first, px.cols, px.stride};
}

// How many of the first rows of a region a vector of L can be read from,
// its start at theirs, without passing the region's last byte.
template <class L>
std::size_t rowsThatFit(const Pixels& px) {
  if (px.cols >= L::lanes) return px.rows;
  const std::size_t past = L::lanes - px.cols;                   // beyond a row's end
  const std::size_t below = (past + px.stride - 1) / px.stride;  // rows it reaches into
  return px.rows > below ? px.rows - below : 0;
}

template <class L, std::size_t n>
std::uint64_t countChunks(const Pixels& px, ValueOf<L> value) {
  using Vec = typename L::Vec;
  const KeyOf<L> values = L::splat(value);
  const RowCover<L, n> cover(px.cols);
  std::uint64_t count = 0;
  const std::uint8_t* row = px.first;
  for (std::size_t done = 0; done < px.rows;) {
    const std::size_t g = smaller(maxByteCount, px.rows - done);
    Vec counts[n];
    unrolled<n>([&](auto c) OBJMEASURE_LAMBDA_INLINE { counts[c] = L::zero(); });
    for (std::size_t r = 0; r < g; ++r, row += px.stride) {
      Vec pixels[n];
      loadRow(row, cover, pixels);
      unrolled<n>([&](auto c) OBJMEASURE_LAMBDA_INLINE {
        counts[c] = L::addMatches(counts[c], pixels[c], values);
        L::keep(counts[c]);
      });
    }
    unrolled<n>([&](auto c)
                    OBJMEASURE_LAMBDA_INLINE { counts[c] = L::bitAnd(counts[c], cover.mask(c)); });
    typename L::Partial partial = L::partial(counts[0]);
    unrolled<n - 1>([&](auto c) OBJMEASURE_LAMBDA_INLINE {
      partial = L::addPartial(partial, L::partial(counts[c + 1]));
    });
    count += L::total(partial);
    done += g;
  }
  return count;
}

template <class L>
std::uint64_t countNarrow(const Pixels& px, ValueOf<L> value) {
  if constexpr (isByteAtATime<L>) {
    std::uint64_t count = 0;
    for (std::size_t i = 0; i < px.rows; ++i) {
      const std::uint8_t* row = px.first + i * px.stride;
      for (std::size_t k = 0; k < px.cols; ++k) count += matchesByte(row[k], value);
    }
    return count;
  } else {
    if (px.cols <= lanesOf<typename L::Narrow>()) return countNarrow<typename L::Narrow>(px, value);
    const std::size_t fit = rowsThatFit<L>(px);
    std::uint64_t count = 0;
    if (fit != 0) {
      const Pixels head{px.first, fit, px.cols, px.stride};
      switch ((px.cols + L::lanes - 1) / L::lanes) {
        case 1:
          count = countChunks<L, 1>(head, value);
          break;
        case 2:
          count = countChunks<L, 2>(head, value);
          break;
        case 3:
          count = countChunks<L, 3>(head, value);
          break;
        default:
          count = countChunks<L, 4>(head, value);
          break;
      }
    }
    if (fit != px.rows) count += countNarrow<typename L::Narrow>(rowsFrom(px, fit), value);
    return count;
  }
}

template <class L, std::size_t n>
MatchSums sumChunks(const Pixels& px, ValueOf<L> value) {
  using Vec = typename L::Vec;
  const KeyOf<L> values = L::splat(value);
  const RowCover<L, n> cover(px.cols);
  MatchSums sums;
  Vec recent[n];  // the S of the last groups, for the column sums
  unrolled<n>([&](auto c) OBJMEASURE_LAMBDA_INLINE { recent[c] = L::zero(); });
  std::size_t groupsInRecent = 0;
  const auto flush = [&]() OBJMEASURE_LAMBDA_INLINE {
    unrolled<n>([&](auto c) OBJMEASURE_LAMBDA_INLINE {
      sums.columnSum += weightedSumOf<L>(recent[c]) + cover.offset(c) * sumOf<L>(recent[c]);
      recent[c] = L::zero();
    });
    groupsInRecent = 0;
  };

  const std::uint8_t* row = px.first;
  for (std::size_t done = 0; done < px.rows;) {
    const std::size_t g = smaller(groupRows, px.rows - done);
    Vec S[n], T[n], pixels[n];
    loadRow(row, cover, pixels);
    unrolled<n>([&](auto c) OBJMEASURE_LAMBDA_INLINE {
      S[c] = L::addMatches(L::zero(), pixels[c], values);
      T[c] = L::zero();
    });
    row += px.stride;
    for (std::size_t r = 1; r < g; ++r, row += px.stride) {
      loadRow(row, cover, pixels);
      unrolled<n>([&](auto c) OBJMEASURE_LAMBDA_INLINE {
        T[c] = L::add(T[c], S[c]);
        S[c] = L::addMatches(S[c], pixels[c], values);
        L::keep(S[c]);
        L::keep(T[c]);
      });
    }
    unrolled<n>([&](auto c) OBJMEASURE_LAMBDA_INLINE {
      S[c] = L::bitAnd(S[c], cover.mask(c));
      T[c] = L::bitAnd(T[c], cover.mask(c));
    });
    Vec allS = S[0];
    typename L::Partial allT = L::partial(T[0]);
    unrolled<n - 1>([&](auto c) OBJMEASURE_LAMBDA_INLINE {
      allS = L::add(allS, S[c + 1]);
      allT = L::addPartial(allT, L::partial(T[c + 1]));
    });
    const Totals t = L::totals(L::partial(allS), allT);
    sums.count += t.first;
    sums.rowSum += (done + g - 1) * t.first - t.second;
    unrolled<n>([&](auto c) OBJMEASURE_LAMBDA_INLINE { recent[c] = L::add(recent[c], S[c]); });
    if (++groupsInRecent == groupsPerColumnFlush) flush();
    done += g;
  }
  flush();
  return sums;
}

template <class L>
MatchSums sumNarrow(const Pixels& px, ValueOf<L> value) {
  if constexpr (isByteAtATime<L>) {
    MatchSums sums;
    for (std::size_t i = 0; i < px.rows; ++i) {
      const std::uint8_t* row = px.first + i * px.stride;
      std::uint64_t count = 0;
      for (std::size_t k = 0; k < px.cols; ++k) {
        const bool match = matchesByte(row[k], value);
        count += match;
        sums.columnSum += match * k;
      }
      sums.count += count;
      sums.rowSum += i * count;
    }
    return sums;
  } else {
    if (px.cols <= lanesOf<typename L::Narrow>()) return sumNarrow<typename L::Narrow>(px, value);
    const std::size_t fit = rowsThatFit<L>(px);
    MatchSums sums;
    if (fit != 0) {
      const Pixels head{px.first, fit, px.cols, px.stride};
      switch ((px.cols + L::lanes - 1) / L::lanes) {
        case 1:
          sums = sumChunks<L, 1>(head, value);
          break;
        case 2:
          sums = sumChunks<L, 2>(head, value);
          break;
        case 3:
          sums = sumChunks<L, 3>(head, value);
          break;
        default:
          sums = sumChunks<L, 4>(head, value);
          break;
      }
    }
    if (fit != px.rows) {
      const MatchSums rest = sumNarrow<typename L::Narrow>(rowsFrom(px, fit), value);
      sums.count += rest.count;
      sums.columnSum += rest.columnSum;
      sums.rowSum += rest.rowSum + fit * rest.count;
    }
    return sums;
  }
}

// A region wider than the narrow scans take, as stripes of columns that they
// take one after another, down all the rows.
template <class L>
std::uint64_t countStripes(const Pixels& px, ValueOf<L> value) {
  constexpr std::size_t band = narrowChunks * L::lanes;
  std::uint64_t count = 0;
  for (std::size_t left = 0; left < px.cols; left += band)
    count +=
        countNarrow<L>({px.first + left, px.rows, smaller(band, px.cols - left), px.stride}, value);
  return count;
}

template <class L>
MatchSums sumStripes(const Pixels& px, ValueOf<L> value) {
  constexpr std::size_t band = narrowChunks * L::lanes;
  MatchSums sums;
  for (std::size_t left = 0; left < px.cols; left += band) {
    const MatchSums part =
        sumNarrow<L>({px.first + left, px.rows, smaller(band, px.cols - left), px.stride}, value);
    sums.count += part.count;
    sums.columnSum += part.columnSum + left * part.count;
    sums.rowSum += part.rowSum;
  }
  return sums;
}

}  // namespace
}  // namespace objmeasure_detail::OBJMEASURE_KERNEL_NAMESPACE
