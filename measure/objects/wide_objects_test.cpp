// The objects of 16-bit pixels and of ranges of values: each kernel's match
// bits of a span against a plain compare, and the objects of a 16-bit view
// or of a range against the objects of the 8-bit mask of the same pixels
// (whose scan the flood fill of objects_test checks), on every kernel, for
// threads 1..8, in regions of a larger frame, with labels and without.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "measure/kernels/kernels.hpp"
#include "measure/objects/object_scan.hpp"
#include "objmeasure/measure.hpp"
#include "objmeasure/objects.hpp"
#include "test_support/every_kernel.hpp"
#include "test_support/exception_message.hpp"

namespace {

using objmeasure::Connectivity;
using objmeasure::ImageView;
using objmeasure::ImageView16;
using objmeasure::LabelBuffer;
using objmeasure::Object;
using objmeasure::Options;
using objmeasure::Region;
using objmeasure::ValueRange;
using objmeasure_detail::Kernel;
using objmeasure_detail::Span;

// Values on both sides of 255 and of 32767, and the ends.
constexpr std::uint16_t wideValues[] = {0,     1,     254,   255,   256,   257,
                                        32766, 32767, 32768, 32769, 65534, 65535};
// 127 and 128 lie on both sides of the byte's top bit, where a signed compare would order the
// values wrongly; 0 and 255 are the ends.
constexpr std::uint8_t narrowValues[] = {0, 1, 127, 128, 200, 254, 255};

// One unsigned compare tests both ends of lo..lo + span. A pixel below lo wraps round to a large
// number: with lo 255 and span 1, 256 gives 1 and matches, while 254 gives 65535 and does not.
template <class Pixel>
bool inSpan(Pixel x, Span s) {
  // The subtraction is done in int, so without the cast back to Pixel a value below lo would stay
  // negative instead of wrapping, and would pass the compare.
  return static_cast<Pixel>(x - s.lo) <= s.span;
}

// The reference for the kernels' bits: column c is bit c % 64 of word c / 64, lowest bit first.
// The word count rounds up, so 64 columns take one word, 65 take two and an empty row takes none.
template <class Pixel>
std::vector<std::uint64_t> plainBits(const std::vector<Pixel>& row, Span s) {
  std::vector<std::uint64_t> bits((row.size() + 63) / 64, 0);
  // The match is widened to 64 bits before the shift; as an int it could not be shifted to the
  // upper columns of a word.
  for (std::size_t c = 0; c < row.size(); ++c)
    bits[c / 64] |= std::uint64_t{inSpan(row[c], s)} << (c % 64);
  return bits;
}

// The lambda returns nothing, which lets it use ASSERT_EQ: a failed assertion leaves the lambda at
// the first wrong span. The lambdas of the later tests return bool and so must use EXPECT with
// HasFailure.
TEST(SpanBits, EveryKernelFindsWhatAPlainCompareFinds) {
  std::mt19937 random(16);
  std::vector<Span> spans16, spans8;
  // A span holds the distance to its last value, not a count, so 255..256 becomes {255, 1} and a
  // single value has span 0. Pairs with lo above hi are left out, as their unsigned distance would
  // wrap and match other values.
  for (const std::uint16_t lo : wideValues)
    for (const std::uint16_t hi : wideValues)
      if (lo <= hi) spans16.push_back({lo, static_cast<std::uint16_t>(hi - lo)});
  for (const std::uint8_t lo : narrowValues)
    for (const std::uint8_t hi : narrowValues)
      if (lo <= hi) spans8.push_back({lo, static_cast<std::uint16_t>(hi - lo)});
  forEveryKernel([&](Kernel kernel) {
    const objmeasure_detail::KernelScans& scans = objmeasure_detail::kernelScansInUse();
    // Every length from 0 to 70 is tried, covering the empty row and both sides of the 64-bit
    // word's edge; from there steps of 13 lead to exactly 200.
    for (std::size_t cols = 0; cols <= 200; cols += cols < 70 ? 1 : 13) {
      std::vector<std::uint16_t> wide(cols);
      std::vector<std::uint8_t> narrow(cols);
      std::uniform_int_distribution<std::size_t> pick(0, std::size(wideValues) - 1);
      std::uniform_int_distribution<std::size_t> pickNarrow(0, std::size(narrowValues) - 1);
      // Drawing from the table rather than from all values makes pixels at and beside the spans'
      // ends frequent, since the spans are built from the same table.
      for (std::uint16_t& x : wide) x = wideValues[pick(random)];
      for (std::uint8_t& x : narrow) x = narrowValues[pickNarrow(random)];
      // Bits past the row's end must come out clear: the buffer starts set.
      std::vector<std::uint64_t> bits((cols + 63) / 64 + 1);
      for (const Span s : spans16) {
        // Refilled for every span, so that bits left by the previous span cannot pass for this
        // one's result.
        std::fill(bits.begin(), bits.end(), ~std::uint64_t{0});
        scans.spanBits16(wide.data(), cols, s, bits.data());
        // The spare word is dropped so that the sizes agree with plainBits; it is put back after
        // the compare and filled with ones again on the next pass.
        bits.resize((cols + 63) / 64);
        ASSERT_EQ(bits, plainBits(wide, s)) << objmeasure_detail::kernelName(kernel) << ", " << cols
                                            << " columns, " << s.lo << " + " << s.span;
        bits.resize((cols + 63) / 64 + 1);
      }
      for (const Span s : spans8) {
        std::fill(bits.begin(), bits.end(), ~std::uint64_t{0});
        scans.spanBits(narrow.data(), cols, s, bits.data());
        bits.resize((cols + 63) / 64);
        ASSERT_EQ(bits, plainBits(narrow, s)) << objmeasure_detail::kernelName(kernel) << ", "
                                              << cols << " columns, " << s.lo << " + " << s.span;
        bits.resize((cols + 63) / 64 + 1);
      }
    }
  });
}

// A picture of patches: each 4 x 5 patch holds one of the values, with
// some pixels of another, so that objects touch along edges and corners.
template <class Pixel, std::size_t n>
std::vector<Pixel> patches(std::size_t rows, std::size_t cols, const Pixel (&values)[n],
                           std::mt19937& random) {
  // The generators are seeded, but the standard leaves the distributions' algorithms to the
  // library, so pictures may differ between standard libraries. The tests therefore take their
  // expected objects from the picture itself.
  std::uniform_int_distribution<std::size_t> pick(0, n - 1);
  std::bernoulli_distribution stray(0.15);
  // Both divisions round up, so cut-off patches at the right and bottom edges have a value too.
  // For 97 x 203 there are 25 x 41 = 1025 patches, and the last pixel (96, 202) reads index 24 *
  // 41 + 40 = 1024.
  std::vector<Pixel> patch(((rows + 3) / 4) * ((cols + 4) / 5));
  for (Pixel& v : patch) v = values[pick(random)];
  std::vector<Pixel> p(rows * cols);
  for (std::size_t r = 0; r < rows; ++r)
    for (std::size_t c = 0; c < cols; ++c)
      p[r * cols + c] =
          stray(random) ? values[pick(random)] : patch[(r / 4) * ((cols + 4) / 5) + c / 5];
  return p;
}

// Both ends are included and a range with lo above hi gives a mask of zeros. Pixels and ends are
// compared as int, so for 8-bit pixels 200..1000 means 200..255. The matches are written as 1, the
// value maskCase looks for.
template <class Pixel>
std::vector<std::uint8_t> maskOf(const std::vector<Pixel>& p, ValueRange range) {
  std::vector<std::uint8_t> mask(p.size());
  for (std::size_t i = 0; i < p.size(); ++i) mask[i] = range.lo <= p[i] && p[i] <= range.hi;
  return mask;
}

// Single values and pairs at the limits, ranges open to one or both ends, and last a reversed
// range, which must match nothing.
const ValueRange wideRanges[] = {{255, 255},   {256, 256},     {32767, 32767}, {32768, 32768},
                                 {255, 256},   {32767, 32768}, {0, 255},       {256, 65535},
                                 {257, 32766}, {0, 65535},     {65535, 65535}, {300, 200}};
// Ends above 255 must not be cut to a byte: 256..1000 would turn into 0..232 and match most
// pixels, where it has to match none.
const ValueRange narrowRanges[] = {{200, 1000}, {256, 1000}, {0, 255},   {128, 128},
                                   {1, 127},    {255, 255},  {200, 100}, {0, 0}};

// The expected result for one region, computed once by maskCase and then compared by expectObjects
// with every kernel and thread count it tries.
struct Case {
  Region region;
  std::vector<Object> objects;
  std::vector<std::int32_t> labels;  // of the region, in rows of its columns
};

// The objects and labels of the 8-bit mask of the pixels, in the same
// region of a view of the same size.
Case maskCase(const std::vector<std::uint8_t>& mask, std::int64_t rows, std::int64_t cols,
              Region region, Connectivity connectivity) {
  Case c{region, {}, {}};
  // The region's last row and column belong to it, hence the + 1: columns 5..340 are 336 wide. The
  // labels are packed at that width, not at the image's.
  const auto width = static_cast<std::size_t>(region.lastColumn - region.firstColumn + 1);
  // No label is negative, so a pixel left unwritten shows as -5.
  c.labels.assign(static_cast<std::size_t>(region.lastRow - region.firstRow + 1) * width, -5);
  c.objects = objmeasure::objects(objmeasure::contiguousView(mask.data(), rows, cols), 1,
                                  {region, 1}, connectivity,
                                  LabelBuffer{c.labels.data(), static_cast<std::int64_t>(width)});
  return c;
}

// Every call of a view and a value or range gives the mask's objects and
// labels, on every kernel and thread count.
template <class View, class Match>
void expectObjects(const View& view, Match match, const Case& want, Connectivity connectivity) {
  // Must be the width maskCase used, or the two label buffers would be laid out differently and
  // could not be compared.
  const auto width = static_cast<std::size_t>(want.region.lastColumn - want.region.firstColumn + 1);
  forEveryKernel([&](Kernel kernel) {
    for (const std::int32_t threads : {1, 3, 8}) {
      SCOPED_TRACE(std::string(objmeasure_detail::kernelName(kernel)) + " kernel, " +
                   std::to_string(threads) + " threads");
      const Options options{want.region, threads};
      // The same objects are asked for without labels and then with them, so asking for labels
      // must not change the result.
      EXPECT_EQ(objmeasure::objects(view, match, options, connectivity), want.objects);
      std::vector<std::int32_t> labels(want.labels.size(), -5);
      const LabelBuffer out{labels.data(), static_cast<std::int64_t>(width)};
      EXPECT_EQ(objmeasure::objects(view, match, options, connectivity, out), want.objects);
      EXPECT_EQ(labels, want.labels);
      // Cleared so that labelObjects has to write the labels itself rather than pass on those of
      // the call before. It returns only the number of objects.
      std::fill(labels.begin(), labels.end(), -5);
      EXPECT_EQ(objmeasure::labelObjects(view, match, options, connectivity, out),
                static_cast<std::int64_t>(want.objects.size()));
      EXPECT_EQ(labels, want.labels);
      // HasFailure covers the whole running test, so the first wrong combination ends the loop
      // instead of being repeated for the other thread counts.
      if (::testing::Test::HasFailure()) return false;
    }
    return true;
  });
}

// Small enough to be scanned on the calling thread: the splits into bands
// are the next test's.
constexpr std::int64_t rows = 300;
// 300 x 410 pixels of 16 bits are 246,000 bytes, well under the 1 MiB above which the public calls
// split a region.
constexpr std::int64_t cols = 410;
// The whole image, an inner region with a margin on all four sides, and a part of a single row,
// where objects have no neighbours above or below.
const Region regions[] = {{0, rows - 1, 0, cols - 1}, {3, rows - 4, 5, cols - 70}, {7, 7, 1, 200}};

TEST(WideObjects, OfA16BitViewAreThoseOfItsMask) {
  std::mt19937 random(255);
  const std::vector<std::uint16_t> p = patches<std::uint16_t>(rows, cols, wideValues, random);
  const ImageView16 view = objmeasure::contiguousView16(p.data(), rows, cols);
  for (const Connectivity connectivity : {Connectivity::four, Connectivity::eight})
    for (const Region& region : regions)
      for (const ValueRange range : wideRanges) {
        SCOPED_TRACE("range " + std::to_string(range.lo) + ".." + std::to_string(range.hi) +
                     ", rows " + std::to_string(region.firstRow) + "..." +
                     std::to_string(region.lastRow));
        const Case want = maskCase(maskOf(p, range), rows, cols, region, connectivity);
        // Guards against a picture so plain that the comparison proves little. The reversed range
        // has no objects, and ranges up to 65535 are left out because 0..65535 joins the whole
        // region into one.
        if (range.lo <= range.hi && range.hi != 65535) {
          ASSERT_GT(want.objects.size(), 3u);
        }
        expectObjects(view, range, want, connectivity);
        // A range of one value must agree with the call that takes the value itself; range.lo is
        // already a 16-bit pixel value.
        if (range.lo == range.hi) expectObjects(view, range.lo, want, connectivity);
        if (::testing::Test::HasFailure()) return;
      }
}

TEST(WideObjects, OfARangeOfAn8BitViewAreThoseOfItsMask) {
  std::mt19937 random(128);
  const std::vector<std::uint8_t> p = patches<std::uint8_t>(rows, cols, narrowValues, random);
  const ImageView view = objmeasure::contiguousView(p.data(), rows, cols);
  for (const Connectivity connectivity : {Connectivity::four, Connectivity::eight})
    for (const Region& region : regions)
      for (const ValueRange range : narrowRanges) {
        SCOPED_TRACE("range " + std::to_string(range.lo) + ".." + std::to_string(range.hi));
        // There is no lower bound on the number of objects here, as 256..1000 and 200..100 rightly
        // match nothing.
        const Case want = maskCase(maskOf(p, range), rows, cols, region, connectivity);
        expectObjects(view, range, want, connectivity);
        if (::testing::Test::HasFailure()) return;
      }
}

// The scan itself, split into bands on threads 1..8, as the public calls
// split only regions of more than 1 MiB: the same objects and labels as the
// mask's in one band.
TEST(WideObjects, AreTheSameForEverySplitIntoBands) {
  using objmeasure_detail::LabelRows;
  using objmeasure_detail::Neighbours;
  std::mt19937 random(32767);
  constexpr std::size_t r = 97;
  constexpr std::size_t c = 203;
  const std::vector<std::uint16_t> wide = patches<std::uint16_t>(r, c, wideValues, random);
  const std::vector<std::uint8_t> narrow = patches<std::uint8_t>(r, c, narrowValues, random);
  // Sets all labels back to -5 before the scan, so the same vectors can serve the wide and then
  // the narrow pixels. The match is a Span for pixels and the value 1 for masks.
  const auto labelled = [&](const auto& px, auto match, Neighbours n, std::size_t threads,
                            std::size_t bands, std::vector<std::int32_t>& labels) {
    labels.assign(r * c, -5);
    return objmeasure_detail::scanObjects(px, match, n, threads, bands,
                                          LabelRows{labels.data(), c});
  };
  // The objects must agree in order as well as in content. The four-iterator form of std::equal
  // also fails when the counts differ, without reading past the shorter list.
  const auto same = [](const std::vector<objmeasure_detail::ObjectSums>& a,
                       const std::vector<objmeasure_detail::ObjectSums>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
      return x.count == y.count && x.columnSum == y.columnSum && x.rowSum == y.rowSum &&
             x.firstRow == y.firstRow && x.lastRow == y.lastRow && x.firstCol == y.firstCol &&
             x.lastCol == y.lastCol && x.startCol == y.startCol;
    });
  };
  forEveryKernel([&](Kernel kernel) {
    for (const Neighbours n : {Neighbours::four, Neighbours::eight})
      for (const ValueRange range : {ValueRange{255, 256}, ValueRange{32767, 32767},
                                     ValueRange{1, 32767}, ValueRange{32768, 65535}})
        for (std::size_t threads = 1; threads <= 8; ++threads) {
          // Gives 2 bands for one thread up to 37 for eight, so even a single thread has to join
          // objects across bands. At 37 bands the 97 rows average under 3 a band, fewer than the 4
          // rows of a patch.
          const std::size_t bands = threads * 5 - 3;
          SCOPED_TRACE(std::string(objmeasure_detail::kernelName(kernel)) + ", range " +
                       std::to_string(range.lo) + ".." + std::to_string(range.hi) + ", " +
                       std::to_string(threads) + " threads, " + std::to_string(bands) + " bands");
          std::vector<std::int32_t> want, got;
          const std::vector<std::uint8_t> wideMask = maskOf(wide, range);
          const auto expected = labelled(objmeasure_detail::Pixels{wideMask.data(), r, c, c},
                                         std::uint8_t{1}, n, 1, 1, want);
          const Span span{range.lo, static_cast<std::uint16_t>(range.hi - range.lo)};
          EXPECT_TRUE(same(labelled(objmeasure_detail::Pixels16{wide.data(), r, c, c}, span, n,
                                    threads, bands, got),
                           expected));
          EXPECT_EQ(got, want);
          // Fits the range to bytes with lo still at most hi: 255..256 and 32767..32767 both
          // become 255..255, 1..32767 becomes 1..255, and 32768..65535 becomes 0..255.
          const ValueRange narrowRange{
              static_cast<std::uint16_t>(range.lo % 256),
              static_cast<std::uint16_t>(std::min(range.hi, std::uint16_t{255}))};
          const std::vector<std::uint8_t> narrowMask = maskOf(narrow, narrowRange);
          const auto expected8 = labelled(objmeasure_detail::Pixels{narrowMask.data(), r, c, c},
                                          std::uint8_t{1}, n, 1, 1, want);
          const Span span8{narrowRange.lo,
                           static_cast<std::uint16_t>(narrowRange.hi - narrowRange.lo)};
          EXPECT_TRUE(same(labelled(objmeasure_detail::Pixels{narrow.data(), r, c, c}, span8, n,
                                    threads, bands, got),
                           expected8));
          EXPECT_EQ(got, want);
          if (::testing::Test::HasFailure()) return false;
        }
    return true;
  });
}

