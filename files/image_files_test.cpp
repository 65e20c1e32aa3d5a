// objmeasure::readImageFile and readRawFile, the installed readers, on the
// same 4 x 6 image as a binary and a plain PGM, a raw file and a PNG file
// written by scikit-image; and the files they refuse.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>
#include <system_error>
#include <vector>

#include "objmeasure/files.hpp"
#include "objmeasure/objects.hpp"
#include "test_support/temp_dir.hpp"

namespace {

using Bytes = std::vector<unsigned char>;

const std::vector<std::uint8_t> blob = {9, 9, 9, 9, 9, 7, 9, 0, 0, 9, 9, 7,
                                        9, 0, 0, 0, 9, 9, 9, 9, 9, 9, 9, 9};

Bytes bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

Bytes binaryPgm() {
  Bytes file = bytesOf("P5\n# the blob\n6 4\n255\n");
  file.insert(file.end(), blob.begin(), blob.end());
  return file;
}

void expectBlob(const objmeasure::FileImage& image) {
  EXPECT_EQ(image.rows, 4);
  EXPECT_EQ(image.columns, 6);
  EXPECT_EQ(image.pixels, blob);
  const objmeasure::ImageView view = image.view();
  EXPECT_EQ(view.data, image.pixels.data());
  EXPECT_EQ(view.stride, 6);
  // The five 0s are one object, as the program's tests find it.
  const std::vector<objmeasure::Object> found = objmeasure::objects(view, 0);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].parts.count, 5u);
  EXPECT_EQ(objmeasure::toString(found[0].parts.rowSum), "8");
  EXPECT_EQ(objmeasure::toString(found[0].parts.columnSum), "9");
}

TEST(ReadImageFile, ReadPgmRawAndPngFilesIntoTheirImage) {
  const TempDir dir;
  dir.write("blob.pgm", binaryPgm());
  dir.write("plain.pgm", bytesOf("P2 6 4 255\n9 9 9 9 9 7\n9 0 0 9 9 7\n9 0 0 0 9 9\n"
                                 "9 9 9 9 9 9\n"));
  dir.write("maxval9.pgm", bytesOf("P2 6 4 9\n9 9 9 9 9 7\n9 0 0 9 9 7\n9 0 0 0 9 9\n"
                                   "9 9 9 9 9 9\n"));
  dir.write("blob.raw", Bytes(blob.begin(), blob.end()));
  expectBlob(objmeasure::readImageFile(dir.path() / "blob.pgm"));
  expectBlob(objmeasure::readRawFile(dir.path() / "blob.raw", 4, 6));
  if (objmeasure::readsPngFiles())
    expectBlob(objmeasure::readImageFile(OBJMEASURE_TEST_FILES "/blob.png"));
  expectBlob(objmeasure::readImageFile(dir.path() / "plain.pgm"));
  // A maxval below 255 is scaled to 0..255 as the program reads it: 9 -> 255, 7 -> 198.
  const objmeasure::FileImage scaled = objmeasure::readImageFile(dir.path() / "maxval9.pgm");
  std::vector<std::uint8_t> expected = blob;
  for (std::uint8_t& pixel : expected) pixel = static_cast<std::uint8_t>((pixel * 255 + 4) / 9);
  EXPECT_EQ(scaled.pixels, expected);
  EXPECT_EQ(expected[5], 198);
}

// Rows of half a MiB, read two a band: three bands, the last of one row.
TEST(ReadImageFile, ReadsAnImageOfSeveralBandsWhole) {
  const TempDir dir;
  constexpr std::size_t columns = std::size_t{1} << 19;
  Bytes file = bytesOf("P5 524288 5 255\n");
  for (unsigned char row = 0; row < 5; ++row) file.insert(file.end(), columns, row * 50);
  file[file.size() - 1] = 7;
  dir.write("wide.pgm", file);
  const objmeasure::FileImage image = objmeasure::readImageFile(dir.path() / "wide.pgm");
  ASSERT_EQ(image.rows, 5);
  ASSERT_EQ(image.columns, 524288);
  ASSERT_EQ(image.pixels.size(), 5 * columns);
  for (std::size_t row = 0; row < 5; ++row)
    EXPECT_EQ(objmeasure::count(image.view(), static_cast<std::uint8_t>(row * 50),
                                {objmeasure::Region{static_cast<std::int64_t>(row),
                                                    static_cast<std::int64_t>(row), 0, 524287}}),
              row == 4 ? columns - 1 : columns);
  EXPECT_EQ(image.pixels.back(), 7);
}

