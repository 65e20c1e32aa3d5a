// The readers of PGM, PNG, TIFF and raw files, on files made here (and,
// where installed, by netpbm, ImageMagick and libtiff's tools).

#include "files/grey_file.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "files/grey_decoder.hpp"
#include "test_support/temp_dir.hpp"

#ifdef OBJMEASURE_TEST_PNG
#include <png.h>
#endif

#ifdef OBJMEASURE_TEST_TIFF
#include <tiffio.h>
#endif

#ifndef _WIN32
#include <unistd.h>
#endif

namespace {

using objmeasure::FileFormat;
using objmeasure::FormatError;
using objmeasure::GreyFileReader;
using objmeasure::ImageSize;
using Bytes = std::vector<unsigned char>;

// A unique_ptr calls its deleter for a non-null pointer alone, so a fopen that failed never
// reaches fclose. The readers are given the bare pointer from get(), so the File has to be
// declared before the reader and outlive it.
struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Copies by iterators, so zero bytes inside the string are kept. A literal holding a zero byte has
// to arrive as a std::string of explicit length, as the TIFF signatures below do, or it would end
// at that byte.
Bytes bytesOf(const std::string& text) { return {text.begin(), text.end()}; }
// Takes the left side by value, so a chain such as header + pixels + more grows one vector and
// leaves the named operands as they were.
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// One decoded image, detached from its reader and file. maxval is the file's own and need not be
// the white of the pixels: a PGM of maxval 1 gives pixels 0 and 255 with maxval 1 here.
struct Decoded {
  FileFormat format;
  std::int32_t rows;
  std::int32_t cols;
  Bytes pixels;  // of a 16-bit image, two bytes a pixel in the machine's order
  std::uint32_t maxval;
  int bits = 8;
};

// The pixels of a 16-bit image.
std::vector<std::uint16_t> samples16(const Decoded& d) {
  // EXPECT and not ASSERT, since gtest's ASSERT macros return without a value and this function
  // must return one.
  EXPECT_EQ(d.bits, 16);
  std::vector<std::uint16_t> samples(d.pixels.size() / 2);
  // Copied bytewise because the byte vector is no array of 16-bit objects. The reader has put the
  // bytes in the machine's order, so no swapping is needed.
  std::memcpy(samples.data(), d.pixels.data(), 2 * samples.size());
  return samples;
}

// Every row of the reader's current image, read in bands of `band` rows.
Decoded readImage(GreyFileReader& reader, std::int32_t band) {
  // Starts from the image the reader stands on and does not move to another page, which lets
  // readPages call this once for each page.
  const ImageSize size = reader.header().size;
  Decoded d{reader.header().format, size.rows,           size.cols, {},
            reader.header().maxval, reader.header().bits};
  // Bytes of a row as delivered, not as stored: a row of 5 pixels of 16 bits takes 10 bytes.
  const std::size_t rowBytes = static_cast<std::size_t>(size.cols) * reader.pixelBytes();
  // Made of 16-bit elements so that the buffer is aligned for 16-bit pixels as well. The byte
  // count is rounded up: 3 rows of 5 bytes are 15 bytes, which need 8 elements.
  std::vector<std::uint16_t> room((static_cast<std::size_t>(band) * rowBytes + 1) / 2);
  auto* rows = reinterpret_cast<std::uint8_t*>(room.data());
  std::int32_t total = 0;
  // A result of 0 marks the end of the image. A band may come short, as the last one does when the
  // rows are no multiple of the band.
  while (const std::int32_t got = reader.readRows(rows, band)) {
    EXPECT_LE(got, band);
    total += got;
    // Takes just the rows delivered by this call; the rest of the buffer may still hold rows of
    // the band before.
    d.pixels.insert(d.pixels.end(), rows, rows + static_cast<std::size_t>(got) * rowBytes);
  }
  // Catches a reader that ends early or gives rows past the image, whatever the pixel comparison
  // of the caller says.
  EXPECT_EQ(total, size.rows);
  return d;
}

// Every row of the file's first image, read in bands of `band` rows.
Decoded readAll(const std::filesystem::path& path, std::optional<ImageSize> rawSize = {},
                std::int32_t band = 3, int rawBits = 8,
                objmeasure::ByteOrder order = objmeasure::ByteOrder::little) {
  // Declared before the reader, so it is destroyed after it: the reader never holds a closed file.
  File file(std::fopen(path.string().c_str(), "rb"));
  // A helper that returns a value cannot use ASSERT, so a missing fixture is reported by an
  // exception.
  if (!file) throw std::runtime_error("cannot open the fixture");
  GreyFileReader reader(file.get(), rawSize, rawBits, order);
  return readImage(reader, band);
}

// Every image (page) of the file.
[[maybe_unused]] std::vector<Decoded> readPages(const std::filesystem::path& path,
                                                std::int32_t band = 3) {
  File file(std::fopen(path.string().c_str(), "rb"));
  if (!file) throw std::runtime_error("cannot open the fixture");
  GreyFileReader reader(file.get(), std::nullopt);
  std::vector<Decoded> pages;
  // The reader stands on the first page once constructed, so a page is read before the first
  // nextPage. Testing nextPage first would skip page 0.
  do {
    // Pages are numbered from 0: while the third page is read, two are in the vector and
    // header().page has to be 2.
    EXPECT_EQ(reader.header().page, static_cast<std::int32_t>(pages.size()));
    pages.push_back(readImage(reader, band));
  } while (reader.nextPage());
  return pages;
}

Decoded readBytes(const Bytes& bytes, std::optional<ImageSize> rawSize = {},
                  std::int32_t band = 3) {
  // The folder outlives the call to readAll, which closes its file before it returns. The result
  // owns its pixels, so nothing refers to the folder afterwards.
  const TempDir folder;
  folder.write("image", bytes);
  return readAll(folder.path() / "image", rawSize, band);
}

// The message of what the reader throws, or "" when it throws nothing.
std::string failureOf(const Bytes& bytes, std::optional<ImageSize> rawSize = {}) {
  // The decoded image is thrown away. Errors of the system get a prefix, so they cannot be taken
  // for a message about the format when a test compares the whole text.
  try {
    readBytes(bytes, rawSize);
  } catch (const FormatError& error) {
    return error.what();
  } catch (const std::system_error& error) {
    return std::string("system error: ") + error.what();
  }
  // An accepted file gives the empty string, which differs from every message expected of a
  // refusal, so accepting a bad file fails the comparison too.
  return "";
}

// The raster of a 2x3 image, with values that would be whitespace or a comment sign if they were
// read as header text. A reader that went on parsing text inside a binary raster would give other
// pixels.
const Bytes sixPixels{0, 35, 10, 32, 255, 13};  // '#', '\n', ' ' and '\r' among them

TEST(PgmReader, ReadsEveryHeaderFormOfTheFormat) {
  struct Case {
    std::string header;
    const char* form;
  };
  // Each header is followed directly by the same six pixels, so taking one byte too many or too
  // few before the raster shifts them and fails the comparison. A number may end at a comment as
  // well as at whitespace.
  const std::vector<Case> cases{
      {"P5\n3 2\n255\n", "the usual one"},
      {"P5 3 2 255 ", "spaces alone"},
      {"P5\t3\r2\n255\r", "every whitespace byte, a CR before the raster"},
      {"P5\n# made here\n3 2\n# by the test\r255\n", "comment lines, ending in LF or CR"},
      {"P5#c\n3 2 255\n", "a comment right after the magic number"},
      {"P5\n3#c\n2\n255#c\n", "comments ending the numbers, one before the raster"},
      {"P5\n\n  3   2\n\n255\n", "runs of whitespace"},
      {"P5\n0003 002 0255\n", "leading zeros"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.form);
    const Decoded d = readBytes(bytesOf(c.header) + sixPixels);
    EXPECT_EQ(d.format, FileFormat::pgm);
    // The header gives the width first: "3 2" is 3 columns and 2 rows.
    EXPECT_EQ(d.rows, 2);
    EXPECT_EQ(d.cols, 3);
    EXPECT_EQ(d.pixels, sixPixels);
  }
}

// A maxval below 255 is white, as netpbm defines it: the samples are given
// scaled to 0..255, rounded half up, as netpbm's pamdepth 255 gives them
// (scikit-image rounds the halves of maxval 6 to even: 42 and 212).
TEST(PgmReader, ReadsPlainPgmAndSmallMaxvalsScaledTo255) {
  struct Case {
    Bytes file;
    Bytes pixels;
    std::uint32_t maxval;
  };
  // The scaled value is sample * 255 / maxval, rounded half up. With maxval 7, sample 2 gives 510
  // / 7 = 72.86, so 73. With maxval 6, sample 1 gives 42.5, so 43, and sample 5 gives 212.5, so
  // 213. With maxval 254, sample 127 gives 127.5, so 128. The P5 file of maxval 7 has a second
  // image after its raster, which is left unread.
  const std::vector<Case> cases{
      {bytesOf("P2\n3 2\n255\n0 35 10\n32 255 13\n"), sixPixels, 255},
      {bytesOf("P2 3 2 255 0 35 10 32 255 13"), sixPixels, 255},
      {bytesOf("P2\n3 2\n255\n# a comment\n000 35 # another\n10\t32\r255\r\n13"), sixPixels, 255},
      {bytesOf("P2\n2 2\n1\n0 1 1 0\n"), {0, 255, 255, 0}, 1},
      {bytesOf("P5\n2 2\n1\n") + Bytes{0, 1, 1, 0}, {0, 255, 255, 0}, 1},
      {bytesOf("P5\n2 1\n7\n") + Bytes{7, 0} + bytesOf("P5\n1 1\n255\n"), {255, 0}, 7},
      {bytesOf("P5\n8 1\n7\n") + Bytes{0, 1, 2, 3, 4, 5, 6, 7},
       {0, 36, 73, 109, 146, 182, 219, 255},
       7},
      {bytesOf("P2 4 1 3 0 1 2 3"), {0, 85, 170, 255}, 3},
      {bytesOf("P5 7 1 6\n") + Bytes{0, 1, 2, 3, 4, 5, 6}, {0, 43, 85, 128, 170, 213, 255}, 6},
      {bytesOf("P2 4 1 100 1 2 50 99"), {3, 5, 128, 252}, 100},
      {bytesOf("P5 4 1 254\n") + Bytes{1, 127, 253, 254}, {1, 128, 254, 255}, 254},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file.begin(), c.file.end()));
    const Decoded d = readBytes(c.file);
    EXPECT_EQ(d.format, FileFormat::pgm);
    EXPECT_EQ(d.pixels, c.pixels);
    // The scaling leaves the file's maxval as the header reports it, so a caller can still tell
    // how many levels were stored.
    EXPECT_EQ(d.maxval, c.maxval);
  }
}

