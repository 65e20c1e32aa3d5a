// Runs one measurement over one shape a given number of times, for counting
// the instructions it executes (see kernel-cost). The shapes: a whole
// 1920 x 1080 frame; the program's own 16 x 16 image; a strip of 1080 rows
// and 17 columns from column 7 of the frame. The measurement is area or
// centroid with one kernel, or the plain loops they must agree with,
// compiled here with the same flags, or the branchless scalar loop built
// without vectors (scalar_loops.cpp).
// Usage: kernel_cost frame|16x16|strip area|centroid KERNEL|plain|scalar TIMES

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/scalar_loops.hpp"
#include "measure/kernels/kernels.hpp"
#include "measure/measure.hpp"
#include "test_support/tiled_pixels.hpp"

namespace {

using objmeasure_detail::Kernel;

constexpr std::int32_t frameRows = 1080;
constexpr std::int32_t frameCols = 1920;
constexpr std::uint8_t object = 0;

// About a quarter of the pixels are the object, as in the benchmark; the
// frame costs little to make beside the measurement.
std::vector<std::uint8_t> frame() {
  return tiledPixels(std::size_t{frameRows} * frameCols, object, 12345);
}

struct Region {
  std::int32_t x1, y1, x2, y2;
};

// The plain loops, as a user would write them.
float plainArea(const Image* In, const Region& r, std::uint8_t value) {
  float count = 0;
  for (std::int32_t i = r.x1; i <= r.x2; ++i)
    for (std::int32_t j = r.y1; j <= r.y2; ++j)
      if (In->Data[i * In->Cols + j] == value) count += 1.0f;
  return count;
}

coord plainCentroid(const Image* In, const Region& r, std::uint8_t value) {
  const float count = plainArea(In, r, value);
  if (count == 0) return {-1.0f, -1.0f};
  std::uint64_t xSum = 0, ySum = 0;
  for (std::int32_t i = r.x1; i <= r.x2; ++i)
    for (std::int32_t j = r.y1; j <= r.y2; ++j)
      if (In->Data[i * In->Cols + j] == value) {
        xSum += static_cast<std::uint64_t>(j);
        ySum += static_cast<std::uint64_t>(i);
      }
  return {static_cast<float>(static_cast<double>(xSum) / count),
          static_cast<float>(static_cast<double>(ySum) / count)};
}

[[noreturn]] void usage() {
  std::fputs(
      "usage: kernel_cost frame|16x16|strip area|centroid word|sse2|avx2|avx512|neon|plain|scalar "
      "TIMES\n",
      stderr);
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) usage();
  const std::string shape = argv[1];
  const std::string measurement = argv[2];
  const std::string kernelArg = argv[3];
  const int times = std::atoi(argv[4]);
  if ((shape != "frame" && shape != "16x16" && shape != "strip") ||
      (measurement != "area" && measurement != "centroid") || times < 0)
    usage();
  const bool plain = kernelArg == "plain";
  const bool scalar = kernelArg == "scalar";
  if (!plain && !scalar) {
    bool known = false;
    for (const Kernel kernel : objmeasure_detail::everyKernel)
      if (kernelArg == objmeasure_detail::kernelName(kernel)) {
        if (!objmeasure_detail::kernelRunsHere(kernel)) {
          std::fprintf(stderr, "kernel_cost: the %s kernel does not run here\n", argv[3]);
          return 77;
        }
        objmeasure_detail::useKernel(kernel);
        known = true;
      }
    if (!known) usage();
  }

  std::vector<std::uint8_t> pixels = frame();
  const bool small = shape == "16x16";
  const Image img{small ? 16 : frameRows, small ? 16 : frameCols, pixels.data()};
  const Region r = shape == "strip" ? Region{0, 7, frameRows - 1, 7 + 17 - 1}
                                    : Region{0, 0, img.Rows - 1, img.Cols - 1};
  // One loop for each measurement, so that a run's cost beside the
  // measurement is the loop's own few instructions.
  double checksum = 0;
  const auto repeat = [&](auto measure) {
    for (int k = 0; k < times; ++k) checksum += measure();
  };
  const auto both = [](coord c) { return double{c.x} + double{c.y}; };
  if (measurement == "area") {
    if (plain)
      repeat([&] { return plainArea(&img, r, object); });
    else if (scalar)
      repeat([&] { return scalarArea(&img, r.x1, r.y1, r.x2, r.y2, object); });
    else
      repeat([&] { return area(&img, r.x1, r.y1, r.x2, r.y2, object); });
  } else {
    if (plain)
      repeat([&] { return both(plainCentroid(&img, r, object)); });
    else if (scalar)
      repeat([&] { return both(scalarCentroid(&img, r.x1, r.y1, r.x2, r.y2, object)); });
    else
      repeat([&] { return both(centroid(&img, r.x1, r.y1, r.x2, r.y2, object)); });
  }
  // Written so that no run can be left out; the same for every kernel. Its
  // bytes are written as they are: formatting a number would cost more
  // instructions for some values than for others.
  std::fwrite(&checksum, sizeof checksum, 1, stdout);
  return 0;
}
