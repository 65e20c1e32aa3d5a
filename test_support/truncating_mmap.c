/* Linked with -Wl,--wrap=mmap: the first mapping of a file truncates the
   file named by OBJMEASURE_TRUNCATE_ON_MAP to 0 bytes at once, as another
   program might while the file is being read. Reading the mapping's pages
   then raises SIGBUS. */
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/types.h>
#include <unistd.h>

void* __real_mmap(void* address, size_t length, int protection, int flags, int fd, off_t offset);

void* __wrap_mmap(void* address, size_t length, int protection, int flags, int fd, off_t offset) {
  static int truncated = 0;
  void* mapped = __real_mmap(address, length, protection, flags, fd, offset);
  /* Anonymous mappings (the program's own SIGBUS handler makes them) pass. */
  if (mapped == MAP_FAILED || fd < 0 || truncated) return mapped;
  const char* path = getenv("OBJMEASURE_TRUNCATE_ON_MAP");
  if (path == NULL) return mapped;
  truncated = 1;
  if (truncate(path, 0) != 0) abort();
  return mapped;
}
