#include "app/measure_file.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "app/options.hpp"
#include "app/pictures.hpp"
#include "app/report.hpp"
#include "files/grey_file.hpp"
#include "files/mapped_file.hpp"
#include "image/image.hpp"
#include "objmeasure/labels.hpp"
#include "objmeasure/measure.hpp"
#include "objmeasure/objects.hpp"
#include "objmeasure/threshold.hpp"

namespace objmeasure::program {

namespace {

// Small enough to stay in the CPU's caches between its read and its scan.
constexpr std::size_t bandBytes = std::size_t{1} << 20;

struct FileCloser {
  void operator()(std::FILE* file) const {
    if (file != stdin) std::fclose(file);
  }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

std::string sizeText(ImageSize size) {
  return std::to_string(size.rows) + 'x' + std::to_string(size.cols);
}

bool isEmpty(const ProgramRegion& r) { return r.firstRow > r.lastRow || r.firstCol > r.lastCol; }

ProgramRegion regionFor(const ProgramOptions& options, ImageSize size) {
  return options.region.value_or(ProgramRegion{0, 0, size.rows - 1, size.cols - 1});
}

// Throws FileFailure for a non-empty region that is not inside the image.
void checkRegion(const ProgramRegion& r, ImageSize size, const std::string& file) {
  if (isEmpty(r)) return;
  if (r.firstRow < 0 || r.firstCol < 0 || r.lastRow >= size.rows || r.lastCol >= size.cols)
    throw FileFailure{"cannot measure " + messageName(file) + ": the region " +
                      std::to_string(r.firstRow) + ',' + std::to_string(r.firstCol) + ',' +
                      std::to_string(r.lastRow) + ',' + std::to_string(r.lastCol) +
                      " is not inside the " + sizeText(size) + " image"};
}

// Room for pixels that the reader fills before they are read. Not zeroed:
// a header may promise far more pixels than the file holds, and only the
// pages that the file's bytes reach are then ever touched.
std::unique_ptr<std::uint8_t[]> unfilledBuffer(std::size_t bytes) {
  return std::make_unique_for_overwrite<std::uint8_t[]>(bytes);
}

// Rows of about bandBytes, and at least one, to read an image in.
std::int32_t bandRowsOf(ImageSize size) {
  return static_cast<std::int32_t>(std::clamp<std::size_t>(
      bandBytes / static_cast<std::size_t>(size.cols), 1, static_cast<std::size_t>(size.rows)));
}

// The values that the options choose, the largest being the image's
// largest value; with Otsu's threshold still to be chosen from the pixels.
std::optional<ValuesMeasured> valuesOf(const ProgramOptions& options, std::uint16_t largest) {
  if (options.span) return ValuesMeasured{options.span->lo, options.span->hi, std::nullopt, false};
  if (!options.threshold) return std::nullopt;
  if (options.threshold->otsu) return ValuesMeasured{0, largest, std::nullopt, true};
  return ValuesMeasured{options.threshold->at, largest, options.threshold->at, false};
}

// Otsu's threshold of the pixels counted in `histogram`, and the values
// above it, as scikit-image's threshold_otsu puts the object above it.
void chooseByOtsu(ResultRow& row, const std::vector<std::uint64_t>& histogram) {
  if (std::all_of(histogram.begin(), histogram.end(), [](std::uint64_t n) { return n == 0; }))
    throw FileFailure{"cannot measure " + messageName(row.file) +
                      ": Otsu's threshold needs a pixel, and the region holds none"};
  const std::uint16_t t = otsuThreshold(histogram);
  row.range->threshold = t;
  row.range->lo = std::uint32_t{t} + 1;
}

// What a file's bands add up to: the parts of the row's value, or with
// --every-value or a range those of each value.
struct FileSums {
  ResultRow row;
  bool everyValue;
  std::array<Moments, 256> values{};
  // Every value's parts are kept for --every-value and for Otsu's
  // threshold, which needs the histogram of the whole file first.
  bool table() const { return everyValue || (row.range && row.range->otsu); }
};

// Adds the pixels of `rows` rows of the image, from its row `firstRow` on,
// to the sums.
void addBand(FileSums& fileSums, const std::uint8_t* pixels, std::int32_t rows, std::int32_t cols,
             std::int32_t firstRow, std::int32_t threads) {
  const ProgramRegion& r = fileSums.row.region;
  if (isEmpty(r)) return;
  const std::int64_t top = std::max(r.firstRow, firstRow) - firstRow;
  const std::int64_t bottom = std::min(r.lastRow, firstRow + rows - 1) - firstRow;
  if (top > bottom) return;
  const Options options{Region{top, bottom, r.firstCol, r.lastCol}, threads};
  const ImageView view = contiguousView(pixels, rows, cols);
  const auto moved = [&](const Moments& band) {
    return movedTo(band, static_cast<std::uint64_t>(firstRow), 0);
  };
  if (!fileSums.table()) {
    const std::optional<ValuesMeasured>& range = fileSums.row.range;
    fileSums.row.parts =
        fileSums.row.parts + moved(range ? moments(view, valueRangeOf(*range), options)
                                         : moments(view, fileSums.row.value, options));
    return;
  }
  const std::array<Moments, 256> band = everyValueMoments(view, options);
  for (std::size_t v = 0; v < band.size(); ++v)
    fileSums.values[v] = fileSums.values[v] + moved(band[v]);
}

// The file's row, or with --every-value a row for each value that some
// pixel has, in increasing order.
Measured measuredOf(const FileSums& fileSums) {
  if (fileSums.row.range && fileSums.row.range->otsu) {
    ResultRow row = fileSums.row;
    std::vector<std::uint64_t> histogram;
    for (const Moments& m : fileSums.values) histogram.push_back(m.count);
    chooseByOtsu(row, histogram);
    for (std::size_t v = row.range->lo; v <= std::min<std::size_t>(row.range->hi, 255); ++v)
      row.parts = row.parts + fileSums.values[v];
    return {row, {}, {}, {}, {}};
  }
  if (!fileSums.everyValue) return {fileSums.row, {}, {}, {}, {}};
  std::vector<ResultRow> rows;
  for (std::size_t v = 0; v < fileSums.values.size(); ++v) {
    if (fileSums.values[v].count == 0) continue;
    ResultRow row = fileSums.row;
    row.value = static_cast<std::uint8_t>(v);
    row.parts = fileSums.values[v];
    rows.push_back(row);
  }
  return {fileSums.row, rows, {}, {}, {}};
}

File openFile(const std::string& file) {
  if (file == "-") {
    readStdinAsBytes();
    return File(stdin);
  }
  // The name as the command line gave it: on Windows, in the code page that
  // fopen takes too.
  File opened(std::fopen(file.c_str(), "rb"));
  if (!opened) {
    const int error = errno;
    throw FileFailure{"cannot open " + messageName(file) + ": " + std::strerror(error)};
  }
  return opened;
}

// The pixels where the file lies in memory, when it can be mapped and
// holds them all; null otherwise, for the stream to say what is wrong.
std::shared_ptr<const std::uint8_t> mappedPixels(std::FILE* stream, const GreyFileReader& reader) {
  const std::optional<std::uint64_t> offset = reader.pixelOffset();
  const std::optional<std::uint64_t> fileSize = offset ? regularFileSize(stream) : std::nullopt;
  if (!fileSize) return nullptr;
  const ImageSize size = reader.header().size;
  const std::uint64_t end =
      *offset + static_cast<std::uint64_t>(size.rows) * static_cast<std::uint64_t>(size.cols);
  // A raw file holds exactly its pixels; a PGM may hold more images.
  const bool whole =
      reader.header().format == FileFormat::raw ? *fileSize == end : *fileSize >= end;
  const std::shared_ptr<const std::uint8_t> bytes = whole ? mapFile(stream, end) : nullptr;
  if (!bytes) return nullptr;
  return {bytes, bytes.get() + *offset};
}

// What was measured of a mapping is the file's only if the file kept its
// pages until then.
void requireWholeMapping(const std::uint8_t* mapped) {
  if (mappingLostPages(mapped)) throw FormatError("the file was truncated while it was read");
}

// The records of the objects that the filter keeps, each written where the
// scan hands it over, on the scan's threads: no vector of the library's
// objects is held besides the scan's own table. An object left out has
// area 0 (every object has a pixel) until the scan is done. With
// --summary, only the totals are kept.
class KeptRecords final : public ObjectSink {
 public:
  KeptRecords(const ObjectFilter& filter, const Region& within, bool totalsOnly)
      : filter_(filter), within_(within), totalsOnly_(totalsOnly) {}
  void reserve(std::int64_t objects) override {
    if (!totalsOnly_) records_.resize(static_cast<std::size_t>(objects));
  }
  void take(std::int64_t first, const Object* objects, std::size_t count) override {
    // The kept ones come in their order, and no two objects are equal.
    const std::vector<Object> kept =
        keptObjects(std::vector<Object>(objects, objects + count), filter_, within_);
    if (totalsOnly_) {
      std::uint64_t area = 0;
      for (const Object& object : kept) area += object.parts.count;
      objects_ += kept.size();
      area_ += area;
      return;
    }
    auto next = kept.begin();
    for (std::size_t i = 0; i < count; ++i) {
      const bool keep = next != kept.end() && *next == objects[i];
      if (keep) ++next;
      records_[static_cast<std::size_t>(first) + i] =
          keep ? objectRecordOf(objects[i]) : ObjectRecord{};
    }
  }
  // What the file's measurement holds of its objects.
  void keptIn(Measured& measured) && {
    if (totalsOnly_) {
      measured.totals = {objects_.load(), area_.load()};
      return;
    }
    std::erase_if(records_, [](const ObjectRecord& o) { return o.area == 0; });
    measured.totals = totalsOf(records_);
    measured.objects = std::move(records_);
  }

