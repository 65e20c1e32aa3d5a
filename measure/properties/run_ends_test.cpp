// The ends of a row's runs, in each build that a kernel names, against a
// plain loop: every label type, rows of every length around the steps of
// 64 bytes, labels that differ in one byte alone (the highest or the
// lowest), runs of one column and runs across steps.

#include "measure/properties/run_ends.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "test_support/every_kernel.hpp"

namespace {

template <class T>
std::vector<std::uint32_t> plainEnds(const std::vector<T>& row) {
  std::vector<std::uint32_t> ends;
  for (std::size_t j = 0; j + 1 < row.size(); ++j)
    if (row[j] != row[j + 1]) ends.push_back(static_cast<std::uint32_t>(j + 1));
  if (!row.empty()) ends.push_back(static_cast<std::uint32_t>(row.size()));
  return ends;
}

template <class T>
void checkType() {
  std::mt19937_64 random(7);
  using U = std::make_unsigned_t<T>;
  constexpr int bits = 8 * sizeof(T);
  forEveryKernel([&](objmeasure_detail::Kernel kernel) {
    for (std::size_t cols = 0; cols <= 200; ++cols)
      for (int pass = 0; pass < 6; ++pass) {
        // Runs of 1 to 2^pass columns; the next label differs from the one
        // before in its lowest byte, its highest byte, or all of them.
        std::vector<T> row(cols + 1);
        U v = static_cast<U>(random());
        for (std::size_t j = 0; j < cols;) {
          const std::size_t n = 1 + random() % (std::size_t{1} << pass);
          for (std::size_t k = 0; k < n && j < cols; ++k) row[j++] = static_cast<T>(v);
          switch (random() % 3) {
            case 0:
              v = static_cast<U>(v ^ 1u);
              break;
            case 1:
              v = static_cast<U>(v ^ (U{1} << (bits - 1)));
              break;
            default:
              v = static_cast<U>(random());
          }
        }
        // A column past the row that differs: never read.
        row[cols] = static_cast<T>(~static_cast<U>(cols > 0 ? row[cols - 1] : 0));
        const std::vector<T> within(row.begin(), row.begin() + static_cast<std::ptrdiff_t>(cols));
        std::vector<std::uint32_t> ends(cols + 1);
        ends.resize(objmeasure_detail::runEndsOf(row.data(), cols, ends.data()));
        ASSERT_EQ(ends, plainEnds(within))
            << "kernel " << static_cast<int>(kernel) << ", " << sizeof(T) << "-byte labels, "
            << cols << " columns, pass " << pass;
      }
  });
}

TEST(RunEnds, EveryBuildAndLabelTypeAgreesWithAPlainLoop) {
  checkType<std::uint8_t>();
  checkType<std::int8_t>();
  checkType<std::uint16_t>();
  checkType<std::int16_t>();
  checkType<std::uint32_t>();
  checkType<std::int32_t>();
  checkType<std::uint64_t>();
  checkType<std::int64_t>();
}

}  // namespace
