// The ends of runs, built for the baseline of this build, with the choice of
// the build for AVX2 (run_ends_avx2.cpp) where there is one: the one that
// the kernel in use names for its label scans.
#include "measure/kernels/kernels.hpp"
#include "measure/properties/run_ends-inl.hpp"

namespace objmeasure_detail {

#if OBJMEASURE_KERNEL_AVX2
namespace avx2 {
template <class T>
std::size_t runEndsOf(const T* row, std::size_t cols, std::uint32_t* ends);
}
#endif

template <class T>
std::size_t runEndsOf(const T* row, std::size_t cols, std::uint32_t* ends) {
#if OBJMEASURE_KERNEL_AVX2
  if (kernelScansInUse().labels == TableBuild::avx2) return avx2::runEndsOf(row, cols, ends);
#endif
  return base::runEndsOf(row, cols, ends);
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

}  // namespace objmeasure_detail
