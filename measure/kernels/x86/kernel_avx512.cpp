// The AVX-512BW kernel, chosen at run time on CPUs that have AVX-512BW and
// systems that save its registers: sixty-four byte lanes, and the AVX2
// lanes for what is narrower. Only this file is compiled for AVX-512BW.

// The namespace of this kernel's scans (scan_lanes.hpp).
#define OBJMEASURE_KERNEL_NAMESPACE avx512
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "measure/kernels/generic/scan.hpp"
#include "measure/kernels/kernels.hpp"
#include "measure/kernels/x86/scan_lanes_avx2.hpp"

namespace objmeasure_detail::avx512 {
namespace {

struct Avx512Lanes {
  static constexpr std::size_t lanes = 64;
  static constexpr std::size_t countUnroll = 4;
  static constexpr std::size_t countCounters = 4;
  using Vec = __m512i;
  // Compiled here for AVX-512BW, the AVX2 lanes take what is narrower.
  using Tail = Avx2Lanes;
  using Narrow = Avx2Lanes;
  static constexpr OptionalOps gives{.weightedSum = true,
                                     .leave = true,
                                     .alignLongRuns = true,
                                     .laneSums = true,
                                     .readAhead = true};

  OBJMEASURE_INLINE static Vec zero() { return _mm512_setzero_si512(); }
  OBJMEASURE_INLINE static Vec splat(std::uint8_t value) {
    return _mm512_set1_epi8(static_cast<char>(value));
  }
  OBJMEASURE_INLINE static Vec load(const std::uint8_t* p) { return _mm512_loadu_si512(p); }
  // The compare gives a mask, under which 1 is added.
  OBJMEASURE_INLINE static Vec addMatches(Vec counts, Vec pixels, Vec values) {
    return _mm512_mask_add_epi8(counts, _mm512_cmpeq_epi8_mask(pixels, values), counts,
                                _mm512_set1_epi8(1));
  }
  // A range: x - lo at most span, one subtraction and one unsigned compare.
  struct SpanKey {
    Vec lo, span;
  };
  OBJMEASURE_INLINE static SpanKey spanKey(Span s) {
    return {_mm512_set1_epi8(static_cast<char>(s.lo)), _mm512_set1_epi8(static_cast<char>(s.span))};
  }
  OBJMEASURE_INLINE static Vec addSpanMatches(Vec counts, Vec pixels, const SpanKey& key) {
    return _mm512_mask_add_epi8(counts,
                                _mm512_cmple_epu8_mask(_mm512_sub_epi8(pixels, key.lo), key.span),
                                counts, _mm512_set1_epi8(1));
  }
  OBJMEASURE_INLINE static Vec add(Vec a, Vec b) { return _mm512_add_epi8(a, b); }
  OBJMEASURE_INLINE static Vec bitAnd(Vec a, Vec b) { return _mm512_and_si512(a, b); }
  OBJMEASURE_INLINE static void keep(Vec& v) { OBJMEASURE_KEEP_IN_REGISTER("v", v); }
  // SSE code after the kernel runs at full speed only once the upper halves are clear.
  OBJMEASURE_INLINE static void leave() { _mm256_zeroupper(); }
  // Eight 64-bit lanes, each the sum of eight bytes.
  using Partial = __m512i;
  OBJMEASURE_INLINE static Partial partial(Vec v) {
    return _mm512_sad_epu8(v, _mm512_setzero_si512());
  }
  OBJMEASURE_INLINE static Partial addPartial(Partial a, Partial b) {
    return _mm512_add_epi64(a, b);
  }
  OBJMEASURE_INLINE static std::uint64_t total(Partial a) {
    return static_cast<std::uint64_t>(_mm512_reduce_add_epi64(a));
  }
  OBJMEASURE_INLINE static Partial scaledPartial(Partial a, std::uint64_t k) {
    return _mm512_mul_epu32(a, _mm512_set1_epi64(static_cast<long long>(k)));
  }
  OBJMEASURE_INLINE static Partial subPartial(Partial a, Partial b) {
    return _mm512_sub_epi64(a, b);
  }
  OBJMEASURE_INLINE static Totals totals(Partial a, Partial b) {
    const __m512i pairs =
        _mm512_add_epi64(_mm512_unpacklo_epi64(a, b), _mm512_unpackhi_epi64(a, b));
    return Avx2Lanes::totalsOfPairs(
        _mm256_add_epi64(_mm512_castsi512_si256(pairs), _mm512_extracti64x4_epi64(pairs, 1)));
  }
  // Lanes widened to 16 bits, multiplied by their indices and added in
  // pairs. Widening works within each quarter of 16 lanes, so the indices
  // of `low` are 0..7, 16..23, 32..39 and 48..55, those of `high` the rest.
  OBJMEASURE_INLINE static std::uint64_t weightedSum(Vec v) {
    const __m512i low = _mm512_unpacklo_epi8(v, _mm512_setzero_si512());
    const __m512i high = _mm512_unpackhi_epi8(v, _mm512_setzero_si512());
    const __m512i lowIndices =
        _mm512_set_epi16(55, 54, 53, 52, 51, 50, 49, 48, 39, 38, 37, 36, 35, 34, 33, 32, 23, 22, 21,
                         20, 19, 18, 17, 16, 7, 6, 5, 4, 3, 2, 1, 0);
    const __m512i highIndices = _mm512_add_epi16(lowIndices, _mm512_set1_epi16(8));
    const __m512i sums =
        _mm512_add_epi32(_mm512_madd_epi16(low, lowIndices), _mm512_madd_epi16(high, highIndices));
    return static_cast<std::uint32_t>(_mm512_reduce_add_epi32(sums));
  }
  // The same with the weights of a vector's lanes, each at most 255: both
  // are widened alike, so their lanes stay paired.
  OBJMEASURE_INLINE static std::uint64_t dot(Vec v, Vec weights) {
    const __m512i zero = _mm512_setzero_si512();
    const __m512i sums = _mm512_add_epi32(
        _mm512_madd_epi16(_mm512_unpacklo_epi8(v, zero), _mm512_unpacklo_epi8(weights, zero)),
        _mm512_madd_epi16(_mm512_unpackhi_epi8(v, zero), _mm512_unpackhi_epi8(weights, zero)));
    return static_cast<std::uint32_t>(_mm512_reduce_add_epi32(sums));
  }
};

// The flags of 16-bit pixels and of ranges, sixty-four pixels a step: the
// compares give masks (a range: one subtraction and one unsigned compare),
// which become bytes of 0xFF; what is left goes under a mask of its
// pixels, which reads none past them.
struct Avx512Flags {
  template <class Masks>
  OBJMEASURE_INLINE static std::size_t flagsBy(std::size_t n, std::uint8_t* out, Masks masks) {
    std::size_t k = 0;
    for (; k + 64 <= n; k += 64)
      _mm512_storeu_si512(out + k, _mm512_movm_epi8(masks(k, ~__mmask64{0})));
    if (k < n) {
      const __mmask64 left = (std::uint64_t{1} << (n - k)) - 1;  // n - k < 64
      _mm512_mask_storeu_epi8(out + k, left, _mm512_movm_epi8(masks(k, left)));
    }
    return n;
  }
  // The 16-bit pixels from p + k on under the mask of 64, as two vectors.
  OBJMEASURE_INLINE static __m512i low16(const std::uint16_t* p, std::size_t k, __mmask64 m) {
    return _mm512_maskz_loadu_epi16(static_cast<__mmask32>(m), p + k);
  }
  OBJMEASURE_INLINE static __m512i high16(const std::uint16_t* p, std::size_t k, __mmask64 m) {
    return _mm512_maskz_loadu_epi16(static_cast<__mmask32>(m >> 32), p + k + 32);
  }
  OBJMEASURE_INLINE static __mmask64 joined(__mmask32 low, __mmask32 high) {
    return _mm512_kunpackd(static_cast<__mmask64>(high), static_cast<__mmask64>(low));
  }
  static std::size_t flags(const std::uint16_t* p, std::size_t n, std::uint16_t value,
                           std::uint8_t* out) {
    const __m512i v = _mm512_set1_epi16(static_cast<short>(value));
    return flagsBy(n, out, [&](std::size_t k, __mmask64 m) OBJMEASURE_LAMBDA_INLINE {
      return joined(
          _mm512_mask_cmpeq_epi16_mask(static_cast<__mmask32>(m), low16(p, k, m), v),
          _mm512_mask_cmpeq_epi16_mask(static_cast<__mmask32>(m >> 32), high16(p, k, m), v));
    });
  }
  static std::size_t flags(const std::uint16_t* p, std::size_t n, Span s, std::uint8_t* out) {
    const __m512i lo = _mm512_set1_epi16(static_cast<short>(s.lo));
    const __m512i span = _mm512_set1_epi16(static_cast<short>(s.span));
    return flagsBy(n, out, [&](std::size_t k, __mmask64 m) OBJMEASURE_LAMBDA_INLINE {
      return joined(_mm512_mask_cmple_epu16_mask(static_cast<__mmask32>(m),
                                                 _mm512_sub_epi16(low16(p, k, m), lo), span),
                    _mm512_mask_cmple_epu16_mask(static_cast<__mmask32>(m >> 32),
                                                 _mm512_sub_epi16(high16(p, k, m), lo), span));
    });
  }
};

// Thirty-two 16-bit lanes (scan16.hpp): the compares give masks, under
// which 1 is added; a range is one subtraction and one unsigned compare.
struct Avx512Lanes16 {
  static constexpr std::size_t lanes = 32;
  static constexpr bool readAhead = true;  // scan16.hpp
  using Vec = __m512i;
  struct SpanKey {
    Vec lo, span;
  };
  OBJMEASURE_INLINE static Vec zero() { return _mm512_setzero_si512(); }
  OBJMEASURE_INLINE static Vec load(const std::uint16_t* p) { return _mm512_loadu_si512(p); }
  OBJMEASURE_INLINE static Vec key(std::uint16_t value) {
    return _mm512_set1_epi16(static_cast<short>(value));
  }
  OBJMEASURE_INLINE static SpanKey key(Span s) {
    return {_mm512_set1_epi16(static_cast<short>(s.lo)),
            _mm512_set1_epi16(static_cast<short>(s.span))};
  }
  OBJMEASURE_INLINE static Vec addMatches(Vec counts, Vec pixels, Vec value) {
    return _mm512_mask_add_epi16(counts, _mm512_cmpeq_epi16_mask(pixels, value), counts,
                                 _mm512_set1_epi16(1));
  }
  OBJMEASURE_INLINE static Vec addMatches(Vec counts, Vec pixels, const SpanKey& k) {
    return _mm512_mask_add_epi16(counts,
                                 _mm512_cmple_epu16_mask(_mm512_sub_epi16(pixels, k.lo), k.span),
                                 counts, _mm512_set1_epi16(1));
  }
  OBJMEASURE_INLINE static Vec add(Vec a, Vec b) { return _mm512_add_epi16(a, b); }
  OBJMEASURE_INLINE static std::uint64_t sum(Vec v) {
    return static_cast<std::uint32_t>(
        _mm512_reduce_add_epi32(_mm512_madd_epi16(v, _mm512_set1_epi16(1))));
  }
  OBJMEASURE_INLINE static std::uint64_t weightedSum(Vec v) {
    const __m512i indices =
        _mm512_set_epi16(31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15, 14, 13,
                         12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
    return static_cast<std::uint32_t>(_mm512_reduce_add_epi32(_mm512_madd_epi16(v, indices)));
  }
  OBJMEASURE_INLINE static void leave() { _mm256_zeroupper(); }
};

}  // namespace
}  // namespace objmeasure_detail::avx512

namespace objmeasure_detail {

const KernelScans avx512Scans =
    avx512::scansOf<avx512::Avx512Lanes, 2, avx512::Avx512Flags, avx512::Avx512Lanes16>(
        matchBitsAvx2, TableBuild::avx512, TableBuild::avx2, spanBitsAvx2, spanBits16Avx2);

}  // namespace objmeasure_detail
