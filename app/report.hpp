#pragma once

// What the program prints: one record a result, written as text, CSV or
// JSON Lines. A file gives one record, or with --objects one for each
// object, or with --every-value one for each value present.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/options.hpp"
#include "files/grey_file.hpp"
#include "objmeasure/measure.hpp"
#include "objmeasure/objects.hpp"
#include "objmeasure/properties.hpp"

namespace objmeasure::program {

// One connected object: its number, from 1 in the order of its first
// pixel, row by row, and the rows and columns it covers (the pictures').
struct ObjectPart {
  std::int64_t number;
  Region box;
};

// With --value=LO..HI or --threshold, the values that a file's row
// measures, lo to hi, both included, and the threshold that chose them:
// the T of --threshold=T (lo is T), or Otsu's threshold of the file's
// pixels (lo is T + 1).
struct ValuesMeasured {
  std::uint32_t lo;  // above hi, none: above Otsu's threshold of a one-value image at the top
  std::uint32_t hi;
  std::optional<std::uint16_t> threshold;
  bool otsu = false;
};

// The library's range of the values, empty where lo lies above hi.
ValueRange valueRangeOf(const ValuesMeasured& values);

struct ResultRow {
  std::string file;  // as given; "-" is standard input
  ImageSize size;
  std::uint32_t maxval;  // the file's: below 255 its samples are read scaled to 0..255
  std::uint16_t value;
  std::optional<ValuesMeasured> range;  // none: the pixels of `value`
  ProgramRegion region;
  Moments parts;                     // exact: the area is parts.count
  std::optional<ObjectPart> object;  // with --objects: which one
  int bits = 8;                      // of the image's pixels: 8 or 16
  std::int32_t page = 0;             // which image of the file, from 0 (a TIFF's pages)
  std::int32_t pages = 1;            // how many the file holds
};

struct Centroid {
  float x;
  float y;
};

// What the report prints of one connected object, and no more, in 32
// bytes: a file may hold hundreds of millions of objects, whose rows share
// the file's fields. Its number is its index + 1 among the file's objects.
struct ObjectRecord {
  std::uint64_t area;
  Centroid centroid;  // as the library's global centroid has it
  std::int32_t firstRow;
  std::int32_t firstColumn;
  std::int32_t lastRow;
  std::int32_t lastColumn;
};

// With --properties, the values of the properties asked of each row (each
// object or value) in turn: `perRow` numbers a row, each property's as
// objmeasure::propertyValues gives them, in the order asked.
struct PropertyRows {
  std::vector<const Property*> asked;
  std::size_t perRow = 0;
  std::vector<double> values;
};

// The catalogue's entries of the names, and their number of values a row;
// not area, which every row gives already.
PropertyRows propertyRowsOf(const std::vector<std::string>& names);

// The record of an object of an image of at most 2^31 - 1 rows and columns.
ObjectRecord objectRecordOf(const Object& object);

// Records made room for without being written, so that a page of them is
// taken only when the scan writes its records, as the scan's tables of the
// bands already numbered are given back.
template <class T>
struct UnwrittenAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = UnwrittenAllocator<U>;
  };
  UnwrittenAllocator() = default;
  template <class U>
  explicit UnwrittenAllocator(const UnwrittenAllocator<U>&) {}
  template <class U>
  void construct(U* place) {
    ::new (static_cast<void*>(place)) U;
  }
  template <class U, class... Args>
  void construct(U* place, Args&&... args) {
    ::new (static_cast<void*>(place)) U(std::forward<Args>(args)...);
  }
};
using ObjectRecords = std::vector<ObjectRecord, UnwrittenAllocator<ObjectRecord>>;

// As the library's global centroid has it: the library's mean, rounded to
// float; none without a matching pixel.
std::optional<Centroid> centroidOf(const ResultRow& row);

// The two lines of the report:
//   Area of ROWSxCOLS image is: N
//   Centroid is (x,y) = (X, Y)      (-1.000 for both without a pixel)
std::string textReport(const ResultRow& row);

