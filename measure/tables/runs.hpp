#pragma once

// The end of a run of equal pixels or labels, and where runs of bytes
// begin, found a machine word at a time: the one place that depends on the
// order of bytes in a word.

#include <bit>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#if defined(__AVX2__)  // and AVX-512BW
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#elif defined(__ARM_NEON) && defined(__aarch64__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#include <arm_neon.h>
#define OBJMEASURE_RUNS_NEON 1
#endif

// Each file that includes this compiles its own copy, for its instruction
// set: nothing here is shared between files.
namespace objmeasure_detail {
namespace {

// The first lane of laneBits bits of x (not 0), in memory order, that is
// not 0.
inline std::size_t firstSetLane(std::uint64_t x, unsigned laneBits) {
  if constexpr (std::endian::native == std::endian::big)
    return static_cast<std::size_t>(std::countl_zero(x)) / laneBits;
  else
    return static_cast<std::size_t>(std::countr_zero(x)) / laneBits;
}

// v in every lane of a word: 0x0101... * v for bytes, 0x00010001... * v for
// 16 bits, and so on.
template <class T>
std::uint64_t broadcast(T v) {
  constexpr unsigned laneBits = sizeof(T) * CHAR_BIT;
  using Lane = std::make_unsigned_t<T>;
  if constexpr (laneBits == 64) {
    return static_cast<Lane>(v);
  } else {
    constexpr std::uint64_t ones = ~std::uint64_t{0} / ((std::uint64_t{1} << laneBits) - 1);
    return ones * static_cast<Lane>(v);
  }
}

// The index of the first of row[j..n) that is not v, or n.
template <class T>
std::size_t runEnd(const T* row, std::size_t j, std::size_t n, T v) {
#if defined(__AVX2__)
  {
    const __m256i pattern = _mm256_set1_epi64x(static_cast<long long>(broadcast(v)));
    const auto* bytes = reinterpret_cast<const unsigned char*>(row);
    const auto equal = [&](std::size_t byte) {
      return _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + byte)),
                               pattern);
    };
    constexpr std::size_t step = 128 / sizeof(T);
    for (; j + step <= n; j += step) {
      const std::size_t at = j * sizeof(T);
      const __m256i a = equal(at), b = equal(at + 32), c = equal(at + 64), d = equal(at + 96);
      if (!_mm256_testc_si256(_mm256_and_si256(_mm256_and_si256(a, b), _mm256_and_si256(c, d)),
                              _mm256_set1_epi8(-1))) {
        const auto mask = [](__m256i x) {
          return static_cast<std::uint64_t>(static_cast<unsigned>(_mm256_movemask_epi8(x)));
        };
        const std::uint64_t low = mask(a) | mask(b) << 32, high = mask(c) | mask(d) << 32;
        const std::size_t first = low != ~std::uint64_t{0}
                                      ? static_cast<std::size_t>(std::countr_zero(~low))
                                      : 64 + static_cast<std::size_t>(std::countr_zero(~high));
        return j + first / sizeof(T);
      }
    }
  }
#endif
#if defined(__SSE2__)
  // 64 bytes a step while the run lasts, then the first byte that differs
  // from v's bytes: a difference in any byte of a label ends its run.
  {
    const __m128i pattern = _mm_set1_epi64x(static_cast<long long>(broadcast(v)));
    const auto* bytes = reinterpret_cast<const unsigned char*>(row);
    const auto equal = [&](std::size_t byte) {
      return _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + byte)),
                            pattern);
    };
    constexpr std::size_t step = 64 / sizeof(T);
    for (; j + step <= n; j += step) {
      const std::size_t at = j * sizeof(T);
      const __m128i a = equal(at), b = equal(at + 16), c = equal(at + 32), d = equal(at + 48);
      if (_mm_movemask_epi8(_mm_and_si128(_mm_and_si128(a, b), _mm_and_si128(c, d))) != 0xFFFF) {
        const std::uint64_t same =
            static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(a))) |
            static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(b))) << 16 |
            static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(c))) << 32 |
            static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(d))) << 48;
        return j + static_cast<std::size_t>(std::countr_zero(~same)) / sizeof(T);
      }
    }
  }
