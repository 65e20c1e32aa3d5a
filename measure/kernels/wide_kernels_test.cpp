// The kernels' scans of 16-bit pixels and of ranges of values against plain
// loops, with every kernel that runs here: 16-bit values on both sides of
// 255 and 32767, ranges at the ends of each pixel width, on the shapes
// where the scans change (every narrow width and start column, whole
// images, wide rows in pieces, crops whose rows lie apart), and images in
// buffers that end, or start, at a page that cannot be read.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "measure/kernels/kernels.hpp"
#include "objmeasure/measure.hpp"
#include "test_support/every_kernel.hpp"

#ifndef _WIN32
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace objmeasure {
// Failures name the sums, not their bytes.
void PrintTo(const Moments& m, std::ostream* out) {
  *out << "{count " << m.count << ", rowSum " << toString(m.rowSum) << ", columnSum "
       << toString(m.columnSum) << "}";
}
}  // namespace objmeasure

namespace {

using objmeasure::ImageView;
using objmeasure::ImageView16;
using objmeasure::Moments;
using objmeasure::Options;
using objmeasure::Region;
using objmeasure::ValueRange;

bool inRange(std::uint16_t x, ValueRange r) { return r.lo <= x && x <= r.hi; }
bool matches(std::uint16_t x, std::uint16_t value) { return x == value; }
bool matches(std::uint16_t x, ValueRange r) { return inRange(x, r); }

// The plain loops: the definition that the kernels keep.
template <class View, class Match>
Moments momentsByLoops(const View& v, Match match, const Region& r) {
  Moments m;
  for (std::int64_t row = r.firstRow; row <= r.lastRow; ++row)
    for (std::int64_t column = r.firstColumn; column <= r.lastColumn; ++column)
      if (matches(v.data[row * v.stride + column], match)) {
        ++m.count;
        m.rowSum += static_cast<std::uint64_t>(row);
        m.columnSum += static_cast<std::uint64_t>(column);
      }
  return m;
}

std::string describe(std::uint16_t value) { return "value " + std::to_string(value); }
std::string describe(ValueRange r) {
  return "range " + std::to_string(r.lo) + ".." + std::to_string(r.hi);
}

// Returns false after the first disagreement, so that a broken kernel
// reports one region rather than thousands.
template <class View, class Match>
bool agrees(const View& v, Match match, const Region& r) {
  SCOPED_TRACE(describe(match) + ", rows " + std::to_string(r.firstRow) + ".." +
               std::to_string(r.lastRow) + ", columns " + std::to_string(r.firstColumn) + ".." +
               std::to_string(r.lastColumn) + " of " + std::to_string(v.rows) + " x " +
               std::to_string(v.columns) + ", stride " + std::to_string(v.stride));
  const Moments expected = momentsByLoops(v, match, r);
  const Options options{r, 1};
  EXPECT_EQ(objmeasure::count(v, match, options), expected.count);
  EXPECT_EQ(objmeasure::moments(v, match, options), expected);
  EXPECT_EQ(objmeasure::centroid(v, match, options), objmeasure::centroidOf(expected));
  return !::testing::Test::HasFailure();
}

// The values that each match below holds, or lies next to.
constexpr std::uint16_t edges16[] = {0,     1,     254,   255,   256,   257,  32766,
                                     32767, 32768, 32769, 65534, 65535, 1000, 40000};
constexpr std::uint16_t values16[] = {0, 255, 256, 32767, 32768, 65535};
constexpr ValueRange ranges16[] = {{0, 0},         {65535, 65535}, {255, 256}, {32767, 32768},
                                   {1, 65535},     {0, 65534},     {0, 255},   {256, 32767},
                                   {32768, 65534}, {200, 40000}};
constexpr ValueRange ranges8[] = {{0, 0},   {255, 255}, {1, 255},   {0, 254},    {1, 254},
                                  {0, 127}, {128, 255}, {100, 200}, {200, 1000}, {127, 128}};

// Pixels of the edge values and of any value, at random.
template <class Pixel>
std::vector<Pixel> edgePixels(std::size_t n, std::uint32_t seed) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> pick(0, 2 * static_cast<int>(std::size(edges16)));
  std::uniform_int_distribution<int> any(0, sizeof(Pixel) == 1 ? 255 : 65535);
  std::vector<Pixel> data(n);
  for (Pixel& x : data) {
    const auto k = static_cast<std::size_t>(pick(random));
    x = static_cast<Pixel>(k < std::size(edges16) ? edges16[k] : any(random));
    if (sizeof(Pixel) == 1 && k < std::size(edges16)) x = static_cast<Pixel>(edges16[k] % 256);
  }
  return data;
}

