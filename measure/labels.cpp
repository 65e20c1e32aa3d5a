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

#include "measure/label_scans.hpp"
#include "measure/region.hpp"

namespace objmeasure {

namespace {

using objmeasure_detail::mostScanPixels;

std::size_t rowsPerPiece(std::size_t cols) {
  return static_cast<std::size_t>(std::max<std::uint64_t>(1, mostScanPixels / cols));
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

// Adds the labels of a later piece, whose first row is row `firstRow`, to
// those so far (both in increasing order of label).
void addPiece(std::vector<LabelParts>& whole,
              const std::vector<objmeasure_detail::LabelSums>& piece, std::uint64_t firstRow,
              std::uint64_t firstColumn) {
  std::vector<LabelParts> merged;
  merged.reserve(whole.size() + piece.size());
  auto w = whole.begin();
  for (const objmeasure_detail::LabelSums& s : piece) {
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
std::vector<LabelParts> labelPartsOf(const LabelImageView<T>& v, const Options& options,
                                     Background background) {
  constexpr const char* function = "everyLabelParts";
  requireLabels(function, v);
  const std::size_t threads = objmeasure_detail::threadsOf(function, options.threads);
  // The region is checked as a region of an ImageView of the same size.
  const ImageView shape{reinterpret_cast<const std::uint8_t*>(v.data), v.rows, v.columns,
                        v.rows > 1 ? v.stride : v.columns};
  const Region r = options.region.value_or(Region{0, v.rows - 1, 0, v.columns - 1});
  std::vector<LabelParts> whole;
  if (objmeasure_detail::isEmpty(r)) return whole;
  if (!(0 <= r.firstRow && r.lastRow < v.rows && 0 <= r.firstColumn && r.lastColumn < v.columns))
    objmeasure_detail::throwOutside(function, shape, r);
  const auto stride = static_cast<std::size_t>(shape.stride);
  const auto rows = static_cast<std::size_t>(r.lastRow - r.firstRow + 1);
  const auto cols = static_cast<std::size_t>(r.lastColumn - r.firstColumn + 1);
  const T* first = v.data + static_cast<std::size_t>(r.firstRow) * stride +
                   static_cast<std::size_t>(r.firstColumn);
  const std::size_t perPiece = rowsPerPiece(cols);
  for (std::size_t row = 0; row < rows; row += perPiece) {
    const objmeasure_detail::Labels<T> piece{first + row * stride, std::min(perPiece, rows - row),
                                             cols, stride};
    const auto split =
        objmeasure_detail::splitFor(piece.rows, piece.rows * cols * sizeof(T), threads);
    const std::uint64_t pieceRow = static_cast<std::uint64_t>(r.firstRow) + row;
    const auto pieceColumn = static_cast<std::uint64_t>(r.firstColumn);
    addPiece(whole,
             objmeasure_detail::sumEveryLabel(function, piece, split, {pieceRow, pieceColumn}),
             pieceRow, pieceColumn);
  }
  if (background == Background::leftOut && !whole.empty() && whole.front().label == 0)
    whole.erase(whole.begin());
  return whole;
}

}  // namespace

std::array<Moments, 256> everyValueMoments(const ImageView& image, const Options& options) {
  constexpr const char* function = "everyValueMoments";
  objmeasure_detail::requireView(function, image);
  const std::size_t threads = objmeasure_detail::threadsOf(function, options.threads);
  const std::optional<objmeasure_detail::Target> t =
      objmeasure_detail::targetOf(function, image, options.region);
  std::array<Moments, 256> whole{};
  if (!t) return whole;
  const objmeasure_detail::Pixels& px = t->pixels;
  const std::size_t perPiece = rowsPerPiece(px.cols);
  for (std::size_t row = 0; row < px.rows; row += perPiece) {
    const objmeasure_detail::Pixels piece{px.first + row * px.stride,
                                          std::min(perPiece, px.rows - row), px.cols, px.stride};
    const objmeasure_detail::ValueSums s = objmeasure_detail::sumEveryValueInBands(
        piece, objmeasure_detail::splitFor(piece.rows, piece.rows * piece.cols, threads));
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

std::vector<LabelParts> everyLabelParts(const LabelImageView<std::uint8_t>& labels,
                                        const Options& options, Background background) {
  return labelPartsOf(labels, options, background);
}
std::vector<LabelParts> everyLabelParts(const LabelImageView<std::uint16_t>& labels,
                                        const Options& options, Background background) {
  return labelPartsOf(labels, options, background);
}
std::vector<LabelParts> everyLabelParts(const LabelImageView<std::uint32_t>& labels,
                                        const Options& options, Background background) {
  return labelPartsOf(labels, options, background);
}
std::vector<LabelParts> everyLabelParts(const LabelImageView<std::uint64_t>& labels,
                                        const Options& options, Background background) {
  return labelPartsOf(labels, options, background);
}
std::vector<LabelParts> everyLabelParts(const LabelImageView<std::int8_t>& labels,
                                        const Options& options, Background background) {
  return labelPartsOf(labels, options, background);
}
std::vector<LabelParts> everyLabelParts(const LabelImageView<std::int16_t>& labels,
                                        const Options& options, Background background) {
  return labelPartsOf(labels, options, background);
}
std::vector<LabelParts> everyLabelParts(const LabelImageView<std::int32_t>& labels,
                                        const Options& options, Background background) {
  return labelPartsOf(labels, options, background);
}
std::vector<LabelParts> everyLabelParts(const LabelImageView<std::int64_t>& labels,
                                        const Options& options, Background background) {
  return labelPartsOf(labels, options, background);
}

}  // namespace objmeasure