// A region of a frame whose other pixels all match: a scan that strays
// outside the region's columns, or takes the stride as bytes, finds them.
TEST(WideObjects, ReadOnlyTheRegionOfAStridedView) {
  // Counted in pixels and wider than the view's 20 columns, so rows cannot be read as if they were
  // packed.
  constexpr std::int64_t stride = 23;
  std::vector<std::uint16_t> frame(9 * stride, 300);
  // Rows 2..6, columns 4..15: a ring of 300 around 299 with one pixel of 300 inside.
  for (std::int64_t r = 2; r <= 6; ++r)
    for (std::int64_t c = 4; c <= 15; ++c)
      frame[static_cast<std::size_t>(r * stride + c)] =
          (r == 2 || r == 6 || c == 4 || c == 15 || (r == 4 && c == 9)) ? 300 : 299;
  const ImageView16 view{frame.data(), 9, 20, stride};
  const Region region{2, 6, 4, 15};
  // The ring has 2 * 12 + 3 * 2 = 30 pixels. The pixel at (4, 9) touches only 299s, so it is an
  // object of its own, listed second because the ring starts further up.
  const std::vector<Object> ring = objmeasure::objects(view, 300, {region, 1}, Connectivity::four);
  ASSERT_EQ(ring.size(), 2u);
  EXPECT_EQ(ring[0].parts.count, 30u);
  EXPECT_EQ(ring[0].box.firstRow, 2);
  EXPECT_EQ(ring[0].box.lastColumn, 15);
  EXPECT_EQ(ring[1].parts.count, 1u);
  // Sums count rows and columns from the frame's corner; from the region's they would be 2 and 5.
  EXPECT_EQ(ring[1].parts.rowSum, 4u);
  EXPECT_EQ(ring[1].parts.columnSum, 9u);
  // The 29 pixels of 299 form one piece around the single 300. With both values matching, the
  // whole region of 5 x 12 = 60 pixels is one object.
  EXPECT_EQ(objmeasure::objects(view, ValueRange{299, 299}, {region, 1}).size(), 1u);
  EXPECT_EQ(objmeasure::objects(view, ValueRange{299, 300}, {region, 1}).size(), 1u);
  EXPECT_EQ(objmeasure::objects(view, ValueRange{299, 300}, {region, 1})[0].parts.count, 60u);
}

