// The kernel for CPUs without one of their own: eight byte lanes in a
// 64-bit word.

// The namespace of this kernel's scans (scan_lanes.hpp).
#define OBJMEASURE_KERNEL_NAMESPACE word
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "measure/kernels/generic/scan.hpp"
#include "measure/kernels/kernels.hpp"

namespace objmeasure_detail::word {
namespace {

// Four 16-bit lanes in a 64-bit word (scan16.hpp). A lane is zero
// exactly when adding 0x7FFF to its low 15 bits leaves its top bit clear
// and its own top bit is clear; a range is x - lo without a borrow into the
// next lane, then span >= x - lo from the top bits and the low 15 bits, as
// WordLanesOf compares bytes.
struct WordLanes16 {
  static constexpr std::size_t lanes = 4;
  static constexpr bool readAhead = false;
  // Rows below 256 pixels one at a time: a 17-column strip's flags and
  // scans of bytes cost 8.1 instructions a pixel, more than the plain
  // loops' 7.4 (bench/kernel-cost).
  static constexpr bool narrowOneAtATime = true;
  using Vec = std::uint64_t;
  static constexpr Vec low = 0x0001000100010001u;
  static constexpr Vec low15 = low * 0x7FFF;
  static constexpr Vec top = low * 0x8000;
  struct SpanKey {
    Vec lo, span;
  };
  OBJMEASURE_INLINE static Vec zero() { return 0; }
  OBJMEASURE_INLINE static Vec load(const std::uint16_t* p) {
    Vec v;
    std::memcpy(&v, p, sizeof v);
    return v;
  }
  OBJMEASURE_INLINE static Vec key(std::uint16_t value) { return low * value; }
  OBJMEASURE_INLINE static SpanKey key(Span s) { return {low * s.lo, low * s.span}; }
  OBJMEASURE_INLINE static Vec addMatches(Vec counts, Vec pixels, Vec value) {
    const Vec x = pixels ^ value;
    const Vec nonZero = ((x & low15) + low15) | x;
    return counts + ((~nonZero >> 15) & low);
  }
  OBJMEASURE_INLINE static Vec addMatches(Vec counts, Vec pixels, const SpanKey& k) {
    const Vec y = ((pixels | top) - (k.lo & low15)) ^ ((pixels ^ ~k.lo) & top);
    const Vec lowAtMost = (k.span | top) - (y & low15);
    const Vec atMost = ((k.span & ~y) | (~(k.span ^ y) & lowAtMost)) & top;
    return counts + (atMost >> 15);
  }
  // Lane by lane: no lane here passes 2^15.
  OBJMEASURE_INLINE static Vec add(Vec a, Vec b) { return a + b; }
  OBJMEASURE_INLINE static std::uint64_t sum(Vec v) {
    return (v & 0xFFFF) + (v >> 16 & 0xFFFF) + (v >> 32 & 0xFFFF) + (v >> 48);
  }
  // Each lane's counter at the place in memory of the pixel it counts, as
  // the word was loaded: the same in either byte order.
  OBJMEASURE_INLINE static std::uint64_t weightedSum(Vec v) {
    std::uint16_t lane[4];
    std::memcpy(lane, &v, sizeof lane);
    return std::uint64_t{lane[1]} + 2u * lane[2] + 3u * lane[3];
  }
  OBJMEASURE_INLINE static void leave() {}
};

// The flags of 16-bit pixels (scan_flags.hpp), four a word: the match bit
// of each lane moved to a byte of its own and made 0xFF. The pixel of each
// lane lands at its place in memory in either byte order, since the word
// and its four bytes are reversed alike.
struct WordFlags {
  template <class Key>
  static std::size_t flags(const std::uint16_t* p, std::size_t n, Key key, std::uint8_t* out) {
    const auto k = WordLanes16::key(key);
    std::size_t j = 0;
    for (; j + 4 <= n; j += 4) {
      const std::uint64_t m = WordLanes16::addMatches(0, WordLanes16::load(p + j), k);
      const auto bytes = static_cast<std::uint32_t>((m & 1) | (m >> 8 & 0x100) |
                                                    (m >> 16 & 0x10000) | (m >> 24 & 0x1000000)) *
                         0xFFu;
      std::memcpy(out + j, &bytes, sizeof bytes);
    }
    return j;
  }
};

}  // namespace
}  // namespace objmeasure_detail::word

namespace objmeasure_detail {

const KernelScans wordScans = word::scansOf<word::WordLanes, 1, word::WordFlags, word::WordLanes16>(
    matchBitsWord, TableBuild::base, TableBuild::base, spanBitsWord, spanBits16Word);

}  // namespace objmeasure_detail
