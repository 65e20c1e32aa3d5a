// The mapping of a file that shrinks while it is mapped: its lost pages read
// as 0 and are noted, instead of a SIGBUS ending the process; any other
// SIGBUS still ends it.

#include "files/mapped_file.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "test_support/run_program.hpp"
#include "test_support/temp_dir.hpp"

namespace {

using objmeasure::mapFile;
using objmeasure::mappingLostPages;

// Three pages and a bit of 7s, so that a shrunk file loses whole pages.
std::vector<unsigned char> sevens() {
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  return std::vector<unsigned char>(3 * page + 5, 7);
}

std::uint64_t sumOf(const std::uint8_t* bytes, std::size_t n) {
  std::uint64_t sum = 0;
  for (std::size_t k = 0; k < n; ++k) sum += bytes[k];
  return sum;
}

struct Closer {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

TEST(MappedFile, PagesThatAFileLosesReadAsZeroAndAreNoted) {
  const TempDir folder;
  const std::vector<unsigned char> bytes = sevens();
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  for (const std::uintmax_t keptBytes : {std::uintmax_t{0}, std::uintmax_t{page + 1}}) {
    SCOPED_TRACE(keptBytes);
    folder.write("image", bytes);
    const std::unique_ptr<std::FILE, Closer> file(
        std::fopen((folder.path() / "image").c_str(), "rb"));
    ASSERT_TRUE(file);
    const auto mapped = mapFile(file.get(), bytes.size());
    ASSERT_TRUE(mapped);
    EXPECT_FALSE(mappingLostPages(mapped.get()));
    std::filesystem::resize_file(folder.path() / "image", keptBytes);
    // Read from the last byte back, so that the first read faults: from
    // then on the whole mapping reads 0.
    std::uint64_t sum = 0;
    for (std::size_t k = bytes.size(); k-- > 0;) sum += mapped.get()[k];
    EXPECT_TRUE(mappingLostPages(mapped.get()));
    EXPECT_TRUE(mappingLostPages(mapped.get() + bytes.size() - 1));
    EXPECT_EQ(sum, 0U);
  }
  // A mapping made afterwards, in a slot that one of those had, starts whole.
  folder.write("whole", bytes);
  const std::unique_ptr<std::FILE, Closer> file(
      std::fopen((folder.path() / "whole").c_str(), "rb"));
  const auto mapped = mapFile(file.get(), bytes.size());
  ASSERT_TRUE(mapped);
  EXPECT_EQ(sumOf(mapped.get(), bytes.size()), 7 * bytes.size());
  EXPECT_FALSE(mappingLostPages(mapped.get()));
  const std::uint8_t elsewhere = 0;
  EXPECT_FALSE(mappingLostPages(&elsewhere));
}

void exitWith42(int) { _exit(42); }

// Run alone by the test below, in a process whose first mapping this is:
// sets what SIGBUS did before (OBJMEASURE_SIGBUS_BEFORE: "default" or
// "handler", which exits with 42), maps the file "image" of the folder it is
// started in, then raises SIGBUS. The process ends by the signal, with no
// destructor run: the folder and the file are the test's below, which
// removes them.
TEST(MappedFileAlone, DISABLED_RaisesSigbusAfterTheFirstMapping) {
  const std::string before = std::getenv("OBJMEASURE_SIGBUS_BEFORE");
  struct sigaction action {};
  action.sa_handler = before == "handler" ? exitWith42 : SIG_DFL;
  sigemptyset(&action.sa_mask);
  ASSERT_EQ(sigaction(SIGBUS, &action, nullptr), 0);
  const std::unique_ptr<std::FILE, Closer> file(std::fopen("image", "rb"));
  const auto mapped = mapFile(file.get(), 16);
  ASSERT_TRUE(mapped);
  std::raise(SIGBUS);
  ADD_FAILURE() << "SIGBUS was ignored";
}

// A SIGBUS from elsewhere than a mapping goes on to what handled it before
// the first mapping: a handler of the program's, or the default action.
TEST(MappedFile, AnyOtherBusErrorGoesToTheHandlerBefore) {
  const TempDir folder;
  folder.write("image", sevens());
  for (const auto& [before, status] : {std::pair{"default", 128 + SIGBUS}, {"handler", 42}}) {
    SCOPED_TRACE(before);
    setenv("OBJMEASURE_SIGBUS_BEFORE", before, 1);
    const RunResult result = runProgram(
        MAPPED_FILE_TEST_PATH, folder.path(),
        {.args = {"--gtest_also_run_disabled_tests",
                  "--gtest_filter=MappedFileAlone.DISABLED_RaisesSigbusAfterTheFirstMapping"}});
    unsetenv("OBJMEASURE_SIGBUS_BEFORE");
    EXPECT_EQ(result.status, status) << result.out << result.err;
  }
}

}  // namespace
