// PNG files through libpng. libpng reports errors with longjmp, so every
// call into it goes through callPng, whose frame holds nothing that needs
// a destructor, and C++ exceptions are thrown only after it returns.
//
// Where programs can load libraries as they run, libpng is loaded only when
// the first PNG file is read: loading it (and the maths library it needs)
// at every start would cost more than the whole plain run of the program.

#include <png.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <system_error>

#include "files/grey_decoder.hpp"
#include "files/grey_file.hpp"
#include "files/png_library.hpp"

namespace objmeasure {

namespace {

// clang-format off
#define OBJMEASURE_PNG_FUNCTIONS(X) \
  X(png_create_info_struct) \
  X(png_create_read_struct_2) \
  X(png_destroy_read_struct) \
  X(png_error) \
  X(png_get_bit_depth) \
  X(png_get_color_type) \
  X(png_get_error_ptr) \
  X(png_get_image_height) \
  X(png_get_image_width) \
  X(png_get_interlace_type) \
  X(png_get_io_ptr) \
  X(png_get_mem_ptr) \
  X(png_get_PLTE) \
  X(png_longjmp) \
  X(png_read_end) \
  X(png_read_info) \
  X(png_read_row) \
  X(png_read_update_info) \
  X(png_set_interlace_handling) \
  X(png_set_option) \
  X(png_set_chunk_malloc_max) \
  X(png_set_crc_action) \
  X(png_set_expand_gray_1_2_4_to_8) \
  X(png_set_longjmp_fn) \
  X(png_set_packing) \
  X(png_set_swap) \
  X(png_set_read_fn) \
  X(png_set_user_limits)
// clang-format on

// The functions of libpng that the decoder calls.
struct PngApi {
// NOLINTNEXTLINE(bugprone-macro-parentheses): the argument is a name, declared
#define OBJMEASURE_MEMBER(name) decltype(&::name) name = nullptr;
  OBJMEASURE_PNG_FUNCTIONS(OBJMEASURE_MEMBER)
#undef OBJMEASURE_MEMBER
  std::string error;  // why the library could not be loaded, or ""
};

PngApi loadPngApi() {
  PngApi api;
#ifdef _WIN32
#define OBJMEASURE_LINKED(name) api.name = &::name;
  OBJMEASURE_PNG_FUNCTIONS(OBJMEASURE_LINKED)
#undef OBJMEASURE_LINKED
#else
  void* library = openPngLibrary(api.error);
  if (library == nullptr) return api;
#define OBJMEASURE_LOADED(name) loadPngFunction(library, api.name, #name, api.error);
  OBJMEASURE_PNG_FUNCTIONS(OBJMEASURE_LOADED)
#undef OBJMEASURE_LOADED
#endif
  return api;
}

// Loaded once, by the first caller.
const PngApi& lib() {
  static const PngApi api = loadPngApi();
  return api;
}

}  // namespace

bool pngSupported() { return true; }

const char* pngLibrary() { return "libpng " PNG_LIBPNG_VER_STRING; }

namespace {

// Deflate gives at most 1032 bytes for a byte of its data (a match of 258
// bytes in 2 bits): a file of n bytes inflates to at most 1032 n.
constexpr std::uint64_t inflatedBitsPerByte = 1032 * 8;

// Whether `bytes` of compressed data can hold the pixels of a width x
// height image of `depth` bits a pixel; interlaced or not, the pixels take
// at least width x height x depth bits.
bool dataCanHold(std::uint64_t bytes, png_uint_32 width, png_uint_32 height, int depth) {
  const std::uint64_t most = bytes > std::numeric_limits<std::uint64_t>::max() / inflatedBitsPerByte
                                 ? std::numeric_limits<std::uint64_t>::max()
                                 : bytes * inflatedBitsPerByte;
  const std::uint64_t rowBits = std::uint64_t{width} * static_cast<std::uint64_t>(depth);
  return rowBits != 0 && rowBits <= most && height <= most / rowBits;
}

// The fewest bytes of compressed data that a row of `width` pixels of
// `depth` bits can come from.
std::size_t leastBytesFor(png_uint_32 width, int depth) {
  const std::uint64_t rowBits = std::uint64_t{width} * static_cast<std::uint64_t>(depth);
  return static_cast<std::size_t>((rowBits + inflatedBitsPerByte - 1) / inflatedBitsPerByte);
}

// The library's state, released also when the decoder's constructor throws.
struct PngHandles {
  png_structp png = nullptr;
  png_infop info = nullptr;
  PngHandles(void* errorPointer, png_error_ptr onError, png_error_ptr onWarning,
             png_malloc_ptr onMalloc) {
    png = lib().png_create_read_struct_2(PNG_LIBPNG_VER_STRING, errorPointer, onError, onWarning,
                                         errorPointer, onMalloc, onFree);
    if (png != nullptr) info = lib().png_create_info_struct(png);
    if (info == nullptr) {
      lib().png_destroy_read_struct(&png, nullptr, nullptr);
      throw std::system_error(ENOMEM, std::generic_category());
    }
  }
  ~PngHandles() { lib().png_destroy_read_struct(&png, &info, nullptr); }
  static void onFree(png_structp, png_voidp memory) { std::free(memory); }
  PngHandles(const PngHandles&) = delete;
  PngHandles& operator=(const PngHandles&) = delete;
};

class PngDecoder : public GreyFileReader::Decoder {
 public:
  PngDecoder(ByteSource& source, ImageSize& size)
      : source_(source),
        handles_(this, onError, onWarning, onMalloc),
        png_(handles_.png),
        info_(handles_.info) {
    lib().png_set_read_fn(png_, this, onRead);
    // Where the file has a size, no chunk before the pixels can inflate to
    // more than it holds, nor to more than the library's own limit.
    if (const std::optional<std::uint64_t> bytes = source_.bytesLeft())
      if (*bytes < chunkLimit_ / (inflatedBitsPerByte / 8))
        chunkLimit_ = *bytes * (inflatedBitsPerByte / 8);
    callPng([](PngDecoder& d) {
      // The library's own limit on the width and height is a million.
      lib().png_set_user_limits(d.png_, 0x7fffffff, 0x7fffffff);
      lib().png_set_chunk_malloc_max(d.png_, static_cast<png_alloc_size_t>(d.chunkLimit_));
#ifdef OBJMEASURE_FUZZING
      // Mutated files keep their old checksums: the fuzzer gets past them
      // to the decoder. libpng takes memory for a row of any width as it
      // starts, more than the fuzzer allows.
      lib().png_set_crc_action(d.png_, PNG_CRC_QUIET_USE, PNG_CRC_QUIET_USE);
      lib().png_set_user_limits(d.png_, 1 << 16, 1 << 16);
      lib().png_set_option(d.png_, PNG_IGNORE_ADLER32, PNG_OPTION_ON);
#endif
      lib().png_read_info(d.png_, d.info_);
    });
    const png_uint_32 width = lib().png_get_image_width(png_, info_);
    const png_uint_32 height = lib().png_get_image_height(png_, info_);
    const int depth = lib().png_get_bit_depth(png_, info_);
    const int colour = lib().png_get_color_type(png_, info_);
    // netpbm's pnmtopng writes a grey image of few levels with a palette.
    const bool greyPalette = colour == PNG_COLOR_TYPE_PALETTE && readGreyPalette();
    if (colour != PNG_COLOR_TYPE_GRAY && !greyPalette)
      throw FormatError(std::string("a ") + colourName(colour) +
                        " PNG; only grey PNG files are measured: " + convertHint);
    if (greyPalette) paletted_ = true;
    // The library takes memory for rows of the width as it starts, and the
    // passes of an interlaced file for the whole image: a file too small for
    // its header's pixels is refused before, with the library's own words
    // for data that ends too soon, whatever memory the system would give.
    // Of a pipe, whose size is unknown, the bytes that one row needs at the
    // least (2 MiB for the widest) are read ahead instead.
    const std::optional<std::uint64_t> dataLeft = source_.bytesLeft();
    const bool tooShort = dataLeft ? !dataCanHold(*dataLeft, width, height, depth)
                                   : !source_.canGive(leastBytesFor(width, depth));
    source_.throwIfFailed();
    if (tooShort) throw FormatError("bad PNG: Not enough image data");
    size = {static_cast<std::int32_t>(height), static_cast<std::int32_t>(width)};
    size_ = size;
    interlaced_ = lib().png_get_interlace_type(png_, info_) != PNG_INTERLACE_NONE;
    if (!greyPalette && depth < 8) maxval_ = (1u << depth) - 1;
    if (depth == 16) {
      maxval_ = 65535;
      pixelBytes_ = 2;
    }
    callPng([](PngDecoder& d) {
      // Grey depths below 8 become one byte a pixel scaled to 0..255, as
      // scikit-image and OpenCV read them (a 1-bit pixel is 0 or 255); a
      // palette's indices one byte each, as stored.
      // 16-bit samples, stored high byte first, become the machine's own.
      if (d.paletted_)
        lib().png_set_packing(d.png_);
      else if (d.pixelBytes_ == 2 && std::endian::native == std::endian::little)
        lib().png_set_swap(d.png_);
      else
        lib().png_set_expand_gray_1_2_4_to_8(d.png_);
      if (d.interlaced_) d.passes_ = lib().png_set_interlace_handling(d.png_);
      lib().png_read_update_info(d.png_, d.info_);
    });
  }
  std::uint32_t maxval() const override { return maxval_; }
  int bits() const override { return pixelBytes_ == 2 ? 16 : 8; }
  PngDecoder(const PngDecoder&) = delete;
  PngDecoder& operator=(const PngDecoder&) = delete;

