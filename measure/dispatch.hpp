#pragma once

// Internals of the measurements. The choice between their portable code and
// their AVX2 variant is here for the tests: both must give the same results
// to the bit.

#include <cstdint>

namespace objmeasure_detail {

// 128 zero bytes, defined in a file of their own (see sumOfBytes).
extern const std::uint8_t zeroBytes[128];

// True where an AVX2 variant is built and this CPU can run it.
bool vectorVariantAvailable();

// While true, the measurements run the portable code even where the CPU has
// AVX2.
void usePortableCodeOnly(bool portable);

}  // namespace objmeasure_detail
