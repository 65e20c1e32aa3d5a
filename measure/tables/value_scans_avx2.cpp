// The value scans built for AVX2 (see value_scans.cpp).
#define OBJMEASURE_EVERY_NS avx2
#include "measure/tables/value_scans-inl.hpp"
