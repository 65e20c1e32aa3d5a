// The kernel for CPUs without one of their own: eight byte lanes in a
// 64-bit word.

#include "measure/kernels.hpp"
#include "measure/scan.hpp"

namespace objmeasure_detail {

std::uint64_t countWord(const Pixels& pixels, std::uint8_t value) {
  return countPixels<WordLanes>(pixels, value);
}

Sums sumWord(const Pixels& pixels, std::uint8_t value) {
  return sumPixels<WordLanes>(pixels, value);
}

}  // namespace objmeasure_detail
