#pragma once

// Otsu's threshold, in namespace objmeasure: the grey level that splits the
// pixels into a dark class (the values up to and including it) and a bright
// one (the values above it) whose between-class variance is the largest.
// The object is then the bright class: the range {T + 1, 65535}.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "objmeasure/measure.hpp"

namespace objmeasure {

// Otsu's threshold T of a histogram: histogram[v] pixels of value v, for v
// in 0..bins - 1. Every value from the lowest to the highest that holds a
// pixel is a candidate, empty ones included; T is the candidate whose split
// (the values up to T, and those above) has the largest between-class
// variance w0 * w1 * (m0 - m1)^2 (the pixels and the mean value of each
// class), the lowest of equal ones. When one value holds every pixel, T is
// that value (and no pixel lies above it). Each class's mean is its exact
// sum over its exact count, rounded once, and the variance is computed from
// those as doubles in that order, so that the choice among near-equal
// splits is scikit-image's threshold_otsu's on the same pixels (while the
// sums stay below 2^53, as for any image of fewer than 2^37 pixels).
// Throws std::invalid_argument, naming otsuThreshold, when bins is 0 or
// above 65 536, histogram is null, or no value holds a pixel.
OBJMEASURE_MEASURE_EXPORT std::uint16_t otsuThreshold(const std::uint64_t* histogram,
                                                      std::size_t bins);
OBJMEASURE_MEASURE_EXPORT std::uint16_t otsuThreshold(const std::vector<std::uint64_t>& histogram);

// The histogram of the pixels of a region (the whole view when there is
// none): entry v holds how many of them have the value v, 256 entries for
// an 8-bit view and 65 536 for a 16-bit one, exact in 64 bits, all zero for
// an empty region. On options.threads threads as the other measurements.
// The checks and errors of count (objmeasure/measure.hpp), naming
// histogram.
OBJMEASURE_MEASURE_EXPORT std::vector<std::uint64_t> histogram(const ImageView& image,
                                                               const Options& options = {});
OBJMEASURE_MEASURE_EXPORT std::vector<std::uint64_t> histogram(const ImageView16& image,
                                                               const Options& options = {});

// Otsu's threshold of the pixels of a region (the whole view when there is
// none): the threshold of their histogram. The checks and errors of
// histogram, naming otsuThreshold, and std::invalid_argument for an empty
// region.
OBJMEASURE_MEASURE_EXPORT std::uint16_t otsuThreshold(const ImageView& image,
                                                      const Options& options = {});
OBJMEASURE_MEASURE_EXPORT std::uint16_t otsuThreshold(const ImageView16& image,
                                                      const Options& options = {});

}  // namespace objmeasure