// Each kernel that runs here, in turn, named in the failures; each check
// returns false to end the round.
template <class Check>
void eachKernel(const Check& check) {
  forEveryKernel([&](objmeasure_detail::Kernel kernel) {
    SCOPED_TRACE(std::string("kernel ") + objmeasure_detail::kernelName(kernel));
    return check();
  });
}

// Every match of the table on a region of a view.
bool everyMatchAgrees(const ImageView16& v, const Region& r) {
  return std::ranges::all_of(values16, [&](std::uint16_t value) { return agrees(v, value, r); }) &&
         std::ranges::all_of(ranges16, [&](ValueRange range) { return agrees(v, range, r); });
}
bool everyMatchAgrees(const ImageView& v, const Region& r) {
  return std::ranges::all_of(ranges8, [&](ValueRange range) { return agrees(v, range, r); });
}

template <class Pixel>
auto viewOf(const std::vector<Pixel>& data, std::int64_t rows, std::int64_t cols,
            std::int64_t stride) {
  if constexpr (sizeof(Pixel) == 1)
    return ImageView{data.data(), rows, cols, stride};
  else
    return ImageView16{data.data(), rows, cols, stride};
}

// Strips of every width from 1 to 200 columns, from every column within 17
// of the image's left edge, of a few rows: every remainder of a vector.
template <class Pixel>
void expectStripsAgree() {
  constexpr std::int64_t rows = 5, cols = 240;
  const std::vector<Pixel> data = edgePixels<Pixel>(rows * cols, 7);
  const auto v = viewOf(data, rows, cols, cols);
  eachKernel([&] {
    for (std::int64_t width = 1; width <= 200; ++width)
      for (std::int64_t start = 0; start < 17; ++start)
        for (const std::int64_t height : {1, 2, 5})
          if (!everyMatchAgrees(v, {rows - height, rows - 1, start, start + width - 1}))
            return false;
    return true;
  });
}

TEST(WideKernels, StripsOfEveryWidthAndStartAgreeWithPlainLoops) {
  expectStripsAgree<std::uint16_t>();
  expectStripsAgree<std::uint8_t>();
}

// Whole images (one run of pixels) of every width 1 to 64 and of several
// heights, and the same rows as a crop of a wider buffer.
template <class Pixel>
void expectWholeImagesAgree() {
  const std::vector<Pixel> data = edgePixels<Pixel>(70 * 300, 11);
  eachKernel([&] {
    for (std::int64_t cols = 1; cols <= 64; ++cols)
      for (const std::int64_t rows : {1, 2, 3, 23, 24, 70})
        for (const std::int64_t stride : {cols, cols + 3, std::int64_t{300}}) {
          const auto v = viewOf(data, rows, cols, stride);
          if (!everyMatchAgrees(v, {0, rows - 1, 0, cols - 1})) return false;
        }
    return true;
  });
}

TEST(WideKernels, WholeImagesOfEveryWidthAgreeWithPlainLoops) {
  expectWholeImagesAgree<std::uint16_t>();
  expectWholeImagesAgree<std::uint8_t>();
}

// Rows wider than the stripes and than a piece of flags (8192 pixels):
// whole images and crops, tall enough for several pieces of rows.
template <class Pixel>
void expectWideRowsAgree() {
  constexpr std::int64_t stride = 16500, rows = 12;
  const std::vector<Pixel> data = edgePixels<Pixel>(rows * stride, 13);
  eachKernel([&] {
    for (const std::int64_t cols : {1025, 2049, 4096, 8191, 8192, 8193, 16500})
      for (const std::int64_t s : {cols, stride}) {
        const auto v = viewOf(data, rows, cols, s);
        if (!everyMatchAgrees(v, {0, rows - 1, 0, cols - 1})) return false;
        if (!everyMatchAgrees(v, {1, rows - 1, 3, cols - 1})) return false;
      }
    return true;
  });
}

