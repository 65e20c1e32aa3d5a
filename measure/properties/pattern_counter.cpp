// TODO(patterns): the pattern counts; until then, a counter that counts
// nothing, and the properties of its counts NaN.

#include "measure/properties/pattern_counter.hpp"

#include <limits>

namespace objmeasure_detail {

PatternCounter::PatternCounter(const objmeasure::SumsNeeded& needed, std::size_t)
    : active_(needed.perimeterPatterns || needed.quadPatterns) {}

void PatternCounter::addRow(const RowOfRuns&, bool, bool, bool,
                            std::vector<objmeasure::PatternCounts>&) {}

void PatternCounter::finish(std::vector<objmeasure::PatternCounts>&) {}

}  // namespace objmeasure_detail

namespace objmeasure {

double perimeter(const RegionSums&) { return std::numeric_limits<double>::quiet_NaN(); }
double perimeterCrofton(const RegionSums&) { return std::numeric_limits<double>::quiet_NaN(); }
std::int64_t eulerNumber(const RegionSums&) { return 0; }

}  // namespace objmeasure
