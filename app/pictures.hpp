#pragma once

// The pictures of --objects: the label image (--labels, a 16-bit PNG or
// PGM) and the overlay (--overlay, a colour PNG of the image with each
// object's outline, a cross at its centroid and its number where it fits).

#include <cstdint>
#include <string>
#include <vector>

#include "app/options.hpp"
#include "app/report.hpp"
#include "objmeasure/objects.hpp"

namespace objmeasure::program {

// Whether the options ask for a label image or an overlay.
bool wantsPictures(const ProgramOptions& options);

// The objects of `value` in the region of the image that the filter keeps,
// numbered 1..n, with the label of each pixel of the image in `labels`
// (rows x cols, row-major; 0 outside the kept objects and the region).
std::vector<Object> labelledObjects(const ImageView& image, std::uint8_t value,
                                    const Options& options, Connectivity connectivity,
                                    const ObjectFilter& filter, std::vector<std::int32_t>& labels);
std::vector<Object> labelledObjects(const ImageView16& image, std::uint16_t value,
                                    const Options& options, Connectivity connectivity,
                                    const ObjectFilter& filter, std::vector<std::int32_t>& labels);
// The same of the pixels whose values lie in a range.
std::vector<Object> labelledObjects(const ImageView& image, ValueRange range,
                                    const Options& options, Connectivity connectivity,
                                    const ObjectFilter& filter, std::vector<std::int32_t>& labels);
std::vector<Object> labelledObjects(const ImageView16& image, ValueRange range,
                                    const Options& options, Connectivity connectivity,
                                    const ObjectFilter& filter, std::vector<std::int32_t>& labels);

// Writes the pictures that the options ask for, of the 8-bit image `pixels` of
// the file `input`, whose objects are `objects` (numbered as in `labels`),
// each with the project's writer (a new file renamed over the old one).
// Writes none, and throws FileFailure, when one would replace the input,
// when there are more objects than 16-bit labels hold, or when one cannot
// be made; throws FileFailure too when a file cannot be written.
void writePictures(const std::string& input, const std::uint8_t* pixels, ImageSize size,
                   const std::vector<std::int32_t>& labels, const std::vector<ResultRow>& objects,
                   const ProgramOptions& options);

}  // namespace objmeasure::program
