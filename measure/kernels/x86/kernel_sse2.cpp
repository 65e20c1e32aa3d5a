// The SSE2 kernel: the x86-64 baseline, sixteen byte lanes
// (scan_lanes_sse2.hpp).

// The namespace of this kernel's scans (scan_lanes.hpp).
#define OBJMEASURE_KERNEL_NAMESPACE sse2
#include "measure/kernels/generic/scan.hpp"
#include "measure/kernels/kernels.hpp"
#include "measure/kernels/x86/scan_lanes_sse2.hpp"

namespace objmeasure_detail {

const KernelScans sse2Scans = sse2::scansOf<sse2::Sse2Lanes, 4, sse2::Sse2Flags, sse2::Sse2Lanes16>(
    matchBitsSse2, TableBuild::base, TableBuild::base, spanBitsSse2, spanBits16Sse2);

}  // namespace objmeasure_detail
