#pragma once

// Branchless scalar loops with the signatures of area and centroid, built
// without vectors: the yardstick for small and narrow regions.

#include <cstdint>

#include "measure/measure.hpp"

float scalarArea(const Image* In, std::int32_t x1, std::int32_t y1, std::int32_t x2,
                 std::int32_t y2, std::uint8_t value);
coord scalarCentroid(const Image* In, std::int32_t x1, std::int32_t y1, std::int32_t x2,
                     std::int32_t y2, std::uint8_t value);
