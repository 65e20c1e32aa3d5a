#pragma once

// The arithmetic of objmeasure::Int256, modulo 2^256: sums and products
// wrap as unsigned words do, so a result that fits 255 bits is exact
// whatever the signs and sizes of the steps before it.

#include <cstdint>

#include "objmeasure/properties.hpp"

namespace objmeasure_detail {

using objmeasure::Int256;
__extension__ typedef unsigned __int128 U128;
__extension__ typedef __int128 I128;

inline Int256 add(const Int256& a, const Int256& b) {
  Int256 r;
  U128 carry = 0;
  for (std::size_t k = 0; k < 4; ++k) {
    const U128 s = U128{a.words[k]} + b.words[k] + carry;
    r.words[k] = static_cast<std::uint64_t>(s);
    carry = s >> 64;
  }
  return r;
}

inline Int256 negated(const Int256& a) {
  Int256 r;
  for (std::size_t k = 0; k < 4; ++k) r.words[k] = ~a.words[k];
  return add(r, Int256{{1, 0, 0, 0}});
}

inline Int256 subtract(const Int256& a, const Int256& b) { return add(a, negated(b)); }

inline bool isNegative(const Int256& a) { return (a.words[3] >> 63) != 0; }

// The low 256 bits of a * b.
inline Int256 multiply(const Int256& a, const Int256& b) {
  Int256 r;
  for (std::size_t i = 0; i < 4; ++i) {
    U128 carry = 0;
    for (std::size_t j = 0; i + j < 4; ++j) {
      const U128 p = U128{a.words[i]} * b.words[j] + r.words[i + j] + carry;
      r.words[i + j] = static_cast<std::uint64_t>(p);
      carry = p >> 64;
    }
  }
  return r;
}

// A 128-bit value taken as signed (two's complement), widened.
inline Int256 fromSigned(I128 x) {
  const auto u = static_cast<U128>(x);
  const std::uint64_t fill = x < 0 ? ~std::uint64_t{0} : 0;
  return Int256{{static_cast<std::uint64_t>(u), static_cast<std::uint64_t>(u >> 64), fill, fill}};
}

inline Int256 fromSigned(std::int64_t x) { return fromSigned(I128{x}); }

}  // namespace objmeasure_detail
