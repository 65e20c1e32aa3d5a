#include "measure/properties/pattern_counter.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

using objmeasure::PatternCounts;
using objmeasure::SumsNeeded;
using objmeasure_detail::notCounted;
using objmeasure_detail::PatternCounter;
using objmeasure_detail::RowOfRuns;
using objmeasure_detail::RowRun;

// A small label image, row after row; labels are small, so a label is its
// own slot.
struct LabelImage {
  int rows = 0;
  int columns = 0;
  std::vector<std::uint32_t> labels;
  std::uint32_t at(int r, int c) const {
    return labels[static_cast<std::size_t>(r) * static_cast<std::size_t>(columns) +
                  static_cast<std::size_t>(c)];
  }
};

LabelImage fromText(const std::vector<std::string>& lines) {
  LabelImage image{static_cast<int>(lines.size()), static_cast<int>(lines.front().size()), {}};
  for (const std::string& line : lines)
    for (char ch : line)
      image.labels.push_back(ch == '.' ? 0u : static_cast<std::uint32_t>(ch - '0'));
  return image;
}

// The counts of label L pixel by pixel, from the definitions: every window
// over rows t, t + 1 and columns c, c + 1 (t from -1 to rows - 1, c
// likewise) that holds a pixel of L, by its configuration; every border
// pixel of L (a 4-neighbour not L) by its code of neighbours that are
// border pixels of L.
PatternCounts reference(const LabelImage& image, std::uint32_t label) {
  const auto isLabel = [&](int r, int c) {
    return r >= 0 && r < image.rows && c >= 0 && c < image.columns && image.at(r, c) == label;
  };
  const auto isBorder = [&](int r, int c) {
    return isLabel(r, c) &&
           !(isLabel(r - 1, c) && isLabel(r + 1, c) && isLabel(r, c - 1) && isLabel(r, c + 1));
  };
  PatternCounts counts;
  for (int t = -1; t < image.rows; ++t)
    for (int c = -1; c < image.columns; ++c) {
      const unsigned q = (isLabel(t, c) ? 1u : 0u) | (isLabel(t, c + 1) ? 2u : 0u) |
                         (isLabel(t + 1, c) ? 4u : 0u) | (isLabel(t + 1, c + 1) ? 8u : 0u);
      if (q != 0) ++counts.quads[q];
    }
  for (int r = 0; r < image.rows; ++r)
    for (int c = 0; c < image.columns; ++c) {
      if (!isBorder(r, c)) continue;
      const unsigned sides =
          isBorder(r - 1, c) + isBorder(r + 1, c) + isBorder(r, c - 1) + isBorder(r, c + 1);
      const unsigned corners = isBorder(r - 1, c - 1) + isBorder(r - 1, c + 1) +
                               isBorder(r + 1, c - 1) + isBorder(r + 1, c + 1);
      ++counts.borders[1 + 2 * sides + 10 * corners];
    }
  return counts;
}

std::uint32_t largestLabel(const LabelImage& image) {
  std::uint32_t most = 0;
  for (std::uint32_t v : image.labels) most = std::max(most, v);
  return most;
}

// The runs of row r: maximal ones, or cut at every `cut` columns (a label
// scan may hand a run over in pieces). Label 0 left out has no slot.
std::vector<RowRun> runsOf(const LabelImage& image, int r, bool backgroundMeasured, int cut = 0) {
  std::vector<RowRun> runs;
  for (int c = 0; c < image.columns;) {
    const std::uint32_t v = image.at(r, c);
    int end = c + 1;
    while (end < image.columns && image.at(r, end) == v && (cut == 0 || end % cut != 0)) ++end;
    const std::uint32_t slot = v == 0 && !backgroundMeasured ? notCounted : v;
    runs.push_back({v, slot, static_cast<std::uint32_t>(end)});
    c = end;
  }
  return runs;
}

bool holds(const LabelImage& image, int firstRow, int endRow, std::uint32_t label) {
  for (int r = firstRow; r < endRow; ++r)
    for (int c = 0; c < image.columns; ++c)
      if (image.at(r, c) == label) return true;
  return false;
}

