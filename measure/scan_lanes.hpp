#pragma once

// What every scan is written over: the lane operations of one instruction
// set, and the helpers that keep them in one loop. A set of lane operations `L` gives:
//
//   lanes            bytes a vector
//   countUnroll      vectors counted a round
//   countCounters    counters they go into, in turn
//   Vec              one vector of byte lanes, lane 0 lowest in memory
//   Tail             the narrower lanes that take what is left of a row
//   Narrow           the narrower lanes that take a region no wider than
//                    they are (ByteAtATime at the end)
//   zero(), splat(value), load(p)
//   loadFour(p, v)   where the set has it: v[0..3] = load(p), load(p + lanes), ...
//   addMatches(counts, pixels, values)  counts + 1 in each lane that matches
//   add(a, b)        lane by lane, modulo 256
//   bitAnd(a, b)     bit by bit
//   Partial, partial(v), addPartial(a, b), total(a), totals(a, b)
//                    sums of a vector's lanes in wider lanes, so that the
//                    sums of several vectors meet before the last step;
//                    totals gives two totals at once
//   sum(v)           the sum of the lanes: total(partial(v))
//   weightedSum(v)   the sum of each lane times its index
//   dot(v, weights)  the sum of each lane times the same lane of weights
//   keep(v)          holds v in a register where it stands
//
// keep() marks the counters of a loop: without it, GCC 12 copies each
// counter to another register and back in every round.
//
// Everything here has internal linkage: each kernel's file compiles its own
// copy with its own instruction set, and no copy may stand in for another.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

namespace objmeasure_detail {
namespace {

// A byte-wide counter can take this many increments before it wraps.
constexpr std::size_t maxByteCount = 255;

// The scans are small functions over lane operations: they are inlined
// into one loop at every optimization level, -O2 as much as -O3.
#if defined(__GNUC__) || defined(__clang__)
#define OBJMEASURE_INLINE [[gnu::always_inline]] inline
#define OBJMEASURE_LAMBDA_INLINE __attribute__((always_inline))
#define OBJMEASURE_KEEP_IN_REGISTER(constraint, v) __asm__("" : "+" constraint(v))
#else
#define OBJMEASURE_INLINE inline
#define OBJMEASURE_LAMBDA_INLINE
#define OBJMEASURE_KEEP_IN_REGISTER(constraint, v) static_cast<void>(v)
#endif

// f(0), f(1), ... f(n - 1), written out.
template <std::size_t n, class F>
OBJMEASURE_INLINE void unrolled(F&& f) {
  [&]<std::size_t... i>(std::index_sequence<i...>) OBJMEASURE_LAMBDA_INLINE {
    (f(std::integral_constant<std::size_t, i>{}), ...);
  }
  (std::make_index_sequence<n>{});
}

constexpr std::size_t smaller(std::size_t a, std::size_t b) { return a < b ? a : b; }

struct Totals {
  std::uint64_t first;
  std::uint64_t second;
};

// No lanes at all: one byte at a time.
struct ByteAtATime {};

// The byte lanes of a machine word: eight in a 64-bit word, four in a
// 32-bit one. A lane is zero exactly when adding 0x7F to its low seven bits
// leaves its top bit clear and its own top bit is clear; no carry crosses
// into the next lane.
template <class Word>
struct WordLanesOf {
  static constexpr std::size_t lanes = sizeof(Word);
  static constexpr std::size_t countUnroll = 4;
  static constexpr std::size_t countCounters = 4;
  using Vec = Word;
  using Tail = ByteAtATime;
  // Regions this narrow take the lanes of a narrower word.
  using Narrow = std::conditional_t<lanes == 8, WordLanesOf<std::uint32_t>, ByteAtATime>;

  static constexpr Vec lowBits = static_cast<Vec>(~Vec{0}) / 0xFF;
  static constexpr Vec low7Bits = lowBits * 0x7F;

  OBJMEASURE_INLINE static Vec zero() { return 0; }
  OBJMEASURE_INLINE static Vec splat(std::uint8_t value) {
    return static_cast<Vec>(lowBits * value);
  }
  OBJMEASURE_INLINE static Vec load(const std::uint8_t* p) {
    Vec v;
    std::memcpy(&v, p, sizeof v);
    return v;
  }
  OBJMEASURE_INLINE static Vec addMatches(Vec counts, Vec pixels, Vec values) {
    const Vec x = pixels ^ values;
    const Vec nonZero = ((x & low7Bits) + low7Bits) | x;
    return static_cast<Vec>(counts + ((~nonZero >> 7) & lowBits));
  }
  // Lane by lane: no lane here ever passes 255.
  OBJMEASURE_INLINE static Vec add(Vec a, Vec b) { return static_cast<Vec>(a + b); }
  OBJMEASURE_INLINE static Vec bitAnd(Vec a, Vec b) { return a & b; }
  OBJMEASURE_INLINE static void keep(Vec&) {}
  using Partial = std::uint64_t;
  OBJMEASURE_INLINE static Partial partial(Vec v) {
    constexpr Vec evenBytes = static_cast<Vec>(~Vec{0}) / 0xFFFF * 0xFF;
    constexpr Vec lowPairs = static_cast<Vec>(~Vec{0}) / 0xFFFF;
    const Vec pairs = (v & evenBytes) + ((v >> 8) & evenBytes);  // lanes of 16 bits
    return static_cast<Vec>(pairs * lowPairs) >> (8 * lanes - 16);
  }
  OBJMEASURE_INLINE static Partial addPartial(Partial a, Partial b) { return a + b; }
  OBJMEASURE_INLINE static std::uint64_t total(Partial a) { return a; }
  OBJMEASURE_INLINE static Totals totals(Partial a, Partial b) { return {a, b}; }
  OBJMEASURE_INLINE static std::uint64_t sum(Vec v) { return partial(v); }
  OBJMEASURE_INLINE static std::uint64_t weightedSum(Vec v) {
    std::uint64_t weighted = 0;
    for (unsigned k = 0; k < lanes; ++k) {
      const unsigned lane = std::endian::native == std::endian::little ? k : lanes - 1 - k;
      weighted += k * ((v >> (8 * lane)) & 0xFF);
    }
    return weighted;
  }
  OBJMEASURE_INLINE static std::uint64_t dot(Vec v, Vec weights) {
    std::uint64_t sum = 0;
    for (unsigned k = 0; k < lanes; ++k)
      sum += ((v >> (8 * k)) & 0xFF) * ((weights >> (8 * k)) & 0xFF);
    return sum;
  }
};

using WordLanes = WordLanesOf<std::uint64_t>;

}  // namespace
}  // namespace objmeasure_detail
