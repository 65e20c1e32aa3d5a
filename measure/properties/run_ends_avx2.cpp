// The ends of runs built for AVX2 (see run_ends.cpp).
#define OBJMEASURE_RUN_ENDS_AVX2
#include "measure/properties/run_ends-inl.hpp"
