// The writer against failures of each call it makes. This binary links the
// image sources with the linker's --wrap for those calls: while a fault is
// armed, the chosen occurrence of the chosen call fails with the chosen
// errno; every other call goes through.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "image/image.hpp"
#include "test_support/temp_dir.hpp"

namespace {

struct Fault {
  const char* call = nullptr;  // nullptr: nothing fails
  int occurrence = 1;          // the first call of that name fails, or a later one
  int error = 0;               // what errno is left at; 0 for a call that gives no reason
};

Fault armed;
int callsSeen = 0;
// What the writer opened and renamed, in order, and whether each
// descriptor it opened is closed on exec.
std::vector<std::string> opened;
std::vector<bool> closedOnExec;
std::vector<std::pair<std::string, std::string>> renamed;
// Run before each open, to change what a name holds between the writer's
// look at it and its open.
std::function<void(const char* path)> beforeOpen;

bool failsNow(const char* call) {
  if (armed.call == nullptr || std::strcmp(armed.call, call) != 0) return false;
  if (++callsSeen != armed.occurrence) return false;
  errno = armed.error;
  return true;
}

}  // namespace

extern "C" {
int __real_open(const char* path, int flags, ...);
std::FILE* __real_fdopen(int fd, const char* mode);
std::size_t __real_fwrite(const void* data, std::size_t size, std::size_t count, std::FILE* file);
int __real_fflush(std::FILE* file);
int __real_fsync(int fd);
int __real_fclose(std::FILE* file);
int __real_rename(const char* from, const char* to);

int __wrap_open(const char* path, int flags, ...) {
  va_list rest;
  va_start(rest, flags);
  const auto mode = static_cast<mode_t>(va_arg(rest, int));
  va_end(rest);
  opened.emplace_back(path);
  if (beforeOpen) beforeOpen(path);
  if (failsNow("open")) return -1;
  const int fd = __real_open(path, flags, mode);
  if (fd >= 0) closedOnExec.push_back((fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0);
  return fd;
}
std::FILE* __wrap_fdopen(int fd, const char* mode) {
  return failsNow("fdopen") ? nullptr : __real_fdopen(fd, mode);
}
std::size_t __wrap_fwrite(const void* data, std::size_t size, std::size_t count, std::FILE* file) {
  return failsNow("fwrite") ? 0 : __real_fwrite(data, size, count, file);
}
int __wrap_fflush(std::FILE* file) { return failsNow("fflush") ? EOF : __real_fflush(file); }
int __wrap_fsync(int fd) { return failsNow("fsync") ? -1 : __real_fsync(fd); }
int __wrap_fclose(std::FILE* file) {
  // A failed close still releases the stream.
  const int result = __real_fclose(file);
  return failsNow("fclose") ? EOF : result;
}
int __wrap_rename(const char* from, const char* to) {
  renamed.emplace_back(from, to);
  return failsNow("rename") ? -1 : __real_rename(from, to);
}
}

namespace {

using Bytes = std::vector<unsigned char>;
namespace fs = std::filesystem;

// The program's fixed name, and a path into a folder of its own.
struct Target {
  fs::path path;
  void (*write)(const fs::path&, const Image*);
};
const std::vector<Target> targets{
    {"thresholdOutput.raw", [](const fs::path&, const Image* img) { Img_out(img); }},
    {"sub dir/out.raw", Img_write},
};

TEST(ImgOut, EachFailingCallIsReportedAndLeavesNoTemporaryFile) {
  enum class Left { oldImage, newImage };
  struct Case {
    Fault fault;
    std::string message;  // after the action and the name; empty: the call succeeds
    Left left;
  };
  const std::vector<Case> cases{
      {{"open", 1, EACCES}, "cannot create: Permission denied", Left::oldImage},
      {{"fdopen", 1, ENOMEM}, "cannot create: Cannot allocate memory", Left::oldImage},
      {{"fdopen", 1, 0}, "cannot create: Cannot allocate memory", Left::oldImage},
      {{"fwrite", 1, ENOSPC}, "cannot write: No space left on device", Left::oldImage},
      {{"fwrite", 1, 0}, "cannot write: Input/output error", Left::oldImage},
      {{"fflush", 1, ENOSPC}, "cannot write: No space left on device", Left::oldImage},
      {{"fsync", 1, EIO}, "cannot write: Input/output error", Left::oldImage},
      {{"fsync", 1, EINVAL}, "cannot write: Invalid argument", Left::oldImage},
      {{"fclose", 1, EDQUOT}, "cannot write: Disk quota exceeded", Left::oldImage},
      {{"rename", 1, EXDEV}, "cannot replace: Invalid cross-device link", Left::oldImage},
      // The new image is in place. A folder that cannot be read cannot be
      // flushed, nor can one on a file system that does not flush folders:
      // neither is a failure. A flush that fails is, in words of its own.
      {{"open", 2, EACCES}, "", Left::newImage},
      {{"fsync", 2, EINVAL}, "", Left::newImage},
      {{"fsync", 2, ENOTSUP}, "", Left::newImage},
      {{"fsync", 2, EOPNOTSUPP}, "", Left::newImage},
      {{"fsync", 2, EIO}, "cannot flush the folder of: Input/output error", Left::newImage},
  };
  const Bytes oldImage{1, 2, 3};
  Bytes newImage(12 * 10, 7);
  for (const Target& target : targets) {
    for (const Case& c : cases) {
      SCOPED_TRACE(target.path.string() + ": " + c.fault.call + " #" +
                   std::to_string(c.fault.occurrence) + " fails with errno " +
                   std::to_string(c.fault.error));
      InTempDir here;
      const fs::path folder = fs::absolute(target.path).parent_path();
      fs::create_directories(folder);
      const std::string name = target.path.filename().string();
      here.dir().write(target.path.string(), oldImage);
      const Image img{12, 10, newImage.data()};
      std::string message;
      armed = c.fault;
      callsSeen = 0;
      try {
        target.write(target.path, &img);
      } catch (const std::exception& error) {
        message = error.what();
      }
      armed = {};
      std::string expected = c.message;
      if (!expected.empty()) expected.insert(expected.find(':'), ' ' + target.path.string());
      EXPECT_EQ(message, expected);
      std::vector<std::string> entries;
      for (const auto& entry : fs::directory_iterator(folder))
        entries.push_back(entry.path().filename().string());
      EXPECT_EQ(entries, std::vector<std::string>{name}) << "temporary file left";
      EXPECT_EQ(here.dir().read(target.path.string()),
                c.left == Left::oldImage ? oldImage : newImage);
    }
  }
}

// The temporary file lies beside the target, so that the rename stays in
// one folder, and that folder is the one flushed, wherever the current
// folder is.
TEST(ImgOut, WritesBesideTheTargetAndFlushesItsFolder) {
  InTempDir here;
  const TempDir elsewhere;
  struct Case {
    Target target;
    fs::path folder;
  };
  const std::vector<Case> cases{
      {targets[0], "."},
      {targets[1], "sub dir"},
      {{elsewhere.path() / "images" / "out.raw", Img_write}, elsewhere.path() / "images"},
  };
  Bytes pixels(4, 9);
  const Image img{2, 2, pixels.data()};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target.path.string());
    fs::create_directories(fs::absolute(c.target.path).parent_path());
    opened.clear();
    closedOnExec.clear();
    renamed.clear();
    c.target.write(c.target.path, &img);
    ASSERT_EQ(renamed.size(), 1u);
    const auto& [from, to] = renamed[0];
    EXPECT_EQ(to, c.target.path.string());
    const std::string stem = (c.target.path.parent_path() / ".objmeasure-").string();
    EXPECT_EQ(from.substr(0, stem.size()), stem);
    EXPECT_EQ(from.size(), stem.size() + 16 + 4);
    EXPECT_EQ(from.substr(from.size() - 4), ".tmp");
    EXPECT_EQ(opened, (std::vector<std::string>{from, c.folder.string()}));
    // A child process started meanwhile must not inherit either.
    EXPECT_EQ(closedOnExec, (std::vector<bool>{true, true}));
  }
}