// The counts of each label, fed piece by piece as the scan of region sums
// feeds them: pieces begin at the rows of `cuts` (after 0). Each piece
// adds only to labels of its own rows.
std::vector<PatternCounts> fed(const LabelImage& image, const std::vector<int>& cuts,
                               SumsNeeded needed, bool backgroundMeasured = true, int cut = 0) {
  const std::size_t slots = largestLabel(image) + 1;
  std::vector<PatternCounts> total(slots);
  std::vector<int> starts{0};
  starts.insert(starts.end(), cuts.begin(), cuts.end());
  starts.push_back(image.rows);
  constexpr int context = static_cast<int>(PatternCounter::contextRows);
  for (std::size_t b = 0; b + 1 < starts.size(); ++b) {
    const int first = starts[b], end = starts[b + 1];
    std::vector<PatternCounts> counts(slots);
    PatternCounter counter(needed, static_cast<std::size_t>(image.columns));
    EXPECT_TRUE(counter.active());
    for (int r = std::max(0, first - context); r < std::min(image.rows, end + context); ++r) {
      const auto runs = runsOf(image, r, backgroundMeasured, cut);
      counter.addRow(RowOfRuns{runs.data(), runs.size()}, r >= first && r < end, r == 0,
                     r == image.rows - 1, counts);
    }
    counter.finish(counts);
    for (std::uint32_t slot = 0; slot < slots; ++slot) {
      if (!holds(image, first, end, slot)) {
        EXPECT_EQ(counts[slot].quads, PatternCounts{}.quads) << "rows " << first << ".." << end;
        EXPECT_EQ(counts[slot].borders, PatternCounts{}.borders) << "rows " << first << ".." << end;
      }
      for (std::size_t q = 0; q < 16; ++q) total[slot].quads[q] += counts[slot].quads[q];
      for (std::size_t c = 0; c < 50; ++c) total[slot].borders[c] += counts[slot].borders[c];
    }
  }
  return total;
}

void expectCounts(const LabelImage& image, const std::vector<PatternCounts>& got, SumsNeeded needed,
                  bool backgroundMeasured, const std::string& what) {
  for (std::uint32_t label = 0; label < got.size(); ++label) {
    PatternCounts want = reference(image, label);
    if (label == 0 && !backgroundMeasured) want = {};
    for (std::size_t q = 0; q < 16; ++q)
      EXPECT_EQ(got[label].quads[q], needed.quadPatterns ? want.quads[q] : 0)
          << what << ": label " << label << ", quad " << q;
    for (std::size_t code = 0; code < 50; ++code)
      EXPECT_EQ(got[label].borders[code], needed.perimeterPatterns ? want.borders[code] : 0)
          << what << ": label " << label << ", code " << code;
  }
}

std::string picture(const LabelImage& image) {
  std::string text;
  for (int r = 0; r < image.rows; ++r) {
    text += '\n';
    for (int c = 0; c < image.columns; ++c)
      text += image.at(r, c) == 0 ? '.' : static_cast<char>('0' + image.at(r, c));
  }
  return text;
}

// Random images of few labels (touching labels, holes, diagonal contacts,
// objects of a few pixels, the image's edges), of 1 to 9 rows and columns.
std::vector<LabelImage> randomImages() {
  std::mt19937 random(36);
  std::vector<LabelImage> images;
  for (int n = 0; n < 400; ++n) {
    LabelImage image;
    image.rows = static_cast<int>(random() % 9) + 1;
    image.columns = static_cast<int>(random() % 9) + 1;
    const std::uint32_t values = static_cast<std::uint32_t>(random() % 4) + 1;
    const unsigned backgroundShare = static_cast<unsigned>(random() % 80);
    for (int i = 0; i < image.rows * image.columns; ++i)
      image.labels.push_back(random() % 100 < backgroundShare
                                 ? 0u
                                 : static_cast<std::uint32_t>(random() % values) + 1);
    images.push_back(image);
  }
  return images;
}

