// The AVX2 kernel, chosen at run time on CPUs that have AVX2 but not
// AVX-512BW: thirty-two byte lanes (scan_lanes_avx2.hpp). Only this file is
// compiled for AVX2.

// The namespace of this kernel's scans (scan_lanes.hpp).
#define OBJMEASURE_KERNEL_NAMESPACE avx2
#include "measure/kernels/generic/scan.hpp"
#include "measure/kernels/kernels.hpp"
#include "measure/kernels/x86/scan_lanes_avx2.hpp"

namespace objmeasure_detail {

const KernelScans avx2Scans = avx2::scansOf<avx2::Avx2Lanes, 2, avx2::Avx2Flags, avx2::Avx2Lanes16>(
    matchBitsAvx2, TableBuild::avx2, TableBuild::avx2, spanBitsAvx2, spanBits16Avx2);

}  // namespace objmeasure_detail
