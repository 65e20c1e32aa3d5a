#include "image/file_system.hpp"

#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>

#ifdef _WIN32
#include <io.h>
#include <sys/stat.h>
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <chrono>
#include <thread>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace objmeasure_detail {

#ifdef _WIN32

namespace {

// Not inherited, so that a child process started meanwhile by another thread
// cannot hold the file open and block its rename.
int openNewFile(const std::filesystem::path& name) {
  return _wopen(name.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                _S_IREAD | _S_IWRITE);
}

int openExisting(const std::filesystem::path& name) {
  return _wopen(name.c_str(), _O_WRONLY | _O_BINARY | _O_NOINHERIT);
}

int errnoOf(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
      return EACCES;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return EBUSY;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    default:
      return EIO;
  }
}

bool isFolder(const std::filesystem::path& name) {
  const DWORD attributes = GetFileAttributesW(name.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

std::FILE* openForReading(const std::filesystem::path& name) {
  return _wfopen(name.c_str(), L"rb");
}

void removeFile(const std::filesystem::path& name) { _wremove(name.c_str()); }

int syncToDisk(std::FILE* file) { return _commit(_fileno(file)) == 0 ? 0 : errno; }

// MOVEFILE_WRITE_THROUGH returns only once the new name is on the disk. While
// another writer replaces the same file, Windows refuses with access denied
// or a sharing violation for a moment: those are tried again, for twice as
// long as 200 writers at once were seen to need (0.9 s). A file that another
// program holds open fails after that.
int replaceFile(const std::filesystem::path& from, const std::filesystem::path& to) {
  using namespace std::chrono_literals;
  const auto giveUp = std::chrono::steady_clock::now() + 2s;
  for (auto pause = 1ms;; pause = std::min(2 * pause, 50ms)) {
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
      return 0;
    const DWORD error = GetLastError();
    if (isFolder(to)) return EISDIR;
    const bool busy = error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION;
    if (!busy || std::chrono::steady_clock::now() > giveUp) return errnoOf(error);
    std::this_thread::sleep_for(pause);
  }
}

// The rename was written through to the disk.
int syncFolderOf(const std::filesystem::path&) { return 0; }

#else

namespace {

int openNewFile(const std::filesystem::path& name) {
  return open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
}

// A terminal written to does not become the process's controlling one.
int openExisting(const std::filesystem::path& name) {
  return open(name.c_str(), O_WRONLY | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC);
}

}  // namespace

std::FILE* openForReading(const std::filesystem::path& name) {
  return std::fopen(name.c_str(), "rb");
}

void removeFile(const std::filesystem::path& name) { std::remove(name.c_str()); }

int syncToDisk(std::FILE* file) { return fsync(fileno(file)) == 0 ? 0 : errno; }

int replaceFile(const std::filesystem::path& from, const std::filesystem::path& to) {
  return std::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

int syncFolderOf(const std::filesystem::path& file) {
  const std::filesystem::path folder = file.parent_path();
  const int fd = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // A folder the caller may write but not read cannot be opened to flush it:
  // the rename then reaches the disk when the system flushes it by itself.
  if (fd < 0) return errno == EACCES || errno == EPERM ? 0 : errno;
  int error = fsync(fd) == 0 ? 0 : errno;
  close(fd);
  // What file systems that cannot flush a folder answer: the rename then
  // reaches the disk when they see fit, as with a folder that cannot be
  // opened.
  if (error == EINVAL || error == ENOTSUP || error == EOPNOTSUPP) error = 0;
  return error;
}

#endif

namespace {

// A stream for the descriptor, or nullptr with errno set and the descriptor
// closed.
std::FILE* streamOf(int fd) {
  errno = 0;
  std::FILE* file = fdopen(fd, "wb");
  if (!file) {
    // The stream may fail without a reason: all it can lack is memory.
    const int error = errno != 0 ? errno : ENOMEM;
    close(fd);
    errno = error;
  }
  return file;
}

}  // namespace

std::FILE* createNewFile(const std::filesystem::path& name) {
  const int fd = openNewFile(name);
  if (fd < 0) return nullptr;
  std::FILE* file = streamOf(fd);
  if (!file) {
    const int error = errno;
    removeFile(name);  // created by this call, so no one else's
    errno = error;
  }
  return file;
}

std::FILE* openSpecialFile(const std::filesystem::path& name) {
  const int fd = openExisting(name);
  if (fd < 0) return nullptr;
  // The name may have been given to a regular file since the caller looked:
  // writing into that in place would leave its old bytes past the new ones.
  struct stat status {};
  const bool known = fstat(fd, &status) == 0;
  if (!known || S_ISREG(status.st_mode)) {
    const int error = known ? 0 : errno;
    close(fd);
    errno = error;
    return nullptr;
  }
  return streamOf(fd);
}

}  // namespace objmeasure_detail
