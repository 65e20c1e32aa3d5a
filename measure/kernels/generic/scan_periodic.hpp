#pragma once

// The sums of whole images a few columns wide, whose rows lie one after
// another: the image is read as one run of bytes, in blocks of whole
// vectors that each hold whole rows. Every block then has the same column
// and the same row, counted from the block's first, in each lane, so the
// matches of each lane add up over the blocks and are weighted by their
// lanes' columns and rows only once in a while; the blocks themselves are
// weighted by their index with the S and T counters of the whole-row scans.
// A row at a time, such images would cost a round of the scan a row.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <numeric>
#include <type_traits>

#include "measure/kernels/generic/scan_lanes.hpp"
#include "measure/kernels/generic/scan_narrow.hpp"
#include "measure/kernels/generic/scan_rows.hpp"
#include "measure/kernels/kernels.hpp"

namespace objmeasure_detail {

// Images up to this wide are scanned as one run.
constexpr std::size_t periodicCols = 16;
// The longest block: seven vectors of 64 lanes, for seven columns.
constexpr std::size_t periodicBlockBytes = 448;

// The column and the row, from the block's first, of byte q of a block of
// rows `cols` wide.
struct PeriodicWeights {
  std::uint8_t column[periodicCols][periodicBlockBytes];
  std::uint8_t row[periodicCols][periodicBlockBytes];
};

constexpr PeriodicWeights periodicWeightsTable() {
  PeriodicWeights weights{};
  for (std::size_t cols = 1; cols <= periodicCols; ++cols)
    for (std::size_t q = 0; q < periodicBlockBytes; ++q) {
      weights.column[cols - 1][q] = static_cast<std::uint8_t>(q % cols);
      weights.row[cols - 1][q] = static_cast<std::uint8_t>(q / cols);
    }
  return weights;
}

// One copy for every kernel.
alignas(64) inline constexpr PeriodicWeights periodicWeights = periodicWeightsTable();

}  // namespace objmeasure_detail

