/*
 * Turns measured results into text, CSV or JSON Lines, and builds the names and warnings that
 * messages show. Each CSV or JSON row opens with the file's fields, made by one shared builder;
 * its measures follow, and property values, where a row has them, come last, read from one flat
 * array of perRow numbers a row. CSV headers are built apart from the rows, so the two must keep
 * the same columns in the same order. Rows of objects go out through a callback in pieces, while
 * the other writers return whole strings. No state is kept between calls.
 */
#include "app/report.hpp"

#include <algorithm>
#include <charconv>
#include <cinttypes>
#include <cmath>
#include <concepts>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace objmeasure::program {

namespace {

// For short texts made of numbers: the result must stay below 128 characters, as n is the length
// that the whole text needs. Names, whose length has no bound, are joined on by the callers with
// +.
std::string format(const char* pattern, auto... values) {
  char text[128];
  const int n = std::snprintf(text, sizeof text, pattern, values...);
  return std::string(text, static_cast<std::size_t>(n));
}

// Both ends are included, so first equal to last is one row or column, and an empty region needs a
// first above its last.
bool isEmptyRegion(const ProgramRegion& r) {
  return r.firstRow > r.lastRow || r.firstCol > r.lastCol;
}

// Enough digits for the float to be read back to the same bits: "%.9g".
std::string roundTrip(float f) {
  char text[32];
  // Nine significant digits tell any two floats apart: 0.1f gives 0.100000001. Centroids take this
  // overload, being floats; properties and summary figures are doubles and take the one below.
  const auto [end, error] = std::to_chars(text, text + sizeof text, static_cast<double>(f),
                                          std::chars_format::general, 9);
  return std::string(text, end);
}

// The rows of many objects are written with to_chars, into one piece of
// text, as printf's "%d" and "%3.3f" would write them, which is some five
// times as fast as formatting each number into a string of its own.
void appendNumber(std::string& out, std::integral auto n) {
  // The longest 64-bit integer takes 20 characters, sign included, so to_chars cannot run out of
  // room and its error is not looked at.
  char text[24];
  const auto [end, error] = std::to_chars(text, text + sizeof text, n);
  out.append(text, end);
}

void appendThreeDecimals(std::string& out, float f) {
  char text[64];  // a float's 39 digits and more
  // Widening a float to double is exact, so the three decimals are rounded from the float's own
  // value, as printf would do.
  const auto [end, error] =
      std::to_chars(text, text + sizeof text, static_cast<double>(f), std::chars_format::fixed, 3);
  out.append(text, end);
}

// The order first row, first column, last row, last column is the one that endNames gives the csv
// columns and that appendBox keeps for boxes.
std::string regionText(const ProgramRegion& r, const char* separator) {
  return std::to_string(r.firstRow) + separator + std::to_string(r.firstCol) + separator +
         std::to_string(r.lastRow) + separator + std::to_string(r.lastCol);
}

// The shortest decimal that reads back to the same double.
std::string roundTrip(double d) {
  char text[32];
  // Without a format, to_chars takes the shorter of plain and exponent notation, so 0.25 stays
  // 0.25 but 100000 becomes 1e+05. What reads these fields must accept an exponent.
  const auto [end, error] = std::to_chars(text, text + sizeof text, d);
  return std::string(text, end);
}

// A box as a region is given: first row, first column, last row, last column.
void appendBox(std::string& out, const ObjectRecord& o) {
  appendNumber(out, o.firstRow);
  out += ',';
  appendNumber(out, o.firstColumn);
  out += ',';
  appendNumber(out, o.lastRow);
  out += ',';
  appendNumber(out, o.lastColumn);
}

// The area and centroid of a csv row; the centroid's columns empty for none.
std::string csvMeasures(std::uint64_t area, const std::optional<Centroid>& c) {
  // The commas stay when there is no centroid, so area 0 gives "0,," and the columns after it keep
  // their places.
  return std::to_string(area) + ',' + (c ? roundTrip(c->x) : "") + ',' + (c ? roundTrip(c->y) : "");
}

// The same as json members, after the file's.
std::string jsonMeasures(std::uint64_t area, const std::optional<Centroid>& c) {
  // The text starts with a comma because it continues the object that jsonFileMembers leaves open.
  return ",\"area\":" + std::to_string(area) + ",\"x\":" + (c ? roundTrip(c->x) : "null") +
         ",\"y\":" + (c ? roundTrip(c->y) : "null");
}

// The csv names of a region's or box's four ends, both included. Named, not
// numbered: scikit-image's bbox-2 and bbox-3 are one past the last row and
// column, these the last ones themselves.
std::string endNames(const char* prefix) {
  std::string names;
  // With the prefix "box_" this gives box_first_row,box_first_col,box_last_row,box_last_col; the
  // comma is left out only while names is still empty.
  for (const char* end : {"first_row", "first_col", "last_row", "last_col"})
    names += std::string(names.empty() ? "" : ",") + prefix + end;
  return names;
}

// The count of names here, one, two or three, must equal the count of fields from csvValueFields.
// The header follows the run's options and the rows follow row.range, so the two have to agree for
// a whole run.
std::string valueNames(ValueColumns values) {
  switch (values) {
    case ValueColumns::value:
      return "value";
    case ValueColumns::range:
      return "value_lo,value_hi";
    case ValueColumns::threshold:
      return "value_lo,value_hi,threshold";
  }
  // No enumerator gets here; the line gives the function a result on this path too.
  return "value";
}

// RFC 4180: a field with a comma, a quote or a line break is quoted, its
// quotes doubled.
std::string csvField(const std::string& text) {
  // For example, the name a"b,c is written "a""b,c", while a name without these characters goes
  // out unchanged.
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string field = "\"";
  for (const char c : text) {
    if (c == '"') field += '"';
    field += c;
  }
  return field + '"';
}

// The value, or the range and the threshold that chose it.
std::string csvValueFields(const ResultRow& row) {
  // Without a range there is one field. With one there are two, or three when a threshold is set:
  // lo 101, hi 255 and threshold 100 give 101,255,100.
  if (!row.range) return std::to_string(row.value);
  const ValuesMeasured& r = *row.range;
  return std::to_string(r.lo) + ',' + std::to_string(r.hi) +
         (r.threshold ? ',' + std::to_string(*r.threshold) : std::string());
}

// The fields that every row of a file starts with, up to its region.
std::string csvFileFields(const ResultRow& row) {
  // The file name is the one field here that can hold a comma or quote, so it alone goes through
  // csvField. There is no comma at the end; callers add it.
  return csvField(row.file) + ',' + std::to_string(row.page) + ',' + std::to_string(row.size.rows) +
         ',' + std::to_string(row.size.cols) + ',' + csvValueFields(row) + ',' +
         regionText(row.region, ",");
}

// Length of the well-formed UTF-8 sequence at text[k], or 0.
std::size_t utf8Length(const std::string& text, std::size_t k) {
  // An ASCII byte gives 0 as well, since it starts no longer sequence. jsonString handles ASCII
  // before it calls this, and printableLength relies on the 0 for control characters.
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(k);
  std::size_t n = 0;
  // The bounds of the second byte, which some lead bytes narrow; the later bytes are always held
  // to 0x80..0xBF.
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  // 0xC0 and 0xC1 are left out because they could only begin an overlong form of an ASCII
  // character.
  if (lead >= 0xC2 && lead <= 0xDF) {
    n = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    n = 3;
    // After 0xE0 a second byte below 0xA0 would be an overlong form of a character that fits in
    // two bytes.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    n = 4;
    // Below 0x90 the sequence would be overlong again, and after 0xF4 a second byte above 0x8F
    // would pass U+10FFFF, the last code point.
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // This must come before the loop, which reads up to text[k + n - 1]; a sequence cut off by the
  // end of the text counts as malformed.
  if (k + n > text.size()) return 0;
  for (std::size_t i = 1; i < n; ++i) {
    const unsigned char b = byte(k + i);
    if (b < (i == 1 ? low : 0x80) || b > (i == 1 ? high : 0xBF)) return 0;
  }
  return n;
}

// A JSON string; a byte that is not part of well-formed UTF-8 becomes
// U+FFFD, since JSON text is Unicode.
std::string jsonString(const std::string& text) {
  std::string out = "\"";
  // The loop has no step of its own because a UTF-8 sequence moves k by its whole length and the
  // other cases move it by one.
  for (std::size_t k = 0; k < text.size();) {
    const auto c = static_cast<unsigned char>(text[k]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      out += format("\\u%04x", c);
    } else if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (const std::size_t n = utf8Length(text, k)) {
      out.append(text, k, n);
      k += n;
      continue;
    } else {
      out += "\\ufffd";
    }
    ++k;
  }
  return out + '"';
}

// The value, or the range as [lo,hi] and the threshold that chose it.
std::string jsonValueMembers(const ResultRow& row) {
  // The member is called value in both cases, so a reader has to tell a number from an array of
  // two.
  if (!row.range) return ",\"value\":" + std::to_string(row.value);
  const ValuesMeasured& r = *row.range;
  return ",\"value\":[" + std::to_string(r.lo) + ',' + std::to_string(r.hi) + ']' +
         (r.threshold ? ",\"threshold\":" + std::to_string(*r.threshold) : std::string());
}

// The members that every json row of a file starts with, up to its region.
std::string jsonFileMembers(const ResultRow& row) {
  // The object is left open after the region. Each caller adds its own members, starting with a
  // comma, and then the closing brace.
  return "{\"file\":" + jsonString(row.file) + ",\"page\":" + std::to_string(row.page) +
         ",\"rows\":" + std::to_string(row.size.rows) +
         ",\"cols\":" + std::to_string(row.size.cols) +
         ",\"maxval\":" + std::to_string(row.maxval) + jsonValueMembers(row) + ",\"region\":[" +
         regionText(row.region, ",") + ']';
}

// The csv columns of a property: scikit-image's keys.
void appendPropertyNames(std::string& out, const Property& p) {
  // Every name gets a comma before it, as the names follow columns that are already there. The
  // number of names must match the values that appendProperties writes: one for a slice, else one
  // for each number.
  const std::string name = p.name;
  if (p.rank == 0 || p.kind == ValueKind::slice) {
    out += ',' + name;
  } else if (p.rank == 1) {
    for (int i = 0; i < p.shape[0]; ++i) out += ',' + name + '-' + std::to_string(i);
  } else {
    // The last index runs fastest, the order in which appendProperties reads the values. A 2 by 2
    // property p gives p-0-0, p-0-1, p-1-0, p-1-1.
    for (int i = 0; i < p.shape[0]; ++i)
      for (int j = 0; j < p.shape[1]; ++j)
        out += ',' + name + '-' + std::to_string(i) + '-' + std::to_string(j);
  }
}

// One value as csv and json write it: a whole number as one, the
// shortest decimal that reads back to the same double otherwise, and
// `none` for what is not a number.
void appendPropertyValue(std::string& out, const Property& p, double v, const char* none) {
  // Infinities are caught here as well as NaN. The test has to come before the cast below, because
  // converting either to an integer is undefined.
  if (!std::isfinite(v)) {
    out += none;
  } else if (p.kind != ValueKind::real) {
    appendNumber(out, static_cast<std::int64_t>(v));
  } else {
    out += roundTrip(v);
  }
}

// The same in text, to six significant digits.
void appendPropertyText(std::string& out, const Property& p, double v) {
  // NaN is taken out first because printf may write it as -nan. An infinity passes the next test
  // and is written by "%.6g" as inf or -inf.
  if (std::isnan(v)) {
    out += "nan";  // whatever its sign bit
  } else if (p.kind != ValueKind::real && std::isfinite(v)) {
    // Whole numbers are written in full: "%.6g" would turn 1234567 into 1.23457e+06.
    appendNumber(out, static_cast<std::int64_t>(v));
  } else {
    out += format("%.6g", v);
  }
}

// The values of one row's properties, in a format; `values` holds the
// row's perRow numbers.
void appendProperties(std::string& out, const PropertyRows& properties, const double* values,
                      OutputFormat as) {
  bool first = true;
  for (const Property* p : properties.asked) {
    // How many numbers of the row belong to this property. The pointer moves on by this much at
    // the end of each turn, so the values must lie in the order of asked.
    const int n = valueCount(*p);
    const auto at = [&](int k) { return values[k]; };
    switch (as) {
      case OutputFormat::text: {
        out += first ? "; " : ", ";
        out += p->name;
        out += ' ';
        // A slice is read as four numbers, a start and a stop for each of two axes, at 2 * axis
        // and 2 * axis + 1. The values 0, 2, 1, 3 give (0:2, 1:3).
        if (p->kind == ValueKind::slice) {
          for (int axis = 0; axis < 2; ++axis) {
            out += axis == 0 ? "(" : ", ";
            appendPropertyText(out, *p, at(2 * axis));
            out += ':';
            appendPropertyText(out, *p, at(2 * axis + 1));
          }
          out += ')';
        } else if (p->rank == 0) {
          appendPropertyText(out, *p, at(0));
        } else {
          // A list counts as one row of n numbers, so it is never split. A table is split after
          // each shape[1] numbers: with four values and two columns, k = 2 closes the first row
          // and the result is ((a, b), (c, d)).
          const int columns = p->rank == 1 ? n : p->shape[1];
          if (p->rank == 2) out += '(';
          for (int k = 0; k < n; ++k) {
            if (k % columns == 0)
              out += k == 0 ? "(" : "), (";
            else
              out += ", ";
            appendPropertyText(out, *p, at(k));
          }
          out += p->rank == 2 ? "))" : ")";
        }
        break;
      }
      case OutputFormat::csv:
        out += ',';
        if (p->kind == ValueKind::slice) {
          // The comma between the two axes would split the column, so the field is put in quotes
          // here; it does not pass through csvField.
          out += '"';
          for (int axis = 0; axis < 2; ++axis) {
            if (axis != 0) out += ',';
            appendPropertyValue(out, *p, at(2 * axis), "");
            out += ':';
            appendPropertyValue(out, *p, at(2 * axis + 1), "");
          }
          out += '"';
          break;
        }
        for (int k = 0; k < n; ++k) {
          if (k != 0) out += ',';
          appendPropertyValue(out, *p, at(k), "");
        }
        break;
      case OutputFormat::json: {
        out += ",\"";
        out += p->name;
        out += "\":";
        if (p->rank == 0) {
          appendPropertyValue(out, *p, at(0), "null");
          break;
        }
        // A slice is a table of two rows (start, stop), one an axis.
        const int columns = p->kind == ValueKind::slice ? 2 : p->rank == 1 ? n : p->shape[1];
        // A table gets an outer pair of brackets: 0, 2, 1, 3 in two columns becomes [[0,2],[1,3]].
        // A list has one pair, [a,b], and a single value has none.
        const bool table = p->rank == 2 || p->kind == ValueKind::slice;
        if (table) out += '[';
        for (int k = 0; k < n; ++k) {
          if (k % columns == 0)
            out += k == 0 ? "[" : "],[";
          else
            out += ',';
          appendPropertyValue(out, *p, at(k), "null");
        }
        out += table ? "]]" : "]";
        break;
      }
    }
    values += n;
    first = false;
  }
}

// One object's row, after `first`, what each row of the file starts with.
void appendObjectRow(std::string& out, const ObjectRecord& o, std::int64_t number, OutputFormat as,
                     const std::string& first, const PropertyRows& properties) {
  // Numbers start at 1 and rows at 0, so object 3 with perRow 4 starts at values[8]. The values
  // must therefore be in the order of the objects. The null pointer, used when no property is
  // asked, makes withProperties add nothing.
  const double* values =
      properties.asked.empty()
          ? nullptr
          : properties.values.data() + static_cast<std::size_t>(number - 1) * properties.perRow;
  const auto withProperties = [&] {
    if (values != nullptr) appendProperties(out, properties, values, as);
  };
  switch (as) {
    case OutputFormat::text:
      out += "Object ";
      appendNumber(out, number);
      out += ": area ";
      appendNumber(out, o.area);
      out += ", centroid (x,y) = (";
      appendThreeDecimals(out, o.centroid.x);
      out += ", ";
      appendThreeDecimals(out, o.centroid.y);
      out += "), rows ";
      appendNumber(out, o.firstRow);
      out += " to ";
      appendNumber(out, o.lastRow);
      out += ", columns ";
      appendNumber(out, o.firstColumn);
      out += " to ";
      appendNumber(out, o.lastColumn);
      withProperties();
      out += '\n';
      return;
    case OutputFormat::csv:
      // For csv, first ends in a comma already; for json it does not, which is why the json case
      // puts one before area.
      out += first;
      appendNumber(out, o.area);
      // The fields from here on follow csvHeader with objects: area, x, y, object, the four ends
      // of the box, then the properties.
      out += ',' + roundTrip(o.centroid.x) + ',' + roundTrip(o.centroid.y) + ',';
      appendNumber(out, number);
      out += ',';
      appendBox(out, o);
      withProperties();
      out += '\n';
      return;
    case OutputFormat::json:
      out += first + ",\"area\":";
      appendNumber(out, o.area);
      out += ",\"x\":" + roundTrip(o.centroid.x) + ",\"y\":" + roundTrip(o.centroid.y) +
             ",\"object\":";
      appendNumber(out, number);
      out += ",\"box\":[";
      appendBox(out, o);
      out += ']';
      withProperties();
      out += "}\n";
      return;
  }
}

}  // namespace

// The object must have at least one pixel, since its mean is read without a test. The column
// becomes x and the row y.
ObjectRecord objectRecordOf(const Object& object) {
  const std::optional<Point> mean = objmeasure::centroidOf(object.parts);
  const Region& b = object.box;
  return {object.parts.count,
          {static_cast<float>(mean->column), static_cast<float>(mean->row)},
          static_cast<std::int32_t>(b.firstRow),
          static_cast<std::int32_t>(b.firstColumn),
          static_cast<std::int32_t>(b.lastRow),
          static_cast<std::int32_t>(b.lastColumn)};
}

PropertyRows propertyRowsOf(const std::vector<std::string>& names) {
  PropertyRows rows;
  for (const std::string& name : names) {
    // Every row has its area already: one column, one json member.
    if (name == "area") continue;
    // The address is kept, so the entry must outlive the result. The order of the names is kept
    // too, and a name given twice is asked twice.
    rows.asked.push_back(&property(name));
    rows.perRow += static_cast<std::size_t>(valueCount(*rows.asked.back()));
  }
  // The values are still empty here; the caller has to fill them, perRow numbers a row, before any
  // row is written with these properties.
  return rows;
}

bool writeObjects(const ResultRow& file, const ObjectRecords& objects, OutputFormat as,
                  const std::function<bool(const std::string&)>& write,
                  const PropertyRows& properties) {
  constexpr std::size_t pieceBytes = std::size_t{1} << 20;
  // What every row of the file starts with, made once.
  const std::string first = as == OutputFormat::csv    ? csvFileFields(file) + ','
                            : as == OutputFormat::json ? jsonFileMembers(file)
                                                       : std::string();
  std::string piece;
  // The heading line goes into the first piece, so a text report without objects still writes its
  // line with 0.
  if (as == OutputFormat::text)
    piece = textValuesMeasured(file) + format("Objects of %" PRId32 "x%" PRId32 " image: %zu\n",
                                              file.size.rows, file.size.cols, objects.size());
  for (std::size_t k = 0; k < objects.size(); ++k) {
    appendObjectRow(piece, objects[k], static_cast<std::int64_t>(k) + 1, as, first, properties);
    // The size is tested after a whole row, so a piece never ends inside one and may pass 1 MiB by
    // part of a row.
    if (piece.size() >= pieceBytes) {
      // The text is cleared and used again after the call, so write must be done with it, or have
      // its own copy, when it returns.
      if (!write(piece)) return false;
      piece.clear();
    }
  }
  // Without objects, csv and json leave the piece empty: write is not called and the result is
  // true.
  return piece.empty() || write(piece);
}

std::optional<Centroid> centroidOf(const ResultRow& row) {
  const std::optional<Point> mean = objmeasure::centroidOf(row.parts);
  // No matching pixel means no mean. csv then leaves x and y empty, json gives null, and the text
  // reports put -1 for both.
  if (!mean) return std::nullopt;
  return Centroid{static_cast<float>(mean->column), static_cast<float>(mean->row)};
}

std::string textReport(const ResultRow& row) {
  const Centroid c = centroidOf(row).value_or(Centroid{-1.0f, -1.0f});
  return textValuesMeasured(row) +
         format("Area of %" PRId32 "x%" PRId32 " image is: %" PRIu64 "\n", row.size.rows,
                row.size.cols, row.parts.count) +
         format("Centroid is (x,y) = (%3.3f, %3.3f)\n", static_cast<double>(c.x),
                static_cast<double>(c.y));
}

std::string displayName(const std::string& file) { return file == "-" ? "standard input" : file; }

namespace {

// What a shell reads as a word of its own, needing no quotes.
bool needsNoQuotes(char c) {
  // Plain comparisons keep to the ASCII letters whatever the locale is. Characters outside the
  // set, such as a space, = or ~, make shellQuoted put quotes around the text.
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("%+,-./:@_").find(c) != std::string_view::npos;
}

// Length of the character at text[k] that a terminal shows as a glyph: a
// printable ASCII byte, or UTF-8 of anything but a C1 control (U+0080 to
// U+009F, which terminals obey as they obey ESC); 0 for any other byte.
std::size_t printableLength(const std::string& text, std::size_t k) {
  const auto c = static_cast<unsigned char>(text[k]);
  if (c >= 0x20 && c < 0x7F) return 1;
  // U+0080 to U+009F are encoded as C2 80 to C2 9F. They are well-formed, so utf8Length would
  // accept them, and they must be turned away before it is asked.
  if (c == 0xC2 && k + 1 < text.size() && static_cast<unsigned char>(text[k + 1]) < 0xA0) return 0;
  return utf8Length(text, k);
}

// A byte as bash's $'...' writes it.
std::string escapedByte(unsigned char c) {
  switch (c) {
    case '\a':
      return "\\a";
    case '\b':
      return "\\b";
    case '\t':
      return "\\t";
    case '\n':
      return "\\n";
    case '\v':
      return "\\v";
    case '\f':
      return "\\f";
    case '\r':
      return "\\r";
    default:
      // Three octal digits, padded with zeros: ESC is \033 and the byte 0xFF is \377.
      return format("\\%03o", unsigned{c});
  }
}

}  // namespace

std::string shellQuoted(const std::string& text, bool always) {
  // An empty text is not returned as it is, because a shell would see no word at all; it ends up
  // as '' below.
  if (!always && !text.empty() && std::all_of(text.begin(), text.end(), needsNoQuotes)) return text;
  // Which quoting is open at the end of out: none, '...' or $'...'. Both kinds close with the same
  // character, so one test can end either.
  enum class In { nothing, quotes, escapes } in = In::nothing;
  std::string out;
  // Changes the kind of quoting, closing the one that is open; a run of characters of one kind
  // shares one pair of quotes. An ESC between a and [ gives 'a'$'\033''['.
  const auto enter = [&](In next, const char* opening) {
    if (in == next) return;
    if (in != In::nothing) out += '\'';
    out += opening;
    in = next;
  };
  for (std::size_t k = 0; k < text.size();) {
    // Nothing can be escaped inside single quotes, so the quoting is closed and \' stands outside
    // it: it's becomes 'it'\''s'.
    if (text[k] == '\'') {
      if (in != In::nothing) out += '\'';
      out += "\\'";
      in = In::nothing;
      ++k;
    } else if (const std::size_t n = printableLength(text, k)) {
      enter(In::quotes, "'");
      out.append(text, k, n);
      k += n;
    } else {
      enter(In::escapes, "$'");
      out += escapedByte(static_cast<unsigned char>(text[k]));
      ++k;
    }
  }
  if (in != In::nothing) out += '\'';
  // Each character of the text adds something to out, so out is empty only for an empty text.
  return out.empty() ? "''" : out;
}

std::string messageName(const std::string& file) {
  return file == "-" ? "standard input" : shellQuoted(file, false);
}

std::string headingName(const ResultRow& row) {
  const std::string name = displayName(row.file);
  // Pages count from 0 and are shown that way, so the first of several is [page 0].
  return row.pages > 1 ? name + "[page " + std::to_string(row.page) + ']' : name;
}

std::string textHeading(const std::string& file, bool first) {
  // A blank line separates a report from the one before it; the first has none.
  return std::string(first ? "" : "\n") + "==> " + displayName(file) + " <==\n";
}

ValueRange valueRangeOf(const ValuesMeasured& values) {
  // This test has to come before the casts. With lo 65536 and hi 65535 the cast would turn lo into
  // 0, and a range meant to be empty would take in all values.
  if (values.lo > values.hi) return ValueRange{1, 0};
  return ValueRange{static_cast<std::uint16_t>(values.lo), static_cast<std::uint16_t>(values.hi)};
}

ValueColumns valueColumnsOf(const ProgramOptions& options) {
  // The threshold is looked at first, so its columns are chosen even if a span is set as well.
  return options.threshold ? ValueColumns::threshold
         : options.span    ? ValueColumns::range
                           : ValueColumns::value;
}

std::string textValuesMeasured(const ResultRow& file) {
  // The empty text lets callers put this in front of a report without asking whether there is a
  // range.
  if (!file.range) return "";
  const ValuesMeasured& r = *file.range;
  std::string text = "Values " + std::to_string(r.lo) + " to " + std::to_string(r.hi);
  if (r.threshold)
    text += std::string(r.otsu ? " (Otsu's threshold " : " (threshold ") +
            std::to_string(*r.threshold) + ')';
  return text + '\n';
}

std::string csvHeader(bool objects, ValueColumns values, const PropertyRows& properties) {
  std::string names;
  for (const Property* p : properties.asked) appendPropertyNames(names, *p);
  // This order must match csvFileFields, then csvMeasures or an object's own fields, then the
  // properties. The property names bring their own commas.
  return "file,page,rows,cols," + valueNames(values) + ',' + endNames("region_") + ",area,x,y" +
         (objects ? ",object," + endNames("box_") : std::string()) + names + '\n';
}

std::string textValues(ImageSize size, const std::vector<ResultRow>& values,
                       const PropertyRows& properties) {
  std::string text =
      format("Values of %" PRId32 "x%" PRId32 " image: %zu\n", size.rows, size.cols, values.size());
  for (std::size_t k = 0; k < values.size(); ++k) {
    const ResultRow& row = values[k];
    const Centroid c = centroidOf(row).value_or(Centroid{-1.0f, -1.0f});
    text += format("Value %d: area %" PRIu64 ", centroid (x,y) = (%3.3f, %3.3f)", int{row.value},
                   row.parts.count, static_cast<double>(c.x), static_cast<double>(c.y));
    // Row k of the values and row k of the properties belong together, so both must be in the same
    // order.
    if (!properties.asked.empty())
      appendProperties(text, properties, properties.values.data() + k * properties.perRow,
                       OutputFormat::text);
    text += '\n';
  }
  return text;
}

std::string csvRow(const ResultRow& row, const PropertyRows& properties, std::size_t index) {
  // The index is used only when properties were asked; a row without them can leave it at 0.
  std::string text = csvFileFields(row) + ',' + csvMeasures(row.parts.count, centroidOf(row));
  if (!properties.asked.empty())
    appendProperties(text, properties, properties.values.data() + index * properties.perRow,
                     OutputFormat::csv);
  return text + '\n';
}

std::string jsonRow(const ResultRow& row, const PropertyRows& properties, std::size_t index) {
  std::string text = jsonFileMembers(row) + jsonMeasures(row.parts.count, centroidOf(row));
  if (!properties.asked.empty())
    appendProperties(text, properties, properties.values.data() + index * properties.perRow,
                     OutputFormat::json);
  return text + "}\n";
}

ObjectTotals totalsOf(const ObjectRecords& objects) {
  ObjectTotals totals{objects.size(), 0};
  for (const ObjectRecord& o : objects) totals.area += o.area;
  return totals;
}

Summary summaryOf(const ProgramRegion& region, const ObjectTotals& totals) {
  Summary summary{totals.objects, totals.area, std::nullopt, std::nullopt};
  const double total = static_cast<double>(summary.totalArea);
  // The mean is left out without objects, which avoids a division by zero; the area fraction is
  // then 0, as long as the region has pixels.
  if (summary.objects != 0) summary.meanArea = total / static_cast<double>(summary.objects);
  // Emptiness is tested apart from the product, as two reversed sides would multiply to a positive
  // count: rows 3 to 1 and columns 3 to 1 give -1 times -1. Widening to 64 bits before the
  // subtraction keeps large regions from overflowing. Rows 0 to 9 and columns 0 to 19 hold 200
  // pixels, so an area of 50 is a fraction of 0.25.
  const std::int64_t pixels = isEmptyRegion(region)
                                  ? 0
                                  : (std::int64_t{region.lastRow} - region.firstRow + 1) *
                                        (std::int64_t{region.lastCol} - region.firstCol + 1);
  if (pixels != 0) summary.areaFraction = total / static_cast<double>(pixels);
  return summary;
}

std::string textSummary(const ResultRow& file, const Summary& summary) {
  const auto decimals = [](const std::optional<double>& d) {
    return d ? format("%.3f", *d) : std::string("-");
  };
  return textValuesMeasured(file) +
         format("Summary of %" PRId32 "x%" PRId32 " image: objects %" PRIu64
                ", total area %" PRIu64,
                file.size.rows, file.size.cols, summary.objects, summary.totalArea) +
         ", mean area " + decimals(summary.meanArea) + ", area fraction " +
         decimals(summary.areaFraction) + '\n';
}

std::string csvSummaryHeader(ValueColumns values) {
  // The last four names must stay in the order of csvSummaryRow: the count, the total, the mean
  // and the fraction.
  return "file,page,rows,cols," + valueNames(values) + ',' + endNames("region_") +
         ",objects,total_area,mean_area,area_fraction\n";
}

std::string csvSummaryRow(const ResultRow& file, const Summary& summary) {
  // These are doubles, written with the fewest digits that read back the same, not cut to three
  // decimals as in text; none leaves the field empty.
  const auto number = [](const std::optional<double>& d) { return d ? roundTrip(*d) : ""; };
  return csvFileFields(file) + ',' + std::to_string(summary.objects) + ',' +
         std::to_string(summary.totalArea) + ',' + number(summary.meanArea) + ',' +
         number(summary.areaFraction) + '\n';
}

std::string jsonSummaryRow(const ResultRow& file, const Summary& summary) {
  const auto number = [](const std::optional<double>& d) { return d ? roundTrip(*d) : "null"; };
  return jsonFileMembers(file) + ",\"objects\":" + std::to_string(summary.objects) +
         ",\"total_area\":" + std::to_string(summary.totalArea) +
         ",\"mean_area\":" + number(summary.meanArea) +
         ",\"area_fraction\":" + number(summary.areaFraction) + "}\n";
}

std::optional<std::string> valueWarning(const ResultRow& file) {
  const std::uint32_t m = file.maxval;
  // Otsu's threshold is chosen among the file's own values.
  if (file.range && file.range->otsu) return std::nullopt;
  // A single value is handled as a range from itself to itself, so the tests below serve both
  // cases.
  const std::uint32_t lo = file.range ? file.range->lo : file.value;
  const std::uint32_t hi = file.range ? file.range->hi : file.value;
  const std::string asked =
      !file.range             ? "value " + std::to_string(file.value)
      : file.range->threshold ? "a value of " + std::to_string(*file.range->threshold) + " or above"
                              : "a value in " + std::to_string(lo) + ".." + std::to_string(hi);
  const std::string noPixel = "no pixel of " + messageName(file.file) + " can have " + asked;
  if (file.bits == 8 && m >= 255) {
    // Holds when the range is not empty and starts at 255 or below. A lo above hi fails it too,
    // and the warning is given.
    if (lo <= std::min<std::uint32_t>(hi, 255)) return std::nullopt;
    return noPixel + ": its pixels are of 8 bits, 0..255";
  }
  if (file.bits == 16) {
    // With 16 bits the samples are compared as they are, so the highest value a pixel can have is
    // the file's maxval.
    if (lo <= std::min(hi, m)) return std::nullopt;
    return noPixel + ": its samples are 0.." + std::to_string(m);
  }
  std::vector<std::uint32_t> levels;
  // Of 8-bit and 16-bit images, only those of 8 bits with a maxval below 255 get here, so there
  // are at most 255 levels. With maxval 3 they are 0, 85, 170 and 255: a range 80..90 holds 85 and
  // needs no warning, while the value 100 gets one.
  for (std::uint32_t s = 0; s <= m; ++s) levels.push_back(scaledSample(s, m));
  if (std::any_of(levels.begin(), levels.end(),
                  [&](std::uint32_t level) { return lo <= level && level <= hi; }))
    return std::nullopt;
  // All of them while few, else the first three and the last.
  std::string shown;
  for (std::size_t k = 0; k < levels.size(); ++k) {
    // Up to 16 levels are all listed. With maxval 99 there are 100, so the levels at 0, 1 and 2
    // are shown, then the dots, and k jumps to 99 for the last, which also ends the loop.
    if (levels.size() > 16 && k == 3) {
      shown += ", ...";
      k = levels.size() - 1;
    }
    shown += (k == 0 ? "" : ", ") + std::to_string(levels[k]);
  }
  return noPixel + ": its samples 0.." + std::to_string(m) + " read as " + shown;
}

}  // namespace objmeasure::program
