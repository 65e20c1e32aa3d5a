#include "image/file_system.hpp"

#include <fcntl.h>

#include <cerrno>

#ifdef _WIN32
#include <io.h>
#include <sys/stat.h>
#else
#include <unistd.h>
#endif

namespace objmeasure_detail {

#ifdef _WIN32

std::FILE* createNewFile(const char* name) {
  const int fd = _open(name, _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
  if (fd < 0) return nullptr;
  std::FILE* file = _fdopen(fd, "wb");
  if (!file) {
    const int error = errno;
    _close(fd);
    errno = error;
  }
  return file;
}

int syncToDisk(std::FILE* file) { return _commit(_fileno(file)) == 0 ? 0 : errno; }

// NTFS journals its folder entries: a completed rename survives by itself.
int syncCurrentFolder() { return 0; }

#else

std::FILE* createNewFile(const char* name) {
  const int fd = open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  std::FILE* file = fdopen(fd, "wb");
  if (!file) {
    const int error = errno;
    close(fd);
    errno = error;
  }
  return file;
}

int syncToDisk(std::FILE* file) { return fsync(fileno(file)) == 0 ? 0 : errno; }

int syncCurrentFolder() {
  const int fd = open(".", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  const int error = fsync(fd) == 0 ? 0 : errno;
  close(fd);
  return error;
}

#endif

}  // namespace objmeasure_detail
