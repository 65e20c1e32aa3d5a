// The match bits of the SSE2 kernel: sixteen compares a vector (eight of
// 16-bit pixels), their signs gathered by movemask.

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

// A span's matches: x - lo, as unsigned lanes, at most span exactly when
// the lesser of the two is x - lo.
std::uint64_t spanBits16(const std::uint8_t* p, __m128i lo, __m128i span) {
  const __m128i offset = _mm_sub_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), lo);
  return static_cast<std::uint16_t>(
      _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(offset, span), offset)));
}

// Sixteen 16-bit pixels' misses of a span: SSE2 compares 16-bit lanes as
// signed, so both sides have their top bit flipped, which orders them as
// unsigned; a lane above the span is a miss.
std::uint64_t missBits16(const std::uint16_t* p, __m128i lo, __m128i flippedSpan) {
  const __m128i top = _mm_set1_epi16(static_cast<short>(0x8000));
  const auto above = [&](const std::uint16_t* q) {
    const __m128i offset = _mm_sub_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(q)), lo);
    return _mm_cmpgt_epi16(_mm_xor_si128(offset, top), flippedSpan);
  };
  return static_cast<std::uint16_t>(_mm_movemask_epi8(_mm_packs_epi16(above(p), above(p + 8))));
}

}  // namespace

void spanBitsSse2(const std::uint8_t* row, std::size_t cols, Span s, std::uint64_t* bits) {
  if (s.span == 0) return matchBitsSse2(row, cols, static_cast<std::uint8_t>(s.lo), bits);
  const __m128i lo = _mm_set1_epi8(static_cast<char>(s.lo));
  const __m128i span = _mm_set1_epi8(static_cast<char>(s.span));
  std::size_t c = 0;
  for (; c + 64 <= cols; c += 64)
    bits[c / 64] = spanBits16(row + c, lo, span) | spanBits16(row + c + 16, lo, span) << 16 |
                   spanBits16(row + c + 32, lo, span) << 32 |
                   spanBits16(row + c + 48, lo, span) << 48;
  if (c + 16 <= cols) bits[c / 64] = 0;
  for (; c + 16 <= cols; c += 16) bits[c / 64] |= spanBits16(row + c, lo, span) << (c % 64);
  spanPixelBits(row, c, cols, s, bits);
}

void spanBits16Sse2(const std::uint16_t* row, std::size_t cols, Span s, std::uint64_t* bits) {
  const __m128i lo = _mm_set1_epi16(static_cast<short>(s.lo));
  const __m128i flippedSpan = _mm_set1_epi16(static_cast<short>(s.span ^ 0x8000));
  std::size_t c = 0;
  for (; c + 64 <= cols; c += 64)
    bits[c / 64] =
        ~(missBits16(row + c, lo, flippedSpan) | missBits16(row + c + 16, lo, flippedSpan) << 16 |
          missBits16(row + c + 32, lo, flippedSpan) << 32 |
          missBits16(row + c + 48, lo, flippedSpan) << 48);
  if (c + 16 <= cols) bits[c / 64] = 0;
  for (; c + 16 <= cols; c += 16)
    bits[c / 64] |= (~missBits16(row + c, lo, flippedSpan) & 0xFFFF) << (c % 64);
  spanPixelBits(row, c, cols, s, bits);
}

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
