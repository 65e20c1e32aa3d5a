#pragma once

// What every scan is written over: the lane operations of one instruction
// set (the concept Lanes below says which), and the helpers that keep them
// in one loop.
//
// Each kernel's file compiles its own copy of the scans with its own
// instruction set, in a namespace named for it (OBJMEASURE_KERNEL_NAMESPACE,
// defined by the file before it includes any of them: sse2, avx2, ...), so
// that profiles and nm tell the copies apart; and with internal linkage, so
// that no copy may stand in for another.

#include <bit>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

#include "measure/kernels/compiler.hpp"
#include "measure/kernels/kernels.hpp"

#ifndef OBJMEASURE_KERNEL_NAMESPACE
#error "a kernel's file defines OBJMEASURE_KERNEL_NAMESPACE before it includes the scans"
#endif

namespace objmeasure_detail::OBJMEASURE_KERNEL_NAMESPACE {
namespace {

// A byte-wide counter can take this many increments before it wraps.
constexpr std::size_t maxByteCount = 255;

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

// No lanes at all: one byte at a time; SpanBytes the same for a range.
struct ByteAtATime {};
struct SpanBytes {};
template <class L>
inline constexpr bool isByteAtATime =
    std::is_same_v<L, ByteAtATime> || std::is_same_v<L, SpanBytes>;

// What a set compares the pixels with: a value, or a range where it is a
// set of SpanLanes (below); and what splat makes of it, one vector or more.
template <class L>
struct MatchOf {
  using Value = std::uint8_t;
};
template <class L>
requires requires { typename L::Value; }
struct MatchOf<L> {
  using Value = typename L::Value;
};
template <>
struct MatchOf<SpanBytes> {
  using Value = Span;
};
template <class L>
using ValueOf = typename MatchOf<L>::Value;

template <class L>
struct KeyTrait {
  using Key = typename L::Vec;
};
template <class L>
requires requires { typename L::Key; }
struct KeyTrait<L> {
  using Key = typename L::Key;
};
template <class L>
using KeyOf = typename KeyTrait<L>::Key;

// One byte's match: the definition that the lanes keep. A range is x - lo
// modulo 256 at most span: one subtraction, one unsigned compare.
OBJMEASURE_INLINE bool matchesByte(std::uint8_t x, std::uint8_t value) { return x == value; }
OBJMEASURE_INLINE bool matchesByte(std::uint8_t x, Span s) {
  return static_cast<std::uint8_t>(x - s.lo) <= s.span;
}

// The operations that a lane set may give besides those it must, each with
// what the scans do where it does not (loadFourOf ... leaveKernel below). A
// set names in `gives` those it gives, and the concepts hold it to that both
// ways: one named but misspelled or of another shape, or given but not
// named, fails to compile rather than leave the scans on the default.
struct OptionalOps {
  bool loadFour = false;       // loadFour(p, v): v[0..3] = load(p), load(p + lanes), ...
                               // by one instruction; default: four loads
  bool addToPartial = false;   // addToPartial(a, v) = addPartial(a, partial(v)), in one step
  bool sum = false;            // sum(v): the sum of the lanes; default: total(partial(v))
  bool sums = false;           // sums(a, b): two sums at once;
                               // default: totals(partial(a), partial(b))
  bool weightedSum = false;    // weightedSum(v): the sum of each lane times its index;
                               // default: dot(v, load(laneIndices))
  bool leave = false;          // leave(): what a kernel does before it returns; default: nothing
  bool alignLongRuns = false;  // long runs counted from a multiple of `lanes` bytes (scan_rows.hpp)
  bool laneSums = false;       // scaledPartial(a, k): each 64-bit lane of a times k, both below
                               // 2^32; subPartial(a, b): a - b lane by lane; wide rows then keep
                               // their sums in those lanes (sumRowsInLanes, scan_rows.hpp)
  bool readAhead = false;      // long runs and wide rows ask for the bytes prefetchBytes ahead
                               // (scan_rows.hpp)
};

// Whether L gives each of them, in the shape that the scans call.
template <class L>
concept GivesLoadFour = requires(typename L::Vec* four, const std::uint8_t* p) {
  L::loadFour(p, four);
};
template <class L>
concept GivesAddToPartial = requires(typename L::Vec v, typename L::Partial a) {
  { L::addToPartial(a, v) } -> std::same_as<typename L::Partial>;
};
template <class L>
concept GivesSum = requires(typename L::Vec v) {
  { L::sum(v) } -> std::same_as<std::uint64_t>;
};
template <class L>
concept GivesSums = requires(typename L::Vec v) {
  { L::sums(v, v) } -> std::same_as<Totals>;
};
template <class L>
concept GivesWeightedSum = requires(typename L::Vec v) {
  { L::weightedSum(v) } -> std::same_as<std::uint64_t>;
};
template <class L>
concept GivesLaneSums = requires(typename L::Partial a, std::uint64_t k) {
  { L::scaledPartial(a, k) } -> std::same_as<typename L::Partial>;
  { L::subPartial(a, a) } -> std::same_as<typename L::Partial>;
};
template <class L>
concept GivesLeave = requires {
  L::leave();
};

// What the scans of whole rows (scan_rows.hpp, scan_periodic.hpp) ask of a
// set of lanes, which the sets of several vectors side by side give too.
template <class L>
concept RowLanes = requires(typename L::Vec v, typename L::Partial a, const std::uint8_t* p,
                            ValueOf<L> value, KeyOf<L> key) {
  requires std::same_as<decltype(L::lanes), const std::size_t>;  // bytes a vector
  typename L::Tail;  // the narrower lanes that take what is left of a row
  // Vec: one vector of byte lanes, lane 0 lowest in memory.
  { L::zero() } -> std::same_as<typename L::Vec>;
  { L::splat(value) } -> std::same_as<KeyOf<L>>;  // the value (or range) in every lane
  { L::load(p) } -> std::same_as<typename L::Vec>;
  // counts + 1 in each lane where the pixel matches
  { L::addMatches(v, v, key) } -> std::same_as<typename L::Vec>;
  { L::add(v, v) } -> std::same_as<typename L::Vec>;  // lane by lane, modulo 256
  // Holds v in a register where it stands: without it, GCC 12 copies each
  // counter of a loop to another register and back in every round.
  L::keep(v);
  // Partial: sums of a vector's lanes in wider lanes, so that the sums of
  // several vectors meet before the last step; totals: two totals at once.
  { L::partial(v) } -> std::same_as<typename L::Partial>;
  { L::total(a) } -> std::same_as<std::uint64_t>;
  { L::totals(a, a) } -> std::same_as<Totals>;
  { L::dot(v, v) } -> std::same_as<std::uint64_t>;  // each lane times the same lane of weights
  // The optional operations that it names, and only those, it gives.
  requires std::same_as<decltype(L::gives), const OptionalOps>;
  requires L::gives.sum == GivesSum<L>;
  requires L::gives.sums == GivesSums<L>;
  requires L::gives.weightedSum == GivesWeightedSum<L>;
  requires L::gives.leave == GivesLeave<L>;
};

// What a kernel's lane set gives: all that, and what the counts and the
// narrow scans (scan_narrow.hpp) ask.
template <class L>
concept Lanes = RowLanes<L> && requires(typename L::Vec v, typename L::Partial a) {
  requires std::same_as<decltype(L::countUnroll), const std::size_t>;  // vectors a round
  // the counters they go into, in turn
  requires std::same_as<decltype(L::countCounters), const std::size_t>;
  // The narrower lanes that take a region no wider than they are
  // (ByteAtATime at the end).
  typename L::Narrow;
  { L::bitAnd(v, v) } -> std::same_as<typename L::Vec>;
  { L::addPartial(a, a) } -> std::same_as<typename L::Partial>;
  requires L::gives.loadFour == GivesLoadFour<L>;
  requires L::gives.addToPartial == GivesAddToPartial<L>;
  requires L::gives.laneSums == GivesLaneSums<L>;
};

// A kernel's lane set and every narrower one that it passes a region on to,
// checked where the kernel's scans are made (scansOf, scan.hpp).
template <class L>
consteval bool everyLaneSetHolds() {
  if constexpr (!isByteAtATime<L>) {
    static_assert(Lanes<L>, "a lane set lacks an operation, or gives one that it does not name");
    everyLaneSetHolds<typename L::Tail>();
    everyLaneSetHolds<typename L::Narrow>();
  }
  return true;
}

// The optional operations as the scans call them: the set's own where it
// gives one, the default otherwise.
template <class L>
OBJMEASURE_INLINE void loadFourOf(const std::uint8_t* p, typename L::Vec* v) {
  if constexpr (L::gives.loadFour)
    L::loadFour(p, v);
  else
    unrolled<4>([&](auto k) OBJMEASURE_LAMBDA_INLINE { v[k] = L::load(p + k * L::lanes); });
}

template <class L>
OBJMEASURE_INLINE typename L::Partial addToPartialOf(typename L::Partial a, typename L::Vec v) {
  if constexpr (L::gives.addToPartial)
    return L::addToPartial(a, v);
  else
    return L::addPartial(a, L::partial(v));
}

template <class L>
OBJMEASURE_INLINE std::uint64_t sumOf(const typename L::Vec& v) {
  if constexpr (L::gives.sum)
    return L::sum(v);
  else
    return L::total(L::partial(v));
}

// The index of each byte: the weights of the lanes of a vector of up to 64.
alignas(64) constexpr std::uint8_t laneIndices[64] = {
    0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21,
    22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43,
    44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63};

template <class L>
OBJMEASURE_INLINE std::uint64_t weightedSumOf(const typename L::Vec& v) {
  if constexpr (L::gives.weightedSum)
    return L::weightedSum(v);
  else
    return L::dot(v, L::load(laneIndices));
}

template <class L>
OBJMEASURE_INLINE Totals sumsOf(const typename L::Vec& a, const typename L::Vec& b) {
  if constexpr (L::gives.sums)
    return L::sums(a, b);
  else
    return L::totals(L::partial(a), L::partial(b));
}

// AVX2 clears the upper halves of its registers, so that SSE code after the
// kernel runs at speed.
template <class L>
OBJMEASURE_INLINE void leaveKernel() {
  if constexpr (L::gives.leave) L::leave();
}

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
  static constexpr OptionalOps gives{};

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
  // A range: each lane's x - lo without a borrow into the next lane, then
  // span >= x - lo lane by lane, from the top bits and from the low seven
  // bits compared with the top bit set on one side (which no borrow passes).
  struct SpanKey {
    Vec lo, span;
  };
  OBJMEASURE_INLINE static SpanKey spanKey(Span s) {
    return {static_cast<Vec>(lowBits * static_cast<std::uint8_t>(s.lo)),
            static_cast<Vec>(lowBits * static_cast<std::uint8_t>(s.span))};
  }
  OBJMEASURE_INLINE static Vec addSpanMatches(Vec counts, Vec pixels, const SpanKey& key) {
    constexpr Vec top = static_cast<Vec>(lowBits << 7);
    const Vec y = static_cast<Vec>(((pixels | top) - (key.lo & low7Bits)) ^
                                   ((pixels ^ static_cast<Vec>(~key.lo)) & top));
    const Vec lowAtMost = static_cast<Vec>((key.span | top) - (y & low7Bits));
    const Vec atMost = static_cast<Vec>((key.span & ~y) | (~(key.span ^ y) & lowAtMost)) & top;
    return static_cast<Vec>(counts + (atMost >> 7));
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
  OBJMEASURE_INLINE static std::uint64_t dot(Vec v, Vec weights) {
    std::uint64_t sum = 0;
    for (unsigned k = 0; k < lanes; ++k)
      sum += ((v >> (8 * k)) & 0xFF) * ((weights >> (8 * k)) & 0xFF);
    return sum;
  }
};

using WordLanes = WordLanesOf<std::uint64_t>;

// The lanes of L that match a range of values: the same set, with the
// range splatted to L's SpanKey and compared by L's addSpanMatches, and
// its narrower sets of ranges too.
template <class L>
struct SpanLanes;
template <class L>
using SpanLanesOf = std::conditional_t<isByteAtATime<L>, SpanBytes, SpanLanes<L>>;

template <class L>
struct SpanLanes : L {
  using Value = Span;
  using Key = typename L::SpanKey;
  using Vec = typename L::Vec;
  using Tail = SpanLanesOf<typename L::Tail>;
  using Narrow = SpanLanesOf<typename L::Narrow>;
  // A set may ask for the bytes ahead in its scans of ranges alone
  // (spansReadAhead), where the compare's one more instruction leaves
  // memory time to spare.
  static constexpr OptionalOps gives = [] {
    OptionalOps g = L::gives;
    if constexpr (requires { L::spansReadAhead; }) g.readAhead = g.readAhead || L::spansReadAhead;
    return g;
  }();
  OBJMEASURE_INLINE static Key splat(Span s) { return L::spanKey(s); }
  OBJMEASURE_INLINE static Vec addMatches(Vec counts, Vec pixels, const Key& key) {
    return L::addSpanMatches(counts, pixels, key);
  }
};

}  // namespace
}  // namespace objmeasure_detail::OBJMEASURE_KERNEL_NAMESPACE
