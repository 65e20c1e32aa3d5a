#pragma once

// The kernels behind area and centroid: one for each instruction set the
// library is built for, and one that works a machine word at a time for
// every other CPU. All of them give the same results to the bit; the
// choice among them is made in one place (measure.cpp) and can be forced,
// so that the tests, the benchmark and the fuzz target reach every kernel
// that this CPU runs.

#include <cstddef>
#include <cstdint>

#include "measure/export.hpp"

namespace objmeasure_detail {

// A non-empty rectangle of pixels: `rows` rows of `cols` bytes each, the
// first at `first`, each `stride` bytes after the one before.
struct Pixels {
  const std::uint8_t* first;
  std::size_t rows;
  std::size_t cols;
  std::size_t stride;
};

// The matches in a rectangle, and their column and row indices summed from
// its top-left corner.
struct Sums {
  std::uint64_t count = 0;
  std::uint64_t columnSum = 0;
  std::uint64_t rowSum = 0;
};

enum class Kernel { automatic, word, sse2, avx2, neon };
inline constexpr Kernel everyKernel[] = {Kernel::word, Kernel::sse2, Kernel::avx2, Kernel::neon};

const char* kernelName(Kernel kernel);
// True when the kernel is built into the library and this CPU runs it.
bool kernelRunsHere(Kernel kernel);
// The kernel that area and centroid use now.
Kernel kernelInUse();
// Makes area and centroid use `kernel`, which must run here; automatic goes
// back to the fastest one this CPU runs.
void useKernel(Kernel kernel);

// The scans of the kernel in use.
std::uint64_t countMatches(const Pixels& pixels, std::uint8_t value);
Sums sumMatches(const Pixels& pixels, std::uint8_t value);

std::uint64_t countWord(const Pixels& pixels, std::uint8_t value);
Sums sumWord(const Pixels& pixels, std::uint8_t value);
std::uint64_t countSse2(const Pixels& pixels, std::uint8_t value);
Sums sumSse2(const Pixels& pixels, std::uint8_t value);
std::uint64_t countAvx2(const Pixels& pixels, std::uint8_t value);
Sums sumAvx2(const Pixels& pixels, std::uint8_t value);
std::uint64_t countNeon(const Pixels& pixels, std::uint8_t value);
Sums sumNeon(const Pixels& pixels, std::uint8_t value);

}  // namespace objmeasure_detail
