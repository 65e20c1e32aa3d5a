#include "image/image.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "test_support/temp_dir.hpp"

namespace {

using Bytes = std::vector<unsigned char>;

constexpr const char* inputName = "16x16-ballRaw.raw";
constexpr unsigned char untouched = 0xAA;

Bytes counting(std::size_t size) {
  Bytes bytes(size);
  for (std::size_t k = 0; k < size; ++k) bytes[k] = static_cast<unsigned char>(k * 7 + 1);
  return bytes;
}

// Reads the input file into a rows x cols buffer that starts out as `untouched`.
Bytes readInput(std::int32_t rows, std::int32_t cols) {
  Bytes buffer(static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols), untouched);
  Image img{rows, cols, buffer.data()};
  Img_in(&img);
  return buffer;
}

TEST(ImgIn, ReadsTheFileAsItStands) {
  struct Case {
    std::string name;
    Bytes file;
    std::int32_t rows, cols;
    Bytes expected;
  };
  Bytes special = counting(256);
  special[0] = 0x1A;  // end of file in text mode
  special[1] = 0x0D;
  special[2] = 0x0A;
  special[17] = 0x0D;
  special[18] = 0x0A;
  special[100] = 0x1A;

  const Bytes full = counting(256);
  Bytes shortExpected(256, untouched);
  std::copy(full.begin(), full.begin() + 40, shortExpected.begin());
  Bytes longFile = counting(300);

  const std::vector<Case> cases{
      {"line-end and end-of-file bytes are pixels", special, 16, 16, special},
      {"only the first Rows x Cols bytes of a long file", longFile, 16, 16,
       Bytes(longFile.begin(), longFile.begin() + 256)},
      {"a short file ends part-way through row 2", Bytes(full.begin(), full.begin() + 40), 16, 16,
       shortExpected},
      {"an empty file changes nothing", {}, 16, 16, Bytes(256, untouched)},
      {"dimensions come from the image", full, 3, 5, Bytes(full.begin(), full.begin() + 15)},
      {"no rows", full, 0, 16, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InTempDir here;
    here.dir().write(inputName, c.file);
    EXPECT_EQ(readInput(c.rows, c.cols), c.expected);
  }
}

TEST(ImgIn, ReportsWhatFailedAndWhy) {
  struct Case {
    std::string name;
    void (*prepare)(const TempDir&);
    int error;
    std::string message;
  };
  const std::vector<Case> cases{
      {"missing file", [](const TempDir&) {}, ENOENT,
       "cannot open 16x16-ballRaw.raw: No such file or directory"},
      {"a folder of that name",
       [](const TempDir& dir) { std::filesystem::create_directory(dir.path() / inputName); },
       EISDIR, "cannot read 16x16-ballRaw.raw: Is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InTempDir here;
    c.prepare(here.dir());
    try {
      readInput(16, 16);
      ADD_FAILURE() << "no error reported";
    } catch (const std::system_error& error) {
      EXPECT_EQ(error.code().value(), c.error);
      EXPECT_EQ(std::string(error.what()), c.message);
    }
  }
}

}  // namespace
