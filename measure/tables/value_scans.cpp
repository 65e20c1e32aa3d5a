// The every-value scans, built for the baseline of this build, with the
// choice among the instruction sets of the builds for wider ones
// (value_scans_avx2.cpp, value_scans_avx512.cpp).
#include "measure/tables/value_scans-inl.hpp"