TEST(WideObjects, AnEmptyRangeWritesNoObjectOverTheRegion) {
  std::vector<std::uint16_t> pixels(12, 500);
  const ImageView16 view = objmeasure::contiguousView16(pixels.data(), 3, 4);
  std::vector<std::int32_t> labels(12, -1);
  EXPECT_TRUE(objmeasure::objects(view, ValueRange{501, 500}, {Region{1, 2, 1, 2}, 1},
                                  Connectivity::eight, LabelBuffer{labels.data(), 4})
                  .empty());
  // The labels of the region, from its corner, rows 4 apart; the rest as they were.
  EXPECT_EQ(labels, (std::vector<std::int32_t>{0, 0, -1, -1, 0, 0, -1, -1, -1, -1, -1, -1}));
  std::fill(labels.begin(), labels.end(), -1);
  // Here the range is in order but no pixel of 500 lies in it, and the default options take in the
  // whole image, so all 12 labels are set to 0.
  EXPECT_EQ(objmeasure::labelObjects(view, ValueRange{600, 700}, {}, Connectivity::eight,
                                     LabelBuffer{labels.data(), 4}),
            0);
  EXPECT_EQ(labels, std::vector<std::int32_t>(12, 0));
  // Cut to bytes, 256..65535 would become 0..255 and match every pixel. With 255 as the lower end
  // the range does match, and the image is one object.
  std::vector<std::uint8_t> bytes(12, 255);
  EXPECT_TRUE(
      objmeasure::objects(objmeasure::contiguousView(bytes.data(), 3, 4), ValueRange{256, 65535})
          .empty());
  EXPECT_EQ(
      objmeasure::objects(objmeasure::contiguousView(bytes.data(), 3, 4), ValueRange{255, 65535})
          .size(),
      1u);
}