TEST(PgmReader, RefusesWhatTheFormatDoesNotAllowAndSaysWhy) {
  struct Case {
    Bytes file;
    std::string message;
  };
  // The answer where no signature is recognised: for a lone 'P', and for a block of zeros that
  // could well be raw pixels.
  const std::string neither =
      "neither a PGM (P5, P2), a PNG nor a TIFF file; for raw pixels give --size ROWSxCOLS";
  // Messages give rows first, so the header "3 2" is a 2x3 image. With maxval 65535 a sample takes
  // two bytes, so five bytes hold 2 whole pixels and the odd byte counts for none. The bytes 3 and
  // 0xe9 make 3 * 256 + 233 = 1001, above 1000. Leading zeros do not count as size, so
  // 000000000256 is reported as 256, while a number of 24 digits is shown by its first 20 and
  // dots.
  const std::vector<Case> cases{
      {bytesOf("P5\n3 2\n255\n") + Bytes{1, 2, 3, 4, 5},
       "truncated PGM: 5 of the 6 pixels of a 2x3 image"},
      {bytesOf("P5\n3 2\n255\n"), "truncated PGM: 0 of the 6 pixels of a 2x3 image"},
      {bytesOf("P2\n3 2\n255\n1 2 3 4"), "truncated PGM: 4 of the 6 pixels of a 2x3 image"},
      {bytesOf("P5\n3 2\n65535\n") + Bytes{1, 2, 3, 4, 5},
       "truncated PGM: 2 of the 6 pixels of a 2x3 image"},
      {bytesOf("P5\n3 1\n1000\n") + Bytes{0, 1, 3, 0xe9, 0, 2},
       "bad PGM: sample 1001 above the maxval 1000"},
      {bytesOf("P2\n3 1\n1000\n1 1001 2\n"), "bad PGM: sample 1001 above the maxval 1000"},
      {bytesOf("P5\n3 2\n65536\n"), "bad PGM header: maxval above 65535"},
      {bytesOf("P5\n2147483648 1\n255\n"), "bad PGM header: width above 2147483647"},
      {bytesOf("P5\n1 2147483648\n255\n"), "bad PGM header: height above 2147483647"},
      {bytesOf("P5\n0 2\n255\n"), "bad PGM header: the width is 0"},
      {bytesOf("P5\n2 0\n255\n"), "bad PGM header: the height is 0"},
      {bytesOf("P5\n2 2\n0\n"), "bad PGM header: the maxval is 0"},
      {bytesOf("P5\n"), "bad PGM header: no width"},
      {bytesOf("P5 3"), "bad PGM header: no height"},
      {bytesOf("P5 3 2\n"), "bad PGM header: no maxval"},
      {bytesOf("P5 -3 2 255\n"), "bad PGM header: no width"},
      {bytesOf("P53 2 255\n"), "bad PGM header: no whitespace after the magic number"},
      {bytesOf("P5 3x2 255\n"), "bad PGM header: width followed by 'x' where whitespace belongs"},
      {bytesOf("P5\n2 1\n1\n") + Bytes{1, 2}, "bad PGM: sample 2 above the maxval 1"},
      {bytesOf("P2\n2 1\n10\n1 11\n"), "bad PGM: sample 11 above the maxval 10"},
      {bytesOf("P2\n2 1\n255\n1 99999999\n"), "bad PGM: sample 99999999 above the maxval 255"},
      {bytesOf("P2\n2 1\n255\n1 000000000256\n"), "bad PGM: sample 256 above the maxval 255"},
      {bytesOf("P2\n2 1\n255\n1 100000000\n"), "bad PGM: sample 100000000 above the maxval 255"},
      {bytesOf("P2\n2 1\n255\n1 4294967296\n"), "bad PGM: sample 4294967296 above the maxval 255"},
      {bytesOf("P2\n2 1\n255\n1 123456789012345678901234\n"),
       "bad PGM: sample 12345678901234567890... above the maxval 255"},
      {bytesOf("P2\n2 1\n255\n1 x\n"), "bad plain PGM: 'x' where a sample belongs"},
      {bytesOf("P2\n2 1\n255\n1 2a\n"), "bad plain PGM: 'a' where whitespace belongs"},
      // pgm(5)'s whitespace is blanks, TABs, CRs and LFs: netpbm takes a
      // vertical tab or a form feed for junk where a number belongs.
      {bytesOf("P5\v3 2 255\n"), "bad PGM header: no whitespace after the magic number"},
      {bytesOf("P5 3\f2 255\n"),
       "bad PGM header: width followed by byte 0x0c where whitespace belongs"},
      {bytesOf("P5 3 \v2 255\n"), "bad PGM header: no height"},
      {bytesOf("P5 3 2 255\v") + sixPixels,
       "bad PGM header: maxval followed by byte 0x0b where whitespace belongs"},
      {bytesOf("P2 2 1 255 1\f2\n"), "bad plain PGM: byte 0x0c where whitespace belongs"},
      {bytesOf("P2 2 1 255 1 \v2\n"), "bad plain PGM: byte 0x0b where a sample belongs"},
      // A byte that is not printable is shown by its code, never as it is.
      {bytesOf("P5\n1 1\n25\x1b[31mRED\n"),
       "bad PGM header: maxval followed by byte 0x1b where whitespace belongs"},
      {bytesOf("P2 1 1 255 \x9b"), "bad plain PGM: byte 0x9b where a sample belongs"},
      {bytesOf("P2 1 1 255 1'"), "bad plain PGM: byte 0x27 where whitespace belongs"},
      {bytesOf("P6\n1 1\n255\n") + Bytes{1, 2, 3},
       "a PPM (colour netpbm) file; only PGM, PNG, TIFF and raw pixels are read: convert it with: "
       "ppmtopgm in.ppm | pamdepth 255 > out.pgm"},
      {bytesOf("P"), neither},
      {{}, "the file is empty"},
      {Bytes(256, 0), neither},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file.begin(), c.file.end()));
    // The whole text is compared, so a change of wording in the reader has to be made here too.
    EXPECT_EQ(failureOf(c.file), c.message);
  }
}

