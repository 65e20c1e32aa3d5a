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

}  // namespace
}  // namespace objmeasure_detail::neon

namespace objmeasure_detail {

const KernelScans neonScans = neon::scansOf<neon::NeonLanes, 8, neon::PixelFlags>(
    matchBitsNeon, TableBuild::base, TableBuild::base, spanBitsNeon, spanBits16Neon);

}  // namespace objmeasure_detail