 private:
  const ObjectFilter& filter_;
  const Region& within_;
  bool totalsOnly_;
  ObjectRecords records_;
  std::atomic<std::uint64_t> objects_{0};
  std::atomic<std::uint64_t> area_{0};
};

// The values of the properties asked of each label of the view, in
// increasing order of label: `rows` of them, one a row of the report.
template <class Label>
PropertyRows propertiesOf(const LabelImageView<Label>& labels, const IntensityView* intensity,
                          const ProgramOptions& options, std::size_t rows, Background background,
                          const std::optional<Region>& region = std::nullopt) {
  PropertyRows table = propertyRowsOf(options.properties);
  if (rows == 0 || table.asked.empty()) return table;
  const std::vector<RegionSums> sums = regionSums(labels, intensity, sumsNeeded(options.properties),
                                                  Options{region, options.threads}, background);
  if (sums.size() != rows)
    throw std::logic_error("the properties of " + std::to_string(sums.size()) + " regions for " +
                           std::to_string(rows) + " rows");
  table.values.reserve(rows * table.perRow);
  for (const RegionSums& each : sums)
    for (const Property* p : table.asked) {
      const std::vector<double> values = propertyValues(*p, each);
      table.values.insert(table.values.end(), values.begin(), values.end());
    }
  return table;
}

// With --every-value and --properties: each value's row, and the
// properties of the pixels of each value as a region of a label image.
Measured measuredValues(const ResultRow& file, const std::uint8_t* pixels,
                        const ProgramOptions& options, const IntensityView* intensity) {
  FileSums fileSums{file, true};
  addBand(fileSums, pixels, file.size.rows, file.size.cols, 0, options.threads);
  Measured measured = measuredOf(fileSums);
  if (isEmpty(file.region)) return measured;
  const ProgramRegion& r = file.region;
  const LabelImageView<std::uint8_t> labels{pixels, file.size.rows, file.size.cols, file.size.cols};
  measured.properties =
      propertiesOf(labels, intensity, options, measured.rows.size(), Background::measured,
                   Region{r.firstRow, r.lastRow, r.firstCol, r.lastCol});
  return measured;
}

// The connected objects of the whole image that the filters keep, one
// record each, numbered 1..n after the filters, as particle analysis
// numbers them. Pictures are made of the pixels only once the mapping they
// lie in (if any) is known to be whole.
Measured measuredObjects(const ResultRow& fileRow, const std::uint8_t* pixels,
                         const ProgramOptions& options, const IntensityView* intensity,
                         const std::uint8_t* mapping) {
  const ProgramRegion& r = fileRow.region;
  const bool pictures = wantsPictures(options);
  const Region within{r.firstRow, r.lastRow, r.firstCol, r.lastCol};
  const Options measure{within, options.threads};
  const ImageView view = contiguousView(pixels, fileRow.size.rows, fileRow.size.cols);
  ResultRow file = fileRow;
  if (file.range && file.range->otsu) {
    std::vector<std::uint64_t> histogram;
    const std::array<Moments, 256> values =
        isEmpty(r) ? std::array<Moments, 256>{} : everyValueMoments(view, measure);
    for (const Moments& m : values) histogram.push_back(m.count);
    chooseByOtsu(file, histogram);
  }
  Measured measured{file, {}, {}, {}, {}};
  if (isEmpty(r) && !pictures) return measured;
  // The pixels of the value, or of the range.
  const auto inEither = [&](const auto& scan) {
    return file.range ? scan(valueRangeOf(*file.range)) : scan(file.value);
  };
  const bool properties = !options.properties.empty();
  if (!pictures && !properties) {
    KeptRecords records(options.filter, within, options.summary);
    inEither([&](auto match) { objectsTo(view, match, measure, options.connectivity, records); });
    std::move(records).keptIn(measured);
    return measured;
  }
  std::vector<std::int32_t> labels;
  const std::vector<Object> found = inEither([&](auto match) {
    return labelledObjects(view, match, measure, options.connectivity, options.filter, labels);
  });
  std::vector<ResultRow> rows;
  rows.reserve(found.size());
  for (std::size_t k = 0; k < found.size(); ++k) {
    ResultRow row = file;
    row.parts = found[k].parts;
    row.object = ObjectPart{static_cast<std::int64_t>(k) + 1, found[k].box};
    rows.push_back(row);
  }
  if (properties) {
    // The labels of the objects kept, 1..n, and 0 elsewhere.
    const LabelImageView<std::int32_t> view{labels.data(), file.size.rows, file.size.cols,
                                            file.size.cols};
    measured.properties = propertiesOf(view, intensity, options, found.size(), Background::leftOut);
  }
  if (mapping != nullptr) requireWholeMapping(mapping);
  if (pictures) writePictures(file.file, pixels, file.size, labels, rows, options);
  measured.objects.reserve(found.size());
  for (const Object& object : found) measured.objects.push_back(objectRecordOf(object));
  measured.totals = totalsOf(measured.objects);
  return measured;
}

// The measurement of a file whose pixels are all at hand.
Measured measuredWhole(const ResultRow& file, const std::uint8_t* pixels,
                       const ProgramOptions& options, const IntensityView* intensity,
                       const std::uint8_t* mapping = nullptr) {
  if (options.objects) return measuredObjects(file, pixels, options, intensity, mapping);
  return measuredValues(file, pixels, options, intensity);
}

// Every pixel of the image at once, for the objects and the properties,
// which need them all: mapped where the file can be, else read.
Measured measureWhole(std::FILE* stream, GreyFileReader& reader, const ResultRow& file,
                      const ProgramOptions& options, bool mappable,
                      const IntensityView* intensity) {
  if (const auto mapped = mappable ? mappedPixels(stream, reader) : nullptr) {
    Measured measured = measuredWhole(file, mapped.get(), options, intensity, mapped.get());
    requireWholeMapping(mapped.get());
    return measured;
  }
  const ImageSize size = file.size;
  std::unique_ptr<std::uint8_t[]> pixels;
  try {
    pixels =
        unfilledBuffer(static_cast<std::size_t>(size.rows) * static_cast<std::size_t>(size.cols));
  } catch (const std::bad_alloc&) {
    // A header may promise more than memory holds: a file too short for it
    // is reported as such, which reading its rows in bands finds.
    const auto band = unfilledBuffer(static_cast<std::size_t>(bandRowsOf(size)) *
                                     static_cast<std::size_t>(size.cols));
    while (reader.readRows(band.get(), bandRowsOf(size)) != 0) {
    }
    throw;
  }
  std::size_t rowsRead = 0;
  while (const std::int32_t got =
             reader.readRows(pixels.get() + rowsRead * static_cast<std::size_t>(size.cols),
                             size.rows - static_cast<std::int32_t>(rowsRead)))
    rowsRead += static_cast<std::size_t>(got);
  return measuredWhole(file, pixels.get(), options, intensity);
}

// With --intensity, its pixels, of an image of `size` (the image's); none
// without. Throws FileFailure naming the intensity file, or both sizes.
std::vector<std::uint8_t> intensityPixels(const ProgramOptions& options, ImageSize size,
                                          const std::string& image) {
  const std::string& file = options.intensityFile;
  if (file.empty()) return {};
  const File stream = openFile(file);
  try {
    GreyFileReader reader(stream.get(), options.rawSize);
    const ImageSize got = reader.header().size;
    if (got.rows != size.rows || got.cols != size.cols)
      throw FileFailure{"cannot measure " + messageName(image) + ": the intensity image " +
                        messageName(file) + " is " + sizeText(got) + ", the image " +
                        sizeText(size)};
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(size.rows) *
                                     static_cast<std::size_t>(size.cols));
    std::size_t rowsRead = 0;
    while (const std::int32_t n =
               reader.readRows(pixels.data() + rowsRead * static_cast<std::size_t>(size.cols),
                               size.rows - static_cast<std::int32_t>(rowsRead)))
      rowsRead += static_cast<std::size_t>(n);
    return pixels;
  } catch (const FormatError& error) {
    throw FileFailure{"cannot read " + messageName(file) + ": " + error.what()};
  } catch (const std::system_error& error) {
    throw FileFailure{"cannot read " + messageName(file) + ": " +
                      std::strerror(error.code().value())};
  }
}

Measured measureStream(std::FILE* stream, const std::string& file, const ProgramOptions& options,
                       bool mappable) {
  const std::string name = messageName(file);
  try {
    GreyFileReader reader(stream, options.rawSize);
    const ImageSize size = reader.header().size;
    const std::uint32_t maxval = reader.header().maxval;
    ResultRow row{
        file, size,        maxval, options.value, valuesOf(options, 255), regionFor(options, size),
        {},   std::nullopt};
    checkRegion(row.region, size, file);
    if (options.objects || !options.properties.empty()) {
      const std::vector<std::uint8_t> intensity = intensityPixels(options, size, file);
      const IntensityView view = intensityView(intensity.data(), size.rows, size.cols, size.cols);
      return measureWhole(stream, reader, row, options, mappable,
                          intensity.empty() ? nullptr : &view);
    }
    FileSums fileSums{row, options.everyValue};
    // With threads, a file is measured where it lies, its pages faulted in
    // on every thread at once. On one thread, reading it in bands small
    // enough to stay in the caches between their read and their scan is as
    // fast and takes no more memory than a band (docs/speed.md).
    if (mappable && options.threads != 1) {
      if (const auto mapped = mappedPixels(stream, reader)) {
        addBand(fileSums, mapped.get(), size.rows, size.cols, 0, options.threads);
        requireWholeMapping(mapped.get());
        return measuredOf(fileSums);
      }
    }

    const auto cols = static_cast<std::size_t>(size.cols);
    const std::int32_t bandRows = bandRowsOf(size);
    const auto buffer = unfilledBuffer(static_cast<std::size_t>(bandRows) * cols);
    std::int32_t firstRow = 0;
    while (const std::int32_t got = reader.readRows(buffer.get(), bandRows)) {
      addBand(fileSums, buffer.get(), got, size.cols, firstRow, 1);
      firstRow += got;
    }
    return measuredOf(fileSums);
  } catch (const FormatError& error) {
    throw FileFailure{"cannot read " + name + ": " + error.what()};
  } catch (const std::system_error& error) {
    throw FileFailure{"cannot read " + name + ": " + std::strerror(error.code().value())};
  } catch (const std::bad_alloc&) {
    throw FileFailure{"cannot measure " + name + ": " + std::strerror(ENOMEM)};
  } catch (const std::logic_error& error) {  // the library refusing what was checked here
    throw FileFailure{"cannot measure " + name + ": " + error.what()};
  }
}

}  // namespace

Measured measureFile(const std::string& file, const ProgramOptions& options) {
  const File stream = openFile(file);
  // Standard input may stand anywhere in a file; a file opened here stands
  // at its start, where the offsets of the pixels count from.
  return measureStream(stream.get(), file, options, file != "-");
}

Measured measureFixedFile(const ProgramOptions& options) {
  const std::string file = "16x16-ballRaw.raw";
  const ImageSize size{16, 16};
  std::uint8_t pixels[16 * 16] = {};
  Image image{size.rows, size.cols, pixels};
  try {
    Img_in(&image);
  } catch (const std::system_error& error) {
    throw FileFailure{error.what()};
  }
  ResultRow row{
      file, size,        255, options.value, valuesOf(options, 255), regionFor(options, size),
      {},   std::nullopt};
  checkRegion(row.region, size, file);
  if (options.objects || !options.properties.empty()) {
    const std::vector<std::uint8_t> intensity = intensityPixels(options, size, file);
    const IntensityView view = intensityView(intensity.data(), size.rows, size.cols, size.cols);
    return measuredWhole(row, pixels, options, intensity.empty() ? nullptr : &view);
  }
  FileSums fileSums{row, options.everyValue};
  addBand(fileSums, pixels, size.rows, size.cols, 0, 1);
  return measuredOf(fileSums);
}

}  // namespace objmeasure::program
