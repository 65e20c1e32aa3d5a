// Built where libtiff was not found: TIFF files are refused by name.

#include <memory>

#include "files/grey_decoder.hpp"
#include "files/grey_file.hpp"

namespace objmeasure {

bool tiffSupported() { return false; }

std::unique_ptr<GreyFileReader::Decoder> tiffDecoder(ByteSource&, GreyHeader&) {
  throw FormatError("a TIFF file, and this objmeasure was built without TIFF support (no libtiff)");
}

}  // namespace objmeasure
