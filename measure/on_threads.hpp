#pragma once

// The scans of the kernel in use on threads: a region's rows split into
// bands (threads/bands.hpp), each band scanned by the kernel as a region of
// its own, the bands' sums merged exactly (on_threads.cpp).

#include <cstddef>
#include <cstdint>

#include "measure/exact_sums.hpp"
#include "measure/kernels/kernels.hpp"
#include "measure/threads/bands.hpp"

namespace objmeasure_detail {

// How a region is split for a call that asks for `threadsAsked` threads (0:
// one a core), by the rule of docs/design.md: at most one thread for each
// row and for each minThreadBytes (threads.cpp).
Split splitOf(const Pixels& px, std::size_t threadsAsked);
Split splitOf(const Pixels16& px, std::size_t threadsAsked);

// The scans of the kernel in use, band by band; the sums, from the region's
// corner, are those of one scan of the whole region.
std::uint64_t countInBands(const Pixels& px, std::uint8_t value, Split split);
ExactSums sumInBands(const Pixels& px, std::uint8_t value, Split split);
std::uint64_t countInBands(const Pixels& px, Span span, Split split);
ExactSums sumInBands(const Pixels& px, Span span, Split split);
std::uint64_t countInBands(const Pixels16& px, std::uint16_t value, Split split);
ExactSums sumInBands(const Pixels16& px, std::uint16_t value, Split split);
std::uint64_t countInBands(const Pixels16& px, Span span, Split split);
ExactSums sumInBands(const Pixels16& px, Span span, Split split);

// The scans of a call on up to `threads` threads, for the shape in region.hpp.
struct OnThreads {
  explicit OnThreads(std::size_t threadsAsked) : threads(threadsAsked) {}
  template <class Rectangle, class Match>
  std::uint64_t count(const Rectangle& px, Match value) const {
    return countInBands(px, value, splitOf(px, threads));
  }
  template <class Rectangle, class Match>
  ExactSums sum(const Rectangle& px, Match value) const {
    return sumInBands(px, value, splitOf(px, threads));
  }
  std::size_t threads;
};

}  // namespace objmeasure_detail
