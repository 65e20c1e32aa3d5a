// The label scans built for AVX2 (see label_scans.cpp).
#define OBJMEASURE_EVERY_AVX2
#include "measure/tables/label_scans-inl.hpp"
