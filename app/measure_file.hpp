#pragma once

// Measures one file as it streams: the rows are read a band at a time and
// each band measured as it comes, so that memory holds one band, never the
// whole image.

#include <functional>
#include <string>
#include <vector>

#include "app/options.hpp"
#include "app/report.hpp"

namespace objmeasure::program {

// What went wrong with one file, as one line without the program's name:
// "cannot open NAME: reason", "cannot read NAME: reason", "cannot measure
// NAME: reason".
struct FileFailure {
  std::string message;
};

// What one file gave: its measurement, and with --objects a record for
// each object that the filters keep (none with --summary) and their totals,
// with --every-value a row for each value present, in increasing order
// (`file` then holds the file's size and region, not its parts), and with
// --properties their values, a row for each object or value.
struct Measured {
  ResultRow file;
  std::vector<ResultRow> rows;
  ObjectRecords objects;
  ObjectTotals totals;
  PropertyRows properties;  // with --properties: of each object, or each value's row
};

// Measures `file` ("-": standard input) as the options ask, handing the
// measurement of each of its images (a TIFF's pages, in turn) to `each`,
// which returns false to stop. Returns false where `each` did. Throws
// FileFailure, once the images before the one that fails were handed over.
bool measureFile(const std::string& file, const ProgramOptions& options,
                 const std::function<bool(const Measured&)>& each);

// Measures 16x16-ballRaw.raw of the current folder by its own rules (a
// 16x16 raw image; a short file is zero-filled, the rest is not read).
Measured measureFixedFile(const ProgramOptions& options);

}  // namespace objmeasure::program
