// The kernel for CPUs without one of their own: eight byte lanes in a
// 64-bit word.

// The namespace of this kernel's scans (scan_lanes.hpp).
#define OBJMEASURE_KERNEL_NAMESPACE word
#include "measure/kernels/generic/scan.hpp"
#include "measure/kernels/kernels.hpp"

namespace objmeasure_detail {

const KernelScans wordScans = word::scansOf<word::WordLanes, 1, word::PixelFlags>(
    matchBitsWord, TableBuild::base, TableBuild::base, spanBitsWord, spanBits16Word);

}  // namespace objmeasure_detail
