#pragma once

// The connected objects of objmeasure: the pixels of one value (or of a
// range of values) of an 8- or 16-bit image in a region split into the
// pieces that touch, each measured on its own, exactly, with its bounding
// box; optionally the label of every pixel.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "objmeasure/measure.hpp"
#include "objmeasure/properties.hpp"

namespace objmeasure {

// Which pixels touch: with four, those beside, above and below each other;
// with eight, the diagonal ones too.
enum class Connectivity { four = 4, eight = 8 };

// One connected object, in the view's indices (not the region's): its
// exact parts (moments), the rows and columns it covers (box, both ends
// included), and the column of its first pixel, which lies in box.firstRow.
struct Object {
  Moments parts;
  Region box;
  std::int64_t firstPixelColumn = 0;

  friend bool operator==(const Object& a, const Object& b) {
    return a.parts == b.parts && a.box.firstRow == b.box.firstRow &&
           a.box.lastRow == b.box.lastRow && a.box.firstColumn == b.box.firstColumn &&
           a.box.lastColumn == b.box.lastColumn && a.firstPixelColumn == b.firstPixelColumn;
  }
};

// Labels lent by the caller, 32 bits each: one for each pixel of the region
// (the whole view when there is none), indexed from the region's corner:
// the label of view pixel (r, c) is data[(r - region.firstRow) * stride +
// (c - region.firstColumn)]. Each next row lies `stride` labels after the
// one before (stride >= the region's columns; unused for one row). Nothing
// outside the region's labels is written.
struct LabelBuffer {
  std::int32_t* data = nullptr;
  std::int64_t stride = 0;
};

// The connected objects of the pixels equal to `value` in the region, in
// the order of each one's first pixel, row by row (so an object's number is
// its index + 1). The objects and their order are the same to the bit on
// every kernel and for every number of threads: objects that cross the
// borders of the bands that threads scan are joined exactly. The arguments
// are checked and the pixels read as for count (objmeasure/measure.hpp).
// Memory in proportion to the region's runs of matches is taken, never a
// label image; std::bad_alloc when it cannot be. std::length_error for a
// region whose rows x columns x the longer side reaches 2^64 (some 2.6
// million rows and columns), where an object's sums could pass 64 bits.
OBJMEASURE_MEASURE_EXPORT std::vector<Object> objects(
    const ImageView& image, std::uint8_t value, const Options& options = {},
    Connectivity connectivity = Connectivity::eight);

// The same, with each label of the region written: object k's pixels get
// k + 1, every other pixel 0. Throws std::invalid_argument, as for the
// view, for labels with null data or a stride below the region's columns
// (only when the region is not empty), and std::length_error when there
// are more than 2^31 - 1 objects, which 32-bit labels cannot number.
OBJMEASURE_MEASURE_EXPORT std::vector<Object> objects(const ImageView& image, std::uint8_t value,
                                                      const Options& options,
                                                      Connectivity connectivity,
                                                      const LabelBuffer& labels);

// Where objects go for a caller that keeps them in a form of its own,
// with no vector of them: `reserve` is called once, on the calling thread,
// with the number of objects; then `take` with objects first, first + 1,
// ..., first + count - 1 of the result (its indices, from 0), on the scan's
// threads, several at once, each object in exactly one call. What either
// throws is thrown by objectsTo once the threads are done.
class ObjectSink {
 public:
  virtual void reserve(std::int64_t objects) = 0;
  virtual void take(std::int64_t first, const Object* objects, std::size_t count) = 0;

