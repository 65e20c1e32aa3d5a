// Runs one measurement over one shape a given number of times, for counting
// the instructions it executes (see kernel-cost). The shapes: a whole
// 1920 x 1080 frame; the program's own 16 x 16 image; a strip of 1080 rows
// and 17 columns from column 7 of the frame. The measurement is area or
// centroid with one kernel, or the plain loops they must agree with,
// compiled here with the same flags, or the branchless scalar loop built
// without vectors (scalar_loops.cpp).
// The connected objects (objects4, objects8: 4- or 8-connected, one thread)
// are counted over two 256 x 256 images of 0 and 255: a photograph-like one
// (large smooth shapes with ragged borders, holes and specks) and noise of
// 50 %; every label (labels, one thread) over two 256 x 256 label images:
// cells of about 32 x 32 pixels (32-bit labels, long runs) and noise of 16
// labels (16-bit labels, runs of about one pixel).
// The same of ranges of values (range.area, range.centroid: the values 0
// to 40 of those shapes, through the namespaced interface), and of 16-bit
// pixels (frame16, strip16: the frame's pixels times 257, a value or the
// values 0 to 40 x 257; instructions a pixel), with the plain loops for
// each (no scalar loop).
// Usage: kernel_cost frame|16x16|strip area|centroid KERNEL|plain|scalar TIMES
//        kernel_cost frame|16x16|strip range.area|range.centroid KERNEL|plain TIMES
//        kernel_cost frame16|strip16 area|centroid|range.area|range.centroid KERNEL|plain TIMES
//        kernel_cost photo|noise objects4|objects8 KERNEL TIMES
//        kernel_cost cells|labelnoise labels KERNEL TIMES

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "bench/scalar_loops.hpp"
#include "measure/kernels/kernels.hpp"
#include "measure/measure.hpp"
#include "objmeasure/labels.hpp"
#include "objmeasure/measure.hpp"
#include "objmeasure/objects.hpp"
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

// The plain loops of a range or of 16-bit pixels, as a user would write
// them, over the region r of rows `stride` pixels apart.
template <class Pixel, class Match>
objmeasure::Moments plainMoments(const Pixel* data, std::size_t stride, const Region& r,
                                 Match matches) {
  objmeasure::Moments m;
  for (std::int32_t i = r.x1; i <= r.x2; ++i)
    for (std::int32_t j = r.y1; j <= r.y2; ++j)
      if (matches(data[static_cast<std::size_t>(i) * stride + static_cast<std::size_t>(j)])) {
        ++m.count;
        m.rowSum += static_cast<std::uint64_t>(i);
        m.columnSum += static_cast<std::uint64_t>(j);
      }
  return m;
}

constexpr objmeasure::ValueRange range8{0, 40};
constexpr objmeasure::ValueRange range16{0, 40 * 257};

// A measurement of a view (8- or 16-bit) with a value or a range: count,
// or the centroid's two coordinates summed; or its plain loops.
template <class View, class Match>
double measureView(const View& v, Match match, const Region& r, bool centroidToo, bool plain) {
  if (plain) {
    const auto matches = [match](std::uint16_t x) {
      if constexpr (std::is_same_v<Match, objmeasure::ValueRange>)
        return match.lo <= x && x <= match.hi;
      else
        return x == match;
    };
    const objmeasure::Moments m =
        plainMoments(v.data, static_cast<std::size_t>(v.stride), r, matches);
    if (!centroidToo) return static_cast<double>(m.count);
    const std::optional<objmeasure::Point> c = objmeasure::centroidOf(m);
    return c ? c->row + c->column : -2;
  }
  const objmeasure::Options options{objmeasure::Region{r.x1, r.x2, r.y1, r.y2}, 1};
  if (!centroidToo) return static_cast<double>(objmeasure::count(v, match, options));
  const std::optional<objmeasure::Point> c = objmeasure::centroid(v, match, options);
  return c ? c->row + c->column : -2;
}

// The images of the objects and label scans: 256 x 256, made with a few
// integer steps a pixel, since under an emulator every instruction of
// their making is counted twice (in the run that measures and the one
// that does not).
constexpr std::int64_t side = 256;

// A small generator of pseudo-random words (xorshift), the same on every
// compiler and processor.
struct Random {
  std::uint64_t state;
  std::uint64_t operator()() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  }
};

