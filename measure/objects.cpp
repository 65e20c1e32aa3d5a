// The namespaced entry points of the object scan: the checks and the region
// of every measurement (region.hpp), the split into bands for the threads
// asked for, and the objects moved from the region's indices to the view's.

#include "objmeasure/objects.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "measure/objects/object_scan.hpp"
#include "measure/region.hpp"

namespace objmeasure {
namespace {

using objmeasure_detail::Neighbours;
using objmeasure_detail::ObjectSums;
using objmeasure_detail::Span;
using objmeasure_detail::TargetOf;

// A thread is started for each 1 MiB of the region at most: one thread
// scans that in about a millisecond, far longer than starting one takes.
constexpr std::size_t minThreadBytes = std::size_t{1} << 20;
// Each thread's share is cut into bands that go to whichever thread is
// free; more bands cost more joins at their borders.
constexpr std::size_t bandsPerThread = 4;

struct ObjectSplit {
  std::size_t threads;
  std::size_t bands;
};

// The bytes of a region, not its pixels, set the threads: a 16-bit pixel is
// read as two.
template <class Rectangle>
ObjectSplit objectSplitOf(const Rectangle& px, std::size_t threadsAsked) {
  const std::size_t bytes = px.rows * px.cols * sizeof *px.first;
  const std::size_t worthIt = std::min(px.rows, bytes / minThreadBytes);
  if (worthIt <= 1 || threadsAsked == 1) return {1, 1};
  static const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t threads = std::min(threadsAsked == 0 ? cores : threadsAsked, worthIt);
  if (threads == 1) return {1, 1};
  return {threads, std::min(px.rows, threads * bandsPerThread)};
}

template <class Rectangle>
Object objectInView(const ObjectSums& o, const TargetOf<Rectangle>& t) {
  const auto row = static_cast<std::int64_t>(t.firstRow);
  const auto column = static_cast<std::int64_t>(t.firstColumn);
  return {movedTo(exact(o), t.firstRow, t.firstColumn),
          {row + o.firstRow, row + o.lastRow, column + o.firstCol, column + o.lastCol},
          column + o.startCol};
}

Neighbours neighboursOf(Connectivity connectivity) {
  if (connectivity == Connectivity::four) return Neighbours::four;
  if (connectivity == Connectivity::eight) return Neighbours::eight;
  throw std::invalid_argument("objects: connectivity " +
                              std::to_string(static_cast<int>(connectivity)) +
                              " is neither four nor eight");
}

// What a scan of the region is given: the checked arguments, or nothing
// for an empty region.
template <class Rectangle>
struct ScanOf {
  TargetOf<Rectangle> target;
  Neighbours neighbours;
  ObjectSplit split;
  objmeasure_detail::LabelRows rows;
};

template <class View>
auto scanOf(const View& image, const Options& options, Connectivity connectivity,
            const LabelBuffer* labels) {
  using Rectangle = typename objmeasure_detail::ViewPixels<View>::Rectangle;
  using Scan = std::optional<ScanOf<Rectangle>>;
  constexpr const char* function = "objects";
  objmeasure_detail::requireView(function, image);
  const std::size_t threads = objmeasure_detail::threadsOf(function, options.threads);
  const Neighbours neighbours = neighboursOf(connectivity);
  const std::optional<TargetOf<Rectangle>> t =
      objmeasure_detail::targetOf(function, image, options.region);
  if (!t) return Scan();
  objmeasure_detail::LabelRows rows;
  if (labels != nullptr) {
    if (labels->data == nullptr)
      throw std::invalid_argument("objects: the labels have no buffer (data is null)");
    if (t->pixels.rows > 1 &&
        (labels->stride < 0 || static_cast<std::size_t>(labels->stride) < t->pixels.cols))
      throw std::invalid_argument("objects: the rows of labels lie " +
                                  std::to_string(labels->stride) +
                                  " labels apart, fewer than the " +
                                  std::to_string(t->pixels.cols) + " columns of the region");
    rows = {labels->data, t->pixels.rows > 1 ? static_cast<std::size_t>(labels->stride) : 0};
  }
  // The scan sums in 64 bits from the region's corner: exact while no sum
  // of indices can pass 2^64 - 1, for every region below some 2.6 million
  // rows and columns.
  const std::size_t longest = std::max(t->pixels.rows, t->pixels.cols);
  if (static_cast<Uint128>(t->pixels.rows) * t->pixels.cols * longest >> 64 != 0)
    throw std::length_error("objects: the region of " + std::to_string(t->pixels.rows) + " x " +
                            std::to_string(t->pixels.cols) +
                            " pixels is too large for exact 64-bit sums of an object's indices");
  return Scan(ScanOf<Rectangle>{*t, neighbours, objectSplitOf(t->pixels, threads), rows});
}

// The scan's objects moved to the view's indices, piece by piece on the
// scan's threads, and handed on.
template <class Rectangle>
class InView final : public objmeasure_detail::SumsSink {
 public:
  InView(const TargetOf<Rectangle>& target, ObjectSink& sink) : target_(target), sink_(sink) {}
  void reserve(std::size_t objects) override { sink_.reserve(static_cast<std::int64_t>(objects)); }
  void take(std::size_t first, const ObjectSums* objects, std::size_t count) override {
    constexpr std::size_t piece = 256;
    Object moved[piece];
    for (std::size_t done = 0; done < count; done += piece) {
      const std::size_t n = std::min(piece, count - done);
      for (std::size_t i = 0; i < n; ++i) moved[i] = objectInView(objects[done + i], target_);
      sink_.take(static_cast<std::int64_t>(first + done), moved, n);
    }
  }

