// The value scans built for AVX-512BW (see value_scans.cpp).
#define OBJMEASURE_EVERY_NS avx512
#include "measure/tables/value_scans-inl.hpp"
