// This binary links an operator new that sets errno on every allocation, so
// each expected reason below also shows that errno was taken right after the
// failing call.

#include "image/image.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <latch>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "test_support/platform.hpp"
#include "test_support/temp_dir.hpp"

namespace {

using Bytes = std::vector<unsigned char>;

// Both names repeat the ones fixed inside Img_in and Img_out and must change with them. The
// functions open them relative to the current folder, so a test sets up InTempDir before calling
// either and reaches the same files through here.dir().
constexpr const char* inputName = "16x16-ballRaw.raw";
constexpr const char* outputName = "thresholdOutput.raw";
// Fills a buffer before a read, so that bytes the reader left alone stand out. The first byte of
// counting() with this value is k = 207 (207 * 7 + 1 = 1450, which is 170 modulo 256), well past
// the 40 bytes of the short-file case.
constexpr unsigned char untouched = 0xAA;

// The cast wraps modulo 256: k = 36 gives 253 and k = 37 gives 260, stored as 4. As 7 is odd, 256
// bytes in a row all differ, so a shifted or swapped row shows in a comparison; the pattern
// repeats after that.
Bytes counting(std::size_t size) {
  Bytes bytes(size);
  for (std::size_t k = 0; k < size; ++k) bytes[k] = static_cast<unsigned char>(k * 7 + 1);
  return bytes;
}

// Reads the input file into a rows x cols buffer that starts out as `untouched`.
Bytes readInput(std::int32_t rows, std::int32_t cols) {
  // Each factor is widened before the product, which could overflow in 32 bits. With no rows the
  // vector is empty and data() may be null, which checkImage accepts for an image without pixels.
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
  // Text mode on Windows would turn each 0x0D 0x0A pair into one byte and stop at 0x1A, so these
  // values come back unchanged only from a file opened as binary.
  Bytes special = counting(256);
  special[0] = 0x1A;  // end of file in text mode
  special[1] = 0x0D;
  special[2] = 0x0A;
  special[17] = 0x0D;
  special[18] = 0x0A;
  special[100] = 0x1A;

  const Bytes full = counting(256);
  // 40 bytes are two rows of 16 and 8 bytes of row 2, counting from 0. There fread returns 8
  // instead of 16 without an error, readRows stops, and the last 216 bytes keep their filler.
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

// The code and the whole text are both compared. What a folder gives comes from the platform
// constants, because some systems let fopen succeed on a folder and fail at the read, while others
// refuse the open.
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
       folderAsFileError, folderAsFileFailure},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InTempDir here;
    c.prepare(here.dir());
    try {
      readInput(16, 16);
      // Records a failure without leaving the test, so the remaining cases still run.
      ADD_FAILURE() << "no error reported";
    } catch (const std::system_error& error) {
      EXPECT_EQ(error.code().value(), c.error);
      EXPECT_EQ(std::string(error.what()), c.message);
    }
  }
}

// Takes the pixels by value because Image::Data points to non-const bytes, while callers pass
// const vectors and temporaries. The copy lives until Img_out has returned.
void writeOutput(std::int32_t rows, std::int32_t cols, Bytes pixels) {
  const Image img{rows, cols, pixels.data()};
  Img_out(&img);
}

// Turns a failure into its text, copied before the exception object goes away. The fallback text
// equals none of the expected messages, so a call that wrongly succeeds fails the comparison.
// Exceptions of other types, such as std::invalid_argument, pass through and fail the test.
template <class Action>
std::string errorOf(const Action& action) {
  try {
    action();
  } catch (const std::system_error& error) {
    return error.what();
  }
  return "no error reported";
}

TEST(ImgOut, RoundTripsThroughTheFile) {
  struct Case {
    std::int32_t rows, cols;
  };
  // A square, a wide and a one-column image would expose swapped rows and columns; the one without
  // rows must still create a file, of zero bytes.
  for (const Case c : {Case{16, 16}, Case{3, 7}, Case{9, 1}, Case{0, 16}}) {
    SCOPED_TRACE(std::to_string(c.rows) + " x " + std::to_string(c.cols));
    InTempDir here;
    const Bytes pixels =
        counting(static_cast<std::size_t>(c.rows) * static_cast<std::size_t>(c.cols));
    writeOutput(c.rows, c.cols, pixels);
    EXPECT_EQ(here.dir().read(outputName), pixels);
    EXPECT_EQ(here.dir().entries(), std::vector<std::string>{outputName});

    // Writer and reader use different fixed names, so the output has to be renamed before Img_in
    // can find it.
    std::filesystem::rename(outputName, inputName);
    EXPECT_EQ(readInput(c.rows, c.cols), pixels);
  }
}

