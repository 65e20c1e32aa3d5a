// Runs the built program in a folder of its own and checks what it prints
// and how it exits.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "test_support/platform.hpp"
#include "test_support/run_program.hpp"
#include "test_support/temp_dir.hpp"

namespace {

using Bytes = std::vector<unsigned char>;

constexpr const char* inputName = "16x16-ballRaw.raw";

std::string report(int area, const std::string& x, const std::string& y) {
  return "Area of 16x16 image is: " + std::to_string(area) + lineEnd + "Centroid is (x,y) = (" + x +
         ", " + y + ")" + lineEnd;
}

std::string errorLine(const std::string& text) { return "objmeasure: " + text + lineEnd; }

Bytes pixels(unsigned char fill, std::size_t size = 256) { return Bytes(size, fill); }

RunResult runIn(const TempDir& folder, const RunOptions& options = {}) {
  return runProgram(OBJMEASURE_PATH, folder.path(), options);
}

TEST(Objmeasure, PrintsTheReportOfTheInputFile) {
  struct Case {
    std::string name;
    Bytes file;
    std::string expected;
  };
  Bytes single = pixels(0xFF);
  single[3 * 16 + 10] = 0;
  Bytes textModeBytes = pixels(0x1A);
  textModeBytes[0] = 0x0D;
  textModeBytes[1] = 0x0A;
  textModeBytes[255] = 0;
  Bytes longFile = pixels(0x80);
  longFile.resize(400, 0);

  const std::vector<Case> cases{
      {"no pixel is 0", pixels(0x80), report(0, "-1.000", "-1.000")},
      {"every pixel is 0", pixels(0), report(256, "7.500", "7.500")},
      {"an empty file reads as all 0", {}, report(256, "7.500", "7.500")},
      {"32 bytes fill rows 0 and 1", pixels(0x01, 32), report(224, "7.500", "8.500")},
      {"x is the column, y the row", single, report(1, "10.000", "3.000")},
      {"0x0D 0x0A 0x1A are plain pixels", textModeBytes, report(1, "15.000", "15.000")},
      {"bytes past 256 are not read", longFile, report(0, "-1.000", "-1.000")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TempDir folder;
    folder.write(inputName, c.file);
    const RunResult result = runIn(folder);
    EXPECT_EQ(result.out, c.expected);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(folder.entries(), std::vector<std::string>{inputName}) << "wrote a file";
  }
}

// The pipe keeps what the program does not read.
TEST(Objmeasure, ReadsNoBytePastTheImage) {
  if (!FilledFifo::available) GTEST_SKIP() << "no named pipes here";
  const TempDir folder;
  Bytes file = pixels(0x80, 300);
  file[255] = 0;
  const FilledFifo pipe(folder.path() / inputName, file);
  const RunResult result = runIn(folder);
  EXPECT_EQ(result.out, report(1, "15.000", "15.000"));
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(pipe.rest(), Bytes(file.begin() + 256, file.end()));
}

TEST(Objmeasure, AnswersHelpAndVersionWithoutMeasuring) {
  const std::string version = std::string("objmeasure ") + OBJMEASURE_VERSION + lineEnd;
  const std::vector<std::vector<std::string>> helps{
      {"--help"}, {"--help", "other.raw"}, {"--help", "--version"}};
  const std::vector<std::vector<std::string>> versions{{"--version"}, {"--version", "--help"}};
  // No image lies in the folder: measuring would fail.
  const TempDir folder;
  for (const auto& args : helps) {
    SCOPED_TRACE(args[0] + " ... (" + std::to_string(args.size()) + ")");
    const RunResult result = runIn(folder, {.args = args});
    const std::string firstLine = std::string("Usage: objmeasure [OPTION]... [FILE]...") + lineEnd;
    EXPECT_EQ(result.out.substr(0, firstLine.size()), firstLine);
    EXPECT_NE(result.out.find(inputName), std::string::npos) << "does not name the input";
    EXPECT_NE(result.out.find(std::string("man objmeasure") + lineEnd), std::string::npos);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
  }
  for (const auto& args : versions) {
    SCOPED_TRACE(args[0] + " ... (" + std::to_string(args.size()) + ")");
    const RunResult result = runIn(folder, {.args = args});
    EXPECT_EQ(result.out, version);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
  }
  EXPECT_EQ(folder.entries(), std::vector<std::string>{});
}

// A file given is what is measured, never the fixed file beside it; -h is
// --help.
TEST(Objmeasure, MeasuresTheFileGivenRatherThanTheFixedOne) {
  const TempDir folder;
  std::filesystem::copy_file(SAMPLE_PATH, folder.path() / inputName);
  const Bytes other = {'P', '5', ' ', '2', ' ', '1', ' ', '2', '5', '5', '\n', 0, 9};
  folder.write("other.pgm", other);
  const RunResult result = runIn(folder, {.args = {"other.pgm"}});
  EXPECT_EQ(result.out, std::string("Area of 1x2 image is: 1") + lineEnd +
                            "Centroid is (x,y) = (0.000, 0.000)" + lineEnd);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
  const RunResult help = runIn(folder, {.args = {"-h"}});
  EXPECT_EQ(help.out.substr(0, 17), "Usage: objmeasure");
  EXPECT_EQ(help.status, 0);
  const RunResult raw = runIn(folder, {.args = {inputName}});
  EXPECT_EQ(raw.out, "");
  EXPECT_EQ(raw.err,
            errorLine(std::string("cannot read ") + inputName +
                      ": neither a PGM (P5, P2), a PNG nor a TIFF file; for raw pixels give "
                      "--size ROWSxCOLS"));
  EXPECT_EQ(raw.status, 1);
}

struct FailureCase {
  std::string name;
  bool inputIsFolder;
  Stdout mode;
  std::string expectedErr;
  std::vector<std::string> args{};
};

void expectFailures(const std::filesystem::path& program, const std::vector<FailureCase>& cases) {
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    const TempDir folder;
    if (c.inputIsFolder) {
      std::filesystem::create_directory(folder.path() / inputName);
    } else if (c.mode != Stdout::captured) {
      folder.write(inputName, pixels(0));
    }
    const RunResult result =
        runProgram(program, folder.path(), {.stdoutMode = c.mode, .args = c.args});
    EXPECT_EQ(result.err, c.expectedErr);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.status, 1);
  }
}