TEST(WideKernels, WideRowsAgreeWithPlainLoops) {
  expectWideRowsAgree<std::uint16_t>();
  expectWideRowsAgree<std::uint8_t>();
}

// Images a few columns wide and many rows tall: many pieces of whole rows.
template <class Pixel>
void expectTallNarrowImagesAgree() {
  const std::vector<Pixel> data = edgePixels<Pixel>(20000 * 8, 19);
  eachKernel([&] {
    for (const std::int64_t cols : {1, 3, 8})
      for (const std::int64_t rows : {300, 20000}) {
        const auto v = viewOf(data, rows, cols, cols);
        if (!everyMatchAgrees(v, {0, rows - 1, 0, cols - 1})) return false;
        if (!everyMatchAgrees(v, {1, rows - 1, 0, cols - 1})) return false;
      }
    return true;
  });
}

TEST(WideKernels, TallNarrowImagesAgreeWithPlainLoops) {
  expectTallNarrowImagesAgree<std::uint16_t>();
  expectTallNarrowImagesAgree<std::uint8_t>();
}

#ifndef _WIN32
// Pixels in a buffer of exactly their size, right before (or right after)
// a page that cannot be read: a scan that reads a pixel past the image (or
// before it) ends the test with SIGSEGV.
template <class Pixel>
class GuardedPixels {
 public:
  GuardedPixels(std::size_t n, bool atTheEnd)
      : page_(static_cast<std::size_t>(sysconf(_SC_PAGESIZE))), size_(n * sizeof(Pixel)) {
    const std::size_t pages = (size_ + page_ - 1) / page_;
    length_ = (pages + 2) * page_;
    void* all = mmap(nullptr, length_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (all == MAP_FAILED) return;
    base_ = static_cast<std::uint8_t*>(all);
    mprotect(base_, page_, PROT_NONE);
    mprotect(base_ + (pages + 1) * page_, page_, PROT_NONE);
    data_ =
        reinterpret_cast<Pixel*>(atTheEnd ? base_ + (pages + 1) * page_ - size_ : base_ + page_);
  }
  ~GuardedPixels() {
    if (base_ != nullptr) munmap(base_, length_);
  }
  GuardedPixels(const GuardedPixels&) = delete;
  GuardedPixels& operator=(const GuardedPixels&) = delete;
  Pixel* data() const { return data_; }

 private:
  std::size_t page_, size_, length_ = 0;
  std::uint8_t* base_ = nullptr;
  Pixel* data_ = nullptr;
};

template <class Pixel>
void expectNoReadOutside() {
  for (const bool atTheEnd : {true, false})
    for (const std::int64_t cols : {1, 3, 17, 40, 100, 130}) {
      constexpr std::int64_t rows = 3;
      GuardedPixels<Pixel> guarded(static_cast<std::size_t>(rows * cols), atTheEnd);
      ASSERT_NE(guarded.data(), nullptr);
      const std::vector<Pixel> pixels =
          edgePixels<Pixel>(static_cast<std::size_t>(rows * cols), 17);
      std::copy(pixels.begin(), pixels.end(), guarded.data());
      const auto v = [&] {
        if constexpr (sizeof(Pixel) == 1)
          return ImageView{guarded.data(), rows, cols, cols};
        else
          return ImageView16{guarded.data(), rows, cols, cols};
      }();
      eachKernel([&] {
        for (std::int64_t width = 1; width <= cols; ++width)
          for (std::int64_t height = 1; height <= rows; ++height) {
            const Region r = atTheEnd ? Region{rows - height, rows - 1, cols - width, cols - 1}
                                      : Region{0, height - 1, 0, width - 1};
            if (!everyMatchAgrees(v, r)) return false;
          }
        return true;
      });
    }
}

TEST(WideKernels, NoKernelReadsOutsideTheImageBuffer) {
  expectNoReadOutside<std::uint16_t>();
  expectNoReadOutside<std::uint8_t>();
}
#endif

}  // namespace