// Lines at several angles, 1-, 2- and 3-pixel objects, holes, diagonal
// touches, and shapes that fill their image.
const std::vector<std::vector<std::string>> drawn{
    {"1"},
    {"."},
    {"11"},
    {"1", "1"},
    {"1.", ".1"},
    {".1", "1."},
    {"11", "1."},
    {"111", "1.1", "111"},
    {"1111111"},
    {"1......", ".1.....", "..1....", "...1...", "....1.."},
    {"11.....", "..11...", "....11.", "......1"},
    {"1.....", "1.....", ".1....", ".1....", "..1...", "..1..."},
    {"22211", "2.211", "22233", "..333"},
    {"1.2.3", ".1.2.", "3.1.2", ".3.1."},
    {"111111", "1....1", "1.22.1", "1.22.1", "1....1", "111111"},
    {"12121", "21212", "12121"},
    {"1111", "1111", "1111"},
    {".....", ".111.", ".1.1.", ".111.", "....."},
    {"11..22", "11..22", "..33..", "..33..", "44..55"},
};

SumsNeeded patternsOnly(bool borders, bool quads) {
  SumsNeeded needed;
  needed.perimeterPatterns = borders;
  needed.quadPatterns = quads;
  return needed;
}
const SumsNeeded everything = patternsOnly(true, true);

// Discs of labels over one another, some of background (holes), on images
// of 30 to 60 columns: long runs, whose windows and codes repeat.
std::vector<LabelImage> discImages() {
  std::mt19937 random(19);
  std::vector<LabelImage> images;
  for (int n = 0; n < 30; ++n) {
    LabelImage image;
    image.rows = static_cast<int>(random() % 31) + 30;
    image.columns = static_cast<int>(random() % 31) + 30;
    image.labels.assign(
        static_cast<std::size_t>(image.rows) * static_cast<std::size_t>(image.columns), 0);
    for (int d = 0; d < 12; ++d) {
      const int r0 = static_cast<int>(random() % static_cast<unsigned>(image.rows));
      const int c0 = static_cast<int>(random() % static_cast<unsigned>(image.columns));
      const int radius = static_cast<int>(random() % 12) + 1;
      const std::uint32_t label = static_cast<std::uint32_t>(random() % 7);
      for (int r = 0; r < image.rows; ++r)
        for (int c = 0; c < image.columns; ++c)
          if ((r - r0) * (r - r0) + (c - c0) * (c - c0) <= radius * radius)
            image.labels[static_cast<std::size_t>(r) * static_cast<std::size_t>(image.columns) +
                         static_cast<std::size_t>(c)] = label;
    }
    images.push_back(image);
  }
  return images;
}

TEST(PatternCounter, CountsEveryPatternOfDiscsOnceWhateverThePieces) {
  for (const LabelImage& image : discImages()) {
    expectCounts(image, fed(image, {}, everything), everything, true, picture(image));
    std::vector<int> cuts;
    for (int r = 7; r < image.rows; r += 7) cuts.push_back(r);
    expectCounts(image, fed(image, cuts, everything, false), everything, false,
                 picture(image) + "\npieces of 7 rows");
  }
}

TEST(PatternCounter, CountsEveryPatternOfADrawnShapeAsThePixelByPixelCount) {
  for (const auto& lines : drawn) {
    const LabelImage image = fromText(lines);
    expectCounts(image, fed(image, {}, everything), everything, true, picture(image));
  }
}

TEST(PatternCounter, CountsEveryPatternOfRandomLabelsAsThePixelByPixelCount) {
  for (const LabelImage& image : randomImages())
    expectCounts(image, fed(image, {}, everything), everything, true, picture(image));
}

// Each split into two pieces, at every row, and a piece of every row: each
// window and each border pixel counted once, by one piece.
TEST(PatternCounter, CountsEachPatternOnceWhateverThePieces) {
  for (const LabelImage& image : randomImages()) {
    for (int cut = 1; cut < image.rows; ++cut)
      expectCounts(image, fed(image, {cut}, everything), everything, true,
                   picture(image) + "\ncut at row " + std::to_string(cut));
    std::vector<int> everyRow;
    for (int r = 1; r < image.rows; ++r) everyRow.push_back(r);
    expectCounts(image, fed(image, everyRow, everything), everything, true,
                 picture(image) + "\na piece a row");
  }
}

