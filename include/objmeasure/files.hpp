#pragma once

// Grey-level image files read into memory, in namespace objmeasure: a PGM
// or PNG file, told by its first bytes, or a file of raw pixels of a size
// the caller gives, as an image that owns its pixels and lends them as the
// view that the measurements take (objmeasure/measure.hpp). Library
// objmeasure::files; PNG files are decoded by libpng, loaded when the first
// one is read, as the program loads it.

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include "files/export.hpp"
#include "objmeasure/measure.hpp"

namespace objmeasure {

// An image read from a file: rows x columns pixels, one byte each, row
// after row, row 0 first.
struct FileImage {
  std::int64_t rows = 0;
  std::int64_t columns = 0;
  std::vector<std::uint8_t> pixels;

  // Valid while the image lives and its pixels are not changed in size.
  ImageView view() const { return contiguousView(pixels.data(), rows, columns); }
};

// A file that breaks its format, or one that is not read here (a 16-bit
// PGM, PNG or TIFF, a PNG or TIFF in colour or with alpha, PNG or TIFF
// where the library was built without it, a raw file of another size).
// what() is "PATH: what is wrong".
class ImageFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The grey image of a PGM (P5 or P2, maxval 1 to 255), grey PNG (1, 2,
// 4 or 8 bits, or a palette of greys) or grey TIFF (1 to 8 bits; its first
// page) file at path, told by its first bytes, its samples scaled to 0..255 as the program reads
// them. Throws ImageFileError as above, and std::system_error (with the errno of the failing call,
// what() naming the path) when the file cannot be opened or read; memory grows with the rows the
// file holds, a band of about 1 MiB (or one row) at a time, not with the size its header claims.
OBJMEASURE_FILES_EXPORT FileImage readImageFile(const std::filesystem::path& path);

// The image of a raw file at path: rows x columns bytes, row 0 first, and
// nothing else. A file of another size: ImageFileError. rows or columns
// outside 0..2^31 - 1: std::invalid_argument.
OBJMEASURE_FILES_EXPORT FileImage readRawFile(const std::filesystem::path& path, std::int64_t rows,
                                              std::int64_t columns);

// Whether readImageFile reads PNG files: false where the library was built
// without libpng.
OBJMEASURE_FILES_EXPORT bool readsPngFiles();

}  // namespace objmeasure