// A wave of about `period` pixels a cycle, as a table of `length` values
// between -64 and 64, drawn from a random walk smoothed twice, so that its
// sum with others crosses zero along smooth, irregular lines.
std::vector<std::int32_t> wave(std::size_t length, std::int32_t period, Random& random) {
  std::vector<std::int32_t> w(length);
  std::int32_t level = 0, slope = 0;
  for (std::int32_t& v : w) {
    slope += static_cast<std::int32_t>(random() % 5) - 2;
    slope = std::clamp(slope, -period / 4, period / 4);
    level += slope;
    if (level > 64 * period / 8 || level < -64 * period / 8) slope = -slope;
    v = std::clamp(level * 8 / period, -64, 64);
  }
  return w;
}

// Large shapes with smooth, ragged borders, holes and specks, as a
// thresholded photograph: the sign of the sum of four smooth waves along
// rows, columns and both diagonals, plus a little noise from a table.
std::vector<std::uint8_t> photograph() {
  Random random{2027};
  const auto n = static_cast<std::size_t>(side);
  const std::vector<std::int32_t> rows = wave(n, 48, random), cols = wave(n, 40, random),
                                  down = wave(2 * n, 32, random), up = wave(2 * n, 56, random);
  std::vector<std::int32_t> specks(4096);
  for (std::int32_t& speck : specks) speck = static_cast<std::int32_t>(random() & 7) - 4;
  std::vector<std::uint8_t> p(n * n);
  for (std::size_t r = 0; r < n; ++r)
    for (std::size_t c = 0; c < n; ++c) {
      const std::int32_t v =
          rows[r] + cols[c] + down[r + c] + up[r + n - 1 - c] + specks[(r * 1031 + c) & 4095];
      p[r * n + c] = v > 0 ? 255 : 0;
    }
  return p;
}

// Each pixel 0 or 255 at random.
std::vector<std::uint8_t> noise() {
  Random random{50};
  std::vector<std::uint8_t> p(static_cast<std::size_t>(side * side));
  for (std::size_t k = 0; k < p.size(); k += 64) {
    const std::uint64_t bits = random();
    for (std::size_t b = 0; b < 64; ++b) p[k + b] = (bits >> b & 1) != 0 ? 255 : 0;
  }
  return p;
}

// Cells of about 32 x 32 pixels, their borders shifted along each row and
// column by a wave (8 to 24 pixels), numbered row by row from 1.
std::vector<std::uint32_t> cells() {
  Random random{32};
  const auto n = static_cast<std::size_t>(side);
  const std::vector<std::int32_t> across = wave(n, 24, random), along = wave(n, 24, random);
  const std::size_t cellsInRow = (n + 24) / 32 + 1;
  std::vector<std::uint32_t> p(n * n);
  for (std::size_t r = 0; r < n; ++r) {
    const int rowShiftPixels = along[r] / 8 + 16;
    const auto rowShift = static_cast<std::size_t>(rowShiftPixels);
    for (std::size_t c = 0; c < n; ++c) {
      const int columnShiftPixels = across[c] / 8 + 16;
      const auto columnShift = static_cast<std::size_t>(columnShiftPixels);
      p[r * n + c] =
          static_cast<std::uint32_t>(1 + (r + columnShift) / 32 * cellsInRow + (c + rowShift) / 32);
    }
  }
  return p;
}

// Each pixel one of 16 labels at random.
std::vector<std::uint16_t> labelNoise() {
  Random random{16};
  std::vector<std::uint16_t> p(static_cast<std::size_t>(side * side));
  for (std::size_t k = 0; k < p.size(); k += 16) {
    const std::uint64_t bits = random();
    for (std::size_t b = 0; b < 16; ++b)
      p[k + b] = static_cast<std::uint16_t>(bits >> (4 * b) & 15);
  }
  return p;
}

// The objects or label table, `times` times; its sizes and first entry's
// sums as the checksum.
double objectsOf(const std::vector<std::uint8_t>& pixels, objmeasure::Connectivity connectivity,
                 int times) {
  double checksum = 0;
  const objmeasure::ImageView view = objmeasure::contiguousView(pixels.data(), side, side);
  for (int k = 0; k < times; ++k) {
    const std::vector<objmeasure::Object> found =
        objmeasure::objects(view, 255, objmeasure::Options{}, connectivity);
    checksum += static_cast<double>(found.size());
    if (!found.empty()) checksum += static_cast<double>(found[0].parts.count);
  }
  return checksum;
}