// With --objects, a file's text: a line with the number of objects, then a
// line for each:
//   Objects of ROWSxCOLS image: N
//   Object K: area A, centroid (x,y) = (X, Y), rows R1 to R2, columns C1 to C2
// and in csv and json a row for each, the file's fields then the object's:
// its area, centroid, number and box. Handed to `write` a piece of about
// 1 MiB at a time, so that no text of all of them is held; stops, false,
// at the first piece that `write` does not take.
// With properties, each row ends with its values: in text after a ';' as
// name value, a list (a, b) or a table ((a, b), (c, d)), and a slice as
// (0:2, 1:3); in csv a column each (scikit-image's keys: bbox-0, ...,
// moments-0-0, ...; a slice one column "0:2,1:3"), and in json a member
// each, a list an array, a table an array of its rows, a slice
// [[0,2],[1,3]]. A value that is not a number (NaN) is empty in csv, null
// in json, nan in text.
bool writeObjects(const ResultRow& file, const ObjectRecords& objects, OutputFormat as,
                  const std::function<bool(const std::string&)>& write,
                  const PropertyRows& properties = {});

// With --every-value, a file's text: a line with the number of values
// present, then a line for each, in increasing order:
//   Values of ROWSxCOLS image: N
//   Value V: area A, centroid (x,y) = (X, Y)
std::string textValues(ImageSize size, const std::vector<ResultRow>& values,
                       const PropertyRows& properties = {});

// What text output puts before each report when several files are measured.
std::string textHeading(const std::string& file, bool first);

// With a range, the line of text before a file's report that says which
// values it measures and, with --threshold, the threshold:
//   Values LO to HI
//   Values LO to HI (threshold T)
//   Values LO to HI (Otsu's threshold T)
// Nothing for one value.
std::string textValuesMeasured(const ResultRow& file);

// Which columns say what values a run measures: `value`, or with a range
// `value_lo,value_hi`, and with --threshold `threshold` after them.
enum class ValueColumns { value, range, threshold };
ValueColumns valueColumnsOf(const ProgramOptions& options);

// The heading of a file's report: the file's name, and where the file holds
// several images (a TIFF's pages) the page, FILE[page N].
std::string headingName(const ResultRow& row);

// One number a column: the region and, with objects, the box as four
// columns each (first row, first column, last row, last column, both
// included), after the object's number. The rows of a file or a value.
std::string csvHeader(bool objects, ValueColumns values = ValueColumns::value,
                      const PropertyRows& properties = {});
// The row of a file or value; with properties, the row `index` of them.
std::string csvRow(const ResultRow& row, const PropertyRows& properties = {},
                   std::size_t index = 0);
std::string jsonRow(const ResultRow& row, const PropertyRows& properties = {},
                    std::size_t index = 0);

// With --summary, a file's objects in one record: how many, their total
// area, their mean area (none without an object) and the fraction of the
// region's pixels that they cover (none for an empty region).
struct Summary {
  std::uint64_t objects;
  std::uint64_t totalArea;
  std::optional<double> meanArea;
  std::optional<double> areaFraction;
};
// The number and total area of a file's objects that the filters keep.
struct ObjectTotals {
  std::uint64_t objects = 0;
  std::uint64_t area = 0;
};
ObjectTotals totalsOf(const ObjectRecords& objects);
Summary summaryOf(const ProgramRegion& region, const ObjectTotals& totals);

//   Summary of ROWSxCOLS image: objects N, total area A, mean area M, area fraction F
// (M and F with three decimals, "-" for none.)
std::string textSummary(const ResultRow& file, const Summary& summary);
std::string csvSummaryHeader(ValueColumns values = ValueColumns::value);
std::string csvSummaryRow(const ResultRow& file, const Summary& summary);
std::string jsonSummaryRow(const ResultRow& file, const Summary& summary);

// Where the file's maxval is below 255 and no sample of it reads as the
// row's value, why not, for standard error:
//   no pixel of FILE can have value V: its samples 0..M read as 0, 85, 170, 255
std::optional<std::string> valueWarning(const ResultRow& file);

// A file's name as the heading shows it.
std::string displayName(const std::string& file);

// Text as messages on standard error show it, quoted as coreutils quote
// names: as it is where it holds only letters, digits and %+,-./:@_
// (unless `always`), else in single quotes, a quote as \', and each byte
// that a terminal would not show as a character (a control, a C1 control,
// a byte that is not UTF-8) written $'\033' outside them, so that no byte
// of a name can move the cursor or change colours.
std::string shellQuoted(const std::string& text, bool always);

// A file's name as error messages show it: "standard input" for "-".
std::string messageName(const std::string& file);

}  // namespace objmeasure::program