TEST(ImgOut, WritesRowsInOrderWithoutHeaderAndReplacesAnEarlierFile) {
  InTempDir here;
  // Longer than the 256 bytes written next, so a writer that overwrote in place without truncating
  // would leave a tail and fail the size check.
  here.dir().write(outputName, counting(1000));
  Bytes pixels(256);
  // Each pixel holds its own offset in the file, so a header or a wrong row order shows at once:
  // row 3, column 10 is 3 * 16 + 10 = 58.
  for (std::size_t i = 0; i < 16; ++i)
    for (std::size_t j = 0; j < 16; ++j)
      pixels[i * 16 + j] = static_cast<unsigned char>(i * 16 + j);
  writeOutput(16, 16, pixels);
  const Bytes file = here.dir().read(outputName);
  // Stops the test here on a wrong size, since the lines below index up to 255.
  ASSERT_EQ(file.size(), 256u);
  EXPECT_EQ(file[0], 0);
  EXPECT_EQ(file[1 * 16 + 0], 16);
  EXPECT_EQ(file[3 * 16 + 10], 58);
  EXPECT_EQ(file[255], 255);

  writeOutput(2, 2, {9, 8, 7, 6});
  EXPECT_EQ(here.dir().read(outputName), (Bytes{9, 8, 7, 6}));
}

TEST(ImgOut, FailurePartWayLeavesTheEarlierFileAndNoOther) {
  if (!posixLimitsAvailable) GTEST_SKIP() << "the platform cannot limit the size of a file";
  InTempDir here;
  here.dir().write(outputName, {1, 2, 3});
  std::string message;
  {
    // The image has 256 bytes, so the limit is hit while the temporary file is being written,
    // before any rename. The stream may hold the bytes back until the flush, but writeRows gives
    // the same message for fwrite and fflush. The block ends the limit before the folder is
    // examined.
    const FileSizeLimit diskFull(100);
    message = errorOf([] { writeOutput(16, 16, counting(256)); });
  }
  EXPECT_EQ(message, "cannot write thresholdOutput.raw: File too large");
  EXPECT_EQ(here.dir().entries(), std::vector<std::string>{outputName});
  EXPECT_EQ(here.dir().read(outputName), (Bytes{1, 2, 3}));
}

TEST(ImgOut, AFolderInTheWayIsReportedAndNoTemporaryFileLeft) {
  InTempDir here;
  // The folder does not stop the temporary file from being created beside it and fully written;
  // only the rename fails. This exercises the removal in PendingFile's destructor.
  std::filesystem::create_directory(outputName);
  EXPECT_EQ(errorOf([] {
              writeOutput(2, 2, {1, 2, 3, 4});
            }),
            "cannot replace thresholdOutput.raw: Is a directory");
  EXPECT_EQ(here.dir().entries(), std::vector<std::string>{outputName}) << "temporary file left";
}

TEST(ImgOut, AFolderThatCannotBeWrittenIsReported) {
  if (!posixLimitsAvailable) GTEST_SKIP() << "the current folder cannot be removed here";
  InTempDir here;
  // On POSIX a removed folder can stay the current one, but nothing can be created in it. The
  // error is ENOENT, not EEXIST, so createPending gives up instead of trying another name, and it
  // reports the target rather than its temporary name.
  std::filesystem::remove(here.dir().path());
  EXPECT_EQ(errorOf([] { writeOutput(1, 1, {0}); }),
            "cannot create thresholdOutput.raw: No such file or directory");
}

namespace fs = std::filesystem;

// Entries as paths: a name outside Windows' code page has no narrow string.
std::vector<fs::path> namesIn(const fs::path& folder) {
  std::vector<fs::path> names;
  // The order of iteration is unspecified, so a caller that expects several names sorts them
  // first.
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  return names;
}

