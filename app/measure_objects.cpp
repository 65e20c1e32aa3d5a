/*
 * Finds the connected objects of one value in a single image and writes them as text, CSV or JSON.
 * An image comes either from a named file or standard input, decoded row by row into one buffer,
 * or from the fixed 16x16 file. Both paths check the requested region against the image size, pass
 * the whole buffer to the library's object search and return an ObjectsResult. The three writers
 * only read that result, number its objects from 1 in the order they are stored, and share the
 * helpers for centroid, region and box.
 */
#include "app/measure_objects.hpp"

#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "app/measure_file.hpp"
#include "app/options.hpp"
#include "app/report.hpp"
#include "image/grey_file.hpp"
#include "image/image.hpp"
#include "objmeasure/measure.hpp"
#include "objmeasure/objects.hpp"

namespace objmeasure {

namespace {
// Named apart from the helpers of measure_file.cpp and report.cpp, which a
// unity build puts in the same unnamed namespace.
namespace objects_io {

// Standard input belongs to the process, so the handle may hold it like an opened file but must
// not close it.
struct FileCloser {
  void operator()(std::FILE* file) const {
    if (file != stdin) std::fclose(file);
  }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

File openFile(const std::string& file) {
  if (file == "-") {
    readStdinAsBytes();
    return File(stdin);
  }
  // Binary mode matters on Windows, where text mode would turn 0x0D 0x0A into one byte and take
  // 0x1A as the end of the file.
  File opened(std::fopen(file.c_str(), "rb"));
  if (!opened) {
    // Saved first because building the message allocates, which may change errno.
    const int error = errno;
    throw FileFailure{"cannot open " + file + ": " + std::strerror(error)};
  }
  return opened;
}

// Bounds are inclusive: rows 3..3 hold one row, while rows 3..2 hold none.
bool isEmpty(const ProgramRegion& r) { return r.firstRow > r.lastRow || r.firstCol > r.lastCol; }

// The region and its check, as for the other measurements.
ProgramRegion checkedRegion(const ProgramOptions& options, ImageSize size,
                            const std::string& file) {
  const ProgramRegion r =
      options.region.value_or(ProgramRegion{0, 0, size.rows - 1, size.cols - 1});
  // An empty region passes even when it lies outside: 20,0,19,5 is accepted for a 16x16 image and
  // later gives no objects.
  if (!isEmpty(r) &&
      (r.firstRow < 0 || r.firstCol < 0 || r.lastRow >= size.rows || r.lastCol >= size.cols))
    throw FileFailure{"cannot measure " + displayName(file) + ": the region " +
                      std::to_string(r.firstRow) + ',' + std::to_string(r.firstCol) + ',' +
                      std::to_string(r.lastRow) + ',' + std::to_string(r.lastCol) +
                      " is not inside the " + std::to_string(size.rows) + 'x' +
                      std::to_string(size.cols) + " image"};
  return r;
}

std::vector<Object> objectsOf(const std::vector<std::uint8_t>& pixels, ImageSize size,
                              const ProgramRegion& r, const ProgramOptions& options) {
  if (isEmpty(r)) return {};
  // The order changes here: ProgramRegion lists row, column, row, column, but Region takes both
  // rows and then both columns.
  const Options measured{Region{r.firstRow, r.lastRow, r.firstCol, r.lastCol}, options.threads};
  return objects(contiguousView(pixels.data(), size.rows, size.cols), options.value, measured,
                 options.connectivity);
}

// Every row is read, so that a file cut short is reported as for the other
// measurements, and kept in memory.
ObjectsResult measureStream(std::FILE* stream, const std::string& file,
                            const ProgramOptions& options) {
  const std::string name = displayName(file);
  try {
    GreyFileReader reader(stream, options.rawSize);
    const ImageSize size = reader.header().size;
    // The region is checked before the pixels are allocated, so a bad one costs no memory or
    // reading. The FileFailure it throws has no base class, so it passes the handlers below
    // unchanged.
    ObjectsResult result{file, size, options.value, checkedRegion(options, size, file), {}};
    // Both factors are widened before multiplying: 70000x70000 is 4,900,000,000 pixels, too many
    // for 32 bits.
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(size.rows) *
                                     static_cast<std::size_t>(size.cols));
    // A call may deliver fewer rows than asked for, so each one continues where the last ended:
    // with 100 columns and 40 rows read, the next starts at byte 4000.
    for (std::int32_t row = 0; row < size.rows;) {
      const std::int32_t got = reader.readRows(
          pixels.data() + static_cast<std::size_t>(row) * static_cast<std::size_t>(size.cols),
          size.rows - row);
      // Without this, a reader that has nothing more to give would keep the loop running forever.
      if (got == 0) break;
      row += got;
    }
    std::uint8_t end;
    if (reader.readRows(&end, 1) != 0) throw FormatError("more rows than its size says");
    result.objects = objectsOf(pixels, size, result.region, options);
    return result;
  } catch (const FormatError& error) {
    throw FileFailure{"cannot read " + name + ": " + error.what()};
  } catch (const std::system_error& error) {
    // Uses the text of the code alone, since what() would add its own prefix to the reason.
    throw FileFailure{"cannot read " + name + ": " + std::strerror(error.code().value())};
  } catch (const std::bad_alloc&) {
    throw FileFailure{"cannot measure " + name + ": " + std::strerror(ENOMEM)};
  } catch (const std::length_error& error) {
    throw FileFailure{"cannot measure " + name + ": " + error.what()};
  }
}

// The pattern must match the types of the values, and the result must fit in 255 characters:
// snprintf returns the full length even when it cuts the text.
std::string format(const char* pattern, auto... values) {
  char text[256];
  const int n = std::snprintf(text, sizeof text, pattern, values...);
  return std::string(text, static_cast<std::size_t>(n));
}

// The centroid as the program's other reports give it: each sum over the
// count in double, rounded to float.
struct Middle {
  float x;
  float y;
};
// The object must have at least one pixel, because the optional centroid is dereferenced
// unchecked. x is the column and y the row, so pixels at columns 3 and 4 of row 2 give (3.5, 2).
Middle middleOf(const Object& o) {
  const Point p = *centroidOf(o.parts);
  return {static_cast<float>(p.column), static_cast<float>(p.row)};
}

std::string regionText(const ProgramRegion& r) {
  return std::to_string(r.firstRow) + ',' + std::to_string(r.firstCol) + ',' +
         std::to_string(r.lastRow) + ',' + std::to_string(r.lastCol);
}

// Same order as regionText, first corner and then last: a single pixel at row 3, column 10 gives
// 3,10,3,10.
std::string boxText(const Object& o) {
  return std::to_string(o.box.firstRow) + ',' + std::to_string(o.box.firstColumn) + ',' +
         std::to_string(o.box.lastRow) + ',' + std::to_string(o.box.lastColumn);
}

}  // namespace objects_io
}  // namespace

ObjectsResult measureObjectsInFile(const std::string& file, const ProgramOptions& options) {
  const objects_io::File stream = objects_io::openFile(file);
  return objects_io::measureStream(stream.get(), file, options);
}

ObjectsResult measureObjectsInFixedFile(const ProgramOptions& options) {
  const std::string file = "16x16-ballRaw.raw";
  const ImageSize size{16, 16};
  std::vector<std::uint8_t> pixels(16 * 16, 0);
  // The image only borrows the vector's memory, so the vector must not be resized while Img_in
  // fills it.
  Image image{size.rows, size.cols, pixels.data()};
  try {
    Img_in(&image);
  } catch (const std::system_error& error) {
    throw FileFailure{error.what()};
  }
  // The region is checked after reading here, so a file that cannot be read is reported ahead of a
  // bad region.
  ObjectsResult result{
      file, size, options.value, objects_io::checkedRegion(options, size, file), {}};
  result.objects = objects_io::objectsOf(pixels, size, result.region, options);
  return result;
}

// The heading is written even when nothing was found, with a count of 0; the CSV and JSON writers
// then return an empty string.
std::string objectsText(const ObjectsResult& result) {
  std::string text = objects_io::format("Objects of %" PRId32 "x%" PRId32 " image: %zu\n",
                                        result.size.rows, result.size.cols, result.objects.size());
  for (std::size_t k = 0; k < result.objects.size(); ++k) {
    const Object& o = result.objects[k];
    const objects_io::Middle m = objects_io::middleOf(o);
    text += objects_io::format(
        "Object %zu: area %" PRIu64
        ", centroid (x,y) = (%3.3f, %3.3f), rows %lld..%lld, columns %lld..%lld\n",
        k + 1, o.parts.count, static_cast<double>(m.x), static_cast<double>(m.y),
        static_cast<long long>(o.box.firstRow), static_cast<long long>(o.box.lastRow),
        static_cast<long long>(o.box.firstColumn), static_cast<long long>(o.box.lastColumn));
  }
  return text;
}

// The column order must stay in step with the fields that objectsCsv joins.
std::string objectsCsvHeader() { return "file,rows,cols,value,region,object,area,x,y,box\n"; }

std::string objectsCsv(const ObjectsResult& result) {
  // These fields are the same for each object of the file, so they are built once. The region is
  // quoted because its commas would otherwise split it into four columns.
  const std::string start = csvText(result.file) + ',' + std::to_string(result.size.rows) + ',' +
                            std::to_string(result.size.cols) + ',' + std::to_string(result.value) +
                            ",\"" + objects_io::regionText(result.region) + "\",";
  std::string text;
  for (std::size_t k = 0; k < result.objects.size(); ++k) {
    const Object& o = result.objects[k];
    const objects_io::Middle m = objects_io::middleOf(o);
    text += start + std::to_string(k + 1) + ',' + std::to_string(o.parts.count) + ',' +
            floatText(m.x) + ',' + floatText(m.y) + ",\"" + objects_io::boxText(o) + "\"\n";
  }
  return text;
}

std::string objectsJson(const ObjectsResult& result) {
  // Ends right after the "object" key, so that the loop can append the number directly.
  const std::string start = "{\"file\":" + jsonText(result.file) +
                            ",\"rows\":" + std::to_string(result.size.rows) +
                            ",\"cols\":" + std::to_string(result.size.cols) +
                            ",\"value\":" + std::to_string(result.value) + ",\"region\":[" +
                            objects_io::regionText(result.region) + "],\"object\":";
  std::string text;
  for (std::size_t k = 0; k < result.objects.size(); ++k) {
    const Object& o = result.objects[k];
    const objects_io::Middle m = objects_io::middleOf(o);
    // Each object is a complete JSON value on its own line, with no enclosing array, so the output
    // of several files can simply be joined.
    text += start + std::to_string(k + 1) + ",\"area\":" + std::to_string(o.parts.count) +
            ",\"x\":" + floatText(m.x) + ",\"y\":" + floatText(m.y) + ",\"box\":[" +
            objects_io::boxText(o) + "]}\n";
  }
  return text;
}

}  // namespace objmeasure
