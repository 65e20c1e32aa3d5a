// Built where no PNG library was found: PNG files are refused by name.

#include <memory>

#include "files/grey_decoder.hpp"
#include "files/grey_file.hpp"

namespace objmeasure {

bool pngSupported() { return false; }

const char* pngLibrary() { return "none"; }

std::unique_ptr<GreyFileReader::Decoder> pngDecoder(ByteSource&, ImageSize&) {
  throw FormatError("a PNG file, and this objmeasure was built without PNG support (no libpng)");
}

}  // namespace objmeasure
