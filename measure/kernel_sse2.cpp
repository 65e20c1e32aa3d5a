// The SSE2 kernel: the x86-64 baseline, sixteen byte lanes
// (scan_lanes_sse2.hpp).

#include "measure/kernels.hpp"
#include "measure/scan.hpp"
#include "measure/scan_lanes_sse2.hpp"

namespace objmeasure_detail {

const KernelScans sse2Scans = scansOf<Sse2Lanes, 4>();

}  // namespace objmeasure_detail