// Quads alone or borders alone take less context; the background left out
// gets nothing yet is no other label's; runs handed over in pieces.
TEST(PatternCounter, CountsWhatIsAskedOfTheLabelsMeasured) {
  const SumsNeeded asked[] = {patternsOnly(false, true), patternsOnly(true, false), everything};
  for (const LabelImage& image : randomImages())
    for (const SumsNeeded& needed : asked)
      for (const bool background : {true, false}) {
        std::vector<int> cuts;
        for (int r = 2; r < image.rows; r += 2) cuts.push_back(r);
        const std::string what = picture(image) + "\nquads " + std::to_string(needed.quadPatterns) +
                                 ", borders " + std::to_string(needed.perimeterPatterns) +
                                 ", background " + std::to_string(background);
        expectCounts(image, fed(image, cuts, needed, background), needed, background, what);
        expectCounts(image, fed(image, cuts, needed, background, 2), needed, background,
                     what + ", runs cut every 2 columns");
      }
}

// perimeter, perimeter_crofton and euler_number of scikit-image 0.19's
// regionprops for each label of these images.
struct Measured {
  std::vector<std::string> lines;
  std::uint32_t label;
  double perimeter;
  double perimeterCrofton;
  std::int64_t eulerNumber;
};
const Measured measuredBySkimage[] = {
    {{"1"}, 1, 0.0, 2.681517061334488, 1},
    {{"11"}, 1, 0.0, 4.577635959271527, 1},
    {{"1", "1"}, 1, 0.0, 4.577635959271528, 1},
    {{"1.", ".1"}, 1, 0.0, 4.807673755399181, 1},
    {{"11", "1."}, 1, 3.414213562373095, 5.9183944899387715, 1},
    {{"111", "1.1", "111"}, 1, 8.0, 12.947509714417134, 0},
    {{"1111111"}, 1, 5.0, 14.058230448956728, 1},
    {{"1......", ".1.....", "..1....", "...1...", "....1.."},
     1,
     4.242640687119286,
     11.186143837593256,
     1},
    {{"11.....", "..11...", "....11.", "......1"}, 1, 6.035533905932738, 14.748343837339686, 1},
    {{"22211", "2.211", "22233", "..333"}, 1, 4.0, 6.473754857208568, 1},
    {{"22211", "2.211", "22233", "..333"}, 2, 8.0, 12.947509714417134, 0},
    {{"22211", "2.211", "22233", "..333"}, 3, 5.207106781186548, 7.814513387875812, 1},
    {{"111111", "1....1", "1.22.1", "1.22.1", "1....1", "111111"}, 1, 20.0, 35.700936489661615, 0},
    {{"111111", "1....1", "1.22.1", "1.22.1", "1....1", "111111"}, 2, 4.0, 6.473754857208568, 1},
    {{"1.1", ".1.", "1.1"}, 1, 0.0, 11.186143837593256, 1},
    {{"1111", "1..1", "1111", "..11"}, 1, 12.0, 18.08050604095846, 0},
    {{".111.", "11.11", "1...1", "11.11", ".111."}, 1, 16.0, 23.673577959755086, 0},
};

TEST(PatternCounts, GiveThePerimetersAndEulerNumberOfScikitImage) {
  for (const Measured& m : measuredBySkimage) {
    const LabelImage image = fromText(m.lines);
    const PatternCounts counts = fed(image, {}, everything)[m.label];
    const std::string what = picture(image) + "\nlabel " + std::to_string(m.label);
    EXPECT_NEAR(objmeasure_detail::perimeterOf(counts), m.perimeter, 1e-12 * m.perimeter) << what;
    EXPECT_NEAR(objmeasure_detail::perimeterCroftonOf(counts), m.perimeterCrofton,
                1e-12 * m.perimeterCrofton)
        << what;
    EXPECT_EQ(objmeasure_detail::eulerNumberOf(counts), m.eulerNumber) << what;
  }
}

}  // namespace