// Two bytes a sample, the high one first, as pgm(5) has it for maxvals
// from 256; given as stored, binary or plain.
TEST(PgmReader, Reads16BitSamplesAsStored) {
  // Ten samples for 2 rows of 5, on either side of the limits of 8 bits and of signed 16 bits.
  // 0x1234 has two different bytes, so a swapped order shows as 0x3412.
  const std::vector<std::uint16_t> samples{0,     1,     255,   256,   1000,
                                           32767, 32768, 65534, 65535, 0x1234};
  // 256 is the smallest maxval that takes two bytes a sample, and 65535 the largest that the
  // format allows.
  for (const std::uint32_t maxval : {256u, 1000u, 65535u}) {
    Bytes binary = bytesOf("P5\n5 2\n" + std::to_string(maxval) + "\n");
    std::string plain = "P2\n5 2\n" + std::to_string(maxval) + "\n";
    std::vector<std::uint16_t> expected;
    for (const std::uint16_t s : samples) {
      // Held to the maxval, because a larger sample would be refused: with maxval 1000, 32767 is
      // written as 1000.
      const auto sample = static_cast<std::uint16_t>(std::min<std::uint32_t>(s, maxval));
      expected.push_back(sample);
      // Split by shifts, so the file has the high byte first on any machine: 0x1234 is written as
      // 0x12, 0x34.
      binary.push_back(static_cast<unsigned char>(sample >> 8));
      binary.push_back(static_cast<unsigned char>(sample & 0xff));
      plain += std::to_string(sample) + ' ';
    }
    // One row at a time, exactly the whole image, and room for more rows than there are.
    for (const std::int32_t band : {1, 2, 7}) {
      SCOPED_TRACE("maxval " + std::to_string(maxval) + ", bands of " + std::to_string(band));
      for (const Bytes& file : {binary, bytesOf(plain)}) {
        const Decoded d = readBytes(file, {}, band);
        // The maxval stays 256 or 1000, and the samples are compared unscaled: unlike maxvals
        // below 255, these are not stretched to the full range.
        EXPECT_EQ(d.maxval, maxval);
        EXPECT_EQ(d.rows, 2);
        EXPECT_EQ(d.cols, 5);
        EXPECT_EQ(samples16(d), expected);
      }
    }
  }
}

// Raw pixels of 16 bits: little-endian by default, big-endian when asked,
// and a file of another length refused in the bytes that 16 bits need.
TEST(RawReader, Reads16BitPixelsInEitherByteOrder) {
  // Twelve bytes, which are six pixels of 16 bits or twelve of 8, so the one file serves every
  // size and depth below.
  const Bytes file{0x01, 0x02, 0xff, 0x00, 0x00, 0x01, 0xff, 0x7f, 0x00, 0x80, 0xff, 0xff};
  const TempDir folder;
  folder.write("raw", file);
  const auto little = samples16(readAll(folder.path() / "raw", ImageSize{2, 3}, 1, 16));
  // The low byte comes first: 0x01, 0x02 is 0x0201, and 0x00, 0x80 is 0x8000 = 32768.
  EXPECT_EQ(little, (std::vector<std::uint16_t>{0x0201, 255, 256, 32767, 32768, 65535}));
  const auto big =
      samples16(readAll(folder.path() / "raw", ImageSize{3, 2}, 2, 16, objmeasure::ByteOrder::big));
  // The same bytes with the high one first: 0x00, 0x80 is now 128. The shape is 3x2 here and 2x3
  // above, since a raw file says nothing about its own shape.
  EXPECT_EQ(big, (std::vector<std::uint16_t>{0x0102, 0xff00, 1, 0xff7f, 128, 65535}));
  // A byte order is of 16-bit pixels: bytes are bytes.
  EXPECT_EQ(
      readAll(folder.path() / "raw", ImageSize{3, 4}, 2, 8, objmeasure::ByteOrder::big).pixels,
      file);
  // One size too small for the file and one too large: 2x2 needs 8 bytes and 3x3 needs 18, where
  // the file holds 12.
  for (const ImageSize size : {ImageSize{2, 2}, ImageSize{3, 3}}) {
    std::string message;
    try {
      readAll(folder.path() / "raw", size, 1, 16);
    } catch (const FormatError& error) {
      message = error.what();
    }
    EXPECT_EQ(message, "the file holds 12 bytes; --size " + std::to_string(size.rows) + 'x' +
                           std::to_string(size.cols) + " --bits=16 needs " +
                           std::to_string(size.rows * size.cols * 2));
  }
}

TEST(RawReader, ReadsExactlyTheGivenSizeAndNothingElse) {
  const Decoded d = readBytes(sixPixels, ImageSize{2, 3});
  EXPECT_EQ(d.format, FileFormat::raw);
  EXPECT_EQ(d.rows, 2);
  EXPECT_EQ(d.cols, 3);
  EXPECT_EQ(d.pixels, sixPixels);
  // With a size, a PGM header is pixels like any other bytes.
  const Bytes pgm = bytesOf("P5 1 1 255 ") + Bytes{9};
  // The header text is 11 bytes and the pixel one more, 12 in all, which is just what 3x4 needs.
  EXPECT_EQ(readBytes(pgm, ImageSize{3, 4}).pixels, pgm);

  EXPECT_EQ(failureOf(Bytes(5, 1), ImageSize{2, 3}), "the file holds 5 bytes; --size 2x3 needs 6");
  EXPECT_EQ(failureOf(Bytes(7, 1), ImageSize{2, 3}), "the file holds 7 bytes; --size 2x3 needs 6");
  EXPECT_EQ(failureOf({}, ImageSize{2, 3}), "the file holds 0 bytes; --size 2x3 needs 6");
  // 70006 bytes are more than 64 KiB, so the length reported cannot be merely what one buffer of
  // that size holds.
  EXPECT_EQ(failureOf(Bytes(70000 + 6, 1), ImageSize{2, 3}),
            "the file holds 70006 bytes; --size 2x3 needs 6");
}

// A file longer than its --size is refused at the first byte too many:
// reading on to count the rest would take a large file's time, and never
// end on a device such as /dev/zero. A regular file's size is its length.
TEST(RawReader, StopsAtTheFirstByteTooMany) {
#ifdef _WIN32
  GTEST_SKIP() << "pipes are not made here on Windows";
#else
  // An upper bound used by the check at the end of the loop; it has to be raised here if the
  // reader is ever made to read ahead further.
  constexpr std::size_t readerBuffer = 64 * 1024;  // what the reader may read ahead
  struct Case {
    // A pipe has no length to ask for, so its message can say no more than "more than 6 bytes",
    // where that for a regular file gives the exact length.
    bool pipe;
    std::size_t extra;  // bytes past the 6 pixels
    std::string message;
  };
  const std::vector<Case> cases{
      {false, 300000, "the file holds 300006 bytes; --size 2x3 needs 6"},
      {false, 1, "the file holds 7 bytes; --size 2x3 needs 6"},
      {true, 300000, "the file holds more than 6 bytes; --size 2x3 needs 6"},
      {true, 1, "the file holds more than 6 bytes; --size 2x3 needs 6"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.extra) + (c.pipe ? " in a pipe" : " in a file"));
    const Bytes bytes = sixPixels + Bytes(c.extra, 7);
    const TempDir folder;
    folder.write("image", bytes);
    File file;
    std::thread writer;
    if (c.pipe) {
      int ends[2];
      // ends[0] is the end to read from and ends[1] the one to write to.
      ASSERT_EQ(pipe(ends), 0);
      // More than a pipe holds: written as the reader takes it.
      writer = std::thread([&bytes, end = ends[1]] {
        for (std::size_t done = 0; done < bytes.size();) {
          // write may take fewer bytes than offered, so the loop goes on from where the last call
          // stopped.
          const ssize_t n = write(end, bytes.data() + done, bytes.size() - done);
          if (n <= 0) break;
          done += static_cast<std::size_t>(n);
        }
        // Closing the writing end is what gives the reader an end of file; without it the reads
        // that drain the pipe below would wait for ever.
        close(end);
      });
      // The stream takes over the descriptor, so closing the File closes the reading end with it.
      file.reset(fdopen(ends[0], "rb"));
    } else {
      file.reset(std::fopen((folder.path() / "image").string().c_str(), "rb"));
    }
    ASSERT_TRUE(file);
    std::string message;
    try {
      // Inside the try, as is the loop over the rows, so the test does not depend on whether the
      // constructor or a later read refuses the file.
      GreyFileReader reader(file.get(), ImageSize{2, 3});
      std::vector<std::uint8_t> rows(6);
      while (reader.readRows(rows.data(), 2) != 0) {
      }
    } catch (const FormatError& error) {
      message = error.what();
    }
    EXPECT_EQ(message, c.message);
    // The reader took no more than its buffer's worth past the pixels.
    std::vector<unsigned char> rest(c.extra);
    // The rest is read through the same FILE, so bytes that stdio has buffered but not handed out
    // count as left. Draining the pipe also lets the writer finish; a writer blocked on a full
    // pipe could not be joined.
    std::size_t left = 0;
    while (const std::size_t n = std::fread(rest.data(), 1, rest.size(), file.get())) left += n;
    // With 300000 bytes too many, at least 300000 - 65536 = 234464 must still be there. With one
    // byte too many the check holds in any case, and the message is what is tested.
    EXPECT_GE(left + readerBuffer, c.extra);
    if (writer.joinable()) writer.join();
  }
