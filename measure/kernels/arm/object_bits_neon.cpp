// The match bits of the NEON kernel: sixteen compares a vector, each lane's
// bit kept by its weight and the weights added across each half.

#include <arm_neon.h>

#include <cstddef>
#include <cstdint>

#include "measure/kernels/generic/object_bits.hpp"
#include "measure/kernels/kernels.hpp"

namespace objmeasure_detail {
namespace {

std::uint64_t bits16(const std::uint8_t* p, uint8x16_t values, uint8x16_t weights) {
  const uint8x16_t kept = vandq_u8(vceqq_u8(vld1q_u8(p), values), weights);
  return std::uint64_t{vaddv_u8(vget_low_u8(kept))} | std::uint64_t{vaddv_u8(vget_high_u8(kept))}
                                                          << 8;
}

}  // namespace

void matchBitsNeon(const std::uint8_t* row, std::size_t cols, std::uint8_t value,
                   std::uint64_t* bits) {
  static constexpr std::uint8_t weightBytes[16] = {1, 2, 4, 8, 16, 32, 64, 128,
                                                   1, 2, 4, 8, 16, 32, 64, 128};
  const uint8x16_t weights = vld1q_u8(weightBytes);
  const uint8x16_t values = vdupq_n_u8(value);
  std::size_t c = 0;
  for (; c + 64 <= cols; c += 64)
    bits[c / 64] = bits16(row + c, values, weights) | bits16(row + c + 16, values, weights) << 16 |
                   bits16(row + c + 32, values, weights) << 32 |
                   bits16(row + c + 48, values, weights) << 48;
  if (c + 16 <= cols) bits[c / 64] = 0;
  for (; c + 16 <= cols; c += 16) bits[c / 64] |= bits16(row + c, values, weights) << (c % 64);
  byteBits(row, c, cols, value, bits);
}

}  // namespace objmeasure_detail
