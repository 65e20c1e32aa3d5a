#pragma once

// The kernels behind area and centroid: one for each instruction set the
// library is built for, and one that works a machine word at a time for
// every other CPU. All of them give the same results to the bit; the
// choice among them is made in one place (dispatch.cpp) and can be forced,
// so that the tests, the benchmark and the fuzz target reach every kernel
// that this CPU runs. None of this is exported from a shared library.

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace objmeasure_detail {

// A non-empty rectangle of pixels: `rows` rows of `cols` bytes each, the
// first at `first`, each `stride` bytes after the one before.
struct Pixels {
  const std::uint8_t* first;
  std::size_t rows;
  std::size_t cols;
  std::size_t stride;
};

// The same of 16-bit pixels: `cols` pixels a row, rows `stride` pixels apart.
struct Pixels16 {
  const std::uint16_t* first;
  std::size_t rows;
  std::size_t cols;
  std::size_t stride;
};

// The values lo..lo + span (modulo the pixels' width): a pixel x matches
// when (x - lo) modulo 2^bits <= span, one subtraction and one unsigned
// compare. A scan never gets a span that holds every value of its pixels
// (nor an empty range): those are answered without a scan (region.hpp).
struct Span {
  std::uint16_t lo;
  std::uint16_t span;
};

// The matches in a rectangle, and their column and row indices summed from
// its top-left corner.
struct MatchSums {
  std::uint64_t count = 0;
  std::uint64_t columnSum = 0;
  std::uint64_t rowSum = 0;
};

enum class Kernel { automatic, word, sse2, avx2, avx512, neon };
inline constexpr Kernel everyKernel[] = {Kernel::word, Kernel::sse2, Kernel::avx2, Kernel::avx512,
                                         Kernel::neon};

const char* kernelName(Kernel kernel);
// True when the kernel is built into the library and this CPU runs it.
bool kernelRunsHere(Kernel kernel);
// The kernel that the scans use now.
Kernel kernelInUse();
// Makes every scan use `kernel`, which must run here; automatic goes back
// to the fastest one this CPU runs.
void useKernel(Kernel kernel);

// How one row's matches are found: bit c of bits[c / 64] is set when pixel c
// of the row equals value; the bits past the row's end are clear. One
// function for each kernel, written with its instruction set.
using MatchBits = void (*)(const std::uint8_t* row, std::size_t cols, std::uint8_t value,
                           std::uint64_t* bits);

void matchBitsWord(const std::uint8_t* row, std::size_t cols, std::uint8_t value,
                   std::uint64_t* bits);
void matchBitsSse2(const std::uint8_t* row, std::size_t cols, std::uint8_t value,
                   std::uint64_t* bits);
void matchBitsAvx2(const std::uint8_t* row, std::size_t cols, std::uint8_t value,
                   std::uint64_t* bits);
void matchBitsNeon(const std::uint8_t* row, std::size_t cols, std::uint8_t value,
                   std::uint64_t* bits);

// The same of a span of values (a value is a span of 0), of 8-bit pixels
// and of 16-bit ones: what the objects of a range and of 16-bit pixels find
// their matches with. A span may hold every value.
using SpanBits = void (*)(const std::uint8_t* row, std::size_t cols, Span span,
                          std::uint64_t* bits);
using SpanBits16 = void (*)(const std::uint16_t* row, std::size_t cols, Span span,
                            std::uint64_t* bits);

void spanBitsWord(const std::uint8_t* row, std::size_t cols, Span span, std::uint64_t* bits);
void spanBitsSse2(const std::uint8_t* row, std::size_t cols, Span span, std::uint64_t* bits);
void spanBitsAvx2(const std::uint8_t* row, std::size_t cols, Span span, std::uint64_t* bits);
void spanBitsNeon(const std::uint8_t* row, std::size_t cols, Span span, std::uint64_t* bits);
void spanBits16Word(const std::uint16_t* row, std::size_t cols, Span span, std::uint64_t* bits);
void spanBits16Sse2(const std::uint16_t* row, std::size_t cols, Span span, std::uint64_t* bits);
void spanBits16Avx2(const std::uint16_t* row, std::size_t cols, Span span, std::uint64_t* bits);
void spanBits16Neon(const std::uint16_t* row, std::size_t cols, Span span, std::uint64_t* bits);

// The builds of the every-value and every-label scans (tables/), one for
// each instruction set they are compiled for.
enum class TableBuild { base, avx2, avx512 };

// A kernel's entry: every scan that depends on the instruction set, each
// written for the kernel's own. Each kernel's file gives one. Area and
// centroid's two scans come first and take the rectangle's fields one by
// one, so that they come in registers. The every-value and every-label
// scans are named by their build, not pointed to, so that a program that
// measures no table links none of their code (nor the threads it runs on).
struct KernelScans {
  std::uint64_t (*count)(const std::uint8_t* first, std::size_t rows, std::size_t cols,
                         std::size_t stride, std::uint8_t value);
  MatchSums (*sum)(const std::uint8_t* first, std::size_t rows, std::size_t cols,
                   std::size_t stride, std::uint8_t value);
  MatchBits matchBits;  // the objects' match bits
  TableBuild values;    // every value
  TableBuild labels;    // every label
  // The same two scans of a range of 8-bit values, of a 16-bit value and
  // of a range of 16-bit values.
  std::uint64_t (*countSpan)(const std::uint8_t* first, std::size_t rows, std::size_t cols,
                             std::size_t stride, Span span);
  MatchSums (*sumSpan)(const std::uint8_t* first, std::size_t rows, std::size_t cols,
                       std::size_t stride, Span span);
  std::uint64_t (*count16)(const std::uint16_t* first, std::size_t rows, std::size_t cols,
                           std::size_t stride, std::uint16_t value);
  MatchSums (*sum16)(const std::uint16_t* first, std::size_t rows, std::size_t cols,
                     std::size_t stride, std::uint16_t value);
  std::uint64_t (*countSpan16)(const std::uint16_t* first, std::size_t rows, std::size_t cols,
                               std::size_t stride, Span span);
  MatchSums (*sumSpan16)(const std::uint16_t* first, std::size_t rows, std::size_t cols,
                         std::size_t stride, Span span);
  // The objects' match bits of spans of 8-bit values and of 16-bit pixels.
  SpanBits spanBits;
  SpanBits16 spanBits16;
};

// The scans of the kernel in use. Until the first scan it points to scans
// that choose the kernel and then stand aside, so that a call costs one
// load and one indirect call: no guard, and no order of static
// initialization to depend on.
extern std::atomic<const KernelScans*> scansInUse;

inline std::uint64_t countMatches(const Pixels& px, std::uint8_t value) {
  return scansInUse.load(std::memory_order_relaxed)
      ->count(px.first, px.rows, px.cols, px.stride, value);
}
inline MatchSums sumMatches(const Pixels& px, std::uint8_t value) {
  return scansInUse.load(std::memory_order_relaxed)
      ->sum(px.first, px.rows, px.cols, px.stride, value);
}

// The entry of the kernel in use, chosen if no scan has chosen it yet: for
// the scans other than area and centroid's, which the entry that chooses
// does not hold.
const KernelScans& kernelScansInUse();

inline std::uint64_t countMatches(const Pixels& px, Span span) {
  return kernelScansInUse().countSpan(px.first, px.rows, px.cols, px.stride, span);
}
inline MatchSums sumMatches(const Pixels& px, Span span) {
  return kernelScansInUse().sumSpan(px.first, px.rows, px.cols, px.stride, span);
}
inline std::uint64_t countMatches(const Pixels16& px, std::uint16_t value) {
  return kernelScansInUse().count16(px.first, px.rows, px.cols, px.stride, value);
}
inline MatchSums sumMatches(const Pixels16& px, std::uint16_t value) {
  return kernelScansInUse().sum16(px.first, px.rows, px.cols, px.stride, value);
}
inline std::uint64_t countMatches(const Pixels16& px, Span span) {
  return kernelScansInUse().countSpan16(px.first, px.rows, px.cols, px.stride, span);
}
inline MatchSums sumMatches(const Pixels16& px, Span span) {
  return kernelScansInUse().sumSpan16(px.first, px.rows, px.cols, px.stride, span);
}

extern const KernelScans wordScans;
extern const KernelScans sse2Scans;
extern const KernelScans avx2Scans;
extern const KernelScans avx512Scans;
extern const KernelScans neonScans;

}  // namespace objmeasure_detail
