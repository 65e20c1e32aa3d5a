// The value scans built for AVX-512BW (see value_scans.cpp).
#define OBJMEASURE_EVERY_NS avx512
#include "measure/value_scans.cpp"
