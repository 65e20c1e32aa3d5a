// The kernels against the plain loops on the shapes where their loops
// change: every width up to several vectors, every start column within a
// vector, row counts past each flush of the narrow counters, and images in
// buffers that end, or start, at a page that cannot be read.

#include "measure/kernels/kernels.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

#include "measure/measure.hpp"
#include "test_support/every_kernel.hpp"
#include "test_support/plain_loops.hpp"

#ifndef _WIN32
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace {

using objmeasure_detail::Kernel;

struct Region {
  std::int32_t x1, y1, x2, y2;
};

// Each kernel that runs here, in turn, named in the failures.
template <class F>
void eachKernel(const F& check) {
  forEveryKernel([&](Kernel kernel) {
    SCOPED_TRACE(std::string("kernel ") + objmeasure_detail::kernelName(kernel));
    check();
  });
}

// Returns false after the first disagreement, so that a broken kernel
// reports one region rather than thousands.
bool agrees(const Image& img, const Region& r, std::uint8_t value) {
  SCOPED_TRACE("rows " + std::to_string(r.x1) + ".." + std::to_string(r.x2) + ", columns " +
               std::to_string(r.y1) + ".." + std::to_string(r.y2) + " of " +
               std::to_string(img.Rows) + " x " + std::to_string(img.Cols));
  const PlainMeasure expected = measureByLoops(img, r.x1, r.y1, r.x2, r.y2, value);
  const sums exact = momentsByLoops(img, r.x1, r.y1, r.x2, r.y2, value);
  const sums got = moments(&img, r.x1, r.y1, r.x2, r.y2, value);
  const coord c = centroid(&img, r.x1, r.y1, r.x2, r.y2, value);
  EXPECT_EQ(area(&img, r.x1, r.y1, r.x2, r.y2, value), expected.area);
  EXPECT_EQ(got.count, exact.count);
  EXPECT_EQ(got.xSum, exact.xSum);
  EXPECT_EQ(got.ySum, exact.ySum);
  EXPECT_EQ(c.x, expected.centroid.x);
  EXPECT_EQ(c.y, expected.centroid.y);
  return !::testing::Test::HasFailure();
}

// Pixels that match `value` with the given chance in percent.
void fill(std::uint8_t* data, std::size_t n, std::uint8_t value, int percent,
          std::mt19937& random) {
  std::uniform_int_distribution<int> hundred(1, 100), other(0, 255);
  for (std::size_t k = 0; k < n; ++k) {
    auto p = static_cast<std::uint8_t>(other(random));
    if (p == value) ++p;
    data[k] = hundred(random) <= percent ? value : p;
  }
}

// Strips of every width from 1 to 200 columns, starting at every column
// within 32 of the image's left edge, of a few rows, in an image 240 wide,
// half the pixels matching: every remainder of a vector and every overlap
// of a row's last vector with the one before.
TEST(Kernels, StripsOfEveryWidthAndStartAgreeWithPlainLoops) {
  constexpr std::int32_t rows = 5, cols = 240;
  std::mt19937 random(7);
  std::vector<std::uint8_t> data(rows * cols);
  fill(data.data(), data.size(), 0, 50, random);
  const Image img{rows, cols, data.data()};
  eachKernel([&] {
    for (std::int32_t width = 1; width <= 200; ++width)
      for (std::int32_t start = 0; start < 33 && start + width <= cols; ++start)
        for (const std::int32_t height : {1, 2, 5})
          if (!agrees(img, {rows - height, start, rows - 1, start + width - 1}, 0)) return;
  });
}

// Regions of each width and height from row rows - height and column 3 of
// an image rows x cols, with every pixel matching and with half of them.
void expectTallRegionsAgree(std::int32_t rows, std::int32_t cols, std::uint32_t seed,
                            std::initializer_list<std::int32_t> widths,
                            std::initializer_list<std::int32_t> heights) {
  std::mt19937 random(seed);
  std::vector<std::uint8_t> allMatch(
      static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols), 9),
      half(allMatch.size());
  fill(half.data(), half.size(), 9, 50, random);
  eachKernel([&] {
    for (const std::vector<std::uint8_t>* data : {&allMatch, &half}) {
      const Image img{rows, cols, const_cast<std::uint8_t*>(data->data())};
      for (const std::int32_t width : widths)
        for (const std::int32_t height : heights)
          if (!agrees(img, {rows - height, 3, rows - 1, 3 + width - 1}, 9)) return;
    }
  });
}

