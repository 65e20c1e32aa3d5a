#pragma once

// The histogram of a rectangle: how many pixels hold each value, counts
// alone (no index sums), band by band on threads. Nothing here is exported
// from a shared library.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "measure/kernels/kernels.hpp"
#include "measure/threads/bands.hpp"

namespace objmeasure_detail {

// The pixels of each value (256 entries for 8-bit pixels, 65 536 for
// 16-bit ones), exact in 64 bits, on split.threads threads (the calling one
// among them) in split.bands bands of rows.
std::vector<std::uint64_t> histogramInBands(const Pixels& px, Split split);
std::vector<std::uint64_t> histogramInBands(const Pixels16& px, Split split);

}  // namespace objmeasure_detail
