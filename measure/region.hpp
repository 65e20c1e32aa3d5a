#pragma once

// The one shape of every measurement, on one thread or on many, in the
// namespaced interface and in the global one: check the arguments, find the
// region's pixels, give the empty result or scan, and turn the scan's sums
// into the result. The scan is a parameter, so that a call on one thread
// links no thread code.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>

#include "measure/exact_sums.hpp"
#include "measure/kernels/kernels.hpp"
#include "objmeasure/measure.hpp"

namespace objmeasure_detail {

using objmeasure::ImageView;
using objmeasure::Moments;
using objmeasure::Region;

inline bool isEmpty(const Region& r) {
  return r.firstRow > r.lastRow || r.firstColumn > r.lastColumn;
}

template <class View>
[[noreturn]] inline void throwOutside(const char* function, const View& image, const Region& r) {
  using std::to_string;
  throw std::out_of_range(std::string(function) + ": region of rows " + to_string(r.firstRow) +
                          ".." + to_string(r.lastRow) + " and columns " + to_string(r.firstColumn) +
                          ".." + to_string(r.lastColumn) + " lies outside the " +
                          to_string(image.rows) + " x " + to_string(image.columns) + " image");
}

// What a view's pixels are: Pixels of an 8-bit view, Pixels16 of a 16-bit
// one, and the largest value a pixel holds.
template <class View>
struct ViewPixels;
template <>
struct ViewPixels<ImageView> {
  using Rectangle = Pixels;
  static constexpr std::uint16_t most = 255;
  static constexpr const char* strideUnit = " bytes apart";
};
template <>
struct ViewPixels<objmeasure::ImageView16> {
  using Rectangle = Pixels16;
  static constexpr std::uint16_t most = 65535;
  static constexpr const char* strideUnit = " pixels apart";
};

// A view's checks, and what a failed one throws: apart, and never inlined,
// so that the checks of a call that passes them cost a few instructions.
template <class View>
inline bool stridesFit(const View& v) {
  // Below 2^32 bytes apart, 2^31 rows fit; the division only for wider strides.
  constexpr std::int64_t pixelBytes = sizeof *v.data;
  constexpr std::int64_t mostPixels = std::numeric_limits<std::ptrdiff_t>::max() / pixelBytes;
  return v.rows <= 1 || v.stride < (std::int64_t{1} << 32) / pixelBytes ||
         v.stride <= (mostPixels - v.columns) / (v.rows - 1);
}

template <class View>
[[noreturn, gnu::cold, gnu::noinline]] inline void throwMisusedView(const char* function,
                                                                    const View& v) {
  const auto misuse = [&](const char* before, const std::string& after) {
    return std::invalid_argument(std::string(function) + before + std::to_string(v.rows) + " x " +
                                 std::to_string(v.columns) + after);
  };
  const char* apart = ViewPixels<View>::strideUnit;
  if (v.rows < 0 || v.columns < 0) throw misuse(": negative image size ", "");
  if (v.rows > objmeasure::mostRowsOrColumns || v.columns > objmeasure::mostRowsOrColumns)
    throw misuse(": image size ", " exceeds 2^31 - 1 rows or columns");
  if (v.data == nullptr && v.rows > 0 && v.columns > 0)
    throw misuse(": the ", " image has no pixel buffer (data is null)");
  if (v.stride < v.columns)
    throw misuse(": the rows of the ",
                 " image lie " + std::to_string(v.stride) + apart + ", fewer than its columns");
  throw misuse(": the ", " image with rows " + std::to_string(v.stride) + apart +
                             " does not fit in the address space");
}

// The view is checked first, whatever the region: a misused view is an
// error even where an empty region would read nothing.
template <class View>
inline void requireView(const char* function, const View& v) {
  const bool sized = v.rows >= 0 && v.columns >= 0 && v.rows <= objmeasure::mostRowsOrColumns &&
                     v.columns <= objmeasure::mostRowsOrColumns;
  const bool hasPixels = v.data != nullptr || v.rows == 0 || v.columns == 0;
  const bool rowsApart = v.rows <= 1 || v.stride >= v.columns;
  if (!(sized && hasPixels && rowsApart && stridesFit(v))) [[unlikely]]
    throwMisusedView(function, v);
}

// 0 stands for one thread a core.
inline std::size_t threadsOf(const char* function, std::int32_t threads) {
  if (threads < 0)
    throw std::invalid_argument(std::string(function) + ": negative thread count " +
                                std::to_string(threads));
  return static_cast<std::size_t>(threads);
}

// The pixels of a region, and where its corner lies in the view.
template <class Rectangle>
struct TargetOf {
  Rectangle pixels;
  std::uint64_t firstRow;
  std::uint64_t firstColumn;
};
using Target = TargetOf<Pixels>;

// The checked pixels of the region (the whole view when there is none), or
// nothing when it is empty.
template <class View>
inline std::optional<TargetOf<typename ViewPixels<View>::Rectangle>> targetOf(
    const char* function, const View& v, const std::optional<Region>& region) {
  const Region r = region.value_or(Region{0, v.rows - 1, 0, v.columns - 1});
  if (isEmpty(r)) return std::nullopt;
  if (!(0 <= r.firstRow && r.lastRow < v.rows && 0 <= r.firstColumn && r.lastColumn < v.columns))
    throwOutside(function, v, r);
  const auto row = static_cast<std::size_t>(r.firstRow);
  const auto column = static_cast<std::size_t>(r.firstColumn);
  // One row is read whatever the stride says.
  const auto stride = static_cast<std::size_t>(v.rows > 1 ? v.stride : v.columns);
  return TargetOf<typename ViewPixels<View>::Rectangle>{
      {v.data + row * stride + column, static_cast<std::size_t>(r.lastRow - r.firstRow + 1),
       static_cast<std::size_t>(r.lastColumn - r.firstColumn + 1), stride},
      row,
      column};
}

// A scan's sums, counted from the region's corner, as parts in the view's
// indices.
template <class Rectangle>
inline Moments partsOf(const ExactSums& scanned, const TargetOf<Rectangle>& t) {
  return objmeasure::movedTo(scanned, t.firstRow, t.firstColumn);
}

// Each sum and the count as the nearest double, one divided by the other.
// Below 2^64 a sum converts as its 64-bit value does, without the slower
// conversion of 128 bits.
inline std::optional<objmeasure::Point> meanOf(const Moments& parts) {
  if (parts.count == 0) return std::nullopt;
  const auto asDouble = [](objmeasure::Uint128 sum) {
    return sum >> 64 == 0 ? static_cast<double>(static_cast<std::uint64_t>(sum))
                          : static_cast<double>(sum);
  };
  const double count = static_cast<double>(parts.count);
  return objmeasure::Point{asDouble(parts.rowSum) / count, asDouble(parts.columnSum) / count};
}

// The scans of the kernel in use on the calling thread alone.
struct OnCallingThread {
  explicit OnCallingThread(std::size_t /*threads*/) {}
  template <class Rectangle, class Match>
  std::uint64_t count(const Rectangle& px, Match value) const {
    return countMatches(px, value);
  }
  template <class Rectangle, class Match>
  ExactSums sum(const Rectangle& px, Match value) const {
    return sumExactly(px, value);
  }
};

// The shape itself: the view, then the number of threads, then the region
// are checked; Scans is made for the number of threads.
template <class Scans, class View, class Match>
std::uint64_t countIn(const char* function, const View& image, Match value,
                      const std::optional<Region>& region, std::int32_t threads) {
  requireView(function, image);
  const Scans scans(threadsOf(function, threads));
  const auto t = targetOf(function, image, region);
  return t ? scans.count(t->pixels, value) : 0;
}

template <class Scans, class View, class Match>
Moments momentsIn(const char* function, const View& image, Match value,
                  const std::optional<Region>& region, std::int32_t threads) {
  requireView(function, image);
  const Scans scans(threadsOf(function, threads));
  const auto t = targetOf(function, image, region);
  return t ? partsOf(scans.sum(t->pixels, value), *t) : Moments{};
}

// What a range asks of the scans of pixels whose largest value is `most`:
// none (lo > hi, once hi is cut to `most`), every value (no scan), or a
// span of values.
struct RangeMatch {
  enum Kind { none, every, span } kind;
  Span values;
};

inline RangeMatch rangeMatchOf(objmeasure::ValueRange range, std::uint16_t most) {
  const std::uint16_t hi = range.hi < most ? range.hi : most;
  if (range.lo > hi) return {RangeMatch::none, {}};
  if (range.lo == 0 && hi == most) return {RangeMatch::every, {}};
  return {RangeMatch::span, {range.lo, static_cast<std::uint16_t>(hi - range.lo)}};
}

// The sums of every pixel of a rectangle, from its corner:
// rows x columns pixels, row indices summing to columns x rows(rows - 1)/2.
template <class Rectangle>
ExactSums everyPixelOf(const Rectangle& px) {
  using objmeasure::Uint128;
  const Uint128 rows = px.rows, cols = px.cols;
  ExactSums sums;
  sums.count = static_cast<std::uint64_t>(rows * cols);
  sums.rowSum = cols * (rows * (rows - 1) / 2);
  sums.columnSum = rows * (cols * (cols - 1) / 2);
  return sums;
}

template <class Scans, class View>
std::uint64_t countRangeIn(const char* function, const View& image, objmeasure::ValueRange range,
                           const std::optional<Region>& region, std::int32_t threads) {
  requireView(function, image);
  const Scans scans(threadsOf(function, threads));
  const auto t = targetOf(function, image, region);
  if (!t) return 0;
  const RangeMatch m = rangeMatchOf(range, ViewPixels<View>::most);
  if (m.kind == RangeMatch::none) return 0;
  if (m.kind == RangeMatch::every) return everyPixelOf(t->pixels).count;
  return scans.count(t->pixels, m.values);
}

template <class Scans, class View>
Moments momentsRangeIn(const char* function, const View& image, objmeasure::ValueRange range,
                       const std::optional<Region>& region, std::int32_t threads) {
  requireView(function, image);
  const Scans scans(threadsOf(function, threads));
  const auto t = targetOf(function, image, region);
  if (!t) return Moments{};
  const RangeMatch m = rangeMatchOf(range, ViewPixels<View>::most);
  if (m.kind == RangeMatch::none) return Moments{};
  if (m.kind == RangeMatch::every) return partsOf(everyPixelOf(t->pixels), *t);
  return partsOf(scans.sum(t->pixels, m.values), *t);
}

}  // namespace objmeasure_detail