// A file that cannot be opened reads as empty, just like an empty one; the callers compare with
// images that have pixels, so either fails.
Bytes readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Each target is written, replacing an earlier file, and read back; the
// current folder is another one throughout, and gets nothing.
TEST(ImgReadWrite, RoundTripWithAnyPath) {
  struct Case {
    std::string name;
    fs::path folder;  // under the fixture folder; made before the call
    fs::path file;
    bool absolute;
  };
  // The last name includes a character that takes two UTF-16 units on Windows. The u8 literals
  // make fs::path convert from UTF-8 whatever the narrow encoding is.
  const std::vector<Case> cases{
      {"a path in another folder", "images", "ball.raw", true},
      {"a relative path", "images/nested", "ball.raw", false},
      {"a bare name", "", "ball.raw", false},
      {"names with spaces", "my images", "a ball image.raw", false},
      {"names outside ASCII", fs::path(u8"Bilder-\u00e9\u00df"),
       fs::path(u8"\u65e5\u672c-\u0411\u0430\u043b-\U0001F600.raw"), true},
  };
  const Bytes pixels = counting(6 * 5);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InTempDir here;
    const TempDir elsewhere;
    // An empty base keeps the path relative. For the bare name the folder is empty as well, so
    // target is just "ball.raw", and the listing below needs "." because an empty path cannot be
    // iterated.
    const fs::path base = c.absolute ? elsewhere.path() : fs::path();
    const fs::path folder = base / c.folder;
    if (!c.folder.empty()) fs::create_directories(folder);
    const fs::path target = folder / c.file;
    // The unnamed stream is closed at the end of this statement, so the earlier file is complete
    // and no longer open when Img_write replaces it.
    std::ofstream(target, std::ios::binary) << "earlier";

    Bytes copy = pixels;
    const Image out{6, 5, copy.data()};
    Img_write(target, &out);
    EXPECT_EQ(readFile(target), pixels);
    EXPECT_EQ(namesIn(folder.empty() ? fs::path(".") : folder), std::vector<fs::path>{c.file})
        << "temporary file left";

    Bytes back(pixels.size(), untouched);
    Image in{6, 5, back.data()};
    Img_read(target, &in);
    EXPECT_EQ(back, pixels);
    if (c.absolute) {
      EXPECT_TRUE(here.dir().entries().empty()) << "wrote in the current folder";
    }
  }
}

// A FIFO or a device of the target's name is written into, never replaced
// by a file: replacing /dev/full, say, would take it from everyone.
TEST(ImgOut, WritesIntoAFifoOrADeviceAndLeavesItInPlace) {
  if (!FilledFifo::available) GTEST_SKIP() << "no named pipes here";
  const TempDir folder;
  const fs::path pipe = folder.path() / "pipe";
  const Bytes pixels = counting(6 * 5);
  Bytes copy = pixels;
  const Image out{6, 5, copy.data()};
  {
    // The 30 bytes fit in the pipe's own buffer, so Img_write can finish before rest() takes them
    // out on this same thread.
    const FilledFifo reader(pipe, {});
    Img_write(pipe, &out);
    EXPECT_EQ(reader.rest(), pixels);
  }
  EXPECT_TRUE(fs::is_fifo(fs::symlink_status(pipe)));
  EXPECT_EQ(namesIn(folder.path()), std::vector<fs::path>{"pipe"}) << "temporary file left";

  const fs::path null = folder.path() / "null", full = folder.path() / "full";
  // On Linux these numbers are those of /dev/null, which accepts every write, and /dev/full, which
  // fails with ENOSPC. The nodes are the test's own, so a writer that replaced one would not touch
  // those in /dev.
  if (!makeCharDevice(null, 1, 3) || !makeCharDevice(full, 1, 7))
    GTEST_SKIP() << "device nodes cannot be made here (the tests run as root on Linux)";
  // Flushing such a device to disk fails with EINVAL; writeRows ignores that for special files,
  // and without this the call would throw.
  Img_write(null, &out);
  EXPECT_EQ(errorOf([&] { Img_write(full, &out); }),
            "cannot write " + full.string() + ": No space left on device");
  for (const fs::path& device : {null, full}) {
    SCOPED_TRACE(device.string());
    EXPECT_TRUE(fs::is_character_file(fs::symlink_status(device)));
  }
  std::vector<fs::path> names = namesIn(folder.path());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<fs::path>{"full", "null", "pipe"})) << "temporary file left";
}

