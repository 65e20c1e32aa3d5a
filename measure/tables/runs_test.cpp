// Where runs of bytes begin: the vector form of changesIn64 that this
// build's target selects (SSE2 on x86-64, NEON on aarch64, words
// elsewhere) against the word form and against a plain loop.

#include "measure/tables/runs.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

std::uint64_t byLoop(const std::uint8_t* p) {
  std::uint64_t begins = 0;
  for (unsigned k = 0; k < 64; ++k) begins |= std::uint64_t{p[k] != p[int(k) - 1]} << k;
  return begins;
}

TEST(RunStarts, EveryFormEqualsAPlainLoop) {
  std::mt19937_64 random(64);
  // Rows of runs of 1 to `longest` bytes, of values that differ in one bit
  // (the lowest, the highest) or in any; read from every offset, so that
  // no load is aligned the same way twice.
  for (const unsigned longest : {1u, 2u, 7u, 64u, 200u}) {
    for (const std::uint8_t bits : {std::uint8_t{0x01}, std::uint8_t{0x80}, std::uint8_t{0xFF}}) {
      std::vector<std::uint8_t> row(4096);
      for (std::size_t k = 0; k < row.size();) {
        const auto v = static_cast<std::uint8_t>(random() & bits);
        for (std::size_t n = 1 + random() % longest; n > 0 && k < row.size(); --n) row[k++] = v;
      }
      for (std::size_t at = 1; at + 64 <= row.size(); at += 17) {
        const std::uint8_t* p = row.data() + at;
        const std::uint64_t expected = byLoop(p);
        ASSERT_EQ(objmeasure_detail::changesIn64Words(p), expected) << "at " << at;
        ASSERT_EQ(objmeasure_detail::changesIn64(p), expected) << "at " << at;
      }
    }
  }
}

TEST(RunStarts, AllEqualAndAllDifferent) {
  std::vector<std::uint8_t> same(65, 9), different(65);
  for (std::size_t k = 0; k < different.size(); ++k) different[k] = static_cast<std::uint8_t>(k);
  EXPECT_EQ(objmeasure_detail::changesIn64(same.data() + 1), 0u);
  EXPECT_EQ(objmeasure_detail::changesIn64(different.data() + 1), ~std::uint64_t{0});
  same[64] = 10;  // the last byte alone begins a run
  EXPECT_EQ(objmeasure_detail::changesIn64(same.data() + 1), std::uint64_t{1} << 63);
  same[64] = 9;
  same[0] = 8;  // the byte before is read, and begins no run of its own
  EXPECT_EQ(objmeasure_detail::changesIn64(same.data() + 1), 1u);
}

}  // namespace
