#include "app/pictures.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <limits>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "app/measure_file.hpp"
#include "files/grey_file.hpp"
#include "files/picture_file.hpp"
#include "image/image.hpp"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace objmeasure::program {

namespace {

// The most objects that a 16-bit label image can number.
constexpr std::size_t mostLabels = 65535;

using Rgb = std::array<std::uint8_t, 3>;

// Outlines in colours that no grey pixel has, one after the other, so that
// objects side by side are told apart; the centroid's cross in a colour of
// its own, drawn last; numbers in yellow on dark blue.
constexpr std::array<Rgb, 4> outlineColours = {
    {{0, 255, 0}, {0, 200, 255}, {255, 0, 255}, {255, 160, 0}}};
constexpr Rgb crossColour = {255, 0, 0};
constexpr Rgb digitColour = {255, 255, 0};
constexpr Rgb digitBackground = {0, 0, 110};

// Digits of 3 x 5 dots, a row each, the leftmost dot the highest bit.
constexpr std::array<std::array<std::uint8_t, 5>, 10> digitDots = {{
    {7, 5, 5, 5, 7},
    {2, 6, 2, 2, 7},
    {7, 1, 7, 4, 7},
    {7, 1, 7, 1, 7},
    {5, 5, 7, 1, 1},
    {7, 4, 7, 1, 7},
    {7, 4, 7, 5, 7},
    {7, 1, 1, 1, 1},
    {7, 5, 7, 5, 7},
    {7, 5, 7, 1, 7},
}};

struct Canvas {
  std::vector<std::uint8_t> rgb;  // 3 bytes a pixel
  std::int64_t rows;
  std::int64_t cols;

