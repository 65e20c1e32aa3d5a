#pragma once

// What the global interface adds to the namespaced shape (region.hpp): the
// checks of an Image, with their own messages, the region of x1..y2 and the
// 64-bit sums.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include "image/image.hpp"
#include "measure/measure.hpp"
#include "objmeasure/measure.hpp"

namespace objmeasure_detail {

[[noreturn, gnu::cold, gnu::noinline]] inline void throwMisusedImage(const char* function,
                                                                     const Image* In) {
  if (In == nullptr) throw std::invalid_argument(std::string(function) + ": no image (In is null)");
  const auto misuse = [&](const char* before, const char* after) {
    return std::invalid_argument(std::string(function) + before + std::to_string(In->Rows) + " x " +
                                 std::to_string(In->Cols) + after);
  };
  if (In->Rows < 0 || In->Cols < 0) throw misuse(": negative image size ", "");
  throw misuse(": the ", " image has no pixel buffer (Data is null)");
}

// The Image itself is checked first, whatever the region, in the words of
// its own fields.
inline objmeasure::ImageView checkedView(const char* function, const Image* In) {
  if (In == nullptr || In->Rows < 0 || In->Cols < 0 ||
      (In->Data == nullptr && In->Rows > 0 && In->Cols > 0)) [[unlikely]]
    throwMisusedImage(function, In);
  return objmeasure::viewOf(*In);
}

// x1..x2 are rows, y1..y2 columns.
inline std::optional<objmeasure::Region> regionOf(std::int32_t x1, std::int32_t y1, std::int32_t x2,
                                                  std::int32_t y2) {
  return objmeasure::Region{x1, x2, y1, y2};
}

// The parts as the 64-bit record, or std::overflow_error naming the function
// when a sum does not fit in it.
inline sums narrowed(const char* function, const objmeasure::Moments& m) {
  const auto fits = [](objmeasure::Uint128 sum) { return sum >> 64 == 0; };
  if (!fits(m.columnSum) || !fits(m.rowSum))
    throw std::overflow_error(std::string(function) + ": the sum of the " +
                              (fits(m.columnSum) ? "row" : "column") +
                              " indices of the matches exceeds 2^64 - 1, which sums cannot hold");
  return {m.count, static_cast<std::uint64_t>(m.columnSum), static_cast<std::uint64_t>(m.rowSum)};
}

}  // namespace objmeasure_detail