// Every pixel matching, in regions tall enough to pass each flush of the
// narrow counters (a group of rows, the column weights, a count of 255
// rows), at each width where the number of vectors a row changes.
TEST(Kernels, RegionsPastEveryCounterFlushAgreeWithPlainLoops) {
  expectTallRegionsAgree(600, 300, 11, {1,  3,  4,  5,  8,  9,   15,  16,  17,  31,  32,
                                        33, 63, 64, 65, 96, 127, 128, 129, 255, 256, 257},
                         {22, 23, 24, 253, 254, 255, 256, 511, 600});
}

// Regions wider than the stripes, of wider images (so that their rows lie
// apart), tall enough to pass each total of the counters that run on from
// row to row (every few rows, by the width and the kernel), at widths whose
// rows end in a remainder of a round, of a vector, or both.
TEST(Kernels, WideRegionsOfWiderImagesAgreeWithPlainLoops) {
  expectTallRegionsAgree(300, 4200, 17, {1025, 1055, 1100, 1920, 2047, 2049, 4097},
                         {1, 7, 8, 17, 18, 31, 32, 300});
}

// Whole images wider than the stripes, their rows one after another, with
// every pixel matching and with half of them, tall enough to pass each
// weighting of the lanes' running sums (every 11 groups of blocks, by the
// width and the kernel), at widths whose rows end in a remainder of a
// block or in none; and the same rows without the first.
TEST(Kernels, WideWholeImagesAgreeWithPlainLoops) {
  std::mt19937 random(29);
  for (const std::int32_t cols : {1025, 1100, 1920, 2047, 2049, 4096, 4097})
    for (const int percent : {50, 100}) {
      constexpr std::int32_t rows = 70;
      std::vector<std::uint8_t> data(static_cast<std::size_t>(rows) *
                                     static_cast<std::size_t>(cols));
      fill(data.data(), data.size(), 6, percent, random);
      eachKernel([&] {
        for (const std::int32_t height : {1, 2, 12, 23, rows}) {
          const Image img{height, cols, data.data()};
          if (!agrees(img, {0, 0, height - 1, cols - 1}, 6)) return;
          if (height > 1 && !agrees(img, {1, 0, height - 1, cols - 1}, 6)) return;
        }
      });
    }
}

// Whole images that are one run of bytes, the program's own 16 x 16 among
// them, and regions of them.
TEST(Kernels, WholeSmallImagesAgreeWithPlainLoops) {
  std::mt19937 random(13);
  eachKernel([&] {
    for (const std::int32_t side : {1, 2, 3, 4, 7, 8, 15, 16, 17, 31, 32, 33, 64}) {
      std::vector<std::uint8_t> data(static_cast<std::size_t>(side * side));
      fill(data.data(), data.size(), 0, 40, random);
      const Image img{side, side, data.data()};
      if (!agrees(img, {0, 0, side - 1, side - 1}, 0)) return;
      if (side > 2 && !agrees(img, {1, 1, side - 2, side - 2}, 0)) return;
    }
  });
}

// Images a few columns wide and many rows tall, their rows one after
// another: a column of bytes is scanned as one row.
TEST(Kernels, TallNarrowImagesAgreeWithPlainLoops) {
  std::mt19937 random(19);
  eachKernel([&] {
    for (const std::int32_t cols : {1, 2, 3, 4, 8})
      for (const std::int32_t rows : {1, 2, 300, 70000})
        for (const int percent : {50, 100}) {
          std::vector<std::uint8_t> data(static_cast<std::size_t>(rows * cols));
          fill(data.data(), data.size(), 5, percent, random);
          const Image img{rows, cols, data.data()};
          if (!agrees(img, {0, 0, rows - 1, cols - 1}, 5)) return;
          if (rows > 2 && !agrees(img, {1, 0, rows - 1, cols - 1}, 5)) return;
        }
  });
}