#endif
}

// Reading ahead in a pipe (to know that a PNG holds the bytes of a row
// before its row is made) consumes nothing: every byte still comes once, in
// order, past a buffer grown for it.
TEST(ByteSource, ReadsAheadWithoutConsuming) {
#ifdef _WIN32
  GTEST_SKIP() << "pipes are not made here on Windows";
#else
  // More than a pipe usually holds, hence the writing thread: a write from this thread would block
  // before the source had read anything.
  Bytes bytes(300000);
  // k * 7 alone repeats every 256 bytes. Adding k / 251 breaks that period, so a block delivered
  // twice or moved by 256 bytes does not compare equal.
  for (std::size_t k = 0; k < bytes.size(); ++k)
    bytes[k] = static_cast<unsigned char>(k * 7 + k / 251);
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  // Writes until all is taken and then closes its end, so the source can find out where the data
  // ends.
  std::thread writer([&bytes, end = ends[1]] {
    for (std::size_t done = 0; done < bytes.size();) {
      const ssize_t n = write(end, bytes.data() + done, bytes.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    close(end);
  });
  File file(fdopen(ends[0], "rb"));
  ASSERT_TRUE(file);
  objmeasure::ByteSource source(file.get());
  Bytes got;
  // Some bytes are taken singly first, so that the look-ahead starts in the middle of what has
  // been buffered.
  for (int k = 0; k < 10; ++k) got.push_back(static_cast<unsigned char>(source.get()));
  EXPECT_TRUE(source.canGive(200000));
  // The position counts the bytes consumed, not those fetched: still 10 after a look-ahead of
  // 200000.
  EXPECT_EQ(source.position(), 10U);
  Bytes middle(100000);
  // These 100000 bytes lie within the 200000 looked at before, so they have to come from what was
  // kept, and from its start.
  EXPECT_EQ(source.read(middle.data(), middle.size()), middle.size());
  got.insert(got.end(), middle.begin(), middle.end());
  // 100010 bytes are consumed by now and 199990 remain. The source can give exactly these, and
  // asking for one more has to come back false once the pipe ends.
  EXPECT_TRUE(source.canGive(bytes.size() - got.size()));
  EXPECT_FALSE(source.canGive(bytes.size() - got.size() + 1));
  // Asks for more than is left: read returns the count it could deliver, and just that many bytes
  // are appended.
  Bytes rest(bytes.size());
  const std::size_t n = source.read(rest.data(), rest.size());
  got.insert(got.end(), rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(n));
  EXPECT_EQ(got, bytes);
  EXPECT_TRUE(source.atEnd());
  // Joined while the vector that the thread reads from still exists.
  writer.join();
#endif
}

// Larger than the reader's own buffer, read in bands of every kind of
// size: each pixel arrives once, in its place.
TEST(GreyFileReader, GivesEveryPixelOnceWhateverTheBands) {
  // 301 rows of 997 bytes are 300097 bytes. ImageSize has the rows first, while the PGM header
  // below has the width first, so the two numbers change places.
  const ImageSize size{301, 997};
  Bytes pixels(static_cast<std::size_t>(size.rows) * size.cols);
  std::uint32_t state = 12345;
  for (auto& p : pixels) {
    // A linear congruential generator from a fixed seed, so every run tests the same pixels.
    // Unsigned arithmetic wraps by definition, and the top byte is taken because the low bits of
    // such a generator repeat soon.
    state = state * 1103515245u + 12345u;
    p = static_cast<unsigned char>(state >> 24);
  }
  const Bytes pgm = bytesOf("P5\n997 301\n255\n") + pixels;
  // Seven divides 301 exactly, 300 leaves a last band of one row, 301 is the whole image and 1000
  // is more than it has. A band of 66 rows is 65802 bytes, just over 64 KiB.
  for (const std::int32_t band : {1, 7, 66, 300, 301, 1000}) {
    SCOPED_TRACE(band);
    // Once through the PGM header and once as raw pixels, so that the raster starts at two
    // different offsets in the file.
    EXPECT_EQ(readBytes(pgm, {}, band).pixels, pixels);
    EXPECT_EQ(readBytes(pixels, size, band).pixels, pixels);
  }
}

TEST(GreyFileReader, ReportsAFailedReadWithTheSystemsReason) {
#ifdef _WIN32
  GTEST_SKIP() << "a folder does not open as a file on Windows";
#else
  const TempDir folder;
  // On POSIX systems a folder can be opened for reading as a stream, and it is the first read that
  // fails. That gives a failing read without a broken disk.
  File file(std::fopen(folder.path().string().c_str(), "rb"));
  ASSERT_TRUE(file);
  try {
    // The constructor alone has to report the failure, since it reads the start of the file; no
    // row is asked for here.
    GreyFileReader reader(file.get(), {});
    FAIL() << "no error";
  } catch (const std::system_error& error) {
    EXPECT_EQ(error.code().value(), EISDIR);
  }
#endif
}

#ifdef OBJMEASURE_TEST_PNG

// The cases fill these fields by position, rows before columns, so reordering them would silently
// change the images. libpng itself takes the width first.
struct PngHeader {
  std::int32_t rows;
  std::int32_t cols;
  int depth = 8;
  int colour = PNG_COLOR_TYPE_GRAY;
  bool interlaced = false;
};

// A PNG written with libpng; `samples` one a pixel (one a channel for
// colour), each below 2^depth.
Bytes pngFile(const PngHeader& header, const std::vector<std::uint16_t>& samples,
              const std::vector<png_color>& palette = {}) {
  // The file goes through a folder of its own and comes back as bytes, so that callers can cut or
  // alter it before it is read.
  const TempDir folder;
  const auto path = folder.path() / "w.png";
  std::FILE* out = std::fopen(path.string().c_str(), "wb");
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, out);
  png_set_IHDR(png, info, static_cast<png_uint_32>(header.cols),
               static_cast<png_uint_32>(header.rows), header.depth, header.colour,
               header.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // The palette has to be set before png_write_info, which writes the chunks that precede the
  // pixels.
  if (!palette.empty()) png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
  // Writes an index past the palette too, for the reader to refuse.
  png_set_check_for_invalid_index(png, -1);
  png_write_info(png, info);
  // Three samples a pixel for RGB and one for grey or a palette index; the colour types with alpha
  // are not made here.
  const int channels = header.colour == PNG_COLOR_TYPE_RGB ? 3 : 1;
  const std::size_t perRow =
      static_cast<std::size_t>(header.cols) * static_cast<std::size_t>(channels);
  // Packed as the file holds them: each row starts on a byte.
  const std::size_t bits = perRow * static_cast<std::size_t>(header.depth);
  // Rounded up to whole bytes: 13 pixels of 1 bit take 2 bytes. The rows start as zeros because
  // the packing below ORs the samples in.
  std::vector<std::vector<png_byte>> rows(static_cast<std::size_t>(header.rows),
                                          std::vector<png_byte>((bits + 7) / 8));
  for (std::size_t i = 0; i < rows.size(); ++i)
    for (std::size_t k = 0; k < perRow; ++k) {
      const std::uint16_t s = samples[i * perRow + k];
      if (header.depth == 16) {
        // PNG stores the high byte first. The shifts do this by value, so the machine's own order
        // does not matter.
        rows[i][2 * k] = static_cast<png_byte>(s >> 8);
        rows[i][2 * k + 1] = static_cast<png_byte>(s & 0xFF);
      } else {
        const std::size_t bit = k * static_cast<std::size_t>(header.depth);
        // The first pixel goes into the highest bits. At depth 2, pixel 5 starts at bit 10, which
        // is byte 1 with a shift of 8 - 2 - 2 = 4. A sample of more than depth bits would spill
        // into its neighbours.
        rows[i][bit / 8] = static_cast<png_byte>(
            rows[i][bit / 8] | (s << (8 - header.depth - static_cast<int>(bit % 8))));
      }
    }
  // png_write_image wants an array of row pointers. It makes the seven passes of an interlaced
  // file itself, so the rows are given in plain order either way.
  std::vector<png_bytep> pointers;
  pointers.reserve(rows.size());
  for (auto& row : rows) pointers.push_back(row.data());
  png_write_image(png, pointers.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  // Closed before the file is read back, since the last bytes may still be in the stream's buffer.
  std::fclose(out);
  return folder.read("w.png");
}

// A repeatable pattern below the modulo: with 256 it starts 0, 7, 14, 21, 28, 36. The k / 5 term
// changes the step at every fifth sample, so the pattern is less regular than multiples of 7.
std::vector<std::uint16_t> ramp(std::size_t n, int modulo) {
  std::vector<std::uint16_t> samples(n);
  for (std::size_t k = 0; k < n; ++k)
    samples[k] = static_cast<std::uint16_t>((k * 7 + k / 5) % static_cast<std::size_t>(modulo));
  return samples;
}

// Grey of 1, 2 and 4 bits scaled to 0..255, as libpng's
// png_set_expand_gray_1_2_4_to_8, scikit-image and OpenCV read it.
TEST(PngReader, ReadsGreyOfEveryDepthUpTo8ScaledTo255) {
  struct Case {
    PngHeader header;
    const char* what;
  };
  // Rows of 7 pixels at 4 or 2 bits and of 13 at 1 bit end inside a byte, so a reader that ran the
  // rows together without their padding would give shifted pixels.
  const std::vector<Case> cases{
      {{5, 7, 8}, "8-bit"},
      {{5, 7, 4}, "4-bit"},
      {{5, 7, 2}, "2-bit"},
      {{5, 13, 1}, "1-bit, rows not whole bytes"},
      {{9, 11, 8, PNG_COLOR_TYPE_GRAY, true}, "8-bit interlaced"},
      {{9, 11, 1, PNG_COLOR_TYPE_GRAY, true}, "1-bit interlaced"},
      {{700, 300, 8}, "larger than the reader's buffer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto samples =
        ramp(static_cast<std::size_t>(c.header.rows) * static_cast<std::size_t>(c.header.cols),
             1 << c.header.depth);
    for (const std::int32_t band : {1, 4, 1000}) {
      const Decoded d = readBytes(pngFile(c.header, samples), {}, band);
      EXPECT_EQ(d.format, FileFormat::png);
      EXPECT_EQ(d.rows, c.header.rows);
      EXPECT_EQ(d.cols, c.header.cols);
      // White has to become 255, so the step is 255 / (2^depth - 1): 255 / 15 = 17, 255 / 3 = 85,
      // 255 / 1 = 255. Each divides exactly, so no rounding comes in.
      const int step = c.header.depth == 8   ? 1
                       : c.header.depth == 4 ? 17
                       : c.header.depth == 2 ? 85
                                             : 255;
      Bytes scaled;
      for (const auto s : samples) scaled.push_back(static_cast<unsigned char>(s * step));
      EXPECT_EQ(d.pixels, scaled);
      // The maxval is that of the stored depth, 15 for 4 bits, although the pixels already run to
      // 255.
      EXPECT_EQ(d.maxval, (1u << c.header.depth) - 1);
    }
  }
}

TEST(PngReader, RefusesColourAnd16BitSayingHowToConvert) {
  const std::string hint =
      "convert it with: convert in.png -alpha off -colorspace Gray -depth 8 -define "
      "png:bit-depth=8 out.png";
  // Four pixels of three channels need 12 samples.
  EXPECT_EQ(failureOf(pngFile({2, 2, 8, PNG_COLOR_TYPE_RGB}, ramp(12, 256))),
            "a colour (RGB) PNG; only grey PNG files are measured: " + hint);
}

// 16-bit grey, stored high byte first, given as stored in the machine's
// order, interlaced or not, whatever the bands.
TEST(PngReader, Reads16BitGreyAsStored) {
  // The ramp's 99 samples reach only 705, so the first six are replaced by values around the
  // limits of a byte and of a signed 16-bit number, and by one whose two bytes differ.
  std::vector<std::uint16_t> samples = ramp(9 * 11, 65536);
  samples[0] = 255;
  samples[1] = 256;
  samples[2] = 32767;
  samples[3] = 32768;
  samples[4] = 65535;
  samples[5] = 0x1234;
  for (const bool interlaced : {false, true})
    for (const std::int32_t band : {1, 4, 1000}) {
      SCOPED_TRACE(std::to_string(band) +
                   (interlaced ? " rows a band, interlaced" : " rows a band"));
      const Decoded d =
          readBytes(pngFile({9, 11, 16, PNG_COLOR_TYPE_GRAY, interlaced}, samples), {}, band);
      EXPECT_EQ(d.maxval, 65535u);
      EXPECT_EQ(samples16(d), samples);
    }
}

// A palette of greys only, as netpbm writes for few levels: the greys.
TEST(PngReader, ReadsAPaletteOfGreysAndRefusesOneOfColours) {
  // Grey means equal red, green and blue. The levels are in no order, so a reader that returned
  // the indices, or scaled them, would not give these pixels.
  const std::vector<png_color> greys{{0, 0, 0}, {128, 128, 128}, {255, 255, 255}, {7, 7, 7}};
  const std::vector<std::uint16_t> indices{0, 1, 2, 3, 3, 2, 1, 0, 1, 1};
  for (const bool interlaced : {false, true}) {
    // At depth 2 four indices share a byte, at depth 8 each has its own, so both packed and plain
    // indices are looked up.
    for (const int depth : {2, 8}) {
      SCOPED_TRACE(std::to_string(depth) + (interlaced ? " bits, interlaced" : " bits"));
      const Decoded d =
          readBytes(pngFile({2, 5, depth, PNG_COLOR_TYPE_PALETTE, interlaced}, indices, greys));
      // The palette's level replaces each index as it is: 3 becomes 7, with no scaling by the
      // depth.
      EXPECT_EQ(d.pixels, (Bytes{0, 128, 255, 7, 7, 255, 128, 0, 128, 128}));
    }
  }
  // An index with no colour: an error of the file, however the rows come.
  const std::vector<png_color> three(greys.begin(), greys.begin() + 3);
  for (const bool interlaced : {false, true}) {
    for (const int depth : {2, 8}) {
      SCOPED_TRACE(std::to_string(depth) + (interlaced ? " bits, interlaced" : " bits"));
      EXPECT_EQ(
          failureOf(pngFile({2, 5, depth, PNG_COLOR_TYPE_PALETTE, interlaced}, indices, three)),
          "bad PNG: palette index 3 past the palette's 3 colours");
    }
  }
  std::vector<png_color> colours = greys;
  // A difference of one in a single channel of a single entry makes the palette one of colours.
  colours[3] = {7, 7, 8};
  EXPECT_EQ(failureOf(pngFile({2, 5, 8, PNG_COLOR_TYPE_PALETTE}, indices, colours)),
            "a colour palette PNG; only grey PNG files are measured: convert it with: convert "
            "in.png -alpha off -colorspace Gray -depth 8 -define png:bit-depth=8 out.png");
}

TEST(PngReader, RefusesADamagedFile) {
  const Bytes good = pngFile({40, 50, 8}, ramp(2000, 256));
  // Cut in the middle of the file, so the header is whole and the loss shows while the rows are
  // read.
  const Bytes cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2));
  EXPECT_EQ(failureOf(cut), "bad PNG: truncated file");
  // Without its last chunk (IEND, 12 bytes).
  const Bytes noEnd(good.begin(), good.end() - 12);
  // All the pixel data is present here, yet the file is refused: its end chunk has to be there
  // too.
  EXPECT_EQ(failureOf(noEnd), "bad PNG: truncated file");
  Bytes badChecksum = good;
  // Eight bytes of signature, four of length, four of type and 13 of data put the checksum at
  // offset 29. Flipping one bit leaves the header's values intact and only the checksum wrong.
  badChecksum[29] ^= 1;  // the IHDR chunk's checksum
  // Only the beginning is checked, leaving the details of the message free.
  EXPECT_NE(failureOf(badChecksum).find("bad PNG: "), std::string::npos);
  // The signature alone.
  EXPECT_EQ(failureOf(Bytes(good.begin(), good.begin() + 8)), "bad PNG: truncated file");
}

#endif

#ifdef OBJMEASURE_TEST_TIFF

// One page of a TIFF file written here with libtiff.
struct TiffPage {
  // The tests name these fields with designated initialisers, which C++ wants in the order of
  // declaration, so moving a field breaks them. All but the size have defaults, so a case states
  // just what is special about it.
  std::int32_t rows;
  std::int32_t cols;
  int bits = 8;
  std::uint16_t photometric = PHOTOMETRIC_MINISBLACK;
  std::uint16_t compression = COMPRESSION_NONE;
  std::uint32_t tile = 0;          // the side of square tiles; 0: strips
  std::uint32_t rowsPerStrip = 0;  // 0: libtiff's choice
  std::uint16_t predictor = PREDICTOR_NONE;
  std::uint16_t samplesPerPixel = 1;
  std::uint16_t sampleFormat = SAMPLEFORMAT_UINT;
  std::vector<std::uint16_t> samples{};  // rows x cols x samplesPerPixel; none: zeros
};

// A row of the page as the file holds it: bits of fewer than 8 packed
// first pixel high, 16 bits in the machine's order (libtiff turns them);
// of 32 bits, zeros (the pages that are refused).
std::vector<std::uint8_t> packedRow(const TiffPage& page, std::uint32_t row, std::size_t cols) {
  // cols is a parameter of its own because a tile's row can be wider than what is left of the
  // page.
  const std::size_t perRow = cols * page.samplesPerPixel;
  std::vector<std::uint8_t> bytes((perRow * static_cast<std::size_t>(page.bits) + 7) / 8);
  // Rows past the page and pages without samples stay zeros.
  if (page.samples.empty() || row >= static_cast<std::uint32_t>(page.rows)) return bytes;
  // Only pixels that the page has are copied. For a tile that sticks out on the right, the
  // remaining bytes keep their zeros.
  const std::size_t have =
      std::min(cols, static_cast<std::size_t>(page.cols)) * page.samplesPerPixel;
  for (std::size_t k = 0; k < have; ++k) {
    const std::uint16_t s =
        page.samples[row * static_cast<std::size_t>(page.cols) * page.samplesPerPixel + k];
    if (page.bits == 16) {
      std::memcpy(bytes.data() + 2 * k, &s, 2);
    } else if (page.bits == 8) {
      bytes[k] = static_cast<std::uint8_t>(s);
    } else if (page.bits < 8) {
      const std::size_t bit = k * static_cast<std::size_t>(page.bits);
      // As in the PNG packing, with the first pixel highest: at 4 bits, pixel 1 starts at bit 4
      // and is shifted by 8 - 4 - 4 = 0, into the low half of byte 0. The OR relies on the row
      // starting as zeros.
      bytes[bit / 8] = static_cast<std::uint8_t>(
          bytes[bit / 8] | (s << (8 - page.bits - static_cast<int>(bit % 8))));
    }
  }
  return bytes;
}

Bytes tiffFile(const std::vector<TiffPage>& pages, bool bigEndian = false) {
  const TempDir folder;
  const auto path = folder.path() / "w.tif";
  // "b" and "l" fix the byte order of the file whatever the machine's is; libtiff swaps the
  // samples where the two differ.
  TIFF* tiff = TIFFOpen(path.string().c_str(), bigEndian ? "wb" : "wl");
  if (tiff == nullptr) throw std::runtime_error("libtiff cannot write the fixture");
  for (const TiffPage& page : pages) {
    // TIFFSetField takes variable arguments, so nothing converts them to the type that a tag
    // expects. The 32-bit tags are cast for that reason; 16-bit values are passed as int by
    // promotion, so bits can be an int.
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(page.cols));
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(page.rows));
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, page.bits);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, page.samplesPerPixel);
    TIFFSetField(tiff, TIFFTAG_SAMPLEFORMAT, page.sampleFormat);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, page.photometric);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, page.compression);
    // A second sample has to be declared as an extra one, here alpha, because a grey page has only
    // one sample of its own.
    if (page.samplesPerPixel == 2) {
      const std::uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
      TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, extra);
    }
    if (page.photometric == PHOTOMETRIC_PALETTE) {
      // A palette page needs a map of 2^bits entries for each of red, green and blue. One map of
      // zeros serves for all three, since such a page is expected to be refused for its kind.
      std::vector<std::uint16_t> map(std::size_t{1} << page.bits, 0);
      TIFFSetField(tiff, TIFFTAG_COLORMAP, map.data(), map.data(), map.data());
    }
    // Set after the compression, because the predictor tag belongs to the codec, and libtiff knows
    // it only once a codec that has it is chosen.
    if (page.predictor != PREDICTOR_NONE) TIFFSetField(tiff, TIFFTAG_PREDICTOR, page.predictor);
    if (page.tile != 0) {
      TIFFSetField(tiff, TIFFTAG_TILEWIDTH, page.tile);
      TIFFSetField(tiff, TIFFTAG_TILELENGTH, page.tile);
      // The bytes of one row of a tile at the page's depth: 16 pixels of 1 bit take 2 bytes.
      const std::size_t tileRow = packedRow(page, 0, page.tile).size();
      // Tiles cover the page from its top left corner and may stick out on the right and below: 21
      // x 37 pixels in tiles of 16 take 2 rows of 3 tiles.
      for (std::uint32_t y = 0; y < static_cast<std::uint32_t>(page.rows); y += page.tile)
        for (std::uint32_t x = 0; x < static_cast<std::uint32_t>(page.cols); x += page.tile) {
          std::vector<std::uint8_t> tile(tileRow * page.tile);
          TiffPage shifted = page;  // the tile's pixels, from its corner
          for (std::uint32_t r = 0; r < page.tile; ++r) {
            // Below the last row of the page the tile keeps its zeros.
            if (y + r >= static_cast<std::uint32_t>(page.rows) || page.samples.empty()) break;
            // The copy begins at the tile's own pixel in row y + r, so packedRow can take it as
            // row 0 of a page. It may run on to the end of the page, since the width set next
            // limits what is used.
            shifted.samples.assign(
                page.samples.begin() + (static_cast<std::ptrdiff_t>(y + r) * page.cols +
                                        static_cast<std::ptrdiff_t>(x)) *
                                           page.samplesPerPixel,
                page.samples.end());
            // The columns left from the tile's edge: at x = 32 in a page 37 wide, 5. Without this
            // limit, pixels of the next row would fill the part that sticks out.
            shifted.cols = page.cols - static_cast<std::int32_t>(x);
            shifted.rows = 1;
            const auto bytes = packedRow(shifted, 0, page.tile);
            std::memcpy(tile.data() + r * tileRow, bytes.data(), tileRow);
          }
          if (TIFFWriteTile(tiff, tile.data(), x, y, 0, 0) < 0)
            throw std::runtime_error("libtiff cannot write a tile");
        }
    } else {
      TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP,
                   page.rowsPerStrip != 0 ? page.rowsPerStrip : TIFFDefaultStripSize(tiff, 0));
      for (std::uint32_t r = 0; r < static_cast<std::uint32_t>(page.rows); ++r) {
        // Not const, because libtiff takes a pointer to writable data and may swap the bytes in
        // place.
        auto bytes = packedRow(page, r, static_cast<std::size_t>(page.cols));
        if (TIFFWriteScanline(tiff, bytes.data(), r, 0) < 0)
          throw std::runtime_error("libtiff cannot write a row");
      }
    }
    // Ends the page. libtiff starts the next one with fresh tags, which is why all of them are set
    // inside the loop.
    TIFFWriteDirectory(tiff);
  }
  // Closing completes the file, so it has to come before the bytes are read back.
  TIFFClose(tiff);
  return folder.read("w.tif");
}