TEST(WideObjects, CheckTheirArguments) {
  std::vector<std::uint16_t> pixels(12, 1);
  EXPECT_EQ(messageOf<std::invalid_argument>([&] {
              objmeasure::objects(ImageView16{pixels.data(), 3, 4, 3}, std::uint16_t{1});
            }),
            "objects: the rows of the 3 x 4 image lie 3 pixels apart, fewer than its columns");
  EXPECT_EQ(messageOf<std::invalid_argument>([&] {
              objmeasure::objects(ImageView16{pixels.data(), 3, 4, 4}, ValueRange{1, 1}, {{}, -1});
            }),
            "objects: negative thread count -1");
  // The range is reversed and would match nothing, yet the region is still checked: its row 3 is
  // past the last row, 2.
  EXPECT_EQ(messageOf<std::out_of_range>([&] {
              objmeasure::objects(ImageView16{pixels.data(), 3, 4, 4}, ValueRange{2, 1},
                                  {Region{0, 3, 0, 3}, 1});
            }),
            "objects: region of rows 0..3 and columns 0..3 lies outside the 3 x 4 image");
  std::int32_t labels[12];
  // An empty range does not excuse a label stride below the region's width either. The message
  // starts with "objects" although the call is labelObjects.
  EXPECT_EQ(messageOf<std::invalid_argument>([&] {
              objmeasure::labelObjects(ImageView16{pixels.data(), 3, 4, 4}, ValueRange{5, 1}, {},
                                       Connectivity::eight, LabelBuffer{labels, 3});
            }),
            "objects: the rows of labels lie 3 labels apart, fewer than the 4 columns of the "
            "region");
}

}  // namespace
