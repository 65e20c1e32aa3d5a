// Runs one measurement over a 1920 x 1080 frame a given number of times, for
// counting the instructions it executes (see kernel-cost). The measurement
// is area or centroid with one kernel, or the plain loops they must agree
// with, compiled here with the same flags.
// Usage: kernel_cost area|centroid KERNEL|plain TIMES

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "measure/kernels.hpp"
#include "measure/measure.hpp"

namespace {

using objmeasure_detail::Kernel;

constexpr std::int32_t frameRows = 1080;
constexpr std::int32_t frameCols = 1920;
constexpr std::uint8_t object = 0;

// About a quarter of the pixels are the object, as in the benchmark: a tile
// of random pixels, copied over the frame, so that making the frame costs
// little beside the measurement.
std::vector<std::uint8_t> frame() {
  std::vector<std::uint8_t> tile(65521);  // a prime: no row starts the same
  std::uint64_t state = 0x9E3779B97F4A7C15u;
  for (std::uint8_t& p : tile) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    p = (state >> 20) % 4 == 0 ? object : static_cast<std::uint8_t>(1 + (state >> 40) % 254);
  }
  std::vector<std::uint8_t> pixels(std::size_t{frameRows} * frameCols);
  for (std::size_t done = 0; done < pixels.size(); done += tile.size())
    std::memcpy(pixels.data() + done, tile.data(), std::min(tile.size(), pixels.size() - done));
  return pixels;
}

// The plain loops, as a user would write them.
float plainArea(const Image* In, std::uint8_t value) {
  float count = 0;
  for (std::int32_t i = 0; i < In->Rows; ++i)
    for (std::int32_t j = 0; j < In->Cols; ++j)
      if (In->Data[i * In->Cols + j] == value) count += 1.0f;
  return count;
}

coord plainCentroid(const Image* In, std::uint8_t value) {
  const float count = plainArea(In, value);
  if (count == 0) return {-1.0f, -1.0f};
  std::uint64_t xSum = 0, ySum = 0;
  for (std::int32_t i = 0; i < In->Rows; ++i)
    for (std::int32_t j = 0; j < In->Cols; ++j)
      if (In->Data[i * In->Cols + j] == value) {
        xSum += static_cast<std::uint64_t>(j);
        ySum += static_cast<std::uint64_t>(i);
      }
  return {static_cast<float>(static_cast<double>(xSum) / count),
          static_cast<float>(static_cast<double>(ySum) / count)};
}

[[noreturn]] void usage() {
  std::fputs("usage: kernel_cost area|centroid word|sse2|avx2|neon|plain TIMES\n", stderr);
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) usage();
  const std::string measurement = argv[1];
  const std::string kernelArg = argv[2];
  const int times = std::atoi(argv[3]);
  if ((measurement != "area" && measurement != "centroid") || times < 0) usage();
  const bool plain = kernelArg == "plain";
  if (!plain) {
    bool known = false;
    for (const Kernel kernel : objmeasure_detail::everyKernel)
      if (kernelArg == objmeasure_detail::kernelName(kernel)) {
        if (!objmeasure_detail::kernelRunsHere(kernel)) {
          std::fprintf(stderr, "kernel_cost: the %s kernel does not run here\n", argv[2]);
          return 77;
        }
        objmeasure_detail::useKernel(kernel);
        known = true;
      }
    if (!known) usage();
  }

  std::vector<std::uint8_t> pixels = frame();
  const Image img{frameRows, frameCols, pixels.data()};
  double checksum = 0;
  for (int k = 0; k < times; ++k) {
    if (measurement == "area") {
      checksum +=
          plain ? plainArea(&img, object) : area(&img, 0, 0, frameRows - 1, frameCols - 1, object);
    } else {
      const coord c = plain ? plainCentroid(&img, object)
                            : centroid(&img, 0, 0, frameRows - 1, frameCols - 1, object);
      checksum += c.x + c.y;
    }
  }
  // Printed so that no run can be left out; the same for every kernel.
  std::printf("%.3f\n", checksum);
  return 0;
}
