#pragma once

// The lane operations of AVX2, thirty-two byte lanes. The AVX2 kernel runs
// on them, and the AVX-512 kernel on regions no wider than they are; only
// the files of those kernels include this, each compiled for its own
// instruction set.

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "measure/kernels/generic/scan_lanes.hpp"
#include "measure/kernels/x86/scan_lanes_sse2.hpp"

namespace objmeasure_detail::OBJMEASURE_KERNEL_NAMESPACE {
namespace {

struct Avx2Lanes {
  static constexpr std::size_t lanes = 32;
  static constexpr std::size_t countUnroll = 4;
  static constexpr std::size_t countCounters = 4;
  using Vec = __m256i;
  using Tail = WordLanes;
  // Compiled here for AVX2, the SSE2 lanes take the narrow regions.
  using Narrow = Sse2Lanes;
  static constexpr OptionalOps gives{.leave = true, .laneSums = true};
  // Ranges ask for the bytes ahead (SpanLanes): without, the sums of a range
  // of a 16 MiB image cost 1.11 x those of a value; with, 1.03 x.
  static constexpr bool spansReadAhead = true;

  OBJMEASURE_INLINE static Vec zero() { return _mm256_setzero_si256(); }
  OBJMEASURE_INLINE static Vec splat(std::uint8_t value) {
    return _mm256_set1_epi8(static_cast<char>(value));
  }
  OBJMEASURE_INLINE static Vec load(const std::uint8_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  }
  // A match compares as all ones, which is -1.
  OBJMEASURE_INLINE static Vec addMatches(Vec counts, Vec pixels, Vec values) {
    return _mm256_sub_epi8(counts, _mm256_cmpeq_epi8(pixels, values));
  }
  // A range as Sse2Lanes compares it.
  struct SpanKey {
    Vec offset, bound;
  };
  OBJMEASURE_INLINE static SpanKey spanKey(Span s) {
    const Sse2Lanes::SpanKey k = Sse2Lanes::spanKey(s);
    return {_mm256_broadcastsi128_si256(k.offset), _mm256_broadcastsi128_si256(k.bound)};
  }
  OBJMEASURE_INLINE static Vec addSpanMatches(Vec counts, Vec pixels, const SpanKey& key) {
    return _mm256_sub_epi8(counts,
                           _mm256_cmpgt_epi8(key.bound, _mm256_add_epi8(pixels, key.offset)));
  }
  OBJMEASURE_INLINE static Vec add(Vec a, Vec b) { return _mm256_add_epi8(a, b); }
  OBJMEASURE_INLINE static Vec bitAnd(Vec a, Vec b) { return _mm256_and_si256(a, b); }
  OBJMEASURE_INLINE static void keep(Vec& v) { OBJMEASURE_KEEP_IN_REGISTER("x", v); }
  // SSE code after the kernel runs at full speed only once the upper halves are clear.
  OBJMEASURE_INLINE static void leave() { _mm256_zeroupper(); }
  // Four 64-bit lanes, each the sum of eight bytes.
  using Partial = __m256i;
  OBJMEASURE_INLINE static Partial partial(Vec v) {
    return _mm256_sad_epu8(v, _mm256_setzero_si256());
  }
  OBJMEASURE_INLINE static Partial addPartial(Partial a, Partial b) {
    return _mm256_add_epi64(a, b);
  }
  OBJMEASURE_INLINE static Partial scaledPartial(Partial a, std::uint64_t k) {
    return _mm256_mul_epu32(a, _mm256_set1_epi64x(static_cast<long long>(k)));
  }
  OBJMEASURE_INLINE static Partial subPartial(Partial a, Partial b) {
    return _mm256_sub_epi64(a, b);
  }
  OBJMEASURE_INLINE static std::uint64_t total(Partial a) {
    return Sse2Lanes::total(
        _mm_add_epi64(_mm256_castsi256_si128(a), _mm256_extracti128_si256(a, 1)));
  }
  OBJMEASURE_INLINE static Totals totals(Partial a, Partial b) {
    return totalsOfPairs(
        _mm256_add_epi64(_mm256_unpacklo_epi64(a, b), _mm256_unpackhi_epi64(a, b)));
  }
  // As Sse2Lanes::dot, each half of 16 lanes on its own.
  OBJMEASURE_INLINE static std::uint64_t dot(Vec v, Vec weights) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i sums = _mm256_add_epi32(
        _mm256_madd_epi16(_mm256_unpacklo_epi8(v, zero), _mm256_unpacklo_epi8(weights, zero)),
        _mm256_madd_epi16(_mm256_unpackhi_epi8(v, zero), _mm256_unpackhi_epi8(weights, zero)));
    return Sse2Lanes::sumOf32(
        _mm_add_epi32(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1)));
  }
  // The totals of a and b from the four 64-bit lanes of their pairs, a's in
  // the even lanes: what AVX-512 narrows its totals to as well.
  OBJMEASURE_INLINE static Totals totalsOfPairs(__m256i pairs) {
    const __m128i both =
        _mm_add_epi64(_mm256_castsi256_si128(pairs), _mm256_extracti128_si256(pairs, 1));
    return {static_cast<std::uint64_t>(_mm_cvtsi128_si64(both)),
            static_cast<std::uint64_t>(_mm_extract_epi64(both, 1))};
  }
};