// The samples of a page as the reader gives them: as stored from 8 bits
// up, fewer bits scaled to 0..255.
Bytes scaledSamples(const TiffPage& page) {
  Bytes out;
  // Rounds to the nearest by adding half the maxval: at 4 bits, sample 7 gives (1785 + 7) / 15 =
  // 119, which is 7 * 17. Results are bytes, so pages of 16 bits are compared through samples16
  // instead.
  const std::uint32_t maxval = (1u << page.bits) - 1;
  for (const std::uint16_t s : page.samples)
    out.push_back(static_cast<unsigned char>(page.bits == 8 ? s : (s * 255 + maxval / 2) / maxval));
  return out;
}

// n has to be at least 10, since the first ten samples are overwritten. With just 10, as for one
// page below, nothing of the ramp is left.
std::vector<std::uint16_t> sides16(std::size_t n) {
  std::vector<std::uint16_t> samples = ramp(n, 65536);
  const std::uint16_t edges[] = {0, 254, 255, 256, 257, 32766, 32767, 32768, 65534, 65535};
  std::copy(std::begin(edges), std::end(edges), samples.begin());
  return samples;
}

// Which codecs exist depends on how libtiff was built, so the cases of ZSTD and LZMA are added
// only where it can write them.
bool codecConfigured(std::uint16_t compression) { return TIFFIsCODECConfigured(compression) != 0; }

