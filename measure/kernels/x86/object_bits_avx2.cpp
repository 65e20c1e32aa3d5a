// The match bits of the AVX2 kernel: thirty-two compares a vector. Only
// this file and the kernel's are compiled for AVX2.

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "measure/kernels/generic/object_bits.hpp"
#include "measure/kernels/kernels.hpp"

namespace objmeasure_detail {
namespace {

std::uint64_t bits32(const std::uint8_t* p, __m256i values) {
  const __m256i pixels = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(pixels, values)));
}

std::uint64_t bits16(const std::uint8_t* p, __m128i values) {
  const __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  return static_cast<std::uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(pixels, values)));
}

}  // namespace

void matchBitsAvx2(const std::uint8_t* row, std::size_t cols, std::uint8_t value,
                   std::uint64_t* bits) {
  const __m256i values = _mm256_set1_epi8(static_cast<char>(value));
  std::size_t c = 0;
  for (; c + 64 <= cols; c += 64)
    bits[c / 64] = bits32(row + c, values) | bits32(row + c + 32, values) << 32;
  if (c + 16 <= cols) bits[c / 64] = 0;
  for (; c + 16 <= cols; c += 16)
    bits[c / 64] |= bits16(row + c, _mm256_castsi256_si128(values)) << (c % 64);
  _mm256_zeroupper();
  byteBits(row, c, cols, value, bits);
}

}  // namespace objmeasure_detail
