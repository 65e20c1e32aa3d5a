#pragma once

// The lane operations of SSE2, sixteen byte lanes, and the narrower sets
// that load only the low eight or four lanes of a vector and leave the rest
// zero. The SSE2 kernel runs on them, and the AVX2 kernel on regions no
// wider than they are.

#include <emmintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "measure/kernels/generic/scan_flags.hpp"
#include "measure/kernels/generic/scan_lanes.hpp"

namespace objmeasure_detail::OBJMEASURE_KERNEL_NAMESPACE {
namespace {

template <std::size_t width>
struct Sse2LowLanes;

struct Sse2Lanes {
  static constexpr std::size_t lanes = 16;
  // Enough vectors a round that the loop's own instructions are a small
  // part of it.
  static constexpr std::size_t countUnroll = 8;
  static constexpr std::size_t countCounters = 8;
  using Vec = __m128i;
  using Tail = WordLanes;
  using Narrow = Sse2LowLanes<8>;
  static constexpr OptionalOps gives{.laneSums = true};

  OBJMEASURE_INLINE static Vec zero() { return _mm_setzero_si128(); }
  OBJMEASURE_INLINE static Vec splat(std::uint8_t value) {
    return _mm_set1_epi8(static_cast<char>(value));
  }
  OBJMEASURE_INLINE static Vec load(const std::uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  }
  // A match compares as all ones, which is -1.
  OBJMEASURE_INLINE static Vec addMatches(Vec counts, Vec pixels, Vec values) {
    return _mm_sub_epi8(counts, _mm_cmpeq_epi8(pixels, values));
  }
  // A range: x - lo + 128 modulo 256, read as signed, below span + 1 - 128
  // (one addition and one signed compare, which is x - lo at most span
  // unsigned; a span is never every value, so the bound fits).
  struct SpanKey {
    Vec offset, bound;
  };
  OBJMEASURE_INLINE static SpanKey spanKey(Span s) {
    return {_mm_set1_epi8(static_cast<char>(static_cast<std::uint8_t>(0x80u - s.lo))),
            _mm_set1_epi8(static_cast<char>(static_cast<int>(s.span) + 1 - 0x80))};
  }
  OBJMEASURE_INLINE static Vec addSpanMatches(Vec counts, Vec pixels, const SpanKey& key) {
    return _mm_sub_epi8(counts, _mm_cmpgt_epi8(key.bound, _mm_add_epi8(pixels, key.offset)));
  }
  OBJMEASURE_INLINE static Vec add(Vec a, Vec b) { return _mm_add_epi8(a, b); }
  OBJMEASURE_INLINE static Vec bitAnd(Vec a, Vec b) { return _mm_and_si128(a, b); }
  OBJMEASURE_INLINE static void keep(Vec& v) { OBJMEASURE_KEEP_IN_REGISTER("x", v); }
  // Two 64-bit lanes, each the sum of eight bytes.
  using Partial = __m128i;
  OBJMEASURE_INLINE static Partial partial(Vec v) { return _mm_sad_epu8(v, _mm_setzero_si128()); }
  OBJMEASURE_INLINE static Partial addPartial(Partial a, Partial b) { return _mm_add_epi64(a, b); }
  OBJMEASURE_INLINE static Partial scaledPartial(Partial a, std::uint64_t k) {
    return _mm_mul_epu32(a, _mm_set1_epi64x(static_cast<long long>(k)));
  }
  OBJMEASURE_INLINE static Partial subPartial(Partial a, Partial b) { return _mm_sub_epi64(a, b); }
  OBJMEASURE_INLINE static std::uint64_t total(Partial a) {
    return static_cast<std::uint64_t>(_mm_cvtsi128_si64(a)) +
           static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(a, a)));
  }
  OBJMEASURE_INLINE static Totals totals(Partial a, Partial b) {
    const __m128i both = _mm_add_epi64(_mm_unpacklo_epi64(a, b), _mm_unpackhi_epi64(a, b));
    return {static_cast<std::uint64_t>(_mm_cvtsi128_si64(both)),
            static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(both, both)))};
  }
  // Lanes and weights, each at most 255, widened to 16 bits alike, so that
  // their lanes stay paired, multiplied and added in pairs.
  OBJMEASURE_INLINE static std::uint64_t dot(Vec v, Vec weights) {
    const __m128i zero = _mm_setzero_si128();
    return sumOf32(_mm_add_epi32(
        _mm_madd_epi16(_mm_unpacklo_epi8(v, zero), _mm_unpacklo_epi8(weights, zero)),
        _mm_madd_epi16(_mm_unpackhi_epi8(v, zero), _mm_unpackhi_epi8(weights, zero))));
  }
  // The sum of four 32-bit lanes.
  OBJMEASURE_INLINE static std::uint64_t sumOf32(__m128i sums) {
    sums = _mm_add_epi32(sums, _mm_shuffle_epi32(sums, _MM_SHUFFLE(1, 0, 3, 2)));
    sums = _mm_add_epi32(sums, _mm_shuffle_epi32(sums, _MM_SHUFFLE(2, 3, 0, 1)));
    return static_cast<std::uint32_t>(_mm_cvtsi128_si32(sums));
  }
};

