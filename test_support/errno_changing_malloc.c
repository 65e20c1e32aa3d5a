/* Linked with -Wl,--wrap=malloc: a malloc that sets errno even when it
   succeeds, as allocators may. Code that reads errno after allocating (the
   C++ runtime allocates every exception it throws) shows the wrong reason in
   its messages. */
#include <errno.h>
#include <stddef.h>

void* __real_malloc(size_t size);

void* __wrap_malloc(size_t size) {
  void* block = __real_malloc(size);
  if (block) errno = EAGAIN;
  return block;
}