// A device, written into in place, is not inherited either.
TEST(ImgOut, WritesIntoADeviceOnADescriptorClosedOnExec) {
  Bytes pixels(4, 9);
  const Image img{2, 2, pixels.data()};
  opened.clear();
  closedOnExec.clear();
  renamed.clear();
  Img_write("/dev/null", &img);
  EXPECT_EQ(opened, std::vector<std::string>{"/dev/null"});
  EXPECT_EQ(closedOnExec, std::vector<bool>{true});
  EXPECT_TRUE(renamed.empty());
}

// A FIFO that becomes a regular file between the writer's look and its open
// is replaced as a file: written into in place, the file would keep the old
// bytes past the new image's end.
TEST(ImgOut, ReplacesARegularFileThatTookAFifosNameMeanwhile) {
  const TempDir folder;
  const fs::path target = folder.path() / "pipe";
  if (mkfifo(target.c_str(), 0600) != 0) GTEST_SKIP() << "no named pipes here";
  const Bytes oldBytes(64, 5);
  beforeOpen = [&](const char* path) {
    if (path != target.string()) return;
    beforeOpen = nullptr;
    fs::remove(target);
    std::FILE* file = std::fopen(target.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fwrite(oldBytes.data(), 1, oldBytes.size(), file);
    std::fclose(file);
  };
  Bytes pixels(3 * 2, 9);
  const Image img{3, 2, pixels.data()};
  Img_write(target, &img);
  beforeOpen = nullptr;
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(target)));
  std::ifstream written(target, std::ios::binary);
  const Bytes bytes{std::istreambuf_iterator<char>(written), {}};
  EXPECT_EQ(bytes, pixels);
  std::vector<fs::path> names;
  for (const auto& entry : fs::directory_iterator(folder.path()))
    names.push_back(entry.path().filename());
  EXPECT_EQ(names, std::vector<fs::path>{"pipe"}) << "temporary file left";
}

}  // namespace