// The temporary file's name has a length of its own, so that the longest
// name the file system takes can be written.
TEST(ImgReadWrite, TheLongestNameTheFileSystemTakes) {
  const TempDir folder;
  // A temporary name made by adding to the target's would exceed the limit here. The one
  // createPending builds has 12 + 16 + 4 = 32 characters whatever the target is called.
  const fs::path name(std::string(255, 'n'));
  const fs::path target = folder.path() / name;
  // Doubles as the probe for long names and as the earlier file to be replaced; the stream is
  // closed before the body or the next statement runs.
  if (!std::ofstream(target, std::ios::binary))
    GTEST_SKIP() << "this file system takes no name of 255 bytes";
  const Bytes pixels = counting(4 * 3);
  Bytes copy = pixels;
  const Image out{4, 3, copy.data()};
  Img_write(target, &out);
  EXPECT_EQ(readFile(target), pixels);
  EXPECT_EQ(namesIn(folder.path()), std::vector<fs::path>{name}) << "temporary file left";
}

// A pipe shows every byte that a read takes: what the reader does not need
// stays in it for the next one.
TEST(ImgRead, TakesNoBytePastTheImage) {
  if (!FilledFifo::available) GTEST_SKIP() << "no named pipes here";
  struct Case {
    std::int32_t rows, cols;
  };
  const Bytes file = counting(300);
  // The images take 256, 15, 300 and 0 of the 300 bytes and leave 44, 285, 0 and 300. With a
  // buffered stream the 3 x 5 read would empty far more than 15 bytes from the pipe.
  for (const Case c : {Case{16, 16}, Case{3, 5}, Case{1, 300}, Case{0, 16}}) {
    SCOPED_TRACE(std::to_string(c.rows) + " x " + std::to_string(c.cols));
    const TempDir folder;
    const FilledFifo pipe(folder.path() / "pipe", file);
    const auto size = static_cast<std::size_t>(c.rows) * static_cast<std::size_t>(c.cols);
    Bytes pixels(size, untouched);
    Image img{c.rows, c.cols, pixels.data()};
    Img_read(folder.path() / "pipe", &img);
    EXPECT_EQ(pixels, Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(size)));
    EXPECT_EQ(pipe.rest(), Bytes(file.begin() + static_cast<std::ptrdiff_t>(size), file.end()));
  }
}

TEST(ImgReadWrite, ReportTheFileAsGiven) {
  struct Case {
    std::string name;
    void (*prepare)();
    fs::path path;
    bool write;
    int error;
    std::string message;
  };
  const auto nothing = [] {};
  const auto folder = [] { fs::create_directories("in the way"); };
  // A write to "in the way" gets as far as the rename, while "in the way/" has no file name and is
  // refused before anything is created. The empty path leaves a space before the colon, because
  // fail joins action and name with one.
  const std::vector<Case> cases{
      {"read: its folder does not exist", nothing, "no/such/folder/x.raw", false, ENOENT,
       "cannot open no/such/folder/x.raw: No such file or directory"},
      {"write: its folder does not exist", nothing, "no/such/folder/x.raw", true, ENOENT,
       "cannot create no/such/folder/x.raw: No such file or directory"},
      {"read: no such file, named outside ASCII", nothing, fs::path(u8"\u00e9t\u00e9.raw"), false,
       ENOENT, "cannot open \u00e9t\u00e9.raw: No such file or directory"},
      {"read: a folder", folder, "in the way", false, folderAsFileError,
       folderAsFileFailureOf("in the way")},
      {"write: a folder in the way", folder, "in the way", true, EISDIR,
       "cannot replace in the way: Is a directory"},
      {"write: a name that ends in a separator", folder, "in the way/", true, EISDIR,
       "cannot create in the way/: Is a directory"},
      {"write: no name", nothing, "", true, ENOENT, "cannot create : No such file or directory"},
  };
  Bytes pixels(4, 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InTempDir here;
    c.prepare();
    // Listed after prepare, so that a folder it made is not taken for something the call left
    // behind.
    const auto before = here.dir().entries();
    Image img{2, 2, pixels.data()};
    try {
      if (c.write)
        Img_write(c.path, &img);
      else
        Img_read(c.path, &img);
      ADD_FAILURE() << "no error reported";
    } catch (const std::system_error& error) {
      EXPECT_EQ(error.code().value(), c.error);
      EXPECT_EQ(std::string(error.what()), c.message);
    }
    EXPECT_EQ(here.dir().entries(), before) << "left a file";
  }
}

