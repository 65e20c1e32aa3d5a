#include "app/measure_file.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "app/options.hpp"
#include "app/report.hpp"
#include "image/grey_file.hpp"
#include "image/image.hpp"
#include "measure/measure.hpp"

namespace objmeasure {

namespace {

// Small enough to stay in the CPU's caches between its read and its scan.
constexpr std::size_t bandBytes = std::size_t{1} << 20;
// With threads, each band is large enough for the library to split it.
constexpr std::size_t bandBytesAThread = std::size_t{16} << 20;

struct FileCloser {
  void operator()(std::FILE* file) const {
    if (file != stdin) std::fclose(file);
  }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

std::string sizeText(ImageSize size) {
  return std::to_string(size.rows) + 'x' + std::to_string(size.cols);
}

bool isEmpty(const ProgramRegion& r) { return r.firstRow > r.lastRow || r.firstCol > r.lastCol; }

ProgramRegion regionFor(const ProgramOptions& options, ImageSize size) {
  return options.region.value_or(ProgramRegion{0, 0, size.rows - 1, size.cols - 1});
}

// Throws FileFailure for a non-empty region that is not inside the image.
void checkRegion(const ProgramRegion& r, ImageSize size, const std::string& file) {
  if (isEmpty(r)) return;
  if (r.firstRow < 0 || r.firstCol < 0 || r.lastRow >= size.rows || r.lastCol >= size.cols)
    throw FileFailure{"cannot measure " + displayName(file) + ": the region " +
                      std::to_string(r.firstRow) + ',' + std::to_string(r.firstCol) + ',' +
                      std::to_string(r.lastRow) + ',' + std::to_string(r.lastCol) +
                      " is not inside the " + sizeText(size) + " image"};
}

// Adds the pixels of `band`, whose row 0 is the image's row `firstRow`, to
// the row's sums.
void addBand(ResultRow& row, const Image& band, std::int32_t firstRow, std::int32_t threads) {
  const ProgramRegion& r = row.region;
  if (isEmpty(r)) return;
  const std::int32_t top = std::max(r.firstRow, firstRow) - firstRow;
  const std::int32_t bottom = std::min(r.lastRow, firstRow + band.Rows - 1) - firstRow;
  if (top > bottom) return;
  const sums parts = threads == 1
                         ? moments(&band, top, r.firstCol, bottom, r.lastCol, row.value)
                         : moments(&band, top, r.firstCol, bottom, r.lastCol, row.value, threads);
  row.count += parts.count;
  row.xSum += parts.xSum;
  row.ySum += parts.ySum + parts.count * static_cast<std::uint64_t>(firstRow);
}

File openFile(const std::string& file) {
  if (file == "-") {
    readStdinAsBytes();
    return File(stdin);
  }
  // The name as the command line gave it: on Windows, in the code page that
  // fopen takes too.
  File opened(std::fopen(file.c_str(), "rb"));
  if (!opened) {
    const int error = errno;
    throw FileFailure{"cannot open " + file + ": " + std::strerror(error)};
  }
  return opened;
}

ResultRow measureStream(std::FILE* stream, const std::string& file, const ProgramOptions& options) {
  const std::string name = displayName(file);
  try {
    GreyFileReader reader(stream, options.rawSize);
    const ImageSize size = reader.header().size;
    ResultRow row{file, size, options.value, regionFor(options, size), 0, 0, 0};
    checkRegion(row.region, size, file);

    const auto cols = static_cast<std::size_t>(size.cols);
    const std::size_t wanted =
        options.threads == 1
            ? bandBytes
            : bandBytesAThread *
                  static_cast<std::size_t>(options.threads == 0 ? 16 : options.threads);
    const auto bandRows = static_cast<std::int32_t>(
        std::clamp<std::size_t>(wanted / cols, 1, static_cast<std::size_t>(size.rows)));
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(bandRows) * cols);
    std::int32_t firstRow = 0;
    while (const std::int32_t got = reader.readRows(buffer.data(), bandRows)) {
      const Image band{got, size.cols, buffer.data()};
      addBand(row, band, firstRow, options.threads);
      firstRow += got;
    }
    return row;
  } catch (const FormatError& error) {
    throw FileFailure{"cannot read " + name + ": " + error.what()};
  } catch (const std::system_error& error) {
    throw FileFailure{"cannot read " + name + ": " + std::strerror(error.code().value())};
  } catch (const std::bad_alloc&) {
    throw FileFailure{"cannot measure " + name + ": " + std::strerror(ENOMEM)};
  } catch (const std::overflow_error& error) {
    throw FileFailure{"cannot measure " + name + ": " + error.what()};
  }
}

}  // namespace

ResultRow measureFile(const std::string& file, const ProgramOptions& options) {
  const File stream = openFile(file);
  return measureStream(stream.get(), file, options);
}

ResultRow measureFixedFile(const ProgramOptions& options) {
  const std::string file = "16x16-ballRaw.raw";
  const ImageSize size{16, 16};
  std::uint8_t pixels[16 * 16] = {};
  Image image{size.rows, size.cols, pixels};
  try {
    Img_in(&image);
  } catch (const std::system_error& error) {
    throw FileFailure{error.what()};
  }
  ResultRow row{file, size, options.value, regionFor(options, size), 0, 0, 0};
  checkRegion(row.region, size, file);
  addBand(row, image, 0, 1);
  return row;
}

}  // namespace objmeasure
