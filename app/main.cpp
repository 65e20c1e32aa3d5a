// objmeasure: prints the area and centroid of the pixels of value 0 in the
// 16x16 raw image "16x16-ballRaw.raw" of the current directory.

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <system_error>
#include <vector>

#include "image/image.hpp"
#include "measure/measure.hpp"

namespace {

constexpr std::uint8_t objectValue = 0;

// Takes errno as the reason, so it must be called right after the failing call.
[[noreturn]] void failToWriteReport() {
  throw std::system_error(errno, std::generic_category(), "cannot write report");
}

void runAnalysis() {
  Image In{16, 16, nullptr};
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(In.Rows) *
                                   static_cast<std::size_t>(In.Cols));
  In.Data = pixels.data();
  Img_in(&In);

  const auto areaImage =
      static_cast<std::int32_t>(area(&In, 0, 0, In.Rows - 1, In.Cols - 1, objectValue));
  if (std::printf("Area of 16x16 image is: %d\n", areaImage) < 0) failToWriteReport();

  const coord centroidCoordinates = centroid(&In, 0, 0, In.Rows - 1, In.Cols - 1, objectValue);
  if (std::printf("Centroid is (x,y) = (%3.3f, %3.3f)\n",
                  static_cast<double>(centroidCoordinates.x),
                  static_cast<double>(centroidCoordinates.y)) < 0)
    failToWriteReport();
  // A full or closed standard output only shows when the buffer is flushed.
  if (std::fflush(stdout) != 0) failToWriteReport();
}

}  // namespace

int main() {
  try {
    runAnalysis();
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "objmeasure: %s\n", error.what());
    return 1;
  }
}
