// The memory that the label scan takes on threads, counted by the global
// operator new of test_support/counting_new.cpp: on one thread, by the
// labels present; on any number of threads, at most what it takes on one
// and a fixed amount for each thread, whatever the labels; and the same
// sums as on one thread.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "measure/tables/label_scans.hpp"
#include "test_support/counting_new.hpp"

namespace {

using objmeasure_detail::Labels;
using objmeasure_detail::LabelSums;
using objmeasure_detail::Split;

constexpr std::size_t side = 1024;

// What a thread may hold beyond one thread's tables: the 2^16 labels of a
// band table, 72 bytes each, and the arrays of the rows' histogram.
constexpr std::size_t mostBytesPerThread = std::size_t{6} << 20;

struct Measured {
  std::vector<LabelSums> sums;
  std::size_t mostBytes;
};

Measured measured(const Labels<std::uint32_t>& px, Split split) {
  objmeasure_test::mostBytesHeldSinceLast();
  const std::size_t before = objmeasure_test::bytesHeld();
  Measured m{objmeasure_detail::sumEveryLabel("test", px, split), 0};
  m.mostBytes = objmeasure_test::mostBytesHeldSinceLast() - before;
  return m;
}

bool same(const LabelSums& a, const LabelSums& b) {
  return a.label == b.label && a.count == b.count && a.columnSum == b.columnSum &&
         a.rowSum == b.rowSum && a.firstRow == b.firstRow && a.lastRow == b.lastRow &&
         a.firstCol == b.firstCol && a.lastCol == b.lastCol;
}

// Square cells of 4 x 4 labels 1.., numbered row by row as superpixels are,
// or shuffled among the cells.
std::vector<std::uint32_t> squares(bool shuffled) {
  constexpr std::size_t grid = side / 4;
  std::vector<std::uint32_t> number(grid * grid);
  std::iota(number.begin(), number.end(), 1u);
  if (shuffled) std::shuffle(number.begin(), number.end(), std::mt19937(3));
  std::vector<std::uint32_t> out(side * side);
  for (std::size_t i = 0; i < side; ++i)
    for (std::size_t j = 0; j < side; ++j) out[i * side + j] = number[i / 4 * grid + j / 4];
  return out;
}

TEST(LabelMemory, ThreadsTakeAtMostOneThreadsTablesAndAFixedAmountEach) {
  // The largest label of the table's entries (one for each pixel) alone
  // in column 0; cells in order and shuffled; noise of labels up to it.
  constexpr std::uint32_t largest = side * side - 1;
  std::vector<std::uint32_t> column(side * side, 0);
  for (std::size_t i = 0; i < side; ++i) column[i * side] = largest;
  std::vector<std::uint32_t> noise(side * side);
  std::mt19937 random(7);
  for (auto& label : noise) label = random() % (largest + 1);
  // One thread's tables hold the labels present, and at most 2^16 entries
  // (56 bytes each) for labels not present: for the one large label, no
  // entry for each label below it.
  constexpr std::size_t mostForFewLabels = std::size_t{4} << 20;
  constexpr std::size_t any = ~std::size_t{0};
  const struct {
    const char* name;
    std::vector<std::uint32_t> labels;
    std::size_t mostBytesOnOneThread;
  } cases[] = {{"one large label", column, mostForFewLabels},
               {"cells in order", squares(false), any},
               {"cells shuffled", squares(true), any},
               {"noise", noise, any}};
  // The pool's threads, started once for good, are not the call's.
  measured({column.data(), side, side, side}, Split{8, 64});
  for (const auto& c : cases) {
    const Labels<std::uint32_t> px{c.labels.data(), side, side, side};
    const Measured one = measured(px, Split{1, 1});
    EXPECT_LE(one.mostBytes, c.mostBytesOnOneThread) << c.name << ", one thread";
    for (const Split split : {Split{2, 16}, Split{8, 64}}) {
      SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(split.threads) + " threads");
      const Measured many = measured(px, split);
      EXPECT_LE(many.mostBytes, one.mostBytes + split.threads * mostBytesPerThread)
          << "one thread " << one.mostBytes << " bytes";
      ASSERT_EQ(many.sums.size(), one.sums.size());
      for (std::size_t k = 0; k < one.sums.size(); ++k)
        ASSERT_TRUE(same(many.sums[k], one.sums[k])) << "label " << one.sums[k].label;
    }
  }
}

}  // namespace
