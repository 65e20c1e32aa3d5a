#pragma once

#include <cstdint>
#include <filesystem>

#include "image/export.hpp"

// One grey-level image: Rows x Cols pixels, row-major, row 0 first. The
// pixel in row i and column j is Data[i * Cols + j]. The record does not own
// the buffer.
struct Image {
  std::int32_t Rows;
  std::int32_t Cols;
  std::uint8_t* Data;
};

// Raw image files hold pixel bytes only: no header, one byte a pixel, row 0
// first. Their dimensions come from the Image, never from the file.
//
// All four functions throw std::invalid_argument, naming the function, for a
// null Image, a negative size, or an image with pixels but a null Data; the
// file is then not touched. Messages name the file as it was given (in UTF-8
// on Windows).

// Fills Img->Data from the file at Path. Exactly the first Rows x Cols bytes
// are read, one read a row, and never a byte past them; where the file ends
// early the rest of the buffer is left as it was.
// Throws std::system_error when the file cannot be opened or read.
OBJMEASURE_IMAGE_EXPORT void Img_read(const std::filesystem::path& Path, Image* Img);

// Stores Out as the file at Path, replacing any file of that name. The file
// appears only once it is complete: a failed call leaves an earlier file as
// it was. The bytes go first to a new file beside it, in the same folder.
// Throws std::system_error when the file cannot be created, written or put in
// place.
OBJMEASURE_IMAGE_EXPORT void Img_write(const std::filesystem::path& Path, const Image* Out);

// Img_read of "16x16-ballRaw.raw" in the current directory.
OBJMEASURE_IMAGE_EXPORT void Img_in(Image* Img);

// Img_write of "thresholdOutput.raw" in the current directory.
OBJMEASURE_IMAGE_EXPORT void Img_out(const Image* Out);