// Whole images of every width from 1 to 64, from one row to more than
// every flush of the counters: the narrow whole images are scanned as one
// run in blocks of whole rows (4 to 448 bytes, 1 to 128 rows), whose
// lanes' sums are weighted once 253 blocks at most, after 253 x 448 =
// 113344 bytes at most; the wider ones by the narrow scans.
TEST(Kernels, WholeImagesOfEveryWidthAndHeightAgreeWithPlainLoops) {
  std::mt19937 random(23);
  constexpr std::int32_t mostBytes = 115000;
  std::vector<std::uint8_t> allMatch(64 * mostBytes, 3), half(64 * mostBytes);
  fill(half.data(), half.size(), 3, 50, random);
  eachKernel([&] {
    for (std::int32_t cols = 1; cols <= 64; ++cols)
      for (const std::int32_t rows : {1,  2,   3,   5,   7,   8,   9,   15,   16,
                                      17, 22,  23,  24,  31,  32,  33,  63,   64,
                                      65, 127, 128, 129, 255, 256, 257, 1080, mostBytes / cols})
        for (const std::vector<std::uint8_t>* data : {&half, &allMatch}) {
          const Image img{rows, cols, const_cast<std::uint8_t*>(data->data())};
          if (!agrees(img, {0, 0, rows - 1, cols - 1}, 3)) return;
        }
  });
}

#ifndef _WIN32
// An image in a buffer of exactly its size, right before (or right after) a
// page that cannot be read or written: a kernel that reads a byte past the
// image (or before it) ends the test with SIGSEGV.
class GuardedImage {
 public:
  GuardedImage(std::int32_t rows, std::int32_t cols, bool atTheEnd)
      : page_(static_cast<std::size_t>(sysconf(_SC_PAGESIZE))),
        size_(static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols)) {
    const std::size_t pages = (size_ + page_ - 1) / page_;
    length_ = (pages + 2) * page_;
    void* all = mmap(nullptr, length_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (all == MAP_FAILED) return;
    base_ = static_cast<std::uint8_t*>(all);
    mprotect(base_, page_, PROT_NONE);
    mprotect(base_ + (pages + 1) * page_, page_, PROT_NONE);
    std::uint8_t* data = atTheEnd ? base_ + (pages + 1) * page_ - size_ : base_ + page_;
    image_ = Image{rows, cols, data};
  }
  ~GuardedImage() {
    if (base_ != nullptr) munmap(base_, length_);
  }
  GuardedImage(const GuardedImage&) = delete;
  GuardedImage& operator=(const GuardedImage&) = delete;

  bool made() const { return base_ != nullptr; }
  std::uint8_t* data() const { return image_.Data; }
  std::size_t size() const { return size_; }
  const Image& image() const { return image_; }

 private:
  std::size_t page_, size_, length_ = 0;
  std::uint8_t* base_ = nullptr;
  Image image_{0, 0, nullptr};
};

// Regions at the image's last corner (and at its first), of every width
// and a few heights, in images of several widths: the reads of the last
// row of each (and of the first) end at the buffer's edge.
TEST(Kernels, NoKernelReadsOutsideTheImageBuffer) {
  std::mt19937 random(17);
  for (const bool atTheEnd : {true, false})
    for (const std::int32_t cols : {1, 3, 16, 17, 40, 100, 200}) {
      constexpr std::int32_t rows = 4;
      GuardedImage guarded(rows, cols, atTheEnd);
      ASSERT_TRUE(guarded.made());
      fill(guarded.data(), guarded.size(), 0, 50, random);
      const Image& img = guarded.image();
      eachKernel([&] {
        for (std::int32_t width = 1; width <= cols; ++width)
          for (std::int32_t height = 1; height <= rows; ++height) {
            const Region r = atTheEnd ? Region{rows - height, cols - width, rows - 1, cols - 1}
                                      : Region{0, 0, height - 1, width - 1};
            if (!agrees(img, r, 0)) return;
          }
      });
    }
}
#endif

}  // namespace
