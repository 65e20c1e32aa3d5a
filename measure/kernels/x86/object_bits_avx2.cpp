// The match bits of the AVX2 kernel: thirty-two compares a vector (sixteen
// of 16-bit pixels). Only
// this file and the kernel's are compiled for AVX2.

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "measure/kernels/generic/object_bits.hpp"
#include "measure/kernels/kernels.hpp"

namespace objmeasure_detail {
namespace {

// Turns a row of pixels into a bitmap, in which bit c % 64 of bits[c / 64] tells whether pixel c
// equals a value or lies in a span. The three entry points broadcast their keys, fill whole 64-bit
// words from vector compares, take what still fits a shorter vector step, and pass the column
// reached to a scalar helper for the rest. A span of 0 takes the equality path, which needs no
// subtraction or minimum.
std::uint64_t bits32(const std::uint8_t* p, __m256i values) {
  const __m256i pixels = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  // The mask comes back as a signed int: widened directly, a match in lane 31 would set bits 32 to
  // 63 as well and spoil the word it is ORed into.
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(pixels, values)));
}

std::uint64_t bits16(const std::uint8_t* p, __m128i values) {
  const __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  return static_cast<std::uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(pixels, values)));
}

// A span's matches: x - lo, as unsigned lanes, at most span exactly when
// the lesser of the two is x - lo.
std::uint64_t spanBits32(const std::uint8_t* p, __m256i lo, __m256i span) {
  // The subtraction wraps, so one compare covers both ends. With lo 10 and span 5, pixel 12 gives
  // 2, and min(2, 5) is 2, a match; pixel 9 gives 255, and the minimum 5 differs, a miss.
  const __m256i offset =
      _mm256_sub_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), lo);
  return static_cast<std::uint32_t>(
      _mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_min_epu8(offset, span), offset)));
}

// Thirty-two 16-bit lanes' compares, packed to bytes in their order (the
// pack works within each half, which the permutation puts back).
std::uint64_t packedBits32(__m256i a, __m256i b) {
  // Saturation keeps -1 and 0 as they are. The pack leaves the quarters as a low, b low, a high, b
  // high; 0xD8 swaps the middle two.
  const __m256i packed = _mm256_permute4x64_epi64(_mm256_packs_epi16(a, b), 0xD8);
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(packed));
}

__m256i load16(const std::uint16_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

__m256i equal16(const std::uint16_t* p, __m256i value) {
  return _mm256_cmpeq_epi16(load16(p), value);
}

__m256i inSpan16(const std::uint16_t* p, __m256i lo, __m256i span) {
  const __m256i offset = _mm256_sub_epi16(load16(p), lo);
  return _mm256_cmpeq_epi16(_mm256_min_epu16(offset, span), offset);
}

// Sixty-four 16-bit pixels' bits, a value's (span 0) or a span's.
template <bool value>
std::uint64_t bits64(const std::uint16_t* p, __m256i lo, __m256i span) {
  if constexpr (value)
    return packedBits32(equal16(p, lo), equal16(p + 16, lo)) |
           packedBits32(equal16(p + 32, lo), equal16(p + 48, lo)) << 32;
  else
    return packedBits32(inSpan16(p, lo, span), inSpan16(p + 16, lo, span)) |
           packedBits32(inSpan16(p + 32, lo, span), inSpan16(p + 48, lo, span)) << 32;
}

template <bool value>
void bits16Of(const std::uint16_t* row, std::size_t cols, Span s, std::uint64_t* bits) {
  const __m256i lo = _mm256_set1_epi16(static_cast<short>(s.lo));
  const __m256i span = _mm256_set1_epi16(static_cast<short>(s.span));
  std::size_t c = 0;
  for (; c + 64 <= cols; c += 64) bits[c / 64] = bits64<value>(row + c, lo, span);
  // Fewer than 64 pixels are left, so one step is enough; it assigns, being the first write to
  // this word.
  if (c + 32 <= cols) {
    bits[c / 64] =
        value ? packedBits32(equal16(row + c, lo), equal16(row + c + 16, lo))
              : packedBits32(inSpan16(row + c, lo, span), inSpan16(row + c + 16, lo, span));
    c += 32;
  }
  _mm256_zeroupper();
  spanPixelBits(row, c, cols, s, bits);
}

}  // namespace

void spanBitsAvx2(const std::uint8_t* row, std::size_t cols, Span s, std::uint64_t* bits) {
  if (s.span == 0) return matchBitsAvx2(row, cols, static_cast<std::uint8_t>(s.lo), bits);
  const __m256i lo = _mm256_set1_epi8(static_cast<char>(s.lo));
  const __m256i span = _mm256_set1_epi8(static_cast<char>(s.span));
  std::size_t c = 0;
  for (; c + 64 <= cols; c += 64)
    bits[c / 64] = spanBits32(row + c, lo, span) | spanBits32(row + c + 32, lo, span) << 32;
  if (c + 32 <= cols) {
    bits[c / 64] = spanBits32(row + c, lo, span);
    c += 32;
  }
  _mm256_zeroupper();
  spanPixelBits(row, c, cols, s, bits);
}

void spanBits16Avx2(const std::uint16_t* row, std::size_t cols, Span s, std::uint64_t* bits) {
  if (s.span == 0)
    bits16Of<true>(row, cols, s, bits);
  else
    bits16Of<false>(row, cols, s, bits);
}

void matchBitsAvx2(const std::uint8_t* row, std::size_t cols, std::uint8_t value,
                   std::uint64_t* bits) {
  const __m256i values = _mm256_set1_epi8(static_cast<char>(value));
  std::size_t c = 0;
  for (; c + 64 <= cols; c += 64)
    bits[c / 64] = bits32(row + c, values) | bits32(row + c + 32, values) << 32;
  // The steps below OR into the word, so it is cleared first, but only if one will run: with 128
  // columns, bits[2] is not touched. With 100, steps at 64 and 80 shift by 0 and 16, and byteBits
  // starts at 96.
  if (c + 16 <= cols) bits[c / 64] = 0;
  for (; c + 16 <= cols; c += 16)
    bits[c / 64] |= bits16(row + c, _mm256_castsi256_si128(values)) << (c % 64);
  _mm256_zeroupper();
  byteBits(row, c, cols, value, bits);
}

}  // namespace objmeasure_detail
