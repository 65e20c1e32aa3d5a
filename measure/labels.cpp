// Every value and every label, in the shape of every measurement (see
// region.hpp): check the arguments, find the region, scan it in pieces of
// at most 2^32 pixels, whose 64-bit sums cannot wrap, and merge the pieces'
// sums in 128 bits.

#include "objmeasure/labels.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "measure/label_pieces.hpp"
#include "measure/label_scans.hpp"
#include "measure/region.hpp"

namespace objmeasure_detail {

using objmeasure::Background;
using objmeasure::ImageView;
using objmeasure::LabelImageView;
using objmeasure::LabelParts;
using objmeasure::Moments;
using objmeasure::mostRowsOrColumns;
using objmeasure::Options;
using objmeasure::Region;

namespace {

std::size_t rowsPerPiece(std::size_t cols, std::uint64_t piecePixels) {
  return static_cast<std::size_t>(std::max<std::uint64_t>(1, piecePixels / cols));
}

template <class T>
void requireLabels(const char* function, const LabelImageView<T>& v) {
  const auto misuse = [&](const char* before, const std::string& after) {
    return std::invalid_argument(std::string(function) + before + std::to_string(v.rows) + " x " +
                                 std::to_string(v.columns) + after);
  };
  if (v.rows < 0 || v.columns < 0) throw misuse(": negative image size ", "");
  if (v.rows > mostRowsOrColumns || v.columns > mostRowsOrColumns)
    throw misuse(": image size ", " exceeds 2^31 - 1 rows or columns");
  if (v.data == nullptr && v.rows > 0 && v.columns > 0)
    throw misuse(": the ", " image has no label buffer (data is null)");
  if (v.rows > 1 && v.stride < v.columns)
    throw misuse(": the rows of the ", " image lie " + std::to_string(v.stride) +
                                           " labels apart, fewer than its columns");
  constexpr auto most =
      static_cast<std::int64_t>(std::numeric_limits<std::ptrdiff_t>::max() / sizeof(T));
  if (v.rows > 1 && v.stride > (most - v.columns) / (v.rows - 1))
    throw misuse(": the ", " image with rows " + std::to_string(v.stride) +
                               " labels apart does not fit in the address space");
}

}  // namespace

// Adds the labels of a later piece, whose first row is row `firstRow`, to
// those so far (both in increasing order of label).
void addLabelPiece(std::vector<LabelParts>& whole, const std::vector<LabelSums>& piece,
                   std::uint64_t firstRow, std::uint64_t firstColumn) {
  std::vector<LabelParts> merged;
  merged.reserve(whole.size() + piece.size());
  auto w = whole.begin();
  for (const LabelSums& s : piece) {
    while (w != whole.end() && w->label < s.label) merged.push_back(*w++);
    Moments m;
    m.count = s.count;
    m.rowSum = s.rowSum;
    m.columnSum = s.columnSum;
    m = movedTo(m, firstRow, firstColumn);
    const auto at = [](std::uint64_t base, std::uint64_t offset) {
      return static_cast<std::int64_t>(base + offset);
    };
    if (w != whole.end() && w->label == s.label) {
      LabelParts p = *w++;
      p.moments = p.moments + m;
      p.lastRow = at(firstRow, s.lastRow);
      p.firstColumn = std::min(p.firstColumn, at(firstColumn, s.firstCol));
      p.lastColumn = std::max(p.lastColumn, at(firstColumn, s.lastCol));
      merged.push_back(p);
    } else {
      merged.push_back({s.label, m, at(firstRow, s.firstRow), at(firstRow, s.lastRow),
                        at(firstColumn, s.firstCol), at(firstColumn, s.lastCol)});
    }
  }
  merged.insert(merged.end(), w, whole.end());
  whole.swap(merged);
}

template <class T>
std::vector<LabelParts> everyLabelPartsInPieces(const LabelImageView<T>& v, const Options& options,
                                                Background background, std::uint64_t piecePixels) {
  constexpr const char* function = "everyLabelParts";
  requireLabels(function, v);
  const std::size_t threads = threadsOf(function, options.threads);
  // The region is checked as a region of an ImageView of the same size.
  const ImageView shape{reinterpret_cast<const std::uint8_t*>(v.data), v.rows, v.columns,
                        v.rows > 1 ? v.stride : v.columns};
  const Region r = options.region.value_or(Region{0, v.rows - 1, 0, v.columns - 1});
  std::vector<LabelParts> whole;
  if (isEmpty(r)) return whole;
  if (!(0 <= r.firstRow && r.lastRow < v.rows && 0 <= r.firstColumn && r.lastColumn < v.columns))
    throwOutside(function, shape, r);
  const auto stride = static_cast<std::size_t>(shape.stride);
  const auto rows = static_cast<std::size_t>(r.lastRow - r.firstRow + 1);
  const auto cols = static_cast<std::size_t>(r.lastColumn - r.firstColumn + 1);
  const T* first = v.data + static_cast<std::size_t>(r.firstRow) * stride +
                   static_cast<std::size_t>(r.firstColumn);
  const std::size_t perPiece = rowsPerPiece(cols, piecePixels);
  for (std::size_t row = 0; row < rows; row += perPiece) {
    const Labels<T> piece{first + row * stride, std::min(perPiece, rows - row), cols, stride};
    const auto split = splitFor(piece.rows, piece.rows * cols * sizeof(T), threads);
    const std::uint64_t pieceRow = static_cast<std::uint64_t>(r.firstRow) + row;
    const auto pieceColumn = static_cast<std::uint64_t>(r.firstColumn);
    addLabelPiece(whole, sumEveryLabel(function, piece, split, {pieceRow, pieceColumn}), pieceRow,
                  pieceColumn);
  }
  if (background == Background::leftOut && !whole.empty() && whole.front().label == 0)
    whole.erase(whole.begin());
  return whole;
}

std::array<Moments, 256> everyValueMomentsInPieces(const ImageView& image, const Options& options,
                                                   std::uint64_t piecePixels) {
  constexpr const char* function = "everyValueMoments";
  requireView(function, image);
  const std::size_t threads = threadsOf(function, options.threads);
  const std::optional<Target> t = targetOf(function, image, options.region);
  std::array<Moments, 256> whole{};
  if (!t) return whole;
  const Pixels& px = t->pixels;
  const std::size_t perPiece = rowsPerPiece(px.cols, piecePixels);
  for (std::size_t row = 0; row < px.rows; row += perPiece) {
    const Pixels piece{px.first + row * px.stride, std::min(perPiece, px.rows - row), px.cols,
                       px.stride};
    const ValueSums s =
        sumEveryValueInBands(piece, splitFor(piece.rows, piece.rows * piece.cols, threads));
    for (std::size_t v = 0; v < 256; ++v) {
      Moments m;
      m.count = s.count[v];
      m.rowSum = s.rowSum[v];
      m.columnSum = s.columnSum[v];
      whole[v] = whole[v] + movedTo(m, t->firstRow + row, t->firstColumn);
    }
  }
  return whole;
}

}  // namespace objmeasure_detail