  void readRows(std::uint8_t* rows, std::int32_t count) override {
    const auto cols = static_cast<std::size_t>(size_.cols) * pixelBytes_;
    if (interlaced_) {
      // The passes fill the whole image; then it is given out a band at a time.
      if (!whole_) readInterlaced();
      std::copy_n(whole_.get() + static_cast<std::size_t>(rowsGiven_) * cols,
                  static_cast<std::size_t>(count) * cols, rows);
      // (the palette was applied to the whole image)
    } else {
      rows_ = rows;
      count_ = count;
      callPng([](PngDecoder& d) {
        for (std::int32_t i = 0; i < d.count_; ++i)
          lib().png_read_row(d.png_,
                             d.rows_ + static_cast<std::size_t>(i) *
                                           static_cast<std::size_t>(d.size_.cols) * d.pixelBytes_,
                             nullptr);
      });
      if (paletted_) applyPalette(rows, static_cast<std::size_t>(count) * cols);
    }
    rowsGiven_ += count;
  }

  // The chunks after the pixels, up to IEND, with their checksums.
  void finish() override {
    callPng([](PngDecoder& d) { lib().png_read_end(d.png_, nullptr); });
  }

 private:
  static const char* colourName(int colour) {
    switch (colour) {
      case PNG_COLOR_TYPE_GRAY_ALPHA:
        return "grey and alpha";
      case PNG_COLOR_TYPE_PALETTE:
        return "colour palette";
      case PNG_COLOR_TYPE_RGB:
        return "colour (RGB)";
      case PNG_COLOR_TYPE_RGB_ALPHA:
        return "colour and alpha (RGBA)";
      default:
        return "non-grey";
    }
  }

