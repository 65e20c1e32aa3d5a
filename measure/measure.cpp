#include "measure/measure.hpp"

#include <atomic>
#include <cstddef>
#include <stdexcept>
#include <string>

#include "measure/kernels.hpp"

namespace {

using objmeasure_detail::Kernel;
using objmeasure_detail::Pixels;
using objmeasure_detail::Sums;

bool isEmpty(std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2) {
  return x1 > x2 || y1 > y2;
}

bool liesInside(const Image* In, std::int32_t x1, std::int32_t y1, std::int32_t x2,
                std::int32_t y2) {
  return 0 <= x1 && x2 < In->Rows && 0 <= y1 && y2 < In->Cols;
}

[[noreturn]] void throwOutside(const char* function, const Image* In, std::int32_t x1,
                               std::int32_t y1, std::int32_t x2, std::int32_t y2) {
  using std::to_string;
  throw std::out_of_range(std::string(function) + ": region of rows " + to_string(x1) + ".." +
                          to_string(x2) + " and columns " + to_string(y1) + ".." + to_string(y2) +
                          " lies outside the " + to_string(In->Rows) + " x " + to_string(In->Cols) +
                          " image");
}

// A non-empty region is read, so it must lie inside the image: an empty one
// is valid with any bounds. An image with pixels must have their buffer.
void requireInside(const char* function, const Image* In, std::int32_t x1, std::int32_t y1,
                   std::int32_t x2, std::int32_t y2) {
  if (In->Data == nullptr && In->Rows > 0 && In->Cols > 0)
    throw std::invalid_argument(std::string(function) + ": the " + std::to_string(In->Rows) +
                                " x " + std::to_string(In->Cols) +
                                " image has no pixel buffer (Data is null)");
  if (!isEmpty(x1, y1, x2, y2) && !liesInside(In, x1, y1, x2, y2))
    throwOutside(function, In, x1, y1, x2, y2);
}

std::size_t span(std::int32_t first, std::int32_t last) {
  return static_cast<std::size_t>(static_cast<std::int64_t>(last) - first + 1);
}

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

Pixels pixelsOf(const Image* In, std::int32_t x1, std::int32_t y1, std::int32_t x2,
                std::int32_t y2) {
  const auto stride = static_cast<std::size_t>(In->Cols);
  return {In->Data + static_cast<std::size_t>(x1) * stride + static_cast<std::size_t>(y1),
          span(x1, x2), span(y1, y2), stride};
}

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

}  // namespace

namespace objmeasure_detail {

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

float area(const Image* In, std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2,
           std::uint8_t ObjVal) {
  requireInside("area", In, x1, y1, x2, y2);
  if (isEmpty(x1, y1, x2, y2)) return 0.0f;
  return static_cast<float>(countMatches(pixelsOf(In, x1, y1, x2, y2), ObjVal));
}

coord centroid(const Image* In, std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2,
               std::uint8_t ObjVal) {
  requireInside("centroid", In, x1, y1, x2, y2);
  const float calculatedArea = area(In, x1, y1, x2, y2, ObjVal);
  if (calculatedArea == 0.0f) return {-1.0f, -1.0f};

  // The count is taken again with the sums because the float from area is
  // not exact past 2^24 pixels.
  const Sums sums = sumMatches(pixelsOf(In, x1, y1, x2, y2), ObjVal);
  const auto mean = [&sums](std::uint64_t offset, std::uint64_t sum) {
    const std::uint64_t imageSum = offset * sums.count + sum;  // from the image's corner
    return static_cast<float>(static_cast<double>(imageSum) / static_cast<double>(sums.count));
  };
  return {mean(static_cast<std::uint64_t>(y1), sums.columnSum),
          mean(static_cast<std::uint64_t>(x1), sums.rowSum)};
}