namespace objmeasure {

std::array<Moments, 256> everyValueMoments(const ImageView& image, const Options& options) {
  return objmeasure_detail::everyValueMomentsInPieces(image, options,
                                                      objmeasure_detail::mostScanPixels);
}

}  // namespace objmeasure

// For each label type of the header: the scan, and the call that uses it.
#define OBJMEASURE_EVERY_LABEL_PARTS(T)                                                         \
  template std::vector<objmeasure::LabelParts> objmeasure_detail::everyLabelPartsInPieces(      \
      const objmeasure::LabelImageView<T>&, const objmeasure::Options&, objmeasure::Background, \
      std::uint64_t);                                                                           \
  std::vector<objmeasure::LabelParts> objmeasure::everyLabelParts(                              \
      const LabelImageView<T>& labels, const Options& options, Background background) {         \
    return objmeasure_detail::everyLabelPartsInPieces(labels, options, background,              \
                                                      objmeasure_detail::mostScanPixels);       \
  }
OBJMEASURE_EVERY_LABEL_PARTS(std::uint8_t)
OBJMEASURE_EVERY_LABEL_PARTS(std::uint16_t)
OBJMEASURE_EVERY_LABEL_PARTS(std::uint32_t)
OBJMEASURE_EVERY_LABEL_PARTS(std::uint64_t)
OBJMEASURE_EVERY_LABEL_PARTS(std::int8_t)
OBJMEASURE_EVERY_LABEL_PARTS(std::int16_t)
OBJMEASURE_EVERY_LABEL_PARTS(std::int32_t)
OBJMEASURE_EVERY_LABEL_PARTS(std::int64_t)
#undef OBJMEASURE_EVERY_LABEL_PARTS