// Grey pages of every depth, in strips and tiles, in each compression
// that this libtiff decodes, in either byte order: the pixels as stored.
TEST(TiffReader, ReadsGreyOfEveryDepthStripsAndTilesInEachCompression) {
  struct Case {
    TiffPage page;
    bool bigEndian;
    const char* what;
  };
  const auto n = [](std::int32_t rows, std::int32_t cols) {
    return static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols);
  };
  // The page sizes are mostly no multiples of the strips and tiles, so the last ones are partly
  // filled: 20 rows in strips of 6 leave 2, and 37 columns in tiles of 16 leave 5. The MinIsWhite
  // page expects its stored 0 as 0, not turned into white.
  std::vector<Case> cases{
      {{.rows = 7, .cols = 5, .samples = ramp(n(7, 5), 256)}, false, "8-bit, uncompressed"},
      {{.rows = 9, .cols = 11, .bits = 16, .rowsPerStrip = 3, .samples = sides16(n(9, 11))},
       true,
       "16-bit big-endian, strips of 3 rows"},
      {{.rows = 9, .cols = 11, .bits = 16, .rowsPerStrip = 4, .samples = sides16(n(9, 11))},
       false,
       "16-bit little-endian, strips of 4 rows"},
      {{.rows = 20,
        .cols = 13,
        .bits = 16,
        .compression = COMPRESSION_LZW,
        .rowsPerStrip = 6,
        .predictor = PREDICTOR_HORIZONTAL,
        .samples = sides16(n(20, 13))},
       false,
       "16-bit LZW with a predictor"},
      {{.rows = 21,
        .cols = 37,
        .bits = 16,
        .compression = COMPRESSION_ADOBE_DEFLATE,
        .tile = 16,
        .samples = sides16(n(21, 37))},
       true,
       "16-bit deflate in tiles, big-endian"},
      {{.rows = 50,
        .cols = 40,
        .compression = COMPRESSION_PACKBITS,
        .tile = 32,
        .samples = ramp(n(50, 40), 256)},
       false,
       "8-bit PackBits in tiles"},
      {{.rows = 6,
        .cols = 13,
        .bits = 1,
        .photometric = PHOTOMETRIC_MINISWHITE,
        .compression = COMPRESSION_CCITTFAX4,
        .samples = ramp(n(6, 13), 2)},
       false,
       "1-bit MinIsWhite, CCITT group 4, values as stored"},
      {{.rows = 20, .cols = 30, .bits = 1, .tile = 16, .samples = ramp(n(20, 30), 2)},
       true,
       "1-bit in tiles"},
      {{.rows = 5,
        .cols = 9,
        .bits = 4,
        .compression = COMPRESSION_LZW,
        .samples = ramp(n(5, 9), 16)},
       false,
       "4-bit LZW"},
      {{.rows = 5, .cols = 9, .bits = 2, .samples = ramp(n(5, 9), 4)}, true, "2-bit"},
  };
  if (codecConfigured(COMPRESSION_ZSTD))
    cases.push_back({{.rows = 8,
                      .cols = 8,
                      .bits = 16,
                      .compression = COMPRESSION_ZSTD,
                      .samples = sides16(64)},
                     false,
                     "16-bit ZSTD"});
  if (codecConfigured(COMPRESSION_LZMA))
    cases.push_back({{.rows = 8,
                      .cols = 8,
                      .bits = 16,
                      .compression = COMPRESSION_LZMA,
                      .samples = sides16(64)},
                     true,
                     "16-bit LZMA"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes file = tiffFile({c.page}, c.bigEndian);
    // Bands of 4 rows cross the borders of strips of 3 or 6 rows, so one call may need rows from
    // two strips; 1000 asks for the whole page at once.
    for (const std::int32_t band : {1, 4, 1000}) {
      const Decoded d = readBytes(file, {}, band);
      EXPECT_EQ(d.format, FileFormat::tiff);
      EXPECT_EQ(d.rows, c.page.rows);
      EXPECT_EQ(d.cols, c.page.cols);
      EXPECT_EQ(d.maxval, (1u << c.page.bits) - 1);
      // scaledSamples makes bytes, so 16-bit pages are compared as they were written.
      if (c.page.bits == 16)
        EXPECT_EQ(samples16(d), c.page.samples);
      else
        EXPECT_EQ(d.pixels, scaledSamples(c.page));
    }
  }
}

