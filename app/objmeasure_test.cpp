// Runs the built program in a folder of its own and checks what it prints
// and how it exits.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "test_support/temp_dir.hpp"

namespace {

using Bytes = std::vector<unsigned char>;

constexpr const char* inputName = "16x16-ballRaw.raw";

enum class Stdout { captured, full, closed };

struct Result {
  int status = -1;
  std::string out;
  std::string err;
};

std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

Result runIn(const std::filesystem::path& folder, Stdout mode = Stdout::captured,
             std::vector<std::string> args = {}) {
  const TempDir captures;
  const std::string outPath = (captures.path() / "stdout").string();
  const std::string errPath = (captures.path() / "stderr").string();

  std::vector<char*> argv{const_cast<char*>(OBJMEASURE_PATH)};
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  const pid_t child = fork();
  if (child == 0) {
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int out = mode == Stdout::closed ? -1
                    : mode == Stdout::full
                        ? open("/dev/full", O_WRONLY)
                        : open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (err < 0 || dup2(err, STDERR_FILENO) < 0 || chdir(folder.c_str()) != 0) _exit(126);
    if (mode == Stdout::closed) {
      close(STDOUT_FILENO);
    } else if (out < 0 || dup2(out, STDOUT_FILENO) < 0) {
      _exit(126);
    }
    execv(argv[0], argv.data());
    _exit(127);
  }
  Result result;
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child) return result;
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.out = slurp(outPath);
  result.err = slurp(errPath);
  return result;
}

std::string report(int area, const std::string& x, const std::string& y) {
  return "Area of 16x16 image is: " + std::to_string(area) + "\nCentroid is (x,y) = (" + x + ", " +
         y + ")\n";
}

Bytes pixels(unsigned char fill, std::size_t size = 256) { return Bytes(size, fill); }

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
    const Result result = runIn(folder.path());
    EXPECT_EQ(result.out, c.expected);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(folder.entries(), std::vector<std::string>{inputName}) << "wrote a file";
  }
}

TEST(Objmeasure, MeasuresTheBundledSampleAndIgnoresArguments) {
  const TempDir folder;
  std::filesystem::copy_file(SAMPLE_PATH, folder.path() / inputName);
  const Result result = runIn(folder.path(), Stdout::captured, {"--help", "other.raw"});
  EXPECT_EQ(result.out, report(69, "9.000", "6.000"));
  EXPECT_EQ(result.status, 0);
}

TEST(Objmeasure, FailsWithOneLineOnStandardError) {
  struct Case {
    std::string name;
    bool inputIsFolder;
    Stdout mode;
    std::string expectedErr;
  };
  const std::vector<Case> cases{
      {"no input file", false, Stdout::captured,
       "objmeasure: cannot open 16x16-ballRaw.raw: No such file or directory\n"},
      {"input is a folder", true, Stdout::captured,
       "objmeasure: cannot read 16x16-ballRaw.raw: Is a directory\n"},
      {"standard output is full", false, Stdout::full,
       "objmeasure: cannot write report: No space left on device\n"},
      {"standard output is closed", false, Stdout::closed,
       "objmeasure: cannot write report: Bad file descriptor\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TempDir folder;
    if (c.inputIsFolder) {
      std::filesystem::create_directory(folder.path() / inputName);
    } else if (c.mode != Stdout::captured) {
      folder.write(inputName, pixels(0));
    }
    const Result result = runIn(folder.path(), c.mode);
    EXPECT_EQ(result.err, c.expectedErr);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.status, 1);
  }
}

}  // namespace
