// Img_read lives apart from Img_in, so that a program that calls only
// Img_in links none of std::filesystem's code.

#include <cerrno>
#include <filesystem>

#include "image/file_system.hpp"
#include "image/image.hpp"
#include "image/raw_file.hpp"

void Img_read(const std::filesystem::path& Path, Image* Img) {
  using namespace objmeasure_detail;
  checkImage(Img, "Img_read");
  File ifile(openForReading(Path));
  if (!ifile) fail(errno, "cannot open", Path);
  if (const int error = readRows(ifile.get(), Img)) fail(error, "cannot read", Path);
}
