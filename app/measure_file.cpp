#include "app/measure_file.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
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

// Rows of about bandBytes, and at least one, to read an image of pixels
// of `pixelBytes` each in.
std::int32_t bandRowsOf(ImageSize size, std::size_t pixelBytes = 1) {
  return static_cast<std::int32_t>(
      std::clamp<std::size_t>(bandBytes / (static_cast<std::size_t>(size.cols) * pixelBytes), 1,
                              static_cast<std::size_t>(size.rows)));
}

// The 16-bit pixels of a reader's rows (aligned for them, as readRows
// gives them).
const std::uint16_t* wide(const std::uint8_t* pixels) {
  return reinterpret_cast<const std::uint16_t*>(pixels);
}

// A 16-bit value with its two bytes swapped: what a pixel stored in the
// other byte order holds (GreyFileReader::giveStoredByteOrder).
std::uint16_t swappedBytes(std::uint16_t value) {
  return static_cast<std::uint16_t>(value << 8 | value >> 8);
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

// What a file's bands add up to: the parts of the row's value or range,
// or with --every-value, or for Otsu's threshold (which needs the whole
// file's histogram first), those of each value (256 of them, or 65536 for
// 16 bits).
// Of pixels given with their bytes swapped (only for one value or every
// value: a range of values is no range of their swapped bytes), the value
// looked for is the row's swapped, and each value's parts are those of its
// swapped value.
struct FileSums {
  ResultRow row;
  bool everyValue;
  bool swapped;
  std::vector<Moments> values;
  FileSums(const ResultRow& fileRow, bool every, bool swappedPixels = false)
      : row(fileRow),
        everyValue(every),
        swapped(swappedPixels),
        values(table(fileRow, every) ? (fileRow.bits == 16 ? 65536 : 256) : 0) {}
  static bool table(const ResultRow& row, bool every) {
    return every || (row.range && row.range->otsu);
  }
  bool table() const { return table(row, everyValue); }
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
  const auto moved = [&](const Moments& band) {
    return movedTo(band, static_cast<std::uint64_t>(firstRow), 0);
  };
  const auto add = [&](const auto& band) {
    for (std::size_t v = 0; v < band.size(); ++v)
      fileSums.values[v] = fileSums.values[v] + moved(band[v]);
  };
  // A 16-bit table, of 65536 values, whose indices may be the swapped values.
  const auto add16 = [&](const std::vector<Moments>& band) {
    if (!fileSums.swapped) return add(band);
    for (std::size_t v = 0; v < 65536; ++v)
      fileSums.values[v] =
          fileSums.values[v] + moved(band[swappedBytes(static_cast<std::uint16_t>(v))]);
  };
  const std::uint16_t value =
      fileSums.swapped ? swappedBytes(fileSums.row.value) : fileSums.row.value;
  const std::optional<ValuesMeasured>& range = fileSums.row.range;
  if (fileSums.row.bits == 16) {
    const ImageView16 view = contiguousView16(wide(pixels), rows, cols);
    if (fileSums.table())
      add16(everyValueMoments(view, options));
    else
      fileSums.row.parts =
          fileSums.row.parts + moved(range ? moments(view, valueRangeOf(*range), options)
                                           : moments(view, value, options));
    return;
  }
  const ImageView view = contiguousView(pixels, rows, cols);
  if (fileSums.table())
    add(everyValueMoments(view, options));
  else if (range)
    fileSums.row.parts = fileSums.row.parts + moved(moments(view, valueRangeOf(*range), options));
  // An 8-bit image has no pixel above 255 (the report warns of it).
  else if (value <= 255)
    fileSums.row.parts =
        fileSums.row.parts + moved(moments(view, static_cast<std::uint8_t>(value), options));
}

// The file's row, or with --every-value a row for each value that some
// pixel has, in increasing order.
Measured measuredOf(const FileSums& fileSums) {
  if (fileSums.row.range && fileSums.row.range->otsu) {
    ResultRow row = fileSums.row;
    std::vector<std::uint64_t> histogram;
    for (const Moments& m : fileSums.values) histogram.push_back(m.count);
    chooseByOtsu(row, histogram);
    for (std::size_t v = row.range->lo; v <= row.range->hi && v < fileSums.values.size(); ++v)
      row.parts = row.parts + fileSums.values[v];
    return {row, {}, {}, {}, {}};
  }
  if (!fileSums.everyValue) return {fileSums.row, {}, {}, {}, {}};
  std::vector<ResultRow> rows;
  for (std::size_t v = 0; v < fileSums.values.size(); ++v) {
    if (fileSums.values[v].count == 0) continue;
    ResultRow row = fileSums.row;
    row.value = static_cast<std::uint16_t>(v);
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
  // 16-bit pixels where a std::uint16_t may lie.
  if (reader.pixelBytes() == 2 && *offset % 2 != 0) return nullptr;
  const std::uint64_t end = *offset + static_cast<std::uint64_t>(size.rows) *
                                          static_cast<std::uint64_t>(size.cols) *
                                          reader.pixelBytes();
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
  // With `properties` (of the objects' parts and boxes alone), each kept
  // object's values too, worked out as it comes.
  KeptRecords(const ObjectFilter& filter, const Region& within, bool totalsOnly,
              const PropertyRows* properties = nullptr)
      : filter_(filter), within_(within), totalsOnly_(totalsOnly), properties_(properties) {}
  void reserve(std::int64_t objects) override {
    if (totalsOnly_) return;
    records_.resize(static_cast<std::size_t>(objects));
    if (properties_ != nullptr) values_.resize(static_cast<std::size_t>(objects) * perRow());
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
      const std::size_t at = static_cast<std::size_t>(first) + i;
      records_[at] = keep ? objectRecordOf(objects[i]) : ObjectRecord{};
      if (keep && properties_ != nullptr) valuesOf(objects[i], values_.data() + at * perRow());
    }
  }
  // What the file's measurement holds of its objects.
  void keptIn(Measured& measured) && {
    if (totalsOnly_) {
      measured.totals = {objects_.load(), area_.load()};
      return;
    }
    if (properties_ != nullptr) {
      // The values of the objects kept, in their order, each numbered as
      // its row: the number is known only once every object is.
      std::size_t kept = 0;
      const std::size_t n = perRow();
      for (std::size_t k = 0; k < records_.size(); ++k) {
        if (records_[k].area == 0) continue;
        std::copy_n(values_.begin() + static_cast<std::ptrdiff_t>(k * n), n,
                    values_.begin() + static_cast<std::ptrdiff_t>(kept * n));
        std::size_t column = 0;
        for (const Property* p : properties_->asked) {
          if (std::string_view(p->name) == "label")
            values_[kept * n + column] = static_cast<double>(kept + 1);
          column += static_cast<std::size_t>(valueCount(*p));
        }
        ++kept;
      }
      values_.resize(kept * n);
      values_.shrink_to_fit();
      measured.properties = {properties_->asked, n, std::move(values_)};
    }
    std::erase_if(records_, [](const ObjectRecord& o) { return o.area == 0; });
    measured.totals = totalsOf(records_);
    measured.objects = std::move(records_);
  }

 private:
  std::size_t perRow() const { return properties_->perRow; }
  // The object's values as regionSums' record of its label would give
  // them: its area, box and sums of rows and columns about the box's
  // corner are all those properties read (the label is set later).
  void valuesOf(const Object& object, double* out) const {
    RegionSums s;
    s.area = object.parts.count;
    s.box = object.box;
    const auto exact = [](Uint128 x) {
      Int256 r;
      r.words[0] = static_cast<std::uint64_t>(x);
      r.words[1] = static_cast<std::uint64_t>(x >> 64);
      return r;
    };
    const Uint128 n = s.area;
    s.moments[0][0] = exact(n);
    s.moments[1][0] = exact(object.parts.rowSum - n * static_cast<Uint128>(s.box.firstRow));
    s.moments[0][1] = exact(object.parts.columnSum - n * static_cast<Uint128>(s.box.firstColumn));
    for (const Property* p : properties_->asked)
      for (const double v : propertyValues(*p, s)) *out++ = v;
  }

  const ObjectFilter& filter_;
  const Region& within_;
  bool totalsOnly_;
  const PropertyRows* properties_;
  ObjectRecords records_;
  std::vector<double> values_;
  std::atomic<std::uint64_t> objects_{0};
  std::atomic<std::uint64_t> area_{0};
};

// Whether the scan of the objects gives all that a property needs: area,
// box and centroid alone.
bool objectsScanGives(const Property& p) {
  const SumsNeeded& n = p.needs;
  return !p.needsIntensity && n.momentOrder <= 1 && !n.intensity && n.weightedOrder < 0 &&
         !n.perimeterPatterns && !n.quadPatterns;
}

// The values of the properties asked of each label of the view, in
// increasing order of label: `rows` of them, one a row of the report.
template <class Label>
PropertyRows propertiesOf(const LabelImageView<Label>& labels, const IntensityView* intensity,
                          const ProgramOptions& options, std::size_t rows, Background background,
                          const std::optional<Region>& region = std::nullopt) {
  PropertyRows table = propertyRowsOf(options.properties);
  if (rows == 0 || table.asked.empty()) return table;
  table.values.reserve(rows * table.perRow);
  // Each batch of records gives its values and is dropped: the values
  // asked are all that is kept of each label.
  regionSumsTo(
      labels, intensity, sumsNeeded(options.properties),
      [&](const std::vector<RegionSums>& sums) {
        for (const RegionSums& each : sums)
          for (const Property* p : table.asked) {
            const std::vector<double> values = propertyValues(*p, each);
            table.values.insert(table.values.end(), values.begin(), values.end());
          }
      },
      Options{region, options.threads}, background);
  if (table.values.size() != rows * table.perRow)
    throw std::logic_error(
        "the properties of " +
        std::to_string(table.values.size() / std::max<std::size_t>(table.perRow, 1)) +
        " regions for " + std::to_string(rows) + " rows");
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
  const Region within{r.firstRow, r.lastRow, r.firstCol, r.lastCol};
  const auto labelled = [&](const auto* labels) {
    using Label = std::remove_cvref_t<decltype(*labels)>;
    const LabelImageView<Label> view{labels, file.size.rows, file.size.cols, file.size.cols};
    return propertiesOf(view, intensity, options, measured.rows.size(), Background::measured,
                        within);
  };
  measured.properties = file.bits == 16 ? labelled(wide(pixels)) : labelled(pixels);
  return measured;
}

// Otsu's threshold of an image that lies in memory, and the parts of the
// values above it: the histogram of counts alone, then the parts of the
// range, two scans faster than one of every value's parts (docs/speed.md).
Measured measuredAboveOtsu(ResultRow row, const std::uint8_t* pixels, std::int32_t threads) {
  const ProgramRegion& r = row.region;
  const Options options{Region{r.firstRow, r.lastRow, r.firstCol, r.lastCol}, threads};
  const ImageView view = contiguousView(pixels, row.size.rows, row.size.cols);
  const ImageView16 view16 = contiguousView16(wide(pixels), row.size.rows, row.size.cols);
  std::vector<std::uint64_t> counts;
  if (!isEmpty(r))
    counts = row.bits == 16 ? objmeasure::histogram(view16, options)
                            : objmeasure::histogram(view, options);
  chooseByOtsu(row, counts);
  const ValueRange above = valueRangeOf(*row.range);
  row.parts = row.bits == 16 ? moments(view16, above, options) : moments(view, above, options);
  return {row, {}, {}, {}, {}};
}

// The connected objects of the whole image that the filters keep, one
// record each, numbered 1..n after the filters, as particle analysis
// numbers them. Pictures are made of the pixels only once the mapping they
// lie in (if any) is known to be whole.
Measured measuredObjects(const ResultRow& fileRow, const std::uint8_t* pixels,
                         const ProgramOptions& options, const IntensityView* intensity,
                         const std::uint8_t* mapping, bool swapped) {
  const ProgramRegion& r = fileRow.region;
  const bool pictures = wantsPictures(options);
  const Region within{r.firstRow, r.lastRow, r.firstCol, r.lastCol};
  const Options measure{within, options.threads};
  const ImageView view = contiguousView(pixels, fileRow.size.rows, fileRow.size.cols);
  const ImageView16 view16 = contiguousView16(wide(pixels), fileRow.size.rows, fileRow.size.cols);
  ResultRow file = fileRow;
  if (file.range && file.range->otsu) {
    std::vector<std::uint64_t> counts;
    if (!isEmpty(r))
      counts = file.bits == 16 ? objmeasure::histogram(view16, measure)
                               : objmeasure::histogram(view, measure);
    chooseByOtsu(file, counts);
  }
  Measured measured{file, {}, {}, {}, {}};
  if (isEmpty(r) && !pictures) return measured;
  // An 8-bit image has no pixel of a value above 255: none of its objects.
  const bool none = !file.range && file.bits == 8 && file.value > 255;
  const Options noPixels{Region{0, -1, 0, -1}, options.threads};
  // The scan of the pixels of the value, or of the range, in the image of
  // the file's bits.
  const auto inImage = [&](const auto& scan) {
    if (file.bits == 16)
      return file.range ? scan(view16, valueRangeOf(*file.range), measure)
                        : scan(view16, swapped ? swappedBytes(file.value) : file.value, measure);
    return file.range
               ? scan(view, valueRangeOf(*file.range), measure)
               : scan(view, static_cast<std::uint8_t>(file.value), none ? noPixels : measure);
  };
  const bool properties = !options.properties.empty();
  // Properties of what the objects' scan gives alone need no label image.
  const PropertyRows asked = propertyRowsOf(options.properties);
  const bool ofObjectsAlone = std::all_of(asked.asked.begin(), asked.asked.end(),
                                          [](const Property* p) { return objectsScanGives(*p); });
  if (!pictures && (!properties || ofObjectsAlone)) {
    KeptRecords records(options.filter, within, options.summary && !properties,
                        properties ? &asked : nullptr);
    inImage([&](const auto& image, auto match, const Options& o) {
      objectsTo(image, match, o, options.connectivity, records);
    });
    std::move(records).keptIn(measured);
    return measured;
  }
  std::vector<std::int32_t> labels;
  const std::vector<Object> found = inImage([&](const auto& image, auto match, const Options& o) {
    return labelledObjects(image, match, o, options.connectivity, options.filter, labels);
  });
  // The rows that the pictures are drawn of, only for them.
  std::vector<ResultRow> rows;
  if (pictures) rows.reserve(found.size());
  for (std::size_t k = 0; pictures && k < found.size(); ++k) {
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
  if (pictures && file.bits == 16) {
    // The overlay shows 16-bit greys on 0..255, the file's maxval white.
    const std::size_t n =
        static_cast<std::size_t>(file.size.rows) * static_cast<std::size_t>(file.size.cols);
    std::vector<std::uint8_t> grey(options.overlayFile.empty() ? 0 : n);
    const std::uint64_t white = std::max<std::uint32_t>(file.maxval, 1);
    for (std::size_t k = 0; k < grey.size(); ++k)
      grey[k] = static_cast<std::uint8_t>(
          (std::min<std::uint64_t>(view16.data[k], white) * 255 + white / 2) / white);
    writePictures(file.file, grey.data(), file.size, labels, rows, options);
  } else if (pictures) {
    writePictures(file.file, pixels, file.size, labels, rows, options);
  }
  measured.objects.reserve(found.size());
  for (const Object& object : found) measured.objects.push_back(objectRecordOf(object));
  measured.totals = totalsOf(measured.objects);
  return measured;
}

// The measurement of a file whose pixels are all at hand.
Measured measuredWhole(const ResultRow& file, const std::uint8_t* pixels,
                       const ProgramOptions& options, const IntensityView* intensity,
                       const std::uint8_t* mapping = nullptr, bool swapped = false) {
  if (options.objects) return measuredObjects(file, pixels, options, intensity, mapping, swapped);
  return measuredValues(file, pixels, options, intensity);
}

// Every pixel of the image at once, for the objects and the properties,
// which need them all: mapped where the file can be, else read.
Measured measureWhole(std::FILE* stream, GreyFileReader& reader, const ResultRow& file,
                      const ProgramOptions& options, bool mappable,
                      const IntensityView* intensity) {
  const bool swapped = reader.header().swapped;
  if (const auto mapped = mappable ? mappedPixels(stream, reader) : nullptr) {
    Measured measured =
        measuredWhole(file, mapped.get(), options, intensity, mapped.get(), swapped);
    requireWholeMapping(mapped.get());
    return measured;
  }
  const ImageSize size = file.size;
  const std::size_t rowBytes = static_cast<std::size_t>(size.cols) * reader.pixelBytes();
  std::unique_ptr<std::uint8_t[]> pixels;
  try {
    pixels = unfilledBuffer(static_cast<std::size_t>(size.rows) * rowBytes);
  } catch (const std::bad_alloc&) {
    // A header may promise more than memory holds: a file too short for it
    // is reported as such, which reading its rows in bands finds.
    const std::int32_t bandRows = bandRowsOf(size, reader.pixelBytes());
    const auto band = unfilledBuffer(static_cast<std::size_t>(bandRows) * rowBytes);
    while (reader.readRows(band.get(), bandRows) != 0) {
    }
    throw;
  }
  std::size_t rowsRead = 0;
  while (const std::int32_t got = reader.readRows(pixels.get() + rowsRead * rowBytes,
                                                  size.rows - static_cast<std::int32_t>(rowsRead)))
    rowsRead += static_cast<std::size_t>(got);
  return measuredWhole(file, pixels.get(), options, intensity, nullptr, swapped);
}

// With --intensity, its pixels, of an image of `size` (the image's), of 8
// or 16 bits as the file holds them; none without. Throws FileFailure
// naming the intensity file, or both sizes.
struct IntensityImage {
  std::vector<std::uint16_t> storage;  // aligned for 16-bit pixels
  IntensityView view;
  const IntensityView* given() const { return storage.empty() ? nullptr : &view; }
};

IntensityImage intensityOf(const ProgramOptions& options, ImageSize size,
                           const std::string& image) {
  const std::string& file = options.intensityFile;
  if (file.empty()) return {};
  const File stream = openFile(file);
  try {
    GreyFileReader reader(stream.get(), options.rawSize, options.rawBits, options.rawByteOrder);
    const ImageSize got = reader.header().size;
    if (got.rows != size.rows || got.cols != size.cols)
      throw FileFailure{"cannot measure " + messageName(image) + ": the intensity image " +
                        messageName(file) + " is " + sizeText(got) + ", the image " +
                        sizeText(size)};
    const std::size_t rowBytes = static_cast<std::size_t>(size.cols) * reader.pixelBytes();
    IntensityImage intensity;
    intensity.storage.resize((static_cast<std::size_t>(size.rows) * rowBytes + 1) / 2);
    auto* bytes = reinterpret_cast<std::uint8_t*>(intensity.storage.data());
    std::size_t rowsRead = 0;
    while (const std::int32_t n = reader.readRows(bytes + rowsRead * rowBytes,
                                                  size.rows - static_cast<std::int32_t>(rowsRead)))
      rowsRead += static_cast<std::size_t>(n);
    intensity.view = reader.header().bits == 16
                         ? intensityView(intensity.storage.data(), size.rows, size.cols, size.cols)
                         : intensityView(static_cast<const std::uint8_t*>(bytes), size.rows,
                                         size.cols, size.cols);
    return intensity;
  } catch (const FormatError& error) {
    throw FileFailure{"cannot read " + messageName(file) + ": " + error.what()};
  } catch (const std::system_error& error) {
    throw FileFailure{"cannot read " + messageName(file) + ": " +
                      std::strerror(error.code().value())};
  }
}

// One image of the reader's file (a page of a TIFF).
Measured measureImage(std::FILE* stream, GreyFileReader& reader, const std::string& file,
                      const ProgramOptions& options, bool mappable) {
  const GreyHeader& header = reader.header();
  const ImageSize size = header.size;
  ResultRow row{file,
                size,
                header.maxval,
                options.value,
                valuesOf(options, header.bits == 16 ? 65535 : 255),
                regionFor(options, size),
                {},
                std::nullopt};
  row.bits = header.bits;
  row.page = header.page;
  row.pages = header.pages;
  checkRegion(row.region, size, file);
  if (header.pages > 1 && wantsPictures(options))
    throw FileFailure{"cannot measure " + messageName(file) + ": it holds " +
                      std::to_string(header.pages) +
                      " pages, and --labels and --overlay are pictures of one image"};
  // A page's pixels are not one run of the file: only a file of one image
  // is mapped.
  mappable = mappable && header.pages == 1;
  // One value, every value, or the objects of one value, of 16-bit pixels
  // stored in the other byte order than the machine's, are measured as
  // stored, which saves turning each pixel (the pictures, a range of values
  // and the properties need them turned).
  const bool swapped = !wantsPictures(options) && !row.range && options.properties.empty() &&
                       reader.giveStoredByteOrder();
  if (options.objects || !options.properties.empty()) {
    const IntensityImage intensity = intensityOf(options, size, file);
    return measureWhole(stream, reader, row, options, mappable, intensity.given());
  }
  if (mappable && row.range && row.range->otsu) {
    if (const auto mapped = mappedPixels(stream, reader)) {
      Measured measured = measuredAboveOtsu(row, mapped.get(), options.threads);
      requireWholeMapping(mapped.get());
      return measured;
    }
  }
  FileSums fileSums(row, options.everyValue, swapped);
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

  const std::size_t rowBytes = static_cast<std::size_t>(size.cols) * reader.pixelBytes();
  const std::int32_t bandRows = bandRowsOf(size, reader.pixelBytes());
  const auto buffer = unfilledBuffer(static_cast<std::size_t>(bandRows) * rowBytes);
  std::int32_t firstRow = 0;
  while (const std::int32_t got = reader.readRows(buffer.get(), bandRows)) {
    addBand(fileSums, buffer.get(), got, size.cols, firstRow, 1);
    firstRow += got;
  }
  return measuredOf(fileSums);
}

bool measureStream(std::FILE* stream, const std::string& file, const ProgramOptions& options,
                   bool mappable, const std::function<bool(const Measured&)>& each) {
  const std::string name = messageName(file);
  // Where the file holds several images, a failure names the page.
  std::string page;
  try {
    GreyFileReader reader(stream, options.rawSize, options.rawBits, options.rawByteOrder);
    do {
      page = reader.header().pages > 1 ? "page " + std::to_string(reader.header().page) + ": " : "";
      if (!each(measureImage(stream, reader, file, options, mappable))) return false;
      page = reader.header().pages > 1 ? "page " + std::to_string(reader.header().page + 1) + ": "
                                       : "";
    } while (reader.nextPage());
    return true;
  } catch (const FormatError& error) {
    throw FileFailure{"cannot read " + name + ": " + page + error.what()};
  } catch (const std::system_error& error) {
    throw FileFailure{"cannot read " + name + ": " + page + std::strerror(error.code().value())};
  } catch (const std::bad_alloc&) {
    throw FileFailure{"cannot measure " + name + ": " + page + std::strerror(ENOMEM)};
  } catch (const std::logic_error& error) {  // the library refusing what was checked here
    throw FileFailure{"cannot measure " + name + ": " + page + error.what()};
  }
}

}  // namespace

bool measureFile(const std::string& file, const ProgramOptions& options,
                 const std::function<bool(const Measured&)>& each) {
  const File stream = openFile(file);
  // Standard input may stand anywhere in a file; a file opened here stands
  // at its start, where the offsets of the pixels count from.
  return measureStream(stream.get(), file, options, file != "-", each);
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
    const IntensityImage intensity = intensityOf(options, size, file);
    return measuredWhole(row, pixels, options, intensity.given());
  }
  FileSums fileSums(row, options.everyValue);
  addBand(fileSums, pixels, size.rows, size.cols, 0, 1);
  return measuredOf(fileSums);
}

}  // namespace objmeasure::program
