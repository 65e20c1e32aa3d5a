// The NEON kernel: the aarch64 baseline, sixteen byte lanes.

// The namespace of this kernel's scans (scan_lanes.hpp).
#define OBJMEASURE_KERNEL_NAMESPACE neon
#include <arm_neon.h>

#include <cstring>
#include <type_traits>

#include "measure/kernels/generic/scan.hpp"
#include "measure/kernels/kernels.hpp"

namespace objmeasure_detail::neon {
namespace {

template <std::size_t width>
struct NeonLowLanes;

struct NeonLanes {
  static constexpr std::size_t lanes = 16;
  // Enough vectors a round that the loop's own instructions are a small
  // part of it, two to a counter: no more registers than NEON has.
  static constexpr std::size_t countUnroll = 16;
  static constexpr std::size_t countCounters = 8;
  using Vec = uint8x16_t;
  using Tail = WordLanes;
  using Narrow = NeonLowLanes<8>;
  static constexpr OptionalOps gives{.loadFour = true, .addToPartial = true, .sum = true};

  OBJMEASURE_INLINE static Vec zero() { return vdupq_n_u8(0); }
  OBJMEASURE_INLINE static Vec splat(std::uint8_t value) { return vdupq_n_u8(value); }
  OBJMEASURE_INLINE static Vec load(const std::uint8_t* p) { return vld1q_u8(p); }
  OBJMEASURE_INLINE static void loadFour(const std::uint8_t* p, Vec* v) {
    const uint8x16x4_t four = vld1q_u8_x4(p);
    v[0] = four.val[0];
    v[1] = four.val[1];
    v[2] = four.val[2];
    v[3] = four.val[3];
  }
  // A match compares as all ones, which is -1.
  OBJMEASURE_INLINE static Vec addMatches(Vec counts, Vec pixels, Vec values) {
    return vsubq_u8(counts, vceqq_u8(pixels, values));
  }
  // A range: x - lo at most span, one subtraction and one unsigned compare.
  struct SpanKey {
    Vec lo, span;
  };
  OBJMEASURE_INLINE static SpanKey spanKey(Span s) {
    return {vdupq_n_u8(static_cast<std::uint8_t>(s.lo)),
            vdupq_n_u8(static_cast<std::uint8_t>(s.span))};
  }
  OBJMEASURE_INLINE static Vec addSpanMatches(Vec counts, Vec pixels, const SpanKey& key) {
    return vsubq_u8(counts, vcleq_u8(vsubq_u8(pixels, key.lo), key.span));
  }
  OBJMEASURE_INLINE static Vec add(Vec a, Vec b) { return vaddq_u8(a, b); }
  OBJMEASURE_INLINE static Vec bitAnd(Vec a, Vec b) { return vandq_u8(a, b); }
  OBJMEASURE_INLINE static void keep(Vec& v) { OBJMEASURE_KEEP_IN_REGISTER("w", v); }
  // Eight 16-bit lanes, each the sum of two bytes.
  using Partial = uint16x8_t;
  OBJMEASURE_INLINE static Partial partial(Vec v) { return vpaddlq_u8(v); }
  OBJMEASURE_INLINE static Partial addPartial(Partial a, Partial b) { return vaddq_u16(a, b); }
  OBJMEASURE_INLINE static Partial addToPartial(Partial a, Vec v) { return vpadalq_u8(a, v); }
  OBJMEASURE_INLINE static std::uint64_t total(Partial a) { return vaddlvq_u16(a); }
  OBJMEASURE_INLINE static Totals totals(Partial a, Partial b) { return {total(a), total(b)}; }
  OBJMEASURE_INLINE static std::uint64_t sum(Vec v) { return vaddlvq_u8(v); }
  // Each lane times the same lane of weights, each at most 255, widened to
  // 16 bits, then added across.
  OBJMEASURE_INLINE static std::uint64_t dot(Vec v, Vec weights) {
    const uint16x8_t low = vmull_u8(vget_low_u8(v), vget_low_u8(weights));
    const uint16x8_t high = vmull_high_u8(v, weights);
    return std::uint64_t{vaddlvq_u16(low)} + vaddlvq_u16(high);
  }
};

// The low eight or four lanes loaded, the rest zero: for regions no wider.
template <std::size_t width>
struct NeonLowLanes : NeonLanes {
  static_assert(width == 8 || width == 4);
  static constexpr std::size_t lanes = width;
  using Narrow = std::conditional_t<width == 8, NeonLowLanes<4>, ByteAtATime>;
  // Four whole vectors are not these lanes' to load.
  static constexpr OptionalOps gives{.addToPartial = true, .sum = true};
  static void loadFour(const std::uint8_t*, Vec*) = delete;