// Each page its own image, of its own size and depth.
TEST(TiffReader, ReadsEachPageOfAFile) {
  // Size, depth, compression and photometric change between the pages, so anything the reader
  // carried over from the page before would show.
  const TiffPage pages[] = {
      {.rows = 3, .cols = 4, .samples = ramp(12, 256)},
      {.rows = 5, .cols = 2, .bits = 16, .compression = COMPRESSION_LZW, .samples = sides16(10)},
      {.rows = 2,
       .cols = 9,
       .bits = 1,
       .photometric = PHOTOMETRIC_MINISWHITE,
       .samples = ramp(18, 2)},
  };
  for (const bool bigEndian : {false, true}) {
    const TempDir folder;
    folder.write("pages.tif", tiffFile({pages[0], pages[1], pages[2]}, bigEndian));
    const std::vector<Decoded> read = readPages(folder.path() / "pages.tif", 2);
    // ASSERT here, since the lines below index three pages.
    ASSERT_EQ(read.size(), 3u);
    EXPECT_EQ(read[0].pixels, scaledSamples(pages[0]));
    EXPECT_EQ(samples16(read[1]), pages[1].samples);
    EXPECT_EQ(read[1].rows, 5);
    EXPECT_EQ(read[2].pixels, scaledSamples(pages[2]));
    EXPECT_EQ(read[2].maxval, 1u);
    // A second reader that never moves on: the number of pages is known from the start, not by
    // counting calls to nextPage.
    File file(std::fopen((folder.path() / "pages.tif").string().c_str(), "rb"));
    const GreyFileReader reader(file.get(), std::nullopt);
    EXPECT_EQ(reader.header().pages, 3);
  }
}

