// objmeasure: prints the area and centroid of the pixels of value 0 in the
// 16x16 raw image "16x16-ballRaw.raw" of the current directory. Its only
// options are --help and --version; any other argument is ignored with a note.

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

#include "image/image.hpp"
#include "measure/measure.hpp"

namespace {

constexpr std::uint8_t objectValue = 0;

constexpr const char* usage =
    "Usage: objmeasure [--help | --version]\n"
    "\n"
    "Reads the 16x16 raw image 16x16-ballRaw.raw (256 bytes, one a pixel, row 0\n"
    "first, no header) from the current folder and prints the area and the\n"
    "centroid of its pixels of value 0:\n"
    "\n"
    "  Area of 16x16 image is: N\n"
    "  Centroid is (x,y) = (X, Y)\n"
    "\n"
    "X is their mean column and Y their mean row, counted from 0; both are -1.000\n"
    "when no pixel is 0. Exit status 0 once the report is written; otherwise 1,\n"
    "with one line on standard error. Any other argument is ignored: the same\n"
    "file is measured, and a note on standard error says so.\n"
    "\n"
    "  --help     print this help and exit\n"
    "  --version  print the version and exit\n"
    "\n"
    "Manual: man objmeasure\n";

// Prints text that is the whole output of a run; returns the exit status.
int printOnly(const char* text, const char* what) {
  if (std::fputs(text, stdout) < 0 || std::fflush(stdout) != 0) {
    std::fprintf(stderr, "objmeasure: cannot write %s: %s\n", what, std::strerror(errno));
    return 1;
  }
  return 0;
}

// An argument as it can stand in one line of text, quoted.
std::string quoted(std::string_view argument) {
  std::string text = "\"";
  for (const char c : argument) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      text += '\\';
      text += c;
    } else if (byte < 0x20 || byte == 0x7F) {
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\x%02x", byte);
      text += escape;
    } else {
      text += c;
    }
  }
  return text + '"';
}

// Callers may rely on other arguments changing nothing: not what is
// measured, not standard output, not the exit status.
void noteIgnoredArguments(int argc, char** argv) {
  std::string note = "objmeasure: takes no arguments; ignoring ";
  for (int k = 1; k < argc; ++k) {
    if (k > 1) note += ", ";
    note += quoted(argv[k]);
  }
  note += " and measuring ./16x16-ballRaw.raw\n";
  std::fputs(note.c_str(), stderr);
}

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
  // The first argument decides; an option is answered without measuring.
  if (argc > 1) {
    const std::string_view first = argv[1];
    if (first == "--help") return printOnly(usage, "help");
    if (first == "--version") return printOnly("objmeasure " OBJMEASURE_VERSION "\n", "version");
  }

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
    if (argc > 1) noteIgnoredArguments(argc, argv);
    measureAndReport(In);
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "objmeasure: %s\n", error.what());
    return 1;
  }
}
