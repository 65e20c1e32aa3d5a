// The choice of kernel: the fastest one this CPU runs, unless the tests,
// the benchmark or the fuzz target force another.

#include <atomic>
#include <stdexcept>
#include <string>

#include "measure/kernels.hpp"

namespace objmeasure_detail {
namespace {

// The build says which kernels it compiled for this target (OBJMEASURE_KERNEL_*).
constexpr bool hasSse2 = OBJMEASURE_KERNEL_SSE2;
constexpr bool hasAvx2 = OBJMEASURE_KERNEL_AVX2;
constexpr bool hasNeon = OBJMEASURE_KERNEL_NEON;

bool cpuHasAvx2() {
#if OBJMEASURE_KERNEL_AVX2
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return has;
#else
  return false;
#endif
}

bool runsHere(Kernel kernel) {
  switch (kernel) {
    case Kernel::word:
      return true;
    case Kernel::sse2:
      return hasSse2;
    case Kernel::avx2:
      return hasAvx2 && cpuHasAvx2();
    case Kernel::neon:
      return hasNeon;
    case Kernel::automatic:
      break;
  }
  return false;
}

Kernel fastestHere() {
  for (const Kernel kernel : {Kernel::avx2, Kernel::neon, Kernel::sse2})
    if (runsHere(kernel)) return kernel;
  return Kernel::word;
}

std::atomic<Kernel> forced{Kernel::automatic};

Kernel current() {
  static const Kernel fastest = fastestHere();
  const Kernel kernel = forced.load(std::memory_order_relaxed);
  return kernel == Kernel::automatic ? fastest : kernel;
}

}  // namespace

std::uint64_t countMatches(const Pixels& pixels, std::uint8_t value) {
  switch (current()) {
    case Kernel::avx2:
#if OBJMEASURE_KERNEL_AVX2
      return countAvx2(pixels, value);
#else
      break;
#endif
    case Kernel::sse2:
#if OBJMEASURE_KERNEL_SSE2
      return countSse2(pixels, value);
#else
      break;
#endif
    case Kernel::neon:
#if OBJMEASURE_KERNEL_NEON
      return countNeon(pixels, value);
#else
      break;
#endif
    case Kernel::word:
    case Kernel::automatic:
      break;
  }
  return countWord(pixels, value);
}

Sums sumMatches(const Pixels& pixels, std::uint8_t value) {
  switch (current()) {
    case Kernel::avx2:
#if OBJMEASURE_KERNEL_AVX2
      return sumAvx2(pixels, value);
#else
      break;
#endif
    case Kernel::sse2:
#if OBJMEASURE_KERNEL_SSE2
      return sumSse2(pixels, value);
#else
      break;
#endif
    case Kernel::neon:
#if OBJMEASURE_KERNEL_NEON
      return sumNeon(pixels, value);
#else
      break;
#endif
    case Kernel::word:
    case Kernel::automatic:
      break;
  }
  return sumWord(pixels, value);
}

const char* kernelName(Kernel kernel) {
  switch (kernel) {
    case Kernel::automatic:
      return "automatic";
    case Kernel::word:
      return "word";
    case Kernel::sse2:
      return "sse2";
    case Kernel::avx2:
      return "avx2";
    case Kernel::neon:
      return "neon";
  }
  return "unknown";
}

bool kernelRunsHere(Kernel kernel) { return runsHere(kernel); }

Kernel kernelInUse() { return current(); }

void useKernel(Kernel kernel) {
  if (kernel != Kernel::automatic && !runsHere(kernel))
    throw std::invalid_argument(std::string("the ") + kernelName(kernel) +
                                " kernel does not run here");
  forced.store(kernel);
}

}  // namespace objmeasure_detail