// The flags of 16-bit pixels and of ranges as Sse2Flags gives them,
// thirty-two pixels a step; the packs work within each half of 16 bytes,
// so the quarters are put back in order. What is left goes to Sse2Flags.
struct Avx2Flags {
  OBJMEASURE_INLINE static __m256i load16(const std::uint16_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  }
  OBJMEASURE_INLINE static void storePacked(std::uint8_t* out, __m256i a, __m256i b) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out),
                        _mm256_permute4x64_epi64(_mm256_packs_epi16(a, b), 0xD8));
  }
  // As Sse2Flags::flagsBy, thirty-two pixels a step; fewer go to it.
  template <class Key, class Match>
  OBJMEASURE_INLINE static std::size_t flagsBy(const std::uint16_t* p, std::size_t n,
                                               std::uint8_t* out, Key key, Match match) {
    if (n < 32) return Sse2Flags::flags(p, n, key, out);
    const auto step = [&](std::size_t k) OBJMEASURE_LAMBDA_INLINE {
      storePacked(out + k, match(load16(p + k)), match(load16(p + k + 16)));
    };
    std::size_t k = 0;
    for (; k + 32 <= n; k += 32) step(k);
    if (k < n) step(n - 32);
    return n;
  }
  static std::size_t flags(const std::uint16_t* p, std::size_t n, std::uint16_t value,
                           std::uint8_t* out) {
    const __m256i v = _mm256_set1_epi16(static_cast<short>(value));
    return flagsBy(p, n, out, value,
                   [v](__m256i x) OBJMEASURE_LAMBDA_INLINE { return _mm256_cmpeq_epi16(x, v); });
  }
  static std::size_t flags(const std::uint16_t* p, std::size_t n, Span s, std::uint8_t* out) {
    const __m256i offset = _mm256_broadcastsi128_si256(Sse2Flags::offsetOf(s));
    const __m256i bound = _mm256_broadcastsi128_si256(Sse2Flags::boundOf(s));
    return flagsBy(p, n, out, s, [offset, bound](__m256i x) OBJMEASURE_LAMBDA_INLINE {
      return _mm256_cmpgt_epi16(bound, _mm256_add_epi16(x, offset));
    });
  }
};

// Sixteen 16-bit lanes (scan16.hpp); a range as Sse2Flags compares it.
struct Avx2Lanes16 {
  static constexpr std::size_t lanes = 16;
  static constexpr bool readAhead = true;  // scan16.hpp
  using Vec = __m256i;
  struct SpanKey {
    Vec offset, bound;
  };
  OBJMEASURE_INLINE static Vec zero() { return _mm256_setzero_si256(); }
  OBJMEASURE_INLINE static Vec load(const std::uint16_t* p) { return Avx2Flags::load16(p); }
  OBJMEASURE_INLINE static Vec key(std::uint16_t value) {
    return _mm256_set1_epi16(static_cast<short>(value));
  }
  OBJMEASURE_INLINE static SpanKey key(Span s) {
    return {_mm256_broadcastsi128_si256(Sse2Flags::offsetOf(s)),
            _mm256_broadcastsi128_si256(Sse2Flags::boundOf(s))};
  }
  OBJMEASURE_INLINE static Vec addMatches(Vec counts, Vec pixels, Vec value) {
    return _mm256_sub_epi16(counts, _mm256_cmpeq_epi16(pixels, value));
  }
  OBJMEASURE_INLINE static Vec addMatches(Vec counts, Vec pixels, const SpanKey& k) {
    return _mm256_sub_epi16(counts,
                            _mm256_cmpgt_epi16(k.bound, _mm256_add_epi16(pixels, k.offset)));
  }
  OBJMEASURE_INLINE static Vec add(Vec a, Vec b) { return _mm256_add_epi16(a, b); }
  OBJMEASURE_INLINE static std::uint64_t sumOf32(__m256i v) {
    return Sse2Lanes::sumOf32(
        _mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1)));
  }
  OBJMEASURE_INLINE static std::uint64_t sum(Vec v) {
    return sumOf32(_mm256_madd_epi16(v, _mm256_set1_epi16(1)));
  }
  OBJMEASURE_INLINE static std::uint64_t weightedSum(Vec v) {
    return sumOf32(_mm256_madd_epi16(
        v, _mm256_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15)));
  }
  OBJMEASURE_INLINE static void leave() { _mm256_zeroupper(); }
};

}  // namespace
}  // namespace objmeasure_detail::OBJMEASURE_KERNEL_NAMESPACE