  void put(std::int64_t row, std::int64_t col, const Rgb& colour) {
    if (row < 0 || col < 0 || row >= rows || col >= cols) return;
    std::copy(colour.begin(), colour.end(),
              rgb.begin() + static_cast<std::ptrdiff_t>((row * cols + col) * 3));
  }
  void fill(std::int64_t top, std::int64_t left, std::int64_t height, std::int64_t width,
            const Rgb& colour) {
    for (std::int64_t i = top; i < top + height; ++i)
      for (std::int64_t j = left; j < left + width; ++j) put(i, j, colour);
  }
};

// Each pixel of an object that touches, beside, above or below, a pixel
// of another label or the image's border.
void drawOutlines(Canvas& canvas, const std::vector<std::int32_t>& labels) {
  const std::int64_t rows = canvas.rows;
  const std::int64_t cols = canvas.cols;
  const auto at = [&](std::int64_t i, std::int64_t j) {
    return labels[static_cast<std::size_t>(i * cols + j)];
  };
  for (std::int64_t i = 0; i < rows; ++i)
    for (std::int64_t j = 0; j < cols; ++j) {
      const std::int32_t label = at(i, j);
      if (label == 0) continue;
      const bool edge = i == 0 || j == 0 || i == rows - 1 || j == cols - 1 ||
                        at(i - 1, j) != label || at(i + 1, j) != label || at(i, j - 1) != label ||
                        at(i, j + 1) != label;
      if (edge)
        canvas.put(i, j,
                   outlineColours[static_cast<std::size_t>(label - 1) % outlineColours.size()]);
    }
}

// The size of the dots of the digits and the cross: larger on larger images.
std::int64_t dotSize(ImageSize size) {
  return std::max<std::int64_t>(1, std::min(size.rows, size.cols) / 150);
}

struct Pixel {
  std::int64_t row;
  std::int64_t col;
};

// `x` rounded to the nearest integer, halves away from zero, as std::llround
// rounds, but without libm: calling it made the program load libm.so, which
// every run paid for, with or without pictures (bench/run-cost).
std::int64_t nearestInteger(double x) {
  const auto whole = static_cast<std::int64_t>(x);     // towards zero
  const double rest = x - static_cast<double>(whole);  // exact
  if (rest >= 0.5) return whole + 1;
  if (rest <= -0.5) return whole - 1;
  return whole;
}

// The centroid's nearest pixel.
Pixel centroidPixel(const ResultRow& object) {
  const std::optional<Point> c = objmeasure::centroidOf(object.parts);
  return {nearestInteger(c->row), nearestInteger(c->column)};
}

// The number below the centroid (or else above it), on a dark box, where
// that box lies inside the object's bounding box: small objects get none.
void drawNumber(Canvas& canvas, const ResultRow& object, std::int64_t dot) {
  const std::string digits = std::to_string(object.object->number);
  const auto count = static_cast<std::int64_t>(digits.size());
  const std::int64_t width = (4 * count + 1) * dot;  // a dot of box around and between
  const std::int64_t height = 7 * dot;
  const Pixel c = centroidPixel(object);
  const Region& box = object.object->box;
  const std::int64_t left = c.col - width / 2;
  const auto inside = [&](std::int64_t top) {
    return top >= box.firstRow && top + height - 1 <= box.lastRow && left >= box.firstColumn &&
           left + width - 1 <= box.lastColumn;
  };
  std::int64_t top = c.row + 3 * dot;
  if (!inside(top)) top = c.row - 3 * dot - height + 1;
  if (!inside(top)) return;
  canvas.fill(top, left, height, width, digitBackground);
  for (std::int64_t k = 0; k < count; ++k) {
    const auto& dots =
        digitDots[static_cast<std::size_t>(digits[static_cast<std::size_t>(k)] - '0')];
    for (std::int64_t r = 0; r < 5; ++r)
      for (std::int64_t d = 0; d < 3; ++d)
        if ((dots[static_cast<std::size_t>(r)] >> (2 - d)) & 1)
          canvas.fill(top + (1 + r) * dot, left + (1 + 4 * k + d) * dot, dot, dot, digitColour);
  }
}

// A cross of arms 2 dots long, its middle at the centroid's pixel.
void drawCross(Canvas& canvas, const ResultRow& object, std::int64_t dot) {
  const Pixel c = centroidPixel(object);
  const std::int64_t arm = 2 * dot;
  const std::int64_t thick = (dot - 1) / 2;
  for (std::int64_t t = -thick; t <= thick; ++t)
    for (std::int64_t k = -arm; k <= arm; ++k) {
      canvas.put(c.row + t, c.col + k, crossColour);
      canvas.put(c.row + k, c.col + t, crossColour);
    }
}

std::vector<std::uint8_t> overlayOf(const std::uint8_t* pixels, ImageSize size,
                                    const std::vector<std::int32_t>& labels,
                                    const std::vector<ResultRow>& objects) {
  Canvas canvas{{}, size.rows, size.cols};
  const std::size_t n = labels.size();
  canvas.rgb.resize(3 * n);
  for (std::size_t k = 0; k < n; ++k)
    std::fill_n(canvas.rgb.begin() + static_cast<std::ptrdiff_t>(3 * k), 3, pixels[k]);
  drawOutlines(canvas, labels);
  const std::int64_t dot = dotSize(size);
  for (const ResultRow& object : objects) drawNumber(canvas, object, dot);
  for (const ResultRow& object : objects) drawCross(canvas, object, dot);
  return encodedPng(canvas.rgb.data(), size.rows, size.cols, PngPixels::rgb8);
}

bool endsWith(const std::string& name, const char* ending) {
  std::string lower = name;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  return lower.ends_with(ending);
}

// The labels as 16-bit samples, the high byte first (as PNG and PGM store
// them), in a PNG or, for a name ending in .pgm, a binary PGM of maxval
// 65535.
std::vector<std::uint8_t> labelFileOf(const std::string& name, ImageSize size,
                                      const std::vector<std::int32_t>& labels) {
  const bool pgm = endsWith(name, ".pgm");
  const std::string header =
      pgm ? "P5\n" + std::to_string(size.cols) + ' ' + std::to_string(size.rows) + "\n65535\n"
          : std::string();
  std::vector<std::uint8_t> bytes(header.size() + 2 * labels.size());
  std::copy(header.begin(), header.end(), bytes.begin());
  std::uint8_t* samples = bytes.data() + header.size();
  for (std::size_t k = 0; k < labels.size(); ++k) {
    samples[2 * k] = static_cast<std::uint8_t>(labels[k] >> 8);
    samples[2 * k + 1] = static_cast<std::uint8_t>(labels[k] & 0xff);
  }
  if (pgm) return bytes;
  return encodedPng(samples, size.rows, size.cols, PngPixels::grey16);
}

// Whether `output` names the file that `input` ("-": standard input)
// names, by device and inode where the system has them.
bool sameFile(const std::string& output, const std::string& input) {
#ifndef _WIN32
  struct stat out {};
  struct stat in {};
  if (stat(output.c_str(), &out) != 0) return false;
  const int got = input == "-" ? fstat(STDIN_FILENO, &in) : stat(input.c_str(), &in);
  return got == 0 && out.st_dev == in.st_dev && out.st_ino == in.st_ino;
#else
  std::error_code error;
  return input != "-" && std::filesystem::equivalent(output, input, error);
#endif
}

// Puts `bytes` in place as the file `name` with the project's writer.
void writeWhole(const std::string& name, std::vector<std::uint8_t>& bytes) {
  // The writer writes rows of at most 2^31 - 1 bytes; the file is one row.
  if (bytes.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
    throw FileFailure{"cannot write " + messageName(name) + ": " + std::to_string(bytes.size()) +
                      " bytes, more than 2 GiB"};
  const Image file{1, static_cast<std::int32_t>(bytes.size()), bytes.data()};
  try {
    Img_write(std::filesystem::path(name), &file);
  } catch (const std::system_error& error) {
    throw FileFailure{error.what()};
  }
}

}  // namespace

bool wantsPictures(const ProgramOptions& options) {
  return !options.labelsFile.empty() || !options.overlayFile.empty();
}

namespace {

template <class View, class Value>
std::vector<Object> labelledObjectsOf(const View& image, Value value, const Options& options,
                                      Connectivity connectivity, const ObjectFilter& filter,
                                      std::vector<std::int32_t>& labels) {
  labels.assign(static_cast<std::size_t>(image.rows * image.columns), 0);
  const Region r = options.region.value_or(Region{0, image.rows - 1, 0, image.columns - 1});
  if (r.firstRow > r.lastRow || r.firstColumn > r.lastColumn) return {};
  const LabelBuffer buffer{labels.data() + r.firstRow * image.columns + r.firstColumn,
                           image.columns};
  const std::vector<Object> found = objects(image, value, options, connectivity, buffer);
  std::vector<Object> kept = keptObjects(found, filter, r);
  if (kept.size() == found.size()) return kept;
  // The labels numbered as the kept objects are, 1..n, the others' 0: the
  // kept ones come in the order found, and no two objects are equal (each
  // has a first pixel of its own).
  std::vector<std::int32_t> renumbered(found.size() + 1, 0);
  std::int32_t next = 0;
  for (std::size_t k = 0; k < found.size(); ++k)
    if (static_cast<std::size_t>(next) < kept.size() &&
        found[k] == kept[static_cast<std::size_t>(next)])
      renumbered[k + 1] = ++next;
  for (std::int32_t& label : labels) label = renumbered[static_cast<std::size_t>(label)];
  return kept;
}

}  // namespace

std::vector<Object> labelledObjects(const ImageView& image, std::uint8_t value,
                                    const Options& options, Connectivity connectivity,
                                    const ObjectFilter& filter, std::vector<std::int32_t>& labels) {
  return labelledObjectsOf(image, value, options, connectivity, filter, labels);
}

std::vector<Object> labelledObjects(const ImageView16& image, std::uint16_t value,
                                    const Options& options, Connectivity connectivity,
                                    const ObjectFilter& filter, std::vector<std::int32_t>& labels) {
  return labelledObjectsOf(image, value, options, connectivity, filter, labels);
}

std::vector<Object> labelledObjects(const ImageView& image, ValueRange range,
                                    const Options& options, Connectivity connectivity,
                                    const ObjectFilter& filter, std::vector<std::int32_t>& labels) {
  return labelledObjectsOf(image, range, options, connectivity, filter, labels);
}

std::vector<Object> labelledObjects(const ImageView16& image, ValueRange range,
                                    const Options& options, Connectivity connectivity,
                                    const ObjectFilter& filter, std::vector<std::int32_t>& labels) {
  return labelledObjectsOf(image, range, options, connectivity, filter, labels);
}

void writePictures(const std::string& input, const std::uint8_t* pixels, ImageSize size,
                   const std::vector<std::int32_t>& labels, const std::vector<ResultRow>& objects,
                   const ProgramOptions& options) {
  for (const std::string* output : {&options.labelsFile, &options.overlayFile})
    if (!output->empty() && sameFile(*output, input))
      throw FileFailure{"cannot write " + messageName(*output) + ": it is the input file " +
                        messageName(input)};
  if (!options.labelsFile.empty() && objects.size() > mostLabels)
    throw FileFailure{"cannot write " + messageName(options.labelsFile) + ": " +
                      std::to_string(objects.size()) +
                      " objects, more than the 65535 that 16-bit labels can number"};
  // Both are made before either is written, so that a failure writes none.
  std::vector<std::uint8_t> labelFile;
  std::vector<std::uint8_t> overlayFile;
  const auto make = [&](const std::string& name, auto encode) {
    if (name.empty()) return std::vector<std::uint8_t>();
    try {
      return encode();
    } catch (const FormatError& error) {
      throw FileFailure{"cannot write " + messageName(name) + ": " + error.what()};
    } catch (const std::bad_alloc&) {
      throw FileFailure{"cannot write " + messageName(name) + ": " + std::strerror(ENOMEM)};
    }
  };
  labelFile =
      make(options.labelsFile, [&] { return labelFileOf(options.labelsFile, size, labels); });
  overlayFile = make(options.overlayFile, [&] { return overlayOf(pixels, size, labels, objects); });
  if (!options.labelsFile.empty()) writeWhole(options.labelsFile, labelFile);
  if (!options.overlayFile.empty()) writeWhole(options.overlayFile, overlayFile);
}

}  // namespace objmeasure::program