 private:
  const TargetOf<Rectangle>& target_;
  ObjectSink& sink_;
};

// The span of values that a value or a range is on a view's pixels, or
// nothing for a range that holds none of them: a range on 8-bit pixels
// holds the values 0..255 that it holds.
template <class View>
std::optional<Span> spanOf(const View&, std::uint16_t value) {
  return Span{value, 0};
}

template <class View>
std::optional<Span> spanOf(const View&, ValueRange range) {
  constexpr std::uint16_t most = objmeasure_detail::ViewPixels<View>::most;
  if (range.lo > range.hi || range.lo > most) return std::nullopt;
  return Span{range.lo, static_cast<std::uint16_t>(std::min(range.hi, most) - range.lo)};
}

// The labels of a region in which nothing matches.
void clearLabels(const objmeasure_detail::LabelRows& rows, std::size_t regionRows,
                 std::size_t cols) {
  for (std::size_t r = 0; r < regionRows; ++r) std::fill_n(rows.first + r * rows.stride, cols, 0);
}

template <class View, class Match>
void objectsIn(const View& image, Match value, const Options& options, Connectivity connectivity,
               const LabelBuffer* labels, ObjectSink& sink) {
  const auto s = scanOf(image, options, connectivity, labels);
  const std::optional<Span> span = spanOf(image, value);
  if (!s || !span) {
    if (s && labels != nullptr) clearLabels(s->rows, s->target.pixels.rows, s->target.pixels.cols);
    sink.reserve(0);
    return;
  }
  InView moved(s->target, sink);
  objmeasure_detail::scanObjects(s->target.pixels, *span, s->neighbours, s->split.threads,
                                 s->split.bands, s->rows, moved);
}

template <class View, class Match>
std::int64_t labelsIn(const View& image, Match value, const Options& options,
                      Connectivity connectivity, const LabelBuffer& labels) {
  const auto s = scanOf(image, options, connectivity, &labels);
  if (!s) return 0;
  const std::optional<Span> span = spanOf(image, value);
  if (!span) {
    clearLabels(s->rows, s->target.pixels.rows, s->target.pixels.cols);
    return 0;
  }
  return static_cast<std::int64_t>(objmeasure_detail::labelObjects(
      s->target.pixels, *span, s->neighbours, s->split.threads, s->split.bands, s->rows));
}

// The objects kept in the vector that objects() returns.
class ObjectVector final : public ObjectSink {
 public:
  void reserve(std::int64_t objects) override {
    objects_.resize(static_cast<std::size_t>(objects));
  }
  void take(std::int64_t first, const Object* objects, std::size_t count) override {
    std::copy_n(objects, count, objects_.begin() + first);
  }
  std::vector<Object>& objects() { return objects_; }