#endif
  if constexpr (sizeof(T) < sizeof(std::uint64_t)) {
    constexpr unsigned laneBits = sizeof(T) * CHAR_BIT;
    constexpr std::size_t lanes = sizeof(std::uint64_t) / sizeof(T);
    const std::uint64_t pattern = broadcast(v);
    for (; j + 2 * lanes <= n; j += 2 * lanes) {
      std::uint64_t a, b;
      std::memcpy(&a, row + j, sizeof a);
      std::memcpy(&b, row + j + lanes, sizeof b);
      a ^= pattern;
      b ^= pattern;
      if ((a | b) != 0)
        return j + (a != 0 ? firstSetLane(a, laneBits) : lanes + firstSetLane(b, laneBits));
    }
  }
  while (j < n && row[j] == v) ++j;
  return j;
}

// Bit k (k = 0..63) set where p[k] differs from p[k - 1]: the places where
// runs of equal bytes begin. Reads p[-1..63]. A word at a time: the form
// where no vector form is, and the one the vector forms are tested against.
inline std::uint64_t changesIn64Words(const std::uint8_t* p) {
  // The high bit of each byte of here ^ before that is not 0, gathered into
  // 8 bits in memory order by one multiplication.
  constexpr std::uint64_t low7 = 0x7F7F7F7F7F7F7F7Fu;
  constexpr std::uint64_t gather =
      std::endian::native == std::endian::big ? 0x8040201008040201u : 0x0102040810204080u;
  std::uint64_t changed = 0;
  for (unsigned k = 0; k < 64; k += 8) {
    std::uint64_t here, before;
    std::memcpy(&here, p + k, sizeof here);
    std::memcpy(&before, p + k - 1, sizeof before);
    const std::uint64_t x = here ^ before;
    const std::uint64_t high = (((x & low7) + low7) | x) & ~low7;
    changed |= ((high >> 7) * gather >> 56) << k;
  }
  return changed;
}

// The same, 16, 32 or 64 bytes at a time where the target has vectors.
inline std::uint64_t changesIn64(const std::uint8_t* p) {
#if defined(__AVX512BW__)
  return _mm512_cmpneq_epi8_mask(_mm512_loadu_si512(p), _mm512_loadu_si512(p - 1));
#else
  std::uint64_t same = 0;
#if defined(__AVX2__)
  for (unsigned k = 0; k < 64; k += 32) {
    const __m256i here = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + k));
    const __m256i before = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + k - 1));
    same |=
        std::uint64_t{static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(here, before)))}
        << k;
  }
#elif defined(__SSE2__)
  for (unsigned k = 0; k < 64; k += 16) {
    const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k));
    const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k - 1));
    same |= std::uint64_t{static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(here, before)))}
            << k;
  }
#elif defined(OBJMEASURE_RUNS_NEON)
  // NEON has no movemask: each lane's comparison keeps bit (k mod 8) of
  // its byte, and three pairwise additions fold the 64 lanes into 8 bytes,
  // byte i holding lanes 8i..8i + 7 (little-endian: bit k is lane k).
  const uint8x16_t bits = {1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128};
  const auto equal = [&](unsigned k) {
    return vandq_u8(vceqq_u8(vld1q_u8(p + k), vld1q_u8(p + k - 1)), bits);
  };
  const uint8x16_t halves =
      vpaddq_u8(vpaddq_u8(equal(0), equal(16)), vpaddq_u8(equal(32), equal(48)));
  same = vgetq_lane_u64(vreinterpretq_u64_u8(vpaddq_u8(halves, halves)), 0);
#else
  same = ~changesIn64Words(p);
#endif
  return ~same;
#endif
}

}  // namespace
}  // namespace objmeasure_detail
