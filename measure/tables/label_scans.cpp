// The label scans, built for the baseline of this build, with the choice
// of the build for AVX2 (label_scans_avx2.cpp) where there is one.
#include "measure/tables/label_scans-inl.hpp"
