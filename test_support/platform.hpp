#pragma once

// What the tests meet differently on POSIX systems and on Windows, and
// under an emulator, in one place: the limits only POSIX can set, FIFOs and
// device nodes, aligned blocks of memory, and the few reasons the systems
// give differently. Starting
// a program is in run_program.hpp.

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#ifdef _WIN32
#include <malloc.h>
#include <process.h>
#else
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <csignal>
#endif

#ifdef OBJMEASURE_EMULATOR
// The tests and the programs they start run under qemu-user. A limit on the
// address space is then a limit on the guest's (-R), since the emulator
// itself needs far more than the program.
inline constexpr const char* emulator = OBJMEASURE_EMULATOR;
#else
inline constexpr const char* emulator = nullptr;
#endif

#ifdef _WIN32
// Text written by the C library in text mode: lines end in CR LF.
inline constexpr const char* lineEnd = "\r\n";
// A closed or full standard output, limits on memory and file size, and
// removing the current folder.
inline constexpr bool posixLimitsAvailable = false;
// Opening a folder as a file fails at once.
inline constexpr int folderAsFileError = EACCES;
inline std::string folderAsFileFailureOf(const std::string& name) {
  return "cannot open " + name + ": Permission denied";
}
// A child process that lives for about a second.
inline constexpr const char* lingeringChild = "ping -n 2 127.0.0.1 >nul";
// A file name cannot hold a line break or a quote.
inline constexpr bool anyArgumentPasses = false;
// A file that is open cannot be replaced.
inline constexpr bool openFilesBlockReplace = true;
#else
inline constexpr const char* lineEnd = "\n";
inline constexpr bool posixLimitsAvailable = true;
// A folder opens as a file; reading it fails.
inline constexpr int folderAsFileError = EISDIR;
inline std::string folderAsFileFailureOf(const std::string& name) {
  return "cannot read " + name + ": Is a directory";
}
inline constexpr const char* lingeringChild = "sleep 1";
inline constexpr bool anyArgumentPasses = true;
inline constexpr bool openFilesBlockReplace = false;
#endif

// What the reader says of a folder named like the program's input.
inline const std::string folderAsFileFailure = folderAsFileFailureOf("16x16-ballRaw.raw");

// A named pipe (FIFO) at `path` that holds `bytes` for whoever opens it
// next. The object keeps both ends open, so that the pipe keeps what that
// reader leaves and gives it back through rest(): a reader that takes more
// than it needs shows. Only where `available`.
class FilledFifo {
 public:
#ifdef _WIN32
  static constexpr bool available = false;
  FilledFifo(const std::filesystem::path&, const std::vector<unsigned char>&) {}
  std::vector<unsigned char> rest() const { return {}; }
#else
  static constexpr bool available = true;
  FilledFifo(const std::filesystem::path& path, const std::vector<unsigned char>& bytes) {
    if (mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("cannot make a FIFO");
    // With a reader of its own, opening the pipe to write does not wait.
    reader_ = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    writer_ = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (reader_ < 0 || writer_ < 0 ||
        write(writer_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
      throw std::runtime_error("cannot fill a FIFO");
  }
  ~FilledFifo() {
    close(writer_);
    close(reader_);
  }
  std::vector<unsigned char> rest() const {
    std::vector<unsigned char> left(1 << 16);
    const ssize_t got = read(reader_, left.data(), left.size());
    left.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return left;
  }

 private:
  int reader_ = -1;
  int writer_ = -1;
#endif
  FilledFifo(const FilledFifo&) = delete;
  FilledFifo& operator=(const FilledFifo&) = delete;
};

// Makes a character device node at `path` for the device `major`, `minor`
// (1, 3 is Linux's null device and 1, 7 its full one), where this process
// may make one and the file system lets it be opened; false otherwise.
#ifdef _WIN32
inline bool makeCharDevice(const std::filesystem::path&, unsigned, unsigned) { return false; }
#else
inline bool makeCharDevice(const std::filesystem::path& path, unsigned major, unsigned minor) {
  if (mknod(path.c_str(), S_IFCHR | 0600, makedev(major, minor)) != 0) return false;
  const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);  // fails on a file system mounted nodev
  if (fd < 0) {
    unlink(path.c_str());
    return false;
  }
  close(fd);
  return true;
}
#endif

// Makes this process's writes past `bytes` fail as on a full disk, for as
// long as the object lives. Does nothing where posixLimitsAvailable is false.
class FileSizeLimit {
 public:
  explicit FileSizeLimit([[maybe_unused]] std::uint64_t bytes) {
#ifndef _WIN32
    getrlimit(RLIMIT_FSIZE, &previous_);
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{static_cast<rlim_t>(bytes), previous_.rlim_max};
    setrlimit(RLIMIT_FSIZE, &limit);
#endif
  }
  ~FileSizeLimit() {
#ifndef _WIN32
    setrlimit(RLIMIT_FSIZE, &previous_);
    std::signal(SIGXFSZ, SIG_DFL);
#endif
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

#ifndef _WIN32
 private:
  rlimit previous_{};
#endif
};

// A block of `bytes` aligned to `alignment` (a power of two, a multiple of
// the pointer's size; `bytes` a multiple of it), given back by freeAligned:
// MinGW-w64 has no std::aligned_alloc, and its blocks need their own free.
inline void* allocateAligned(std::size_t alignment, std::size_t bytes) {
#ifdef _WIN32
  return _aligned_malloc(bytes, alignment);
#else
  return std::aligned_alloc(alignment, bytes);
#endif
}
inline void freeAligned(void* block) {
#ifdef _WIN32
  _aligned_free(block);
#else
  std::free(block);
#endif
}

inline long currentProcessId() {
#ifdef _WIN32
  return _getpid();
#else
  return getpid();
#endif
}