 private:
  std::vector<Object> objects_;
};

}  // namespace

std::vector<Object> objects(const ImageView& image, std::uint8_t value, const Options& options,
                            Connectivity connectivity) {
  ObjectVector found;
  objectsIn(image, value, options, connectivity, nullptr, found);
  return std::move(found.objects());
}

std::vector<Object> objects(const ImageView& image, std::uint8_t value, const Options& options,
                            Connectivity connectivity, const LabelBuffer& labels) {
  ObjectVector found;
  objectsIn(image, value, options, connectivity, &labels, found);
  return std::move(found.objects());
}

void objectsTo(const ImageView& image, std::uint8_t value, const Options& options,
               Connectivity connectivity, ObjectSink& sink) {
  objectsIn(image, value, options, connectivity, nullptr, sink);
}

std::int64_t labelObjects(const ImageView& image, std::uint8_t value, const Options& options,
                          Connectivity connectivity, const LabelBuffer& labels) {
  return labelsIn(image, std::uint16_t{value}, options, connectivity, labels);
}

// The 16-bit pixels and the ranges, in the same calls.
std::vector<Object> objects(const ImageView16& image, std::uint16_t value, const Options& options,
                            Connectivity connectivity) {
  ObjectVector found;
  objectsIn(image, value, options, connectivity, nullptr, found);
  return std::move(found.objects());
}
std::vector<Object> objects(const ImageView& image, ValueRange range, const Options& options,
                            Connectivity connectivity) {
  ObjectVector found;
  objectsIn(image, range, options, connectivity, nullptr, found);
  return std::move(found.objects());
}
std::vector<Object> objects(const ImageView16& image, ValueRange range, const Options& options,
                            Connectivity connectivity) {
  ObjectVector found;
  objectsIn(image, range, options, connectivity, nullptr, found);
  return std::move(found.objects());
}

std::vector<Object> objects(const ImageView16& image, std::uint16_t value, const Options& options,
                            Connectivity connectivity, const LabelBuffer& labels) {
  ObjectVector found;
  objectsIn(image, value, options, connectivity, &labels, found);
  return std::move(found.objects());
}
std::vector<Object> objects(const ImageView& image, ValueRange range, const Options& options,
                            Connectivity connectivity, const LabelBuffer& labels) {
  ObjectVector found;
  objectsIn(image, range, options, connectivity, &labels, found);
  return std::move(found.objects());
}
std::vector<Object> objects(const ImageView16& image, ValueRange range, const Options& options,
                            Connectivity connectivity, const LabelBuffer& labels) {
  ObjectVector found;
  objectsIn(image, range, options, connectivity, &labels, found);
  return std::move(found.objects());
}

void objectsTo(const ImageView16& image, std::uint16_t value, const Options& options,
               Connectivity connectivity, ObjectSink& sink) {
  objectsIn(image, value, options, connectivity, nullptr, sink);
}
void objectsTo(const ImageView& image, ValueRange range, const Options& options,
               Connectivity connectivity, ObjectSink& sink) {
  objectsIn(image, range, options, connectivity, nullptr, sink);
}
void objectsTo(const ImageView16& image, ValueRange range, const Options& options,
               Connectivity connectivity, ObjectSink& sink) {
  objectsIn(image, range, options, connectivity, nullptr, sink);
}

std::int64_t labelObjects(const ImageView16& image, std::uint16_t value, const Options& options,
                          Connectivity connectivity, const LabelBuffer& labels) {
  return labelsIn(image, value, options, connectivity, labels);
}
std::int64_t labelObjects(const ImageView& image, ValueRange range, const Options& options,
                          Connectivity connectivity, const LabelBuffer& labels) {
  return labelsIn(image, range, options, connectivity, labels);
}
std::int64_t labelObjects(const ImageView16& image, ValueRange range, const Options& options,
                          Connectivity connectivity, const LabelBuffer& labels) {
  return labelsIn(image, range, options, connectivity, labels);
}

}  // namespace objmeasure
