#pragma once

// What every kernel's match bits share: the bytes of a row that no vector
// takes, and the bits of a 64-byte block put in place. Internal linkage:
// each kernel's file compiles its own copy with its own instruction set.

#include <cstddef>
#include <cstdint>

#include "measure/kernels/kernels.hpp"

namespace objmeasure_detail {
namespace {

// Bits first..cols-1 of the row, one byte at a time, into bits that hold
// the bits before `first` already.
inline void byteBits(const std::uint8_t* row, std::size_t first, std::size_t cols,
                     std::uint8_t value, std::uint64_t* bits) {
  for (std::size_t c = first; c < cols; ++c) {
    if (c % 64 == 0) bits[c / 64] = 0;
    bits[c / 64] |= std::uint64_t{row[c] == value} << (c % 64);
  }
}

// The same of a span of values, of 8-bit pixels and of 16-bit ones.
template <class Pixel>
void spanPixelBits(const Pixel* row, std::size_t first, std::size_t cols, Span span,
                   std::uint64_t* bits) {
  for (std::size_t c = first; c < cols; ++c) {
    if (c % 64 == 0) bits[c / 64] = 0;
    const auto offset = static_cast<Pixel>(row[c] - span.lo);
    bits[c / 64] |= std::uint64_t{offset <= span.span} << (c % 64);
  }
}

}  // namespace
}  // namespace objmeasure_detail
