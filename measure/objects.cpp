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

Object inView(const ObjectSums& o, const Target& t) {
  const auto row = static_cast<std::int64_t>(t.firstRow);
  const auto column = static_cast<std::int64_t>(t.firstColumn);
  return {movedTo({o.count, o.rowSum, o.columnSum}, t.firstRow, t.firstColumn),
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

std::vector<Object> objectsIn(const ImageView& image, std::uint8_t value, const Options& options,
                              Connectivity connectivity, const LabelBuffer* labels) {
  constexpr const char* function = "objects";
  objmeasure_detail::requireView(function, image);
  const std::size_t threads = objmeasure_detail::threadsOf(function, options.threads);
  const Neighbours neighbours = neighboursOf(connectivity);
  const std::optional<Target> t = objmeasure_detail::targetOf(function, image, options.region);
  if (!t) return {};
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
  const ObjectSplit split = objectSplitOf(t->pixels, threads);
  const std::vector<ObjectSums> found = objmeasure_detail::scanObjects(
      t->pixels, value, neighbours, split.threads, split.bands, rows);
  std::vector<Object> result;
  result.reserve(found.size());
  for (const ObjectSums& o : found) result.push_back(inView(o, *t));
  return result;
}

}  // namespace

std::vector<Object> objects(const ImageView& image, std::uint8_t value, const Options& options,
                            Connectivity connectivity) {
  return objectsIn(image, value, options, connectivity, nullptr);
}

std::vector<Object> objects(const ImageView& image, std::uint8_t value, const Options& options,
                            Connectivity connectivity, const LabelBuffer& labels) {
  return objectsIn(image, value, options, connectivity, &labels);
}

}  // namespace objmeasure