// Each failure is also shown by the program built with a malloc that sets
// errno whenever it allocates: the reasons must still be those of the
// failing calls.
const std::vector<std::filesystem::path> programs{
    OBJMEASURE_PATH,
#ifdef ERRNO_PROBE_PATH
    ERRNO_PROBE_PATH,
#endif
};

TEST(Objmeasure, FailsWithOneLineWhenTheImageCannotBeRead) {
  const std::vector<FailureCase> cases{
      {"no input file", false, Stdout::captured,
       errorLine("cannot open 16x16-ballRaw.raw: No such file or directory")},
      {"input is a folder", true, Stdout::captured, errorLine(folderAsFileFailure)},
      {"no input file, and options",
       false,
       Stdout::captured,
       errorLine("cannot open 16x16-ballRaw.raw: No such file or directory"),
       {"--format=csv", "--value=3"}},
      {"another file that is missing",
       false,
       Stdout::captured,
       errorLine("cannot open other.raw: No such file or directory"),
       {"other.raw"}},
  };
  for (const auto& program : programs) expectFailures(program, cases);
}

TEST(Objmeasure, FailsWithOneLineWhenTheReportCannotBeWritten) {
  if (!posixLimitsAvailable)
    GTEST_SKIP() << "a full or closed standard output cannot be set up here";
  const std::vector<FailureCase> cases{
      {"standard output is full", false, Stdout::full,
       errorLine("cannot write report: No space left on device")},
      {"standard output is closed", false, Stdout::closed,
       errorLine("cannot write report: Bad file descriptor")},
      {"csv, standard output is full",
       false,
       Stdout::full,
       errorLine("cannot write report: No space left on device"),
       {"--format=csv"}},
      {"json, standard output is closed",
       false,
       Stdout::closed,
       errorLine("cannot write report: Bad file descriptor"),
       {"--format=json"}},
      {"--help, standard output is full",
       false,
       Stdout::full,
       errorLine("cannot write help: No space left on device"),
       {"--help"}},
      {"--help, standard output is closed",
       false,
       Stdout::closed,
       errorLine("cannot write help: Bad file descriptor"),
       {"--help"}},
      {"--version, standard output is full",
       false,
       Stdout::full,
       errorLine("cannot write version: No space left on device"),
       {"--version"}},
      {"--version, standard output is closed",
       false,
       Stdout::closed,
       errorLine("cannot write version: Bad file descriptor"),
       {"--version"}},
  };
  for (const auto& program : programs) expectFailures(program, cases);
}