 protected:
  ~ObjectSink() = default;
};

// The objects that objects() finds, handed to `sink` instead of returned:
// the scan then takes 48 bytes for each provisional label (about one for
// each object where few runs join) and no more for the result.
OBJMEASURE_MEASURE_EXPORT void objectsTo(const ImageView& image, std::uint8_t value,
                                         const Options& options, Connectivity connectivity,
                                         ObjectSink& sink);

// The labels alone, as the objects with labels write them, and the number
// of objects: no object's parts are kept, so the scan takes 4 bytes for
// each provisional label (about one for each object where few runs join)
// besides the labels. Checks and throws as the objects with labels do.
OBJMEASURE_MEASURE_EXPORT std::int64_t labelObjects(const ImageView& image, std::uint8_t value,
                                                    const Options& options,
                                                    Connectivity connectivity,
                                                    const LabelBuffer& labels);

// The same four calls for the 16-bit pixels equal to `value`, and for the
// pixels whose values lie in a range (ValueRange, objmeasure/measure.hpp:
// on an 8-bit view, the values 0..255 that it holds). The same checks,
// errors, order of objects and labels: an object of a range is the pixels
// that touch and lie in it, whatever their values within it. The same to the
// bit on every kernel and for every number of threads.
OBJMEASURE_MEASURE_EXPORT std::vector<Object> objects(
    const ImageView16& image, std::uint16_t value, const Options& options = {},
    Connectivity connectivity = Connectivity::eight);
OBJMEASURE_MEASURE_EXPORT std::vector<Object> objects(
    const ImageView& image, ValueRange range, const Options& options = {},
    Connectivity connectivity = Connectivity::eight);
OBJMEASURE_MEASURE_EXPORT std::vector<Object> objects(
    const ImageView16& image, ValueRange range, const Options& options = {},
    Connectivity connectivity = Connectivity::eight);
OBJMEASURE_MEASURE_EXPORT std::vector<Object> objects(const ImageView16& image, std::uint16_t value,
                                                      const Options& options,
                                                      Connectivity connectivity,
                                                      const LabelBuffer& labels);
OBJMEASURE_MEASURE_EXPORT std::vector<Object> objects(const ImageView& image, ValueRange range,
                                                      const Options& options,
                                                      Connectivity connectivity,
                                                      const LabelBuffer& labels);
OBJMEASURE_MEASURE_EXPORT std::vector<Object> objects(const ImageView16& image, ValueRange range,
                                                      const Options& options,
                                                      Connectivity connectivity,
                                                      const LabelBuffer& labels);
OBJMEASURE_MEASURE_EXPORT void objectsTo(const ImageView16& image, std::uint16_t value,
                                         const Options& options, Connectivity connectivity,
                                         ObjectSink& sink);
OBJMEASURE_MEASURE_EXPORT void objectsTo(const ImageView& image, ValueRange range,
                                         const Options& options, Connectivity connectivity,
                                         ObjectSink& sink);
OBJMEASURE_MEASURE_EXPORT void objectsTo(const ImageView16& image, ValueRange range,
                                         const Options& options, Connectivity connectivity,
                                         ObjectSink& sink);
OBJMEASURE_MEASURE_EXPORT std::int64_t labelObjects(const ImageView16& image, std::uint16_t value,
                                                    const Options& options,
                                                    Connectivity connectivity,
                                                    const LabelBuffer& labels);
OBJMEASURE_MEASURE_EXPORT std::int64_t labelObjects(const ImageView& image, ValueRange range,
                                                    const Options& options,
                                                    Connectivity connectivity,
                                                    const LabelBuffer& labels);
OBJMEASURE_MEASURE_EXPORT std::int64_t labelObjects(const ImageView16& image, ValueRange range,
                                                    const Options& options,
                                                    Connectivity connectivity,
                                                    const LabelBuffer& labels);

// Which objects to keep, as particle analysis leaves some out: those of
// fewer than minArea or more than maxArea pixels (both ends kept), and with
// excludeEdges those with a pixel on the border of the region they were
// found in (the view's border without a region): objects that the image or
// the region cuts.
struct ObjectFilter {
  std::uint64_t minArea = 0;
  std::uint64_t maxArea = std::numeric_limits<std::uint64_t>::max();
  bool excludeEdges = false;
};

// The objects of `found`, found in `within`, that the filter keeps, in
// their order: the kept ones are numbered 1..n anew, by their index + 1.
OBJMEASURE_MEASURE_EXPORT std::vector<Object> keptObjects(std::vector<Object> found,
                                                          const ObjectFilter& filter,
                                                          const Region& within);

// objects(image, value, options, connectivity), keeping only what the
// filter keeps: keptObjects of them in the region of the options.
OBJMEASURE_MEASURE_EXPORT std::vector<Object> objects(const ImageView& image, std::uint8_t value,
                                                      const Options& options,
                                                      Connectivity connectivity,
                                                      const ObjectFilter& filter);

// The labels of the objects that the filter keeps, numbered 1..n as
// objects(image, value, options, connectivity, filter) numbers them, and n;
// every other pixel of the region 0. Checks and throws as the objects with
// labels do.
OBJMEASURE_MEASURE_EXPORT std::int64_t labelObjects(const ImageView& image, std::uint8_t value,
                                                    const Options& options,
                                                    Connectivity connectivity,
                                                    const ObjectFilter& filter,
                                                    const LabelBuffer& labels);
// The same of 16-bit pixels and of ranges.
OBJMEASURE_MEASURE_EXPORT std::int64_t labelObjects(const ImageView16& image, std::uint16_t value,
                                                    const Options& options,
                                                    Connectivity connectivity,
                                                    const ObjectFilter& filter,
                                                    const LabelBuffer& labels);
OBJMEASURE_MEASURE_EXPORT std::int64_t labelObjects(const ImageView& image, ValueRange range,
                                                    const Options& options,
                                                    Connectivity connectivity,
                                                    const ObjectFilter& filter,
                                                    const LabelBuffer& labels);
OBJMEASURE_MEASURE_EXPORT std::int64_t labelObjects(const ImageView16& image, ValueRange range,
                                                    const Options& options,
                                                    Connectivity connectivity,
                                                    const ObjectFilter& filter,
                                                    const LabelBuffer& labels);

// The region properties' sums of each connected object that the filter
// keeps, as regionSums gives them for each label of the label image that
// labelObjects writes (object k has label k + 1, its box in the view's
// indices): the sums `needed` asks, with the intensity image beside the
// pixels (nullptr: none; else of the view's size, its region's part read).
// The region is an image of its own, as for regionSums: objects end at its
// edges and the patterns see nothing beyond. The labels of the region are
// written into a buffer of 4 bytes a pixel, then scanned once for the sums.
// Checks and throws as the objects with labels and regionSums do, and
// std::invalid_argument, naming both sizes, for an intensity image of
// another size than the view's.
OBJMEASURE_MEASURE_EXPORT std::vector<RegionSums> objectSums(
    const ImageView& image, std::uint8_t value, const IntensityView* intensity,
    const SumsNeeded& needed, const Options& options = {},
    Connectivity connectivity = Connectivity::eight, const ObjectFilter& filter = {});
// The same of 16-bit pixels and of ranges.
OBJMEASURE_MEASURE_EXPORT std::vector<RegionSums> objectSums(
    const ImageView16& image, std::uint16_t value, const IntensityView* intensity,
    const SumsNeeded& needed, const Options& options = {},
    Connectivity connectivity = Connectivity::eight, const ObjectFilter& filter = {});
OBJMEASURE_MEASURE_EXPORT std::vector<RegionSums> objectSums(
    const ImageView& image, ValueRange range, const IntensityView* intensity,
    const SumsNeeded& needed, const Options& options = {},
    Connectivity connectivity = Connectivity::eight, const ObjectFilter& filter = {});
OBJMEASURE_MEASURE_EXPORT std::vector<RegionSums> objectSums(
    const ImageView16& image, ValueRange range, const IntensityView* intensity,
    const SumsNeeded& needed, const Options& options = {},
    Connectivity connectivity = Connectivity::eight, const ObjectFilter& filter = {});

}  // namespace objmeasure
