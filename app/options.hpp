#pragma once

// The program's command line: options in GNU's style (getopt_long's rules),
// then the files to measure.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "files/grey_file.hpp"
#include "objmeasure/objects.hpp"

namespace objmeasure::program {

enum class OutputFormat { text, csv, json };

// Rows firstRow..lastRow and columns firstCol..lastCol, inclusive; empty
// when a first lies past its last.
struct ProgramRegion {
  std::int32_t firstRow;
  std::int32_t firstCol;
  std::int32_t lastRow;
  std::int32_t lastCol;
};

// The largest value that --value, its range and --threshold take: a 16-bit
// image's.
inline constexpr std::uint16_t largestValue = 65535;

// With --value=LO..HI: the values lo to hi, both included.
struct ValueSpan {
  std::uint16_t lo;
  std::uint16_t hi;
};

// With --threshold: the values from `at` to the image's largest, or with
// `otsu` those above Otsu's threshold of each file's pixels (of its
// region), as scikit-image's threshold_otsu leaves them out.
struct ThresholdChoice {
  bool otsu = false;
  std::uint16_t at = 0;
};

struct ProgramOptions {
  std::uint16_t value = 0;                   // above 255 only 16-bit images have it
  std::optional<ValueSpan> span;             // --value=LO..HI
  std::optional<ThresholdChoice> threshold;  // --threshold=T or otsu
  std::optional<ProgramRegion> region;       // none: the whole image
  std::int32_t threads = 1;
  OutputFormat format = OutputFormat::text;
  std::optional<ImageSize> rawSize;
  int rawBits = 8;                             // --bits: of each raw pixel
  ByteOrder rawByteOrder = ByteOrder::little;  // --byte-order: of 16-bit raw pixels
  bool objects = false;                        // a row for each connected object
  Connectivity connectivity = Connectivity::eight;
  ObjectFilter filter;                  // with --objects: which objects are kept
  bool summary = false;                 // with --objects: one row of their totals instead
  bool everyValue = false;              // a row for each value present
  std::vector<std::string> properties;  // with objects or every value: scikit-image's names
  std::string intensityFile;            // with properties, the intensity image; "": none
  std::string labelsFile;               // with objects, the label image to write; "": none
  std::string overlayFile;              // with objects, the overlay to write; "": none
  std::vector<std::string> files;       // none: the fixed file of the plain run
};

struct CommandLine {
  enum class Action { measure, help, version, usageError };
  Action action = Action::measure;
  ProgramOptions options;
  std::string error;  // for usageError: one line, without the program's name
};

// Reads the arguments in order: --help or --version is answered as soon as
// it comes, so what follows it is not looked at.
CommandLine parseCommandLine(int argc, const char* const* argv);

}  // namespace objmeasure::program