template <std::size_t width>
struct Sse2LowLanes : Sse2Lanes {
  static_assert(width == 8 || width == 4);
  static constexpr std::size_t lanes = width;
  using Narrow = std::conditional_t<width == 8, Sse2LowLanes<4>, ByteAtATime>;

  OBJMEASURE_INLINE static Vec load(const std::uint8_t* p) {
    if constexpr (width == 8) {
      return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
    } else {
      std::int32_t v;
      std::memcpy(&v, p, sizeof v);
      return _mm_cvtsi32_si128(v);
    }
  }
};

// The flags of 16-bit pixels and of ranges (scan_flags.hpp), sixteen
// pixels a step. A range is one addition and one signed compare: x - lo
// + 2^(bits-1) modulo 2^bits, read as signed, is below span + 1 -
// 2^(bits-1) exactly when x - lo modulo 2^bits is at most span (which is
// never every value, so that the bound fits). The compares of 16 bits are
// packed to bytes, a match staying -1.
struct Sse2Flags {
  OBJMEASURE_INLINE static __m128i load16(const std::uint16_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  }
  OBJMEASURE_INLINE static __m128i offsetOf(Span s) {
    return _mm_set1_epi16(static_cast<short>(static_cast<std::uint16_t>(0x8000u - s.lo)));
  }
  OBJMEASURE_INLINE static __m128i boundOf(Span s) {
    return _mm_set1_epi16(static_cast<short>(static_cast<int>(s.span) + 1 - 0x8000));
  }
  // The flags of p[0..n) by `match` (16 lanes to 16 of -1 or 0), sixteen
  // pixels a step; the pixels left are taken by one more step that ends at
  // the last and overlaps the one before, whose flags it writes again the
  // same; 8 to 15 pixels, by two steps of 8. Fewer than 8 are left.
  template <class Match>
  OBJMEASURE_INLINE static std::size_t flagsBy(const std::uint16_t* p, std::size_t n,
                                               std::uint8_t* out, Match match) {
    const auto step = [&](std::size_t k) OBJMEASURE_LAMBDA_INLINE {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k),
                       _mm_packs_epi16(match(load16(p + k)), match(load16(p + k + 8))));
    };
    const auto half = [&](std::size_t k) OBJMEASURE_LAMBDA_INLINE {
      const __m128i m = match(load16(p + k));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out + k), _mm_packs_epi16(m, m));
    };
    if (n < 8) return 0;
    if (n < 16) {
      half(0);
      half(n - 8);
      return n;
    }
    std::size_t k = 0;
    for (; k + 16 <= n; k += 16) step(k);
    if (k < n) step(n - 16);
    return n;
  }
  static std::size_t flags(const std::uint16_t* p, std::size_t n, std::uint16_t value,
                           std::uint8_t* out) {
    const __m128i v = _mm_set1_epi16(static_cast<short>(value));
    return flagsBy(p, n, out,
                   [v](__m128i x) OBJMEASURE_LAMBDA_INLINE { return _mm_cmpeq_epi16(x, v); });
  }
  static std::size_t flags(const std::uint16_t* p, std::size_t n, Span s, std::uint8_t* out) {
    const __m128i offset = offsetOf(s), bound = boundOf(s);
    return flagsBy(p, n, out, [offset, bound](__m128i x) OBJMEASURE_LAMBDA_INLINE {
      return _mm_cmpgt_epi16(bound, _mm_add_epi16(x, offset));
    });
  }
};

// Eight 16-bit lanes (scan16.hpp); a range as Sse2Flags compares it.
struct Sse2Lanes16 {
  static constexpr std::size_t lanes = 8;
  static constexpr bool readAhead = false;  // scan16.hpp
  using Vec = __m128i;
  struct SpanKey {
    Vec offset, bound;
  };
  OBJMEASURE_INLINE static Vec zero() { return _mm_setzero_si128(); }
  OBJMEASURE_INLINE static Vec load(const std::uint16_t* p) { return Sse2Flags::load16(p); }
  OBJMEASURE_INLINE static Vec key(std::uint16_t value) {
    return _mm_set1_epi16(static_cast<short>(value));
  }
  OBJMEASURE_INLINE static SpanKey key(Span s) {
    return {Sse2Flags::offsetOf(s), Sse2Flags::boundOf(s)};
  }
  OBJMEASURE_INLINE static Vec addMatches(Vec counts, Vec pixels, Vec value) {
    return _mm_sub_epi16(counts, _mm_cmpeq_epi16(pixels, value));
  }
  OBJMEASURE_INLINE static Vec addMatches(Vec counts, Vec pixels, const SpanKey& k) {
    return _mm_sub_epi16(counts, _mm_cmpgt_epi16(k.bound, _mm_add_epi16(pixels, k.offset)));
  }
  OBJMEASURE_INLINE static Vec add(Vec a, Vec b) { return _mm_add_epi16(a, b); }
  OBJMEASURE_INLINE static std::uint64_t sum(Vec v) {
    return Sse2Lanes::sumOf32(_mm_madd_epi16(v, _mm_set1_epi16(1)));
  }
  OBJMEASURE_INLINE static std::uint64_t weightedSum(Vec v) {
    return Sse2Lanes::sumOf32(_mm_madd_epi16(v, _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7)));
  }
  OBJMEASURE_INLINE static void leave() {}
};

}  // namespace
}  // namespace objmeasure_detail::OBJMEASURE_KERNEL_NAMESPACE