  // Each pass writes its own pixels of the rows, and the passes together
  // every pixel, so the image is not zeroed first: a header may promise far
  // more than the file holds, and only the rows that its data reaches are
  // touched. (libpng's png_read_image would also want a pointer a row.)
  void readInterlaced() {
    const std::size_t n =
        static_cast<std::size_t>(size_.rows) * static_cast<std::size_t>(size_.cols);
    whole_ = std::make_unique_for_overwrite<std::uint8_t[]>(n * pixelBytes_);
    callPng([](PngDecoder& d) {
      const auto cols = static_cast<std::size_t>(d.size_.cols) * d.pixelBytes_;
      for (int pass = 0; pass < d.passes_; ++pass)
        for (std::int32_t i = 0; i < d.size_.rows; ++i)
          lib().png_read_row(d.png_, d.whole_.get() + static_cast<std::size_t>(i) * cols, nullptr);
    });
    if (paletted_) applyPalette(whole_.get(), n);
  }

  // Whether every colour of the palette is a grey; if so, keeps the greys.
  bool readGreyPalette() {
    png_colorp palette = nullptr;
    int entries = 0;
    if (lib().png_get_PLTE(png_, info_, &palette, &entries) == 0) return false;
    paletteEntries_ = entries;
    for (int k = 0; k < entries; ++k) {
      const png_color c = palette[k];
      if (c.red != c.green || c.green != c.blue) return false;
      greys_[static_cast<std::size_t>(k)] = c.red;
    }
    return true;
  }
  // An index past the palette has no grey: the format calls it an error,
  // and libpng lets it through.
  void applyPalette(std::uint8_t* pixels, std::size_t n) const {
    for (std::size_t k = 0; k < n; ++k) {
      if (pixels[k] >= paletteEntries_)
        throw FormatError("bad PNG: palette index " + std::to_string(pixels[k]) +
                          " past the palette's " + std::to_string(paletteEntries_) + " colours");
      pixels[k] = greys_[pixels[k]];
    }
  }

