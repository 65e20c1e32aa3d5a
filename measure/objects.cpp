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
using objmeasure_detail::Target;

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

ObjectSplit objectSplitOf(const objmeasure_detail::Pixels& px, std::size_t threadsAsked) {
  const std::size_t worthIt = std::min(px.rows, px.rows * px.cols / minThreadBytes);
  if (worthIt <= 1 || threadsAsked == 1) return {1, 1};
  static const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t threads = std::min(threadsAsked == 0 ? cores : threadsAsked, worthIt);
  if (threads == 1) return {1, 1};
  return {threads, std::min(px.rows, threads * bandsPerThread)};
}

Object objectInView(const ObjectSums& o, const Target& t) {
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
struct ScanOf {
  Target target;
  Neighbours neighbours;
  ObjectSplit split;
  objmeasure_detail::LabelRows rows;
};

std::optional<ScanOf> scanOf(const ImageView& image, const Options& options,
                             Connectivity connectivity, const LabelBuffer* labels) {
  constexpr const char* function = "objects";
  objmeasure_detail::requireView(function, image);
  const std::size_t threads = objmeasure_detail::threadsOf(function, options.threads);
  const Neighbours neighbours = neighboursOf(connectivity);
  const std::optional<Target> t = objmeasure_detail::targetOf(function, image, options.region);
  if (!t) return std::nullopt;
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
  return ScanOf{*t, neighbours, objectSplitOf(t->pixels, threads), rows};
}

// The scan's objects moved to the view's indices, piece by piece on the
// scan's threads, and handed on.
class InView final : public objmeasure_detail::SumsSink {
 public:
  InView(const Target& target, ObjectSink& sink) : target_(target), sink_(sink) {}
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
  const Target& target_;
  ObjectSink& sink_;
};

void objectsIn(const ImageView& image, std::uint8_t value, const Options& options,
               Connectivity connectivity, const LabelBuffer* labels, ObjectSink& sink) {
  const std::optional<ScanOf> s = scanOf(image, options, connectivity, labels);
  if (!s) {
    sink.reserve(0);
    return;
  }
  InView moved(s->target, sink);
  objmeasure_detail::scanObjects(s->target.pixels, value, s->neighbours, s->split.threads,
                                 s->split.bands, s->rows, moved);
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
  const std::optional<ScanOf> s = scanOf(image, options, connectivity, &labels);
  if (!s) return 0;
  return static_cast<std::int64_t>(objmeasure_detail::labelObjects(
      s->target.pixels, value, s->neighbours, s->split.threads, s->split.bands, s->rows));
}

namespace {
[[noreturn]] void notYet() { throw std::logic_error("objects: not measured yet"); }
}  // namespace
std::vector<Object> objects(const ImageView16&, std::uint16_t, const Options&, Connectivity) {
  notYet();
}
std::vector<Object> objects(const ImageView16&, std::uint16_t, const Options&, Connectivity,
                            const LabelBuffer&) {
  notYet();
}
void objectsTo(const ImageView16&, std::uint16_t, const Options&, Connectivity, ObjectSink&) {
  notYet();
}
std::int64_t labelObjects(const ImageView16&, std::uint16_t, const Options&, Connectivity,
                          const LabelBuffer&) {
  notYet();
}
std::vector<Object> objects(const ImageView&, ValueRange, const Options&, Connectivity) {
  notYet();
}
std::vector<Object> objects(const ImageView&, ValueRange, const Options&, Connectivity,
                            const LabelBuffer&) {
  notYet();
}
void objectsTo(const ImageView&, ValueRange, const Options&, Connectivity, ObjectSink&) {
  notYet();
}
std::int64_t labelObjects(const ImageView&, ValueRange, const Options&, Connectivity,
                          const LabelBuffer&) {
  notYet();
}
std::vector<Object> objects(const ImageView16&, ValueRange, const Options&, Connectivity) {
  notYet();
}
std::vector<Object> objects(const ImageView16&, ValueRange, const Options&, Connectivity,
                            const LabelBuffer&) {
  notYet();
}
void objectsTo(const ImageView16&, ValueRange, const Options&, Connectivity, ObjectSink&) {
  notYet();
}
std::int64_t labelObjects(const ImageView16&, ValueRange, const Options&, Connectivity,
                          const LabelBuffer&) {
  notYet();
}

}  // namespace objmeasure
