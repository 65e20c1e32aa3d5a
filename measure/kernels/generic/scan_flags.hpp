#pragma once

// The scans of 16-bit pixels (a value or a range): a piece of the region at a
// time, of at most flagPixels pixels, becomes one byte a pixel, 0xFF where
// it matches and 0 where not (the kernel's own instructions: a compare, or
// one subtraction and one unsigned compare for a range), in a buffer that
// stays in the L1 cache; the kernel's scans of bytes then count and sum the
// 0xFF of that piece, as of an 8-bit image, and the pieces' sums are moved
// to their corners. So every scan of a width (narrow, striped, whole rows,
// one run) serves 16-bit pixels too, at the cost of one store
// and one load of the L1 cache a pixel.
//
// A set of flag operations F gives, for whole vectors from p on, at most n
// pixels, the flags of each and how many it has done:
//   std::size_t F::flags(const std::uint16_t* p, std::size_t n, std::uint16_t value, std::uint8_t*
//   out) std::size_t F::flags(const std::uint16_t* p, std::size_t n, Span span, std::uint8_t* out)
// and the rest are done here a pixel at a time.

#include <cstddef>
#include <cstdint>

#include "measure/kernels/compiler.hpp"
#include "measure/kernels/kernels.hpp"

namespace objmeasure_detail::OBJMEASURE_KERNEL_NAMESPACE {
namespace {

// 16 KiB of 16-bit pixels a piece, 8 KiB of flags: both in the L1 cache.
constexpr std::size_t flagPixels = 8192;
constexpr std::uint8_t matchFlag = 0xFF;

// A pixel at a time: the definitions that the vectors keep.
OBJMEASURE_INLINE bool matchesOne(std::uint16_t x, std::uint16_t value) { return x == value; }
OBJMEASURE_INLINE bool matchesOne(std::uint16_t x, Span s) {
  return static_cast<std::uint16_t>(x - s.lo) <= s.span;
}

template <class F, class Px, class Key>
OBJMEASURE_INLINE void flagsOf(const Px* p, std::size_t n, Key key, std::uint8_t* out) {
  std::size_t k = F::flags(p, n, key, out);
  for (; k < n; ++k) out[k] = matchesOne(p[k], key) ? matchFlag : 0;
}

// The pieces of a region: rows of at most flagPixels columns, as many of
// them as flagPixels holds; a region whose rows lie one after another is
// taken as one run, its pieces whole rows where the sums need them.
template <class F, class Px, class Key, class Scan>
OBJMEASURE_INLINE void forEachPiece(const Px* first, std::size_t rows, std::size_t cols,
                                    std::size_t stride, Key key, std::uint8_t* flags, Scan&& scan) {
  const std::size_t width = cols < flagPixels ? cols : flagPixels;
  const std::size_t pieceRows = flagPixels / width;
  for (std::size_t left = 0; left < cols; left += width) {
    const std::size_t w = cols - left < width ? cols - left : width;
    for (std::size_t top = 0; top < rows; top += pieceRows) {
      const std::size_t h = rows - top < pieceRows ? rows - top : pieceRows;
      const Px* row = first + top * stride + left;
      if (w == stride) {
        flagsOf<F>(row, h * w, key, flags);
      } else {
        for (std::size_t r = 0; r < h; ++r) flagsOf<F>(row + r * stride, w, key, flags + r * w);
      }
      scan(top, left, h, w);
    }
  }
}

template <class F, class Px, class Key,
          std::uint64_t (*countBytes)(const std::uint8_t*, std::size_t, std::size_t, std::size_t,
                                      std::uint8_t)>
std::uint64_t countFlagged(const Px* first, std::size_t rows, std::size_t cols, std::size_t stride,
                           Key key) {
  alignas(64) std::uint8_t flags[flagPixels];
  std::uint64_t count = 0;
  if (cols == stride) {
    // One run: its flags in pieces of flagPixels.
    const std::size_t n = rows * cols;
    for (std::size_t done = 0; done < n; done += flagPixels) {
      const std::size_t m = n - done < flagPixels ? n - done : flagPixels;
      flagsOf<F>(first + done, m, key, flags);
      count += countBytes(flags, 1, m, m, matchFlag);
    }
    return count;
  }
  forEachPiece<F>(first, rows, cols, stride, key, flags,
                  [&](std::size_t, std::size_t, std::size_t h, std::size_t w) {
                    count += countBytes(flags, h, w, w, matchFlag);
                  });
  return count;
}

template <class F, class Px, class Key,
          MatchSums (*sumBytes)(const std::uint8_t*, std::size_t, std::size_t, std::size_t,
                                std::uint8_t)>
MatchSums sumFlagged(const Px* first, std::size_t rows, std::size_t cols, std::size_t stride,
                     Key key) {
  alignas(64) std::uint8_t flags[flagPixels];
  MatchSums sums;
  forEachPiece<F>(first, rows, cols, stride, key, flags,
                  [&](std::size_t top, std::size_t left, std::size_t h, std::size_t w) {
                    const MatchSums piece = sumBytes(flags, h, w, w, matchFlag);
                    sums.count += piece.count;
                    sums.columnSum += piece.columnSum + left * piece.count;
                    sums.rowSum += piece.rowSum + top * piece.count;
                  });
  return sums;
}

// No vectors: every pixel here.
struct PixelFlags {
  template <class Px, class Key>
  static std::size_t flags(const Px*, std::size_t, Key, std::uint8_t*) {
    return 0;
  }
};

}  // namespace
}  // namespace objmeasure_detail::OBJMEASURE_KERNEL_NAMESPACE