TEST(ImageFiles, AnImageWithoutPixelsNeedsNoBuffer) {
  struct Case {
    std::int32_t rows, cols;
  };
  for (const Case c : {Case{3, 0}, Case{0, 5}, Case{0, 0}}) {
    SCOPED_TRACE(std::to_string(c.rows) + " x " + std::to_string(c.cols));
    InTempDir here;
    // Img_in opens its file even when there is nothing to read, so the input must exist. Its 20
    // bytes are ignored: readRows returns before it touches the null Data.
    here.dir().write(inputName, counting(20));
    Image img{c.rows, c.cols, nullptr};
    Img_in(&img);
    Img_out(&img);
    EXPECT_EQ(here.dir().read(outputName), Bytes{});
    EXPECT_EQ(here.dir().entries().size(), 2u) << "temporary file left";
  }
}

TEST(ImageFiles, RejectsAnImageWithPixelsButNoBuffer) {
  InTempDir here;
  here.dir().write(inputName, counting(20));
  for (const Image img : {Image{16, 16, nullptr}, Image{1, 3, nullptr}}) {
    const std::string size = std::to_string(img.Rows) + " x " + std::to_string(img.Cols);
    const std::string what = size + " image has no pixel buffer (Data is null)";
    // Img_in needs a pointer to a non-const Image, and the loop variable is const.
    Image in = img;
    try {
      Img_in(&in);
      ADD_FAILURE() << "Img_in accepted " << size;
    } catch (const std::invalid_argument& error) {
      EXPECT_EQ(std::string(error.what()), "Img_in: the " + what);
    }
    try {
      Img_out(&img);
      ADD_FAILURE() << "Img_out accepted " << size;
    } catch (const std::invalid_argument& error) {
      EXPECT_EQ(std::string(error.what()), "Img_out: the " + what);
    }
  }
  // checkImage runs before a file is opened or created, so a rejected Img_out leaves no output
  // behind.
  EXPECT_EQ(here.dir().entries(), std::vector<std::string>{inputName});
}

// checkImage has to test the pointer before it looks at Rows or Cols; the message names the
// function that was called, so each of the four entry points is checked for its own name.
TEST(ImageFiles, RejectsANullImage) {
  InTempDir here;
  here.dir().write(inputName, counting(20));
  struct Case {
    std::string function;
    void (*call)();
  };
  const std::vector<Case> cases{
      {"Img_in", [] { Img_in(nullptr); }},
      {"Img_out", [] { Img_out(nullptr); }},
      {"Img_read", [] { Img_read(inputName, nullptr); }},
      {"Img_write", [] { Img_write(outputName, nullptr); }},
  };
  for (const Case& c : cases) {
    try {
      c.call();
      ADD_FAILURE() << c.function << " accepted a null image";
    } catch (const std::invalid_argument& error) {
      EXPECT_EQ(std::string(error.what()), c.function + ": no image (the Image pointer is null)");
    }
  }
  EXPECT_EQ(here.dir().entries(), std::vector<std::string>{inputName});
}

TEST(ImageFiles, RejectsANegativeSize) {
  InTempDir here;
  here.dir().write(inputName, counting(20));
  // A real buffer leaves the negative size as the only reason to refuse. Without that test
  // hasPixels would be false for these images, and the writers would produce an empty file instead
  // of an error.
  Bytes buffer(64);
  for (const Image img : {Image{-1, 4, buffer.data()}, Image{4, -1, buffer.data()}}) {
    Image in = img;
    EXPECT_THROW(Img_in(&in), std::invalid_argument);
    EXPECT_THROW(Img_out(&img), std::invalid_argument);
    EXPECT_THROW(Img_read(inputName, &in), std::invalid_argument);
    EXPECT_THROW(Img_write(outputName, &img), std::invalid_argument);
  }
  EXPECT_EQ(here.dir().entries(), std::vector<std::string>{inputName});
}

