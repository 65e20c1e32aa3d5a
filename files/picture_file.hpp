#pragma once

// PNG files of the program's pictures (a label image, an overlay), encoded
// in memory, for the caller to write as one file.

#include <cstdint>
#include <vector>

namespace objmeasure {

// What each pixel of a PNG holds: one 16-bit grey sample (two bytes, the
// high one first, as PNG stores them) or three 8-bit ones, red, green, blue.
enum class PngPixels { grey16, rgb8 };

// The PNG file of rows x cols pixels (both from 1) of `kind`, row-major.
// Throws FormatError where the program has no PNG library, or the library
// cannot be loaded; std::bad_alloc when memory runs out.
std::vector<std::uint8_t> encodedPng(const std::uint8_t* samples, std::int32_t rows,
                                     std::int32_t cols, PngPixels kind);

}  // namespace objmeasure
