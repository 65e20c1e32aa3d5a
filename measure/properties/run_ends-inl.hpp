// The ends of a row's runs of equal labels, found by comparing the row with
// itself one column on: each column whose label differs from the next ends
// a run. Compiled twice: as it is (run_ends.cpp) and for AVX2
// (run_ends_avx2.cpp), whose compares take 32 bytes at a time.

#include <bit>
#include <cstddef>
#include <cstdint>

#include "measure/properties/run_ends.hpp"

#if defined(__AVX2__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

#ifndef OBJMEASURE_RUN_ENDS_AVX2
#define OBJMEASURE_RUN_ENDS_NS base
#else
#define OBJMEASURE_RUN_ENDS_NS avx2
#endif

namespace objmeasure_detail {
namespace OBJMEASURE_RUN_ENDS_NS {

namespace {

#if defined(__SSE2__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
// Bit b of the result: byte b of the 64 at p equals byte b of the 64 at q.
inline std::uint64_t equalBytes(const unsigned char* p, const unsigned char* q) {
#if defined(__AVX2__)
  const auto load = [](const unsigned char* at) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
  };
  const auto low = static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(load(p), load(q))));
  const auto high =
      static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(load(p + 32), load(q + 32))));
  return std::uint64_t{low} | std::uint64_t{high} << 32;
#else
  std::uint64_t bits = 0;
  for (int k = 0; k < 4; ++k) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 16 * k));
    bits |= std::uint64_t{static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(a, b)))}
            << (16 * k);
  }
  return bits;
#endif
}
#endif

}  // namespace

template <class T>
std::size_t runEndsOf(const T* row, std::size_t cols, std::uint32_t* ends) {
  std::size_t count = 0;
  std::size_t j = 0;
#if defined(__SSE2__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  // 64 bytes of columns j.. against those of j + 1..: a label differs from
  // the next where any of its bytes does, at the label's lowest byte once
  // the differences are folded onto it.
  constexpr std::size_t size = sizeof(T), step = 64 / size;
  constexpr std::uint64_t lowest = ~std::uint64_t{0} / ((std::uint64_t{1} << size) - 1);
  const auto* bytes = reinterpret_cast<const unsigned char*>(row);
  for (; j + step + 1 <= cols; j += step) {
    std::uint64_t differ = ~equalBytes(bytes + j * size, bytes + (j + 1) * size);
    for (std::size_t shift = 1; shift < size; shift <<= 1) differ |= differ >> shift;
    differ &= lowest;
    for (; differ != 0; differ &= differ - 1)
      ends[count++] = static_cast<std::uint32_t>(
          j + static_cast<std::size_t>(std::countr_zero(differ)) / size + 1);
  }
#endif
  for (; j + 1 < cols; ++j)
    if (row[j] != row[j + 1]) ends[count++] = static_cast<std::uint32_t>(j + 1);
  if (cols > 0) ends[count++] = static_cast<std::uint32_t>(cols);
  return count;
}

#define OBJMEASURE_INSTANTIATE(T) \
  template std::size_t runEndsOf(const T*, std::size_t, std::uint32_t*);
OBJMEASURE_INSTANTIATE(std::uint8_t)
OBJMEASURE_INSTANTIATE(std::uint16_t)
OBJMEASURE_INSTANTIATE(std::uint32_t)
OBJMEASURE_INSTANTIATE(std::uint64_t)
OBJMEASURE_INSTANTIATE(std::int8_t)
OBJMEASURE_INSTANTIATE(std::int16_t)
OBJMEASURE_INSTANTIATE(std::int32_t)
OBJMEASURE_INSTANTIATE(std::int64_t)
#undef OBJMEASURE_INSTANTIATE

}  // namespace OBJMEASURE_RUN_ENDS_NS
}  // namespace objmeasure_detail
