/*
 * Carries a run from the argument vector to the exit status. runCommandLine parses, answers help,
 * version and usage errors itself, and hands real work to measureAll. There each measured image
 * goes through one callback that warns, renders and writes it, so results leave image by image
 * instead of being gathered for the end. A failed input is reported and remembered while the run
 * goes on; failed output stops it. Whether an image is the first written is tracked across all
 * inputs, since the csv header depends on it.
 */
#include "app/run.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "app/measure_file.hpp"
#include "app/options.hpp"
#include "app/report.hpp"

namespace objmeasure::program {

namespace {

// Nothing ties this text to the code: a default, limit or exit status changed elsewhere has to be
// changed here by hand. The exit statuses described near the end are the values that measureAll
// and runCommandLine return.
constexpr const char* usage =
    "Usage: objmeasure [OPTION]... [FILE]...\n"
    "\n"
    "Prints the area (the number of pixels) and the centroid (their mean column X\n"
    "and mean row Y, counted from 0) of the pixels of one value in each grey-level\n"
    "image FILE: PGM (P5 or P2, maxval up to 65535), PNG (grey, up to 16 bits)\n"
    "or TIFF (grey, 1 to 16 bits, each page an image of its own), told by the\n"
    "file's content, or raw pixels with --size. FILE - is standard input.\n"
    "With no FILE, reads the 16x16 raw image 16x16-ballRaw.raw (256 bytes,\n"
    "one a pixel, row 0 first; a shorter file is filled with 0) from the current\n"
    "folder.\n"
    "\n"
    "The samples of a PGM of maxval M below 255, and of a grey PNG of 1, 2 or 4\n"
    "bits (M = 2^bits - 1), are read as netpbm and libpng scale them to 0..255:\n"
    "sample x 255 / M, rounded half up (maxval 1: 0 and 255). A --value that no\n"
    "sample of a file reads as is warned of on standard error; json gives M.\n"
    "16-bit samples (PGM of maxval 256 to 65535, PNG and TIFF of 16 bits) and\n"
    "TIFF samples of 8 bits are measured as stored: a MinIsWhite TIFF's too, so\n"
    "that its 0 is white.\n"
    "\n"
    "  -v, --value=V          measure the pixels of value V, 0 to 65535 (default 0);\n"
    "                         V as LO..HI: those of the values LO to HI\n"
    "      --threshold=T      measure the pixels of the values T to the largest\n"
    "                         (255, of 16 bits 65535; not with --value); T as\n"
    "                         otsu: those ABOVE Otsu's threshold of each image\n"
    "                         (or region), T + 1 and up, where T is\n"
    "                         scikit-image's threshold_otsu; T is printed\n"
    "  -r, --region=R1,C1,R2,C2\n"
    "                         only rows R1 to R2 and columns C1 to C2, inclusive\n"
    "                         (default: the whole image)\n"
    "  -s, --size=ROWSxCOLS   every FILE is raw pixels, one byte each (two with\n"
    "                         --bits=16), row after row, exactly ROWS x COLS\n"
    "                         pixels\n"
    "      --bits=N           with --size, 8 (default) or 16 bits a raw pixel\n"
    "      --byte-order=ORDER with --bits=16, little (default: low byte first)\n"
    "                         or big\n"
    "  -t, --threads=N        measure on up to N threads (0: one a CPU; default 1)\n"
    "  -f, --format=FORMAT    text (default), csv or json (one object a line)\n"
    "      --objects          a row for each connected object of the pixels of V\n"
    "      --connectivity=N   with --objects, 8 (default: diagonal pixels touch)\n"
    "                         or 4 (only those beside, above and below)\n"
    "      --min-area=N       with --objects, only objects of N pixels or more\n"
    "      --max-area=N       with --objects, only objects of N pixels or fewer\n"
    "      --exclude-edges    with --objects, not the objects on the border of the\n"
    "                         image (or of the region); the objects kept are\n"
    "                         numbered 1, 2, ... after these filters\n"
    "      --summary          with --objects, one row a file instead: the number\n"
    "                         of objects, their total and mean area, and the\n"
    "                         fraction of the region's pixels that they cover\n"
    "      --every-value      a row for each value that some pixel has, in\n"
    "                         increasing order (not with --value or --objects)\n"
    "      --properties=LIST  with --objects or --every-value, the region\n"
    "                         properties in LIST (comma-separated) of each object\n"
    "                         or value, named as scikit-image's regionprops:\n"
    "                         label, area, area_bbox, bbox, slice, centroid,\n"
    "                         centroid_local, extent, equivalent_diameter_area,\n"
    "                         moments, moments_central, moments_normalized,\n"
    "                         moments_hu, inertia_tensor, inertia_tensor_eigvals,\n"
    "                         orientation, eccentricity, axis_major_length,\n"
    "                         axis_minor_length, perimeter, perimeter_crofton,\n"
    "                         euler_number; with --intensity also\n"
    "                         intensity_mean, intensity_min, intensity_max,\n"
    "                         centroid_weighted, centroid_weighted_local,\n"
    "                         moments_weighted, moments_weighted_central,\n"
    "                         moments_weighted_normalized, moments_weighted_hu\n"
    "      --intensity=FILE   with --properties and one FILE, the grey image of\n"
    "                         its size whose values the intensity properties weigh\n"
    "      --labels=FILE      with --objects and one FILE, write the objects'\n"
    "                         labels (object K's pixels K, others 0) as FILE,\n"
    "                         a 16-bit PNG or PGM as its name ends (.png, .pgm)\n"
    "      --overlay=FILE     with --objects and one FILE, write FILE, a colour\n"
    "                         PNG of the image with each object's outline, a red\n"
    "                         cross at its centroid and its number where it fits\n"
    "  -h, --help             print this help and exit\n"
    "      --version          print the version and exit\n"
    "\n"
    "Text output, for each FILE (after a line ==> FILE <== when there are several,\n"
    "and ==> FILE[page N] <== for each page N, from 0, of a TIFF of several):\n"
    "\n"
    "  Area of ROWSxCOLS image is: N\n"
    "  Centroid is (x,y) = (X, Y)\n"
    "\n"
    "X and Y are -1.000 when no pixel has the value (null in json, empty in csv).\n"
    "Exit status 0 when every file was measured; 1 when one could not be (each\n"
    "such file is named on standard error, and the others are still measured);\n"
    "2 for a wrong command line.\n"
    "\n"
    "Manual: man objmeasure\n";

// Prints text that is the whole output of a run; returns the exit status.
int printOnly(const char* text, const char* what) {
  // The flush is part of the test because stdout may be buffered: with a full disk, fputs can
  // succeed and the error shows only when the buffer is written out. errno is read straight after,
  // before another call can change it.
  if (std::fputs(text, stdout) < 0 || std::fflush(stdout) != 0) {
    std::fprintf(stderr, "objmeasure: cannot write %s: %s\n", what, std::strerror(errno));
    return 1;
  }
  return 0;
}

// Writes one whole piece of the output; false (with the reason on standard
// error) when it cannot be written.
bool writeOut(const std::string& text) {
  // The length is passed explicitly, so a zero byte in the text does not cut it short. Empty text
  // succeeds, as 0 bytes written equals size 0; rendered does return empty text in some cases.
  // Flushing each piece also keeps earlier results ahead of later messages when both streams go to
  // one terminal.
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) {
    std::fprintf(stderr, "objmeasure: cannot write report: %s\n", std::strerror(errno));
    return false;
  }
  return true;
}

// One file's output: its row, or its values' rows; with --objects, what
// comes before its objects' rows (which writeObjects writes).
std::string rendered(const Measured& measured, const ProgramOptions& options, bool heading,
                     bool first) {
  std::string text;
  // A summary replaces all other rows, so it is settled before the other options are looked at.
  // Each format returns from the switch, and the code below never sees a summary.
  if (options.summary) {
    const Summary summary = summaryOf(measured.file.region, measured.totals);
    switch (options.format) {
      case OutputFormat::text:
        return (heading ? textHeading(headingName(measured.file), first) : "") +
               textSummary(measured.file, summary);
      case OutputFormat::csv:
        // Only the first image brings the header, so the rows of several files form one table.
        return (first ? csvSummaryHeader(valueColumnsOf(options)) : "") +
               csvSummaryRow(measured.file, summary);
      case OutputFormat::json:
        return jsonSummaryRow(measured.file, summary);
    }
  }
  if (options.format == OutputFormat::text) {
    if (heading) text = textHeading(headingName(measured.file), first);
    // Only the heading, or empty text without one; the objects' rows follow in a separate step of
    // measureAll.
    if (options.objects) return text;
    if (options.everyValue)
      return text + textValues(measured.file.size, measured.rows, measured.properties);
    return text + textReport(measured.file);
  }
  // The CSV header comes with the first file: nothing measured, no output.
  if (first && options.format == OutputFormat::csv)
    text = csvHeader(options.objects, valueColumnsOf(options), propertyRowsOf(options.properties));
  // Text format has returned by now, so whatever is not csv is json. The choice is a function
  // pointer, which carries no default arguments, hence the empty properties and index 0 spelled
  // out below.
  const auto row = options.format == OutputFormat::csv ? csvRow : jsonRow;
  // For csv this is the header on the first image and empty afterwards; for json it is always
  // empty.
  if (options.objects) return text;
  if (!options.everyValue) return text + row(measured.file, {}, 0);
  // The same k picks the row and its entry in the properties, so the two must stay in the same
  // order. With no rows, only the header, if any, is returned.
  for (std::size_t k = 0; k < measured.rows.size(); ++k)
    text += row(measured.rows[k], measured.properties, k);
  return text;
}

int measureAll(const ProgramOptions& options) {
  const bool headings = options.files.size() > 1;
  // Cleared only once an image is completely written. If the first of two files cannot be read,
  // the second still counts as first and brings the csv header.
  bool first = true;
  bool failed = false;
  // Writes one image's report; false where the output cannot be written.
  const auto report = [&](const Measured& measured) {
    // Results still follow: the value is the user's to choose.
    if (const auto warning = options.everyValue ? std::nullopt : valueWarning(measured.file))
      std::fprintf(stderr, "objmeasure: warning: %s\n", warning->c_str());
    // Each page of a file of several gets a heading of its own.
    const bool heading = headings || measured.file.pages > 1;
    if (!writeOut(rendered(measured, options, heading, first))) return false;
    // Runs after rendered's text is out, because the heading or csv header must precede the
    // objects' rows. writeOut is handed over as the sink, so those rows get the same flush and
    // error message.
    if (options.objects && !options.summary &&
        !writeObjects(measured.file, measured.objects, options.format, writeOut,
                      measured.properties))
      return false;
    first = false;
    return true;
  };
  // The result means "go on", not "measured": a FileFailure sets failed and still gives true,
  // while false comes only from measure itself. Other exceptions are not caught here; they reach
  // runCommandLine and end the whole run.
  const auto measureOne = [&](const auto& measure) {
    try {
      return measure();
    } catch (const FileFailure& failure) {
      std::fprintf(stderr, "objmeasure: %s\n", failure.message.c_str());
      failed = true;
    }
    return true;
  };
  // With no files the loop below has nothing to do, so exactly one of the two paths measures.
  if (options.files.empty()) {
    if (!measureOne([&] { return report(measureFixedFile(options)); })) return 1;
  }
  for (const std::string& file : options.files)
    if (!measureOne([&] { return measureFile(file, options, report); })) return 1;
  // Reached only when output never failed; one bad file among many good ones is enough for status
  // 1.
  return failed ? 1 : 0;
}

}  // namespace

// Parsing sits inside the try too, so an exception thrown there gives status 1. Status 2 comes
// only from a command line that the parser returns as a usage error.
int runCommandLine(int argc, const char* const* argv) {
  try {
    const CommandLine line = parseCommandLine(argc, argv);
    switch (line.action) {
      case CommandLine::Action::help:
        return printOnly(usage, "help");
      case CommandLine::Action::version:
        // The version macro must expand to a string literal, as it is joined to its neighbours at
        // compile time.
        return printOnly("objmeasure " OBJMEASURE_VERSION "\n", "version");
      case CommandLine::Action::usageError:
        // Goes to standard error, so a pipe reading the results receives nothing from a wrong
        // command line.
        std::fprintf(stderr, "objmeasure: %s (see 'objmeasure --help')\n", line.error.c_str());
        return 2;
      case CommandLine::Action::measure:
        break;
    }
    return measureAll(line.options);
  } catch (const std::exception& error) {
    // Catches what measureOne lets through, such as running out of memory. Images already written
    // stay in the output, and the remaining files are not tried.
    std::fprintf(stderr, "objmeasure: %s\n", error.what());
    return 1;
  }
}

}  // namespace objmeasure::program
