// The writer against failures of each call it makes. This binary links the
// image sources with the linker's --wrap for those calls: while a fault is
// armed, the chosen occurrence of the chosen call fails with the chosen
// errno; every other call goes through.

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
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
  if (failsNow("open")) return -1;
  return __real_open(path, flags, mode);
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
  return failsNow("rename") ? -1 : __real_rename(from, to);
}
}

namespace {

using Bytes = std::vector<unsigned char>;
constexpr const char* outputName = "thresholdOutput.raw";

TEST(ImgOut, EachFailingCallIsReportedAndLeavesNoTemporaryFile) {
  enum class Left { oldImage, newImage };
  struct Case {
    Fault fault;
    std::string message;  // empty: the call succeeds
    Left left;
  };
  const std::string create = "cannot create thresholdOutput.raw: ";
  const std::string write = "cannot write thresholdOutput.raw: ";
  const std::vector<Case> cases{
      {{"open", 1, EACCES}, create + "Permission denied", Left::oldImage},
      {{"fdopen", 1, ENOMEM}, create + "Cannot allocate memory", Left::oldImage},
      {{"fdopen", 1, 0}, create + "Cannot allocate memory", Left::oldImage},
      {{"fwrite", 1, ENOSPC}, write + "No space left on device", Left::oldImage},
      {{"fwrite", 1, 0}, write + "Input/output error", Left::oldImage},
      {{"fflush", 1, ENOSPC}, write + "No space left on device", Left::oldImage},
      {{"fsync", 1, EIO}, write + "Input/output error", Left::oldImage},
      {{"fclose", 1, EDQUOT}, write + "Disk quota exceeded", Left::oldImage},
      {{"fsync", 1, EINVAL}, write + "Invalid argument", Left::oldImage},
      {{"rename", 1, EXDEV},
       "cannot replace thresholdOutput.raw: Invalid cross-device link",
       Left::oldImage},
      // The new image is in place. A folder that cannot be read cannot be
      // flushed, nor can one on a file system that does not flush folders:
      // neither is a failure. A flush that fails is, in words of its own.
      {{"open", 2, EACCES}, "", Left::newImage},
      {{"fsync", 2, EINVAL}, "", Left::newImage},
      {{"fsync", 2, ENOTSUP}, "", Left::newImage},
      {{"fsync", 2, EOPNOTSUPP}, "", Left::newImage},
      {{"fsync", 2, EIO},
       "cannot flush the folder of thresholdOutput.raw: Input/output error",
       Left::newImage},
  };
  const Bytes oldImage{1, 2, 3};
  Bytes newImage(12 * 10, 7);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.fault.call) + " #" + std::to_string(c.fault.occurrence) +
                 " fails with errno " + std::to_string(c.fault.error));
    InTempDir here;
    here.dir().write(outputName, oldImage);
    const Image img{12, 10, newImage.data()};
    std::string message;
    armed = c.fault;
    callsSeen = 0;
    try {
      Img_out(&img);
    } catch (const std::exception& error) {
      message = error.what();
    }
    armed = {};
    EXPECT_EQ(message, c.message);
    EXPECT_EQ(here.dir().entries(), std::vector<std::string>{outputName}) << "temporary file left";
    EXPECT_EQ(here.dir().read(outputName), c.left == Left::oldImage ? oldImage : newImage);
  }
}

}  // namespace