#ifndef _WIN32
// From a pipe, which libtiff cannot read in its own order, the file is
// read whole first: the same pixels.
TEST(TiffReader, ReadsAFileFromAPipe) {
  const TiffPage page{.rows = 21,
                      .cols = 37,
                      .bits = 16,
                      .compression = COMPRESSION_ADOBE_DEFLATE,
                      .tile = 16,
                      .samples = sides16(21 * 37)};
  const TempDir folder;
  folder.write("t.tif", tiffFile({page, page}));
  // The output of cat is a pipe, which cannot be sought in. A stream from popen has to be closed
  // by pclose, so it is not put in a File.
  std::FILE* pipe = popen(("cat '" + (folder.path() / "t.tif").string() + "'").c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  {
    // The inner braces end the reader before pclose closes its stream.
    GreyFileReader reader(pipe, std::nullopt);
    EXPECT_EQ(samples16(readImage(reader, 5)), page.samples);
    // The second page shows that the whole file was kept, and not just the part that the first
    // page needed.
    ASSERT_TRUE(reader.nextPage());
    EXPECT_EQ(samples16(readImage(reader, 5)), page.samples);
    EXPECT_FALSE(reader.nextPage());
  }
  pclose(pipe);
}
#endif

// Colour, alpha, floating point, 32 bits and signed samples: refused with
// the command that makes a 16-bit grey TIFF of them; a damaged file with
// libtiff's words.
TEST(TiffReader, RefusesWhatIsNotGreyOf16BitsOrFewerAndDamagedFiles) {
  const std::string hint =
      "; only grey TIFF files of 1 to 16 bits are measured: convert it with: convert in.tif "
      "-alpha off -colorspace Gray -depth 16 -define quantum:format=unsigned out.tif";
  struct Case {
    TiffPage page;
    std::string message;
  };
  // Pages of 2 x 2 pixels of zeros.
  const auto page = [](std::uint16_t photometric, std::uint16_t samples, int bits,
                       std::uint16_t format) {
    TiffPage p{.rows = 2, .cols = 2};
    p.photometric = photometric;
    p.samplesPerPixel = samples;
    p.bits = bits;
    p.sampleFormat = format;
    // Four pixels times the samples of each. For 32-bit pages packedRow does not look at the
    // values and leaves its bytes zero.
    p.samples.assign(4u * samples, 0);
    return p;
  };
  const std::vector<Case> cases{
      {page(PHOTOMETRIC_RGB, 3, 8, SAMPLEFORMAT_UINT), "a colour (RGB) TIFF" + hint},
      {page(PHOTOMETRIC_PALETTE, 1, 8, SAMPLEFORMAT_UINT), "a colour palette TIFF" + hint},
      {page(PHOTOMETRIC_MINISBLACK, 2, 8, SAMPLEFORMAT_UINT), "a grey and alpha TIFF" + hint},
      {page(PHOTOMETRIC_MINISBLACK, 1, 32, SAMPLEFORMAT_IEEEFP), "a floating-point TIFF" + hint},
      {page(PHOTOMETRIC_MINISBLACK, 1, 32, SAMPLEFORMAT_UINT), "a 32-bit TIFF" + hint},
      {page(PHOTOMETRIC_MINISBLACK, 1, 16, SAMPLEFORMAT_INT), "a signed-integer TIFF" + hint},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(failureOf(tiffFile({c.page})), c.message);
  }
  // A page that is not read ends the file there; the pages before it are read.
  {
    const TempDir folder;
    folder.write("mixed.tif",
                 tiffFile({{.rows = 2, .cols = 3, .samples = ramp(6, 256)}, cases[0].page}));
    File file(std::fopen((folder.path() / "mixed.tif").string().c_str(), "rb"));
    GreyFileReader reader(file.get(), std::nullopt);
    // The grey page is read in full although the page after it will be refused: the error comes
    // from nextPage, not from the constructor.
    EXPECT_EQ(readImage(reader, 2).pixels, Bytes({0, 7, 14, 21, 28, 36}));
    std::string message;
    try {
      reader.nextPage();
    } catch (const FormatError& error) {
      message = error.what();
    }
    // The message says "TIFF page" where a refused first page gives "TIFF", so the user can tell
    // that part of the file was readable.
    EXPECT_EQ(message, "a colour (RGB) TIFF page" + hint);
  }
  const Bytes good = tiffFile({{.rows = 40, .cols = 50, .bits = 16, .samples = sides16(2000)}});
  // In turn: a file cut in half, the 8-byte header alone, a directory offset of 0, an offset of
  // 0x7f000000 in a file of 16 bytes, and the signature alone. The signatures contain a zero byte,
  // hence the explicit length of 4.
  const std::vector<Bytes> damaged{
      Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2)),
      Bytes(good.begin(), good.begin() + 8),
      bytesOf(std::string("II*\0", 4)) + Bytes(12, 0),
      bytesOf(std::string("MM\0*", 4)) + Bytes{0x7f, 0, 0, 0} + Bytes(8, 0),
      bytesOf(std::string("II*\0", 4)),
  };
  for (const Bytes& file : damaged) {
    SCOPED_TRACE(file.size());
    // The prefix "bad TIFF: " is 10 characters; what follows is libtiff's wording and is left
    // open.
    EXPECT_EQ(failureOf(file).substr(0, 10), "bad TIFF: ");
  }
}

#endif

// Files written by other tools, where they are installed: the same pixels
// whether PGM or PNG, and the size they were asked for.
TEST(GreyFileReader, ReadsFilesOfNetpbmAndImageMagick) {
  const TempDir folder;
  const auto run = [&](const std::string& command) {
    // The commands are joined by &&, so the result is true only if all of them succeeded. A tool
    // that is not installed makes the shell fail in the same way, and its complaint is thrown
    // away.
    return std::system(
               ("cd '" + folder.path().string() + "' && " + command + " 2>/dev/null").c_str()) == 0;
  };
  bool any = false;
  if (run("pgmmake 0.25 7 5 > made.pgm && pnmtopng made.pgm > made.png && "
          "pnmtoplainpnm made.pgm > plain.pgm")) {
    any = true;
    const Decoded pgm = readAll(folder.path() / "made.pgm");
    EXPECT_EQ(pgm.rows, 5);
    EXPECT_EQ(pgm.cols, 7);
    // 0.25 * 255 = 63.75, rounded to 64, in each of the 5 * 7 = 35 pixels.
    EXPECT_EQ(pgm.pixels, Bytes(35, 64));  // a quarter of the maxval 255, rounded
    EXPECT_EQ(readAll(folder.path() / "plain.pgm").pixels, pgm.pixels);
    if (objmeasure::pngSupported()) {
      EXPECT_EQ(readAll(folder.path() / "made.png").pixels, pgm.pixels);
    }
  }
  if (run("convert -size 13x9 gradient: -colorspace Gray -depth 8 im.pgm && "
          "convert im.pgm im.png && convert im.pgm -interlace PNG iml.png")) {
    any = true;
    const Decoded pgm = readAll(folder.path() / "im.pgm");
    // ImageMagick's -size takes the width first, so 13x9 has 9 rows.
    EXPECT_EQ(pgm.rows, 9);
    EXPECT_EQ(pgm.cols, 13);
    EXPECT_EQ(pgm.pixels.front(), 255);  // white at the top, black at the bottom
    EXPECT_EQ(pgm.pixels.back(), 0);
    if (objmeasure::pngSupported()) {
      EXPECT_EQ(readAll(folder.path() / "im.png").pixels, pgm.pixels);
      EXPECT_EQ(readAll(folder.path() / "iml.png").pixels, pgm.pixels);
    }
  }
  // One of the two tool sets is enough for the test to count; it is skipped only if neither could
  // make its files.
  if (!any) GTEST_SKIP() << "neither netpbm (pgmmake, pnmtopng) nor ImageMagick (convert) found";
}

// The command that a refusal names, run as it stands on files of each kind
// refused, transparent ones too, makes a file that is read, of the same greys.
TEST(GreyFileReader, TheConvertCommandOfARefusalMakesAReadableFile) {
  if (!objmeasure::pngSupported()) GTEST_SKIP() << "built without PNG support";
  const TempDir folder;
  const auto run = [&](const std::string& command) {
    return std::system(
               ("cd '" + folder.path().string() + "' && " + command + " 2>/dev/null").c_str()) == 0;
  };
  if (!run("convert -size 5x3 gradient: -depth 8 grey.pgm"))
    GTEST_SKIP() << "ImageMagick (convert) not found";
  // The reference: the greys that have to survive the way through a refused PNG and back.
  const Decoded grey = readAll(folder.path() / "grey.pgm");
  // Half transparent all over, so a conversion that blended the alpha into the greys, rather than
  // dropping it, would change the pixels.
  const std::string half = "-alpha set -channel A -evaluate set 50% +channel";
  const std::vector<std::string> makers{
      "-define png:color-type=4 " + half,  // grey and alpha
      "-define png:color-type=6 " + half,  // colour and alpha
      "-define png:color-type=2",          // colour
  };
  for (const std::string& maker : makers) {
    SCOPED_TRACE(maker);
    // The names in.png and out.png are those used in the suggested command, which is run unaltered
    // in this folder.
    ASSERT_TRUE(run("convert grey.pgm " + maker + " in.png"));
    std::string message;
    try {
      readAll(folder.path() / "in.png");
    } catch (const FormatError& error) {
      message = error.what();
    }
    const std::string::size_type at = message.find("convert it with: ");
    // If the file was read without a refusal, the message is empty and the test stops here.
    ASSERT_NE(at, std::string::npos) << message;
    // Without this, the result of the round before could pass for that of a command that wrote
    // nothing.
    std::filesystem::remove(folder.path() / "out.png");
    // "convert it with: " is 17 characters long; the command is all that follows it, so the
    // message may have nothing after the command.
    ASSERT_TRUE(run(message.substr(at + 17)));
    const Decoded converted = readAll(folder.path() / "out.png");
    EXPECT_EQ(converted.pixels, grey.pixels);
  }
}

}  // namespace
