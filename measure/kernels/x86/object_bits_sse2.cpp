// The match bits of the SSE2 kernel: sixteen compares a vector, their
// signs gathered by movemask.

#include <emmintrin.h>

#include <cstddef>
#include <cstdint>

#include "measure/kernels/generic/object_bits.hpp"
#include "measure/kernels/kernels.hpp"

namespace objmeasure_detail {
namespace {

std::uint64_t bits16(const std::uint8_t* p, __m128i values) {
  const __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  return static_cast<std::uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(pixels, values)));
}

}  // namespace

void matchBitsSse2(const std::uint8_t* row, std::size_t cols, std::uint8_t value,
                   std::uint64_t* bits) {
  const __m128i values = _mm_set1_epi8(static_cast<char>(value));
  std::size_t c = 0;
  for (; c + 64 <= cols; c += 64)
    bits[c / 64] = bits16(row + c, values) | bits16(row + c + 16, values) << 16 |
                   bits16(row + c + 32, values) << 32 | bits16(row + c + 48, values) << 48;
  if (c + 16 <= cols) bits[c / 64] = 0;
  for (; c + 16 <= cols; c += 16) bits[c / 64] |= bits16(row + c, values) << (c % 64);
  byteBits(row, c, cols, value, bits);
}

}  // namespace objmeasure_detail
