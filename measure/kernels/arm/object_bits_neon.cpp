// The match bits of the NEON kernel: sixteen compares a vector, each lane's
// bit kept by its weight and the weights added across each half.

#include <arm_neon.h>

#include <cstddef>
#include <cstdint>

#include "measure/kernels/generic/object_bits.hpp"
#include "measure/kernels/kernels.hpp"

namespace objmeasure_detail {
namespace {

// Turns a row of pixels into a bitmap, pixel c at bit c % 64 of word c / 64, set where the pixel
// equals a value or lies in a span. The helpers give 16 or 8 bits from one vector; the row
// functions shift them into place and leave the last pixels to the scalar loops, which go on in
// the same word. Old contents of the words written are overwritten, so callers need not clear
// them.
std::uint64_t bits16(const std::uint8_t* p, uint8x16_t values, uint8x16_t weights) {
  const uint8x16_t kept = vandq_u8(vceqq_u8(vld1q_u8(p), values), weights);
  // The weights in a half are distinct powers of two, at most 255 in sum, so the byte-wide
  // addition cannot overflow.
  return std::uint64_t{vaddv_u8(vget_low_u8(kept))} | std::uint64_t{vaddv_u8(vget_high_u8(kept))}
                                                          << 8;
}

// A span's matches: x - lo at most span, as unsigned lanes.
std::uint64_t spanBits16(const std::uint8_t* p, uint8x16_t lo, uint8x16_t span,
                         uint8x16_t weights) {
  // The subtraction wraps, so one compare tests both ends: with lo 10 and span 5, 12 gives 2 and
  // matches, while 9 gives 255 and does not.
  const uint8x16_t kept = vandq_u8(vcleq_u8(vsubq_u8(vld1q_u8(p), lo), span), weights);
  return std::uint64_t{vaddv_u8(vget_low_u8(kept))} | std::uint64_t{vaddv_u8(vget_high_u8(kept))}
                                                          << 8;
}

// Eight 16-bit pixels' matches of a span, each lane's bit kept by its
// weight and the weights added.
std::uint64_t spanBits8(const std::uint16_t* p, uint16x8_t lo, uint16x8_t span,
                        uint16x8_t weights) {
  return vaddvq_u16(vandq_u16(vcleq_u16(vsubq_u16(vld1q_u16(p), lo), span), weights));
}

}  // namespace

void spanBitsNeon(const std::uint8_t* row, std::size_t cols, Span s, std::uint64_t* bits) {
  // A span of 0 matches lo alone, so a plain equality compare does.
  if (s.span == 0) return matchBitsNeon(row, cols, static_cast<std::uint8_t>(s.lo), bits);
  static constexpr std::uint8_t weightBytes[16] = {1, 2, 4, 8, 16, 32, 64, 128,
                                                   1, 2, 4, 8, 16, 32, 64, 128};
  const uint8x16_t weights = vld1q_u8(weightBytes);
  // The casts keep the low eight bits, so lo and span must fit in a byte.
  const uint8x16_t lo = vdupq_n_u8(static_cast<std::uint8_t>(s.lo));
  const uint8x16_t span = vdupq_n_u8(static_cast<std::uint8_t>(s.span));
  std::size_t c = 0;
  for (; c + 16 <= cols; c += 16) {
    if (c % 64 == 0) bits[c / 64] = 0;
    // c is a multiple of 16, so the 16 bits never straddle two words.
    bits[c / 64] |= spanBits16(row + c, lo, span, weights) << (c % 64);
  }
  spanPixelBits(row, c, cols, s, bits);
}

void spanBits16Neon(const std::uint16_t* row, std::size_t cols, Span s, std::uint64_t* bits) {
  static constexpr std::uint16_t weightLanes[8] = {1, 2, 4, 8, 16, 32, 64, 128};
  const uint16x8_t weights = vld1q_u16(weightLanes);
  const uint16x8_t lo = vdupq_n_u16(s.lo);
  const uint16x8_t span = vdupq_n_u16(s.span);
  std::size_t c = 0;
  for (; c + 8 <= cols; c += 8) {
    if (c % 64 == 0) bits[c / 64] = 0;
    bits[c / 64] |= spanBits8(row + c, lo, span, weights) << (c % 64);
  }
  // Clears a word only if it starts at a multiple of 64, and otherwise adds to the bits already
  // there.
  spanPixelBits(row, c, cols, s, bits);
}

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
  // With 100 columns, word 1 is cleared here, two vectors fill its bits 0 to 31, and byteBits adds
  // columns 96 to 99.
  if (c + 16 <= cols) bits[c / 64] = 0;
  for (; c + 16 <= cols; c += 16) bits[c / 64] |= bits16(row + c, values, weights) << (c % 64);
  byteBits(row, c, cols, value, bits);
}

}  // namespace objmeasure_detail
