// objmeasure: prints the area and centroid of the pixels of one value in
// grey-level images. Without arguments it measures the pixels of value 0 in
// the 16x16 raw image "16x16-ballRaw.raw" of the current directory, on a
// path of its own that loads and runs no more than that needs.

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <system_error>

#include "app/run.hpp"
#include "image/image.hpp"
#include "measure/measure.hpp"

namespace {

constexpr std::uint8_t objectValue = 0;

struct FreeBuffer {
  void operator()(std::uint8_t* buffer) const { std::free(buffer); }
};
using PixelBuffer = std::unique_ptr<std::uint8_t, FreeBuffer>;

// Callers pass errno as it was right after the failing call: the exception
// allocates, and allocation may change errno.
[[noreturn]] void failToWriteReport(int error) {
  throw std::system_error(error, std::generic_category(), "cannot write report");
}

void measureAndReport(Image& In) {
  Img_in(&In);

  const auto areaImage =
      static_cast<std::int32_t>(area(&In, 0, 0, In.Rows - 1, In.Cols - 1, objectValue));
  if (std::printf("Area of 16x16 image is: %d\n", areaImage) < 0) failToWriteReport(errno);

  const coord centroidCoordinates = centroid(&In, 0, 0, In.Rows - 1, In.Cols - 1, objectValue);
  if (std::printf("Centroid is (x,y) = (%3.3f, %3.3f)\n",
                  static_cast<double>(centroidCoordinates.x),
                  static_cast<double>(centroidCoordinates.y)) < 0)
    failToWriteReport(errno);
  // A full or closed standard output only shows when the buffer is flushed.
  if (std::fflush(stdout) != 0) failToWriteReport(errno);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) return objmeasure::program::runCommandLine(argc, argv);

  Image In{16, 16, nullptr};
  const PixelBuffer pixels(static_cast<std::uint8_t*>(
      std::calloc(static_cast<std::size_t>(In.Rows), static_cast<std::size_t>(In.Cols))));
  if (!pixels) {
    // Reported without allocating: there may be no memory left to throw with.
    std::fprintf(stderr, "objmeasure: cannot allocate the image: %s\n", std::strerror(ENOMEM));
    return 1;
  }
  In.Data = pixels.get();

  try {
    measureAndReport(In);
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "objmeasure: %s\n", error.what());
    return 1;
  }
}