TEST(ReadImageFile, ReadRawImagesWithoutPixels) {
  const TempDir dir;
  dir.write("empty.raw", {});
  const objmeasure::FileImage none = objmeasure::readRawFile(dir.path() / "empty.raw", 3, 0);
  EXPECT_EQ(none.rows, 3);
  EXPECT_EQ(none.columns, 0);
  EXPECT_TRUE(none.pixels.empty());
  EXPECT_EQ(objmeasure::objects(none.view(), 0).size(), 0u);
}

std::string formatErrorOf(const std::filesystem::path& path, std::int64_t rows = -1,
                          std::int64_t columns = -1) {
  try {
    if (rows < 0)
      objmeasure::readImageFile(path);
    else
      objmeasure::readRawFile(path, rows, columns);
  } catch (const objmeasure::ImageFileError& error) {
    return error.what();
  }
  return "no ImageFileError";
}

TEST(ReadImageFile, NameTheFileAndWhatIsWrongWithIt) {
  const TempDir dir;
  Bytes truncated = binaryPgm();
  truncated.resize(truncated.size() - 7);
  dir.write("truncated.pgm", truncated);
  // A header that claims 2^31 - 1 rows over six bytes: refused when the
  // bytes end, with memory for a band of rows, not for the rows claimed.
  dir.write("claims.pgm", bytesOf("P5 1000 2147483647 255\n123456"));
  dir.write("blob.raw", Bytes(blob.begin(), blob.end()));
  dir.write("text.txt", bytesOf("hello"));
  // The name as given, with the system's separator (a backslash on Windows).
  const auto at = [&dir](const char* name) { return (dir.path() / name).string() + ": "; };
  EXPECT_EQ(formatErrorOf(dir.path() / "truncated.pgm").rfind(at("truncated.pgm"), 0), 0u)
      << formatErrorOf(dir.path() / "truncated.pgm");
  EXPECT_EQ(formatErrorOf(dir.path() / "claims.pgm").rfind(at("claims.pgm"), 0), 0u);
  EXPECT_EQ(formatErrorOf(dir.path() / "blob.raw", 4, 5).rfind(at("blob.raw"), 0), 0u);
  EXPECT_EQ(formatErrorOf(dir.path() / "text.txt").rfind(at("text.txt"), 0), 0u);
  // Its image holds a byte a pixel: a 16-bit file is refused, not cut.
  Bytes deep = bytesOf("P5 2 1 65535\n");
  deep.insert(deep.end(), {1, 2, 3, 4});
  dir.write("deep.pgm", deep);
  EXPECT_EQ(formatErrorOf(dir.path() / "deep.pgm"),
            at("deep.pgm") +
                "a 16-bit image; readImageFile gives images of 8 bits (ImageMagick: "
                "convert IN -depth 8 out.pgm)");
  EXPECT_THROW(objmeasure::readRawFile(dir.path() / "blob.raw", 4, std::int64_t{1} << 31),
               std::invalid_argument);
  EXPECT_THROW(objmeasure::readRawFile(dir.path() / "blob.raw", -1, 6), std::invalid_argument);
}

TEST(ReadImageFile, GiveTheSystemsReasonWhenAFileCannotBeOpened) {
  const TempDir dir;
  try {
    objmeasure::readImageFile(dir.path() / "absent.pgm");
    FAIL() << "no system_error";
  } catch (const std::system_error& error) {
    EXPECT_EQ(error.code().value(), ENOENT);
    EXPECT_NE(std::string(error.what()).find((dir.path() / "absent.pgm").string()),
              std::string::npos);
  }
}

}  // namespace