  // Runs `step` (a function of plain library calls); throws what went wrong:
  // memory the library could not get is the system's lack, not the file's.
  template <typename Step>
  void callPng(Step step) {
    if (callPngRaw(step)) return;
    source_.throwIfFailed();
    if (outOfMemory_) throw std::bad_alloc();
    throw FormatError(message_.data());
  }
  template <typename Step>
  bool callPngRaw(Step step) {
    if (setjmp(*lib().png_set_longjmp_fn(png_, std::longjmp, sizeof(std::jmp_buf))) != 0)
      return false;
    step(*this);
    return true;
  }

  static PngDecoder& of(png_structp png) {
    return *static_cast<PngDecoder*>(lib().png_get_error_ptr(png));
  }
  static void onError(png_structp png, png_const_charp text) {
    PngDecoder& d = of(png);
    // Into a buffer made beforehand: nothing here may throw.
    std::snprintf(d.message_.data(), d.message_.size(), "bad PNG: %s", text);
    // The library's words, and never a control byte for the terminal.
    for (char& c : d.message_)
      if (c != '\0' &&
          (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7e))
        c = '?';
    lib().png_longjmp(png, 1);
  }
  static void onWarning(png_structp, png_const_charp) {}
  static png_voidp onMalloc(png_structp png, png_alloc_size_t n) {
    void* memory = std::malloc(n);
    if (memory == nullptr)
      static_cast<PngDecoder*>(lib().png_get_mem_ptr(png))->outOfMemory_ = true;
    return memory;
  }
  static void onRead(png_structp png, png_bytep to, png_size_t n) {
    auto& d = *static_cast<PngDecoder*>(lib().png_get_io_ptr(png));
    if (d.source_.read(to, n) == n) return;
    lib().png_error(png, d.source_.error() != 0 ? "read failed" : "truncated file");
  }

  ByteSource& source_;
  // Before the handles: the library allocates as they are made.
  bool outOfMemory_ = false;
  std::uint64_t chunkLimit_ = PNG_USER_CHUNK_MALLOC_MAX;
  PngHandles handles_;
  png_structp png_;
  png_infop info_;
  ImageSize size_{};
  bool interlaced_ = false;
  bool paletted_ = false;
  int passes_ = 1;
  std::uint32_t maxval_ = 255;
  std::size_t pixelBytes_ = 1;  // 2 for a 16-bit grey file
  int paletteEntries_ = 0;
  std::array<std::uint8_t, 256> greys_{};  // the palette's greys, by index
  std::int32_t rowsGiven_ = 0;
  std::uint8_t* rows_ = nullptr;
  std::int32_t count_ = 0;
  std::array<char, 256> message_{};
  std::unique_ptr<std::uint8_t[]> whole_;  // an interlaced image, once read
};

}  // namespace

std::unique_ptr<GreyFileReader::Decoder> pngDecoder(ByteSource& source, ImageSize& size) {
  if (!lib().error.empty())
    throw FormatError("a PNG file, and the PNG library cannot be loaded: " + lib().error);
  return std::make_unique<PngDecoder>(source, size);
}

}  // namespace objmeasure
