// The scan of region sums (a first stub, that the scan replaces).

#include <stdexcept>

#include "objmeasure/properties.hpp"

// Defines regionSums for one label type, with a body that throws std::logic_error whatever its
// arguments. The parameters stay unnamed because nothing reads them, and the qualified name lets
// each expansion stand outside the namespace, one overload for each integer label type.
#define OBJMEASURE_REGION_SUMS(T)                                                        \
  std::vector<objmeasure::RegionSums> objmeasure::regionSums(                            \
      const LabelImageView<T>&, const IntensityView*, const SumsNeeded&, const Options&, \
      Background) {                                                                      \
    throw std::logic_error("regionSums: not yet");                                       \
  }
OBJMEASURE_REGION_SUMS(std::uint8_t)
OBJMEASURE_REGION_SUMS(std::uint16_t)
OBJMEASURE_REGION_SUMS(std::uint32_t)
OBJMEASURE_REGION_SUMS(std::uint64_t)
OBJMEASURE_REGION_SUMS(std::int8_t)
OBJMEASURE_REGION_SUMS(std::int16_t)
OBJMEASURE_REGION_SUMS(std::int32_t)
OBJMEASURE_REGION_SUMS(std::int64_t)