// Under every address-space limit, from too small for the loader up to enough,
// the program either reports or fails with one line; it never aborts. Just
// below enough, the pixel buffer cannot be had.
TEST(Objmeasure, LackOfMemoryIsReportedNotAborted) {
  if (!posixLimitsAvailable) GTEST_SKIP() << "the platform cannot limit the address space";
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer needs more address space than the limits leave";
#endif
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "ThreadSanitizer needs more address space than the limits leave";
#endif
  const TempDir folder;
  folder.write(inputName, pixels(0));
  bool allocationFailed = false;
  // Whether a smaller limit already let the loader map every library and
  // the program's own code run: above that, no silent death is the loader's.
  bool programRan = false;
  const auto enough = [&](std::uint64_t kib) {
    const RunResult result = runIn(folder, {.addressSpaceKiB = kib});
    SCOPED_TRACE("limit " + std::to_string(kib) + " KiB: " + result.err);
    EXPECT_EQ(result.err.find("terminate"), std::string::npos);
    EXPECT_NE(result.status, 128 + 6) << "aborted";
    if (result.status == 0) {
      programRan = true;
      EXPECT_EQ(result.out, report(256, "7.500", "7.500"));
    } else {
      // Our own failures are one line and status 1; the loader that cannot
      // map the program fails in its own way, and qemu-user, short of the
      // space it needs to start the program at all, may end without a word.
      // With shared libraries the loader may also die of a signal while it
      // maps them, above the limits where it first reports.
      EXPECT_EQ(result.out, "");
      const bool loaderDied = !programRan && result.status == 128 + 11 && result.err.empty();
      if ((emulator == nullptr || !result.err.empty()) && !loaderDied) {
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1);
      }
      if (result.err.starts_with("objmeasure: ")) {
        programRan = true;
        EXPECT_EQ(result.status, 1);
      }
    }
    if (result.err == errorLine("cannot allocate the image: Cannot allocate memory"))
      allocationFailed = true;
    return result.status == 0;
  };
  constexpr std::uint64_t step = 8;  // KiB
  std::uint64_t start = 1024;
  if (emulator != nullptr) {
    // The emulated loader alone needs tens of MiB: start 1 MiB below the
    // least limit that is enough, found by halving.
    std::uint64_t high = 256 * 1024;
    while (high - start > step) {
      const std::uint64_t middle = start + (high - start) / 2 / step * step;
      (enough(middle) ? high : start) = middle;
    }
    start = high > 2048 ? high - 1024 : 1024;
  }
  // Below some limit, which grows with the program's size, the loader dies
  // of a signal without a word, before any code of the program runs (it
  // prints nothing even with LD_DEBUG): the checks start above it, and
  // below 4 MiB whatever happens.
  const auto loaderDies = [&](std::uint64_t kib) {
    const RunResult result = runIn(folder, {.addressSpaceKiB = kib});
    return result.status == 128 + 11 && result.err.empty() && result.out.empty();
  };
  if (emulator == nullptr)
    while (start < 4096 && loaderDies(start)) start += step;
  bool reported = false;
  for (std::uint64_t kib = start; kib <= 256 * 1024 && !reported; kib += step)
    reported = enough(kib);
  EXPECT_TRUE(reported);
  // Under qemu-user the guest's heap lies in the space its loader needs
  // anyway: no limit leaves room for the one and not the other, so only the
  // lines and exit statuses are checked there.
  if (emulator == nullptr) {
    EXPECT_TRUE(allocationFailed) << "no limit made the pixel buffer fail";
  }
}

}  // namespace