  OBJMEASURE_INLINE static Vec load(const std::uint8_t* p) {
    std::conditional_t<width == 8, std::uint64_t, std::uint32_t> v;
    std::memcpy(&v, p, sizeof v);
    return vcombine_u8(vcreate_u8(v), vdup_n_u8(0));
  }
};

// The flags of 16-bit pixels and of ranges, sixteen pixels a step: a
// compare, or one subtraction and one unsigned compare, the 16-bit
// results narrowed to bytes.
struct NeonFlags {
  // The flags of p[0..n) by `match`, sixteen pixels a step, the pixels
  // left by one more step that ends at the last and overlaps the one
  // before (writing its flags again the same); 8 to 15 pixels by two steps
  // of 8. Fewer than 8 are left.
  template <class Match>
  OBJMEASURE_INLINE static std::size_t flagsBy(const std::uint16_t* p, std::size_t n,
                                               std::uint8_t* out, Match match) {
    const auto step = [&](std::size_t k) OBJMEASURE_LAMBDA_INLINE {
      vst1q_u8(out + k, vcombine_u8(vmovn_u16(match(vld1q_u16(p + k))),
                                    vmovn_u16(match(vld1q_u16(p + k + 8)))));
    };
    const auto half = [&](std::size_t k) OBJMEASURE_LAMBDA_INLINE {
      vst1_u8(out + k, vmovn_u16(match(vld1q_u16(p + k))));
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
    const uint16x8_t v = vdupq_n_u16(value);
    return flagsBy(p, n, out,
                   [v](uint16x8_t x) OBJMEASURE_LAMBDA_INLINE { return vceqq_u16(x, v); });
  }
  static std::size_t flags(const std::uint16_t* p, std::size_t n, Span s, std::uint8_t* out) {
    const uint16x8_t lo = vdupq_n_u16(s.lo), span = vdupq_n_u16(s.span);
    return flagsBy(p, n, out, [lo, span](uint16x8_t x) OBJMEASURE_LAMBDA_INLINE {
      return vcleq_u16(vsubq_u16(x, lo), span);
    });
  }
};

// Eight 16-bit lanes (scan16.hpp); a range is one subtraction and one
// unsigned compare.
struct NeonLanes16 {
  static constexpr std::size_t lanes = 8;
  static constexpr bool readAhead = false;  // scan16.hpp
  using Vec = uint16x8_t;
  struct SpanKey {
    Vec lo, span;
  };
  OBJMEASURE_INLINE static Vec zero() { return vdupq_n_u16(0); }
  OBJMEASURE_INLINE static Vec load(const std::uint16_t* p) { return vld1q_u16(p); }
  OBJMEASURE_INLINE static Vec key(std::uint16_t value) { return vdupq_n_u16(value); }
  OBJMEASURE_INLINE static SpanKey key(Span s) { return {vdupq_n_u16(s.lo), vdupq_n_u16(s.span)}; }
  OBJMEASURE_INLINE static Vec addMatches(Vec counts, Vec pixels, Vec value) {
    return vsubq_u16(counts, vceqq_u16(pixels, value));
  }
  OBJMEASURE_INLINE static Vec addMatches(Vec counts, Vec pixels, const SpanKey& k) {
    return vsubq_u16(counts, vcleq_u16(vsubq_u16(pixels, k.lo), k.span));
  }
  OBJMEASURE_INLINE static Vec add(Vec a, Vec b) { return vaddq_u16(a, b); }
  OBJMEASURE_INLINE static std::uint64_t sum(Vec v) { return vaddlvq_u16(v); }
  OBJMEASURE_INLINE static std::uint64_t weightedSum(Vec v) {
    static constexpr std::uint16_t indices[8] = {0, 1, 2, 3, 4, 5, 6, 7};
    const uint16x8_t w = vld1q_u16(indices);
    return std::uint64_t{vaddvq_u32(vmull_u16(vget_low_u16(v), vget_low_u16(w)))} +
           vaddvq_u32(vmull_high_u16(v, w));
  }
  OBJMEASURE_INLINE static void leave() {}
};

}  // namespace
}  // namespace objmeasure_detail::neon

namespace objmeasure_detail {

const KernelScans neonScans = neon::scansOf<neon::NeonLanes, 8, neon::NeonFlags, neon::NeonLanes16>(
    matchBitsNeon, TableBuild::base, TableBuild::base, spanBitsNeon, spanBits16Neon);

}  // namespace objmeasure_detail