template <class Label>
double labelsOf(const std::vector<Label>& labels, int times) {
  double checksum = 0;
  const objmeasure::LabelImageView<Label> view{labels.data(), side, side, side};
  for (int k = 0; k < times; ++k) {
    const std::vector<objmeasure::LabelParts> found = objmeasure::everyLabelParts(view);
    checksum += static_cast<double>(found.size());
    if (!found.empty()) checksum += static_cast<double>(found[0].moments.count);
  }
  return checksum;
}

[[noreturn]] void usage() {
  std::fputs(
      "usage: kernel_cost frame|16x16|strip area|centroid word|sse2|avx2|avx512|neon|plain|scalar "
      "TIMES\n"
      "       kernel_cost frame|16x16|strip range.area|range.centroid KERNEL|plain TIMES\n"
      "       kernel_cost frame16|strip16 area|centroid|range.area|range.centroid KERNEL|plain "
      "TIMES\n"
      "       kernel_cost photo|noise objects4|objects8 word|sse2|avx2|avx512|neon TIMES\n"
      "       kernel_cost cells|labelnoise labels word|sse2|avx2|avx512|neon TIMES\n",
      stderr);
  std::exit(2);
}

bool isScanOf(const std::string& shape, const std::string& measurement) {
  if (measurement == "objects4" || measurement == "objects8")
    return shape == "photo" || shape == "noise";
  if (measurement == "labels") return shape == "cells" || shape == "labelnoise";
  return false;
}

bool is16(const std::string& shape) { return shape == "frame16" || shape == "strip16"; }
bool isRange(const std::string& measurement) {
  return measurement == "range.area" || measurement == "range.centroid";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) usage();
  const std::string shape = argv[1];
  const std::string measurement = argv[2];
  const std::string kernelArg = argv[3];
  const int times = std::atoi(argv[4]);
  const bool scan = isScanOf(shape, measurement);
  const bool wide = is16(shape) || isRange(measurement);
  if ((!scan && ((shape != "frame" && shape != "16x16" && shape != "strip" && !is16(shape)) ||
                 (measurement != "area" && measurement != "centroid" && !isRange(measurement)))) ||
      times < 0)
    usage();
  const bool plain = kernelArg == "plain";
  const bool scalar = kernelArg == "scalar";
  if ((scan || wide) && scalar) usage();
  if (scan && plain) usage();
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

  if (scan) {
    double checksum = 0;
    if (shape == "cells")
      checksum = labelsOf(cells(), times);
    else if (shape == "labelnoise")
      checksum = labelsOf(labelNoise(), times);
    else
      checksum = objectsOf(shape == "photo" ? photograph() : noise(),
                           measurement == "objects4" ? objmeasure::Connectivity::four
                                                     : objmeasure::Connectivity::eight,
                           times);
    std::fwrite(&checksum, sizeof checksum, 1, stdout);
    return 0;
  }

  std::vector<std::uint8_t> pixels = frame();
  if (wide) {
    const bool small = shape == "16x16";
    const std::int64_t rows = small ? 16 : frameRows, cols = small ? 16 : frameCols;
    const bool strip = shape == "strip" || shape == "strip16";
    const Region r = strip ? Region{0, 7, frameRows - 1, 7 + 17 - 1}
                           : Region{0, 0, static_cast<std::int32_t>(rows) - 1,
                                    static_cast<std::int32_t>(cols) - 1};
    const bool centroidToo = measurement == "centroid" || measurement == "range.centroid";
    double checksum = 0;
    if (is16(shape)) {
      std::vector<std::uint16_t> pixels16(pixels.size());
      for (std::size_t k = 0; k < pixels.size(); ++k)
        pixels16[k] = static_cast<std::uint16_t>(pixels[k] * 257);
      const objmeasure::ImageView16 v = objmeasure::contiguousView16(pixels16.data(), rows, cols);
      for (int k = 0; k < times; ++k)
        checksum += isRange(measurement)
                        ? measureView(v, range16, r, centroidToo, plain)
                        : measureView(v, std::uint16_t{object}, r, centroidToo, plain);
    } else {
      const objmeasure::ImageView v = objmeasure::contiguousView(pixels.data(), rows, cols);
      for (int k = 0; k < times; ++k) checksum += measureView(v, range8, r, centroidToo, plain);
    }
    std::fwrite(&checksum, sizeof checksum, 1, stdout);
    return 0;
  }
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
