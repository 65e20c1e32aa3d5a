// objmeasure::readImageFile and readRawFile: the program's readers of PGM,
// PNG and raw files, into an image that owns its pixels.

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "files/grey_file.hpp"
#include "objmeasure/files.hpp"

namespace objmeasure {

namespace {

struct Closer {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

std::unique_ptr<std::FILE, Closer> opened(const std::filesystem::path& path) {
#ifdef _WIN32
  std::FILE* file = _wfopen(path.c_str(), L"rb");
#else
  std::FILE* file = std::fopen(path.c_str(), "rb");
#endif
  if (file == nullptr)
    throw std::system_error(errno, std::generic_category(), "cannot open " + path.string());
  return std::unique_ptr<std::FILE, Closer>(file);
}

// Bands of about a MiB (or one row, where a row is longer): the pixels
// grow with the rows read, so that a header that claims more rows than the
// file holds costs no more memory than the file's own rows and one band.
FileImage readWhole(const std::filesystem::path& path, std::optional<ImageSize> rawSize) {
  const auto file = opened(path);
  try {
    GreyFileReader reader(file.get(), rawSize);
    // FileImage holds a byte a pixel.
    if (reader.header().bits != 8)
      throw FormatError(
          "a 16-bit image; readImageFile gives images of 8 bits (ImageMagick: "
          "convert IN -depth 8 out.pgm)");
    const ImageSize size = reader.header().size;
    FileImage image{size.rows, size.cols, {}};
    const auto columns = static_cast<std::size_t>(std::max(size.cols, 1));
    const auto band =
        static_cast<std::int32_t>(std::max<std::size_t>(1, (std::size_t{1} << 20) / columns));
    std::size_t rowsRead = 0;
    for (;;) {
      image.pixels.resize((rowsRead + static_cast<std::size_t>(band)) * columns);
      const std::int32_t got = reader.readRows(image.pixels.data() + rowsRead * columns, band);
      if (got == 0) break;
      rowsRead += static_cast<std::size_t>(got);
    }
    image.pixels.resize(rowsRead * static_cast<std::size_t>(size.cols));
    image.pixels.shrink_to_fit();
    return image;
  } catch (const FormatError& error) {
    throw ImageFileError(path.string() + ": " + error.what());
  } catch (const std::system_error& error) {
    throw std::system_error(error.code(), "cannot read " + path.string());
  }
}

}  // namespace

FileImage readImageFile(const std::filesystem::path& path) { return readWhole(path, std::nullopt); }

FileImage readRawFile(const std::filesystem::path& path, std::int64_t rows, std::int64_t columns) {
  constexpr std::int64_t most = 2147483647;
  if (rows < 0 || rows > most || columns < 0 || columns > most)
    throw std::invalid_argument("readRawFile: " + std::to_string(rows) + " x " +
                                std::to_string(columns) +
                                " pixels: rows and columns must lie in 0..2^31 - 1");
  return readWhole(path,
                   ImageSize{static_cast<std::int32_t>(rows), static_cast<std::int32_t>(columns)});
}

bool readsPngFiles() { return pngSupported(); }

}  // namespace objmeasure