namespace objmeasure_detail::OBJMEASURE_KERNEL_NAMESPACE {
namespace {

// Lane sets that load their vectors whole, with no lanes left zero.
template <class L>
constexpr bool loadsWholeVectors() {
  if constexpr (isByteAtATime<L>)
    return false;
  else
    return sizeof(typename L::Vec) == L::lanes;
}

// The lanes that take what is left of a run too short for L's blocks.
template <class L>
using PeriodicNext = std::conditional_t<loadsWholeVectors<typename L::Narrow>(), typename L::Narrow,
                                        typename L::Tail>;

// How a run of rows `cols` wide is cut into blocks of L: `vectors` vectors
// a block, the fewest whose lanes hold whole rows (`chains` where one
// vector does), `rows` rows a block; none where that takes more than the
// blocks below. The rows of a block are lanes / gcd(cols, lanes), times
// `chains` where cols divides lanes: a power of two, so the blocks of a run
// are a shift away, not a division (which costs a tiny image's call more
// than its scan).
struct BlockShape {
  std::size_t vectors;
  std::size_t rows;
  unsigned rowsLog2;
};

template <class L, std::size_t chains, bool onlyOneVector>
constexpr BlockShape blockShapeOf(std::size_t cols) {
  const std::size_t fewest = cols / std::gcd(cols, L::lanes);
  const std::size_t n = fewest == 1 ? chains : fewest;
  const bool taken = onlyOneVector ? n == 1 : n == chains || n == 3 || n == 5 || n == 7;
  if (!taken || n * L::lanes > periodicBlockBytes) return {0, 0, 0};
  const std::size_t rows = n * L::lanes / cols;
  if (!std::has_single_bit(rows)) throw "the rows of a block must be a power of two";
  return {n, rows, static_cast<unsigned>(std::countr_zero(rows))};
}

// Worked out once, for every width.
template <class L, std::size_t chains, bool onlyOneVector>
struct BlockShapes {
  BlockShape of[periodicCols + 1] = {};
  constexpr BlockShapes() {
    for (std::size_t cols = 1; cols <= periodicCols; ++cols)
      of[cols] = blockShapeOf<L, chains, onlyOneVector>(cols);
  }
};

template <class L, std::size_t chains, bool onlyOneVector>
constexpr BlockShapes<L, chains, onlyOneVector> blockShapes{};

// The sums of `blocks` blocks of W from p, in rows `cols` wide, `rows` rows
// a block.
template <class W>
MatchSums sumBlocks(const std::uint8_t* p, std::size_t blocks, std::size_t cols, std::size_t rows,
                    ValueOf<W> value) {
  static_assert(RowLanes<W>);
  using Vec = typename W::Vec;
  const KeyOf<W> values = W::splat(value);
  const Vec columnWeights = W::load(periodicWeights.column[cols - 1]);
  const Vec rowWeights = W::load(periodicWeights.row[cols - 1]);
  MatchSums sums;
  std::uint64_t blockWeighted = 0;  // the matches of each block times its index
  Vec recent = W::zero();           // the S of the last groups, for the lanes' weights
  std::size_t groupsInRecent = 0;
  const auto flush = [&]() OBJMEASURE_LAMBDA_INLINE {
    sums.columnSum += W::dot(recent, columnWeights);
    sums.rowSum += W::dot(recent, rowWeights);
    recent = W::zero();
    groupsInRecent = 0;
  };
  for (std::size_t first = 0; first < blocks;) {
    const std::size_t g = smaller(groupBlocks, blocks - first);
    Vec S, T;
    scanGroup<W>(p + first * W::lanes, g, values, S, T);
    const Totals t = sumsOf<W>(S, T);
    sums.count += t.first;
    blockWeighted += (first + g - 1) * t.first - t.second;
    recent = W::add(recent, S);
    if (++groupsInRecent == groupsPerLaneFlush) flush();
    first += g;
  }
  flush();
  sums.rowSum += rows * blockWeighted;
  return sums;
}

template <class L, std::size_t n>
OBJMEASURE_INLINE MatchSums sumBlocksOf(const std::uint8_t* p, std::size_t blocks, std::size_t cols,
                                        std::size_t rows, ValueOf<L> value) {
  return sumBlocks<std::conditional_t<n == 1, L, Wide<L, n>>>(p, blocks, cols, rows, value);
}

// A whole image (stride == cols) at most periodicCols wide whose width
// periodicTakes, in blocks of `chains`, 3, 5 or 7 vectors of L, or of one
// vector of each narrower set for the rows that do not fill a block
// (`rest`): few instances of the scan, however many widths.
template <class L, std::size_t chains, bool rest = false>
MatchSums sumPeriodic(const Pixels& px, ValueOf<L> value);

// Whether the image goes to the scan below: a width whose blocks L has.
// The word kernel, for CPUs without vectors, leaves it out: it gains least
// there, and its code would be as large as another kernel's.
template <class L, std::size_t chains>
bool periodicTakes(const Pixels& px) {
  if constexpr (std::is_same_v<L, WordLanes> || std::is_same_v<L, SpanLanes<WordLanes>>)
    return false;
  return px.cols == px.stride && px.cols <= periodicCols &&
         blockShapes<L, chains, false>.of[px.cols].rows != 0;
}

// The rows from `done` on, which do not fill a block of L: the next
// narrower lanes take them in blocks of one vector where they can, the
// narrow scans otherwise.
template <class L>
[[gnu::noinline]] MatchSums sumPeriodicRest(const Pixels& px, std::size_t done, ValueOf<L> value) {
  using Next = PeriodicNext<L>;
  const Pixels rest = rowsFrom(px, done);
  if constexpr (!isByteAtATime<Next>) {
    if (blockShapes<Next, 1, true>.of[px.cols].rows != 0)
      return sumPeriodic<Next, 1, true>(rest, value);
  }
  return sumNarrow<L>(rest, value);
}

template <class L, std::size_t chains, bool rest>
MatchSums sumPeriodic(const Pixels& px, ValueOf<L> value) {
  if constexpr (!rest && chains != 1) {
    // A run that one group of one-vector blocks holds gains nothing from
    // chains, and its lanes are weighted a vector, not `chains`, at the end:
    // a 16 x 16 image's call costs a tenth fewer instructions.
    if (px.rows * px.cols <= groupBlocks * L::lanes &&
        blockShapes<L, 1, true>.of[px.cols].rows != 0)
      return sumPeriodic<L, 1, true>(px, value);
  }
  const BlockShape shape = blockShapes<L, chains, rest>.of[px.cols];
  const std::size_t blocks = shape.rows == 0 ? 0 : px.rows >> shape.rowsLog2;
  // A run shorter than a block goes to the next lanes whole: adding their
  // sums to none would cost a tiny image a trip of its sums through memory
  // that stalls (16 x 1 with AVX2 took twice as long as with SSE2).
  if (blocks == 0) return sumPeriodicRest<L>(px, 0, value);
  MatchSums sums;
  if constexpr (rest) {
    sums = sumBlocksOf<L, 1>(px.first, blocks, px.cols, shape.rows, value);
  } else {
    if (shape.vectors == chains)
      sums = sumBlocksOf<L, chains>(px.first, blocks, px.cols, shape.rows, value);
    else if (shape.vectors == 3)
      sums = sumBlocksOf<L, 3>(px.first, blocks, px.cols, shape.rows, value);
    else if (shape.vectors == 5)
      sums = sumBlocksOf<L, 5>(px.first, blocks, px.cols, shape.rows, value);
    else
      sums = sumBlocksOf<L, 7>(px.first, blocks, px.cols, shape.rows, value);
  }
  const std::size_t done = blocks * shape.rows;
  if (done == px.rows) return sums;
  const MatchSums others = sumPeriodicRest<L>(px, done, value);
  sums.count += others.count;
  sums.columnSum += others.columnSum;
  sums.rowSum += others.rowSum + done * others.count;
  return sums;
}

}  // namespace
}  // namespace objmeasure_detail::OBJMEASURE_KERNEL_NAMESPACE
