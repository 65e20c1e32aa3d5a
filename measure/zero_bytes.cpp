/*
 * Defines one block of 128 zero bytes that lasts the whole run.
 */
#include "measure/dispatch.hpp"

namespace objmeasure_detail {

const std::uint8_t zeroBytes[128] = {};

}  // namespace objmeasure_detail
