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

}  // namespace
}  // namespace objmeasure_detail::avx512

namespace objmeasure_detail {

const KernelScans avx512Scans = avx512::scansOf<avx512::Avx512Lanes, 2, avx512::PixelFlags>(
    matchBitsAvx2, TableBuild::avx512, TableBuild::avx2, spanBitsAvx2, spanBits16Avx2);

}  // namespace objmeasure_detail
