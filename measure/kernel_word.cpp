// The kernel for CPUs without one of their own: eight byte lanes in a
// 64-bit word.

#include "measure/kernels.hpp"
#include "measure/scan.hpp"

namespace objmeasure_detail {

const KernelScans wordScans = scansOf<WordLanes, 1>();

}  // namespace objmeasure_detail