// A child process inherits what is open when it starts unless the file says
// otherwise; one that held the temporary file would block its rename.
TEST(ImgOut, ChildProcessesStartedDuringWritesDoNotHoldTheFile) {
  InTempDir here;
  // Declared before the threads that refer to it, so it outlives them.
  std::atomic<bool> writing{true};
  std::vector<std::jthread> starters;
  starters.reserve(8);
  for (int k = 0; k < 8; ++k)
    starters.emplace_back([&writing] {
      while (writing) [[maybe_unused]] const int status = std::system(lingeringChild);
    });
  std::string failure;
  // 256 * 1024 bytes is exactly 512 x 512, the size written below.
  const Bytes pixels = counting(256 * 1024);
  std::chrono::steady_clock::duration slowest{};
  int writes = 0;
  const auto start = std::chrono::steady_clock::now();
  // An exception that escaped would destroy the jthreads while `writing` was still true; their
  // destructors join, and the loops would never end.
  try {
    // Long enough for many children to start while a file is open.
    while (std::chrono::steady_clock::now() - start < std::chrono::seconds(2)) {
      const auto before = std::chrono::steady_clock::now();
      writeOutput(512, 512, pixels);
      slowest = std::max(slowest, std::chrono::steady_clock::now() - before);
      ++writes;
    }
  } catch (const std::exception& error) {
    failure = error.what();
  }
  // The flag must be cleared before clear(), which joins every thread and would otherwise wait
  // forever.
  writing = false;
  starters.clear();
  EXPECT_EQ(failure, "");
  // A child that held the file would hold up its rename for its whole life.
  EXPECT_LT(slowest, std::chrono::milliseconds(500)) << "in " << writes << " writes";
  EXPECT_EQ(here.dir().entries(), std::vector<std::string>{outputName}) << "temporary file left";
}

TEST(ImgOut, AnOutputHeldOpenByAnotherProgramFailsSoon) {
  if (!openFilesBlockReplace) GTEST_SKIP() << "an open file can be replaced here";
  InTempDir here;
  here.dir().write(outputName, {1, 2, 3});
  std::ifstream held(outputName, std::ios::binary);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(errorOf([] {
              writeOutput(2, 2, {1, 2, 3, 4});
            }),
            "cannot replace thresholdOutput.raw: Permission denied");
  // Some waiting before giving up is allowed, but not waiting until the file is free: this same
  // thread holds it and closes it only afterwards.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  held.close();
  EXPECT_EQ(here.dir().entries(), std::vector<std::string>{outputName}) << "temporary file left";
}

// More writers than any fixed list of names, beside stale files of every
// kind, as left by crashed writers of any process.
TEST(ImgOut, ManyWritersAtOnceAllSucceedAndLeaveOneWholeImage) {
  InTempDir here;
  // The same prefix as the names createPending makes. The 400 stale files must neither stop a
  // writer nor be removed by one, so they appear again in the expected listing.
  const std::string stem = ".objmeasure-";
  std::vector<std::string> stale;
  for (int k = 0; k < 200; ++k) {
    stale.push_back(stem + std::to_string(k));
    stale.push_back(stem + std::to_string(currentProcessId()) + "-" + std::to_string(k));
  }
  for (const std::string& name : stale) here.dir().write(name, {1});

  // Each writer fills its image with its own number, so the count must stay within 256 for the
  // values to remain distinct after the cast.
  constexpr int writers = 200;
  constexpr std::int32_t side = 64;
  // One slot for each thread, so no lock is needed; the slots are read only after the threads have
  // been joined.
  std::vector<std::string> failures(writers);
  // Holds every writer until all have arrived, so that the writes overlap. Its count must equal
  // the number of threads, or they would wait forever.
  std::latch start(writers);
  {
    // The end of this block joins the threads, before failures and the folder are examined.
    std::vector<std::jthread> threads;
    threads.reserve(writers);
    for (int w = 0; w < writers; ++w)
      threads.emplace_back([w, &failures, &start] {
        start.arrive_and_wait();
        try {
          writeOutput(side, side, Bytes(side * side, static_cast<unsigned char>(w)));
        } catch (const std::exception& error) {
          failures[static_cast<std::size_t>(w)] = error.what();
        }
      });
  }
  EXPECT_EQ(failures, std::vector<std::string>(writers));

  const Bytes file = here.dir().read(outputName);
  ASSERT_EQ(file.size(), std::size_t{side * side});
  // Any writer may come last, but its image has a single value throughout: all 4096 bytes must
  // equal the first, and a file mixed from two writers would count fewer.
  EXPECT_EQ(std::count(file.begin(), file.end(), file[0]), side * side) << "mixed images";
  std::vector<std::string> expected = stale;
  expected.push_back(outputName);
  std::vector<std::string> entries = here.dir().entries();
  std::sort(expected.begin(), expected.end());
  std::sort(entries.begin(), entries.end());
  EXPECT_EQ(entries, expected) << "temporary file left";
}

}  // namespace
