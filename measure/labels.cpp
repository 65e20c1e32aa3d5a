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
#include <type_traits>
#include <utility>
#include <vector>

#include "measure/label_views.hpp"
#include "measure/region.hpp"
#include "measure/tables/label_pieces.hpp"
#include "measure/tables/label_scans.hpp"
#include "measure/tables/wide_values.hpp"

namespace objmeasure_detail {

using objmeasure::Background;
using objmeasure::ImageView;
using objmeasure::LabelImageView;
using objmeasure::LabelParts;
using objmeasure::Moments;
using objmeasure::mostRowsOrColumns;
using objmeasure::Options;
using objmeasure::Region;

// Defined with the scans (label_scans.cpp).
[[noreturn]] void throwNegativeLabel(const char* function, long long label, std::uint64_t row,
                                     std::uint64_t col);

namespace {

using objmeasure::Uint128;

std::size_t rowsPerPiece(std::size_t cols, std::uint64_t piecePixels) {
  return static_cast<std::size_t>(std::max<std::uint64_t>(1, piecePixels / cols));
}

// A checked view as its labels lie in memory: axes swapped where the
// columns lie farther apart than the rows (a transposed image), then each
// axis of a negative step read forwards from its other end, so that rows
// and the labels in them are read in increasing addresses.
template <class T>
struct InMemory {
  const T* first = nullptr;
  std::int64_t rows = 0;
  std::int64_t columns = 0;
  std::size_t stride = 0;        // labels from a row to the next
  std::size_t columnStride = 1;  // from a label to the next in a row
  bool swapped = false;
  bool rowsReversed = false;
  bool columnsReversed = false;

