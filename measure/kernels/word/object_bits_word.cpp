// The match bits of the word kernel: eight byte lanes in a 64-bit word, a
// lane zero exactly when adding 0x7F to its low seven bits leaves its top
// bit clear and its own top bit is clear.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "measure/kernels/generic/object_bits.hpp"
#include "measure/kernels/kernels.hpp"

namespace objmeasure_detail {
namespace {

constexpr std::uint64_t lowBits = 0x0101010101010101;
constexpr std::uint64_t low7Bits = lowBits * 0x7F;
// Moves bit 8k to bit 56 + k, for each k: no two of the products' bits meet.
constexpr std::uint64_t gather = 0x0102040810204080;

// Byte k of the row in lane k, counted from the word's low end.
std::uint64_t loadLanes(const std::uint8_t* p) {
  std::uint64_t word;
  std::memcpy(&word, p, sizeof word);
  if constexpr (std::endian::native == std::endian::big) {
    std::uint64_t swapped = 0;
    for (int k = 0; k < 8; ++k) swapped |= ((word >> (8 * k)) & 0xFF) << (56 - 8 * k);
    word = swapped;
  }
  return word;
}

// Bit k set when lane k equals the value.
std::uint64_t laneBits(std::uint64_t pixels, std::uint64_t values) {
  const std::uint64_t x = pixels ^ values;
  const std::uint64_t nonZero = ((x & low7Bits) + low7Bits) | x;
  return (((~nonZero >> 7) & lowBits) * gather) >> 56;
}

}  // namespace

void matchBitsWord(const std::uint8_t* row, std::size_t cols, std::uint8_t value,
                   std::uint64_t* bits) {
  const std::uint64_t values = lowBits * value;
  std::size_t c = 0;
  for (; c + 64 <= cols; c += 64) {
    std::uint64_t word = 0;
    for (std::size_t k = 0; k < 8; ++k)
      word |= laneBits(loadLanes(row + c + 8 * k), values) << (8 * k);
    bits[c / 64] = word;
  }
  if (c + 8 <= cols) bits[c / 64] = 0;
  for (; c + 8 <= cols; c += 8) bits[c / 64] |= laneBits(loadLanes(row + c), values) << (c % 64);
  byteBits(row, c, cols, value, bits);
}

// A span of 8-bit values, and any of 16-bit ones, a pixel at a time: this
// kernel runs where no other does, and is kept plain.
void spanBitsWord(const std::uint8_t* row, std::size_t cols, Span span, std::uint64_t* bits) {
  if (span.span == 0) return matchBitsWord(row, cols, static_cast<std::uint8_t>(span.lo), bits);
  spanPixelBits(row, 0, cols, span, bits);
}

void spanBits16Word(const std::uint16_t* row, std::size_t cols, Span span, std::uint64_t* bits) {
  spanPixelBits(row, 0, cols, span, bits);
}

}  // namespace objmeasure_detail
