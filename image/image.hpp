#pragma once

#include <cstdint>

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

// Fills Img->Data from "16x16-ballRaw.raw" in the current directory. Bytes
// past Rows x Cols are ignored; where the file ends early the rest of the
// buffer is left as it was.
// Throws std::system_error when the file cannot be opened or read.
OBJMEASURE_IMAGE_EXPORT void Img_in(Image* Img);

// Stores Out as "thresholdOutput.raw" in the current directory, replacing any
// file of that name. The file appears only once it is complete: a failed call
// leaves an earlier file as it was.
// Throws std::system_error when the file cannot be created, written or put in
// place.
OBJMEASURE_IMAGE_EXPORT void Img_out(const Image* Out);