  bool asGiven() const { return !swapped && !rowsReversed && !columnsReversed; }
};

template <class T>
InMemory<T> inMemoryOf(const LabelImageView<T>& v) {
  InMemory<T> m;
  std::int64_t s = rowStep(v), cs = columnStep(v);
  m.rows = v.rows;
  m.columns = v.columns;
  m.swapped = v.columns > 1 && magnitude(cs) != 1 && magnitude(s) < magnitude(cs);
  if (m.swapped) {
    std::swap(m.rows, m.columns);
    std::swap(s, cs);
  }
  if (m.columns <= 1) cs = 1;
  const std::ptrdiff_t lastRow = static_cast<std::ptrdiff_t>(m.rows - 1);
  const std::ptrdiff_t lastColumn = static_cast<std::ptrdiff_t>(m.columns - 1);
  m.rowsReversed = s < 0;
  m.columnsReversed = cs < 0;
  m.first = v.data + (m.rowsReversed ? lastRow * s : 0) + (m.columnsReversed ? lastColumn * cs : 0);
  m.stride = static_cast<std::size_t>(s < 0 ? -s : s);
  m.columnStride = static_cast<std::size_t>(cs < 0 ? -cs : cs);
  return m;
}

// A region of the view as the same labels of the view in memory.
template <class T>
Region inMemory(const InMemory<T>& m, Region r) {
  if (m.swapped) r = {r.firstColumn, r.lastColumn, r.firstRow, r.lastRow};
  if (m.rowsReversed)
    r = {m.rows - 1 - r.lastRow, m.rows - 1 - r.firstRow, r.firstColumn, r.lastColumn};
  if (m.columnsReversed)
    r = {r.firstRow, r.lastRow, m.columns - 1 - r.lastColumn, m.columns - 1 - r.firstColumn};
  return r;
}

// A label's parts in memory as parts in the view's indices.
template <class T>
LabelParts labelPartsInView(const InMemory<T>& m, LabelParts p) {
  const auto mirror = [&p](std::int64_t size, Uint128& sum, std::int64_t& first,
                           std::int64_t& last) {
    sum = Uint128{p.moments.count} * static_cast<std::uint64_t>(size - 1) - sum;
    const std::int64_t before = first;
    first = size - 1 - last;
    last = size - 1 - before;
  };
  if (m.rowsReversed) mirror(m.rows, p.moments.rowSum, p.firstRow, p.lastRow);
  if (m.columnsReversed) mirror(m.columns, p.moments.columnSum, p.firstColumn, p.lastColumn);
  if (m.swapped) {
    std::swap(p.moments.rowSum, p.moments.columnSum);
    std::swap(p.firstRow, p.firstColumn);
    std::swap(p.lastRow, p.lastColumn);
  }
  return p;
}

// Labels whose columns are not adjacent in memory are read through a copy
// of a band of rows at a time, of at most this many bytes.
constexpr std::uint64_t mostCopiedBytes = std::uint64_t{64} << 20;

// The labels of region r of the view in memory, in its indices.
template <class T>
std::vector<LabelParts> sumInMemory(const char* function, const InMemory<T>& m, const Region& r,
                                    std::size_t threads, std::uint64_t piecePixels) {
  const auto rows = static_cast<std::size_t>(r.lastRow - r.firstRow + 1);
  const auto cols = static_cast<std::size_t>(r.lastColumn - r.firstColumn + 1);
  const T* first = m.first + static_cast<std::size_t>(r.firstRow) * m.stride +
                   static_cast<std::size_t>(r.firstColumn) * m.columnStride;
  const bool adjacent = m.columnStride == 1;
  const std::size_t perPiece = rowsPerPiece(
      cols, adjacent ? piecePixels : std::min(piecePixels, mostCopiedBytes / sizeof(T)));
  std::vector<T> copy;
  std::vector<LabelParts> whole;
  for (std::size_t row = 0; row < rows; row += perPiece) {
    const std::size_t n = std::min(perPiece, rows - row);
    Labels<T> piece{first + row * m.stride, n, cols, n > 1 ? m.stride : cols};
    if (!adjacent) {
      copy.resize(n * cols);
      for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < cols; ++j)
          copy[i * cols + j] = piece.first[i * m.stride + j * m.columnStride];
      piece = {copy.data(), n, cols, cols};
    }
    const auto split = splitFor(piece.rows, piece.rows * cols * sizeof(T), threads);
    const std::uint64_t pieceRow = static_cast<std::uint64_t>(r.firstRow) + row;
    const auto pieceColumn = static_cast<std::uint64_t>(r.firstColumn);
    addLabelPiece(whole, sumEveryLabel(function, piece, split, {pieceRow, pieceColumn}), pieceRow,
                  pieceColumn);
  }
  return whole;
}

// The first negative label of the region in the view's order, for a view
// read in another order; called while the scan's exception is handled.
template <class T>
[[noreturn]] void throwFirstNegative(const char* function, const LabelImageView<T>& v,
                                     const Region& r) {
  if constexpr (std::is_signed_v<T>) {
    for (std::int64_t i = r.firstRow; i <= r.lastRow; ++i)
      for (std::int64_t j = r.firstColumn; j <= r.lastColumn; ++j) {
        const T label = v.data[i * rowStep(v) + j * columnStep(v)];
        if (label < 0)
          throwNegativeLabel(function, label, static_cast<std::uint64_t>(i),
                             static_cast<std::uint64_t>(j));
      }
  }
  throw;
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
    const Moments m = movedTo(exact(s), firstRow, firstColumn);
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
                                                Background background, std::uint64_t piecePixels,
                                                const char* function) {
  requireLabels(function, v);
  const std::size_t threads = threadsOf(function, options.threads);
  const Region r = options.region.value_or(Region{0, v.rows - 1, 0, v.columns - 1});
  std::vector<LabelParts> whole;
  if (isEmpty(r)) return whole;
  if (!(0 <= r.firstRow && r.lastRow < v.rows && 0 <= r.firstColumn && r.lastColumn < v.columns))
    throwOutside(function, ImageView{nullptr, v.rows, v.columns, v.columns}, r);
  const InMemory<T> m = inMemoryOf(v);
  try {
    whole = sumInMemory(function, m, inMemory(m, r), threads, piecePixels);
  } catch (const std::invalid_argument&) {
    if (m.asGiven()) throw;
    throwFirstNegative(function, v, r);
  }
  if (!m.asGiven())
    for (LabelParts& p : whole) p = labelPartsInView(m, p);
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

std::vector<Moments> everyWideValueMomentsInPieces(const objmeasure::ImageView16& image,
                                                   const Options& options,
                                                   std::uint64_t piecePixels, WideValueScan scan) {
  constexpr const char* function = "everyValueMoments";
  requireView(function, image);
  const std::size_t threads = threadsOf(function, options.threads);
  const auto t = targetOf(function, image, options.region);
  std::vector<Moments> whole(65536);
  if (!t) return whole;
  const Pixels16& px = t->pixels;
  const std::size_t perPiece = rowsPerPiece(px.cols, piecePixels);
  for (std::size_t row = 0; row < px.rows; row += perPiece) {
    const Pixels16 piece{px.first + row * px.stride, std::min(perPiece, px.rows - row), px.cols,
                         px.stride};
    const std::vector<WideValueSums> s =
        sumEveryWideValue(piece, splitFor(piece.rows, piece.rows * piece.cols * 2, threads), scan);
    for (std::size_t v = 0; v < whole.size(); ++v) {
      if (s[v].count == 0) continue;
      Moments m;
      m.count = s[v].count;
      m.rowSum = s[v].rowSum;
      m.columnSum = s[v].columnSum;
      whole[v] = whole[v] + movedTo(m, t->firstRow + row, t->firstColumn);
    }
  }
  return whole;
}

}  // namespace objmeasure_detail

namespace objmeasure {

bool labelsApart(std::int64_t rows, std::int64_t columns, std::int64_t stride,
                 std::int64_t columnStride) {
  if (rows <= 0 || columns <= 0) return true;
  const Uint128 s = rows > 1 ? objmeasure_detail::magnitude(stride) : 0,
                cs = columns > 1 ? objmeasure_detail::magnitude(columnStride) : 0;
  const Uint128 r{static_cast<std::uint64_t>(rows)}, c{static_cast<std::uint64_t>(columns)};
  // Each row's span lies before the next row, or each column's before the next column.
  return (rows <= 1 || s != 0) && (columns <= 1 || cs != 0) &&
         (rows <= 1 || columns <= 1 || s >= c * cs || cs >= r * s);
}

std::array<Moments, 256> everyValueMoments(const ImageView& image, const Options& options) {
  return objmeasure_detail::everyValueMomentsInPieces(image, options,
                                                      objmeasure_detail::mostScanPixels);
}

std::vector<Moments> everyValueMoments(const ImageView16& image, const Options& options) {
  return objmeasure_detail::everyWideValueMomentsInPieces(
      image, options, objmeasure_detail::mostScanPixels,
      objmeasure_detail::WideValueScan::automatic);
}

}  // namespace objmeasure

// For each label type of the header: the scan, and the call that uses it.
#define OBJMEASURE_EVERY_LABEL_PARTS(T)                                                         \
  template std::vector<objmeasure::LabelParts> objmeasure_detail::everyLabelPartsInPieces(      \
      const objmeasure::LabelImageView<T>&, const objmeasure::Options&, objmeasure::Background, \
      std::uint64_t, const char*);                                                              \
  std::vector<objmeasure::LabelParts> objmeasure::everyLabelParts(                              \
      const LabelImageView<T>& labels, const Options& options, Background background) {         \
    return objmeasure_detail::everyLabelPartsInPieces(                                          \
        labels, options, background, objmeasure_detail::mostScanPixels, "everyLabelParts");     \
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
