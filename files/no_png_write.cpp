// Built where no PNG library was found: no PNG file can be written.

#include <cstdint>
#include <vector>

#include "files/grey_file.hpp"
#include "files/picture_file.hpp"

namespace objmeasure {

std::vector<std::uint8_t> encodedPng(const std::uint8_t*, std::int32_t, std::int32_t, PngPixels) {
  throw FormatError("this objmeasure was built without PNG support (no libpng)");
}

}  // namespace objmeasure
