// Replaces the global operator new with one that sets errno even when it
// succeeds, as allocators may. Code that reads errno after allocating shows
// the wrong reason in its messages.

#include <cerrno>
#include <cstdlib>
#include <new>

void* operator new(std::size_t size) {
  void* block = std::malloc(size == 0 ? 1 : size);
  if (!block) throw std::bad_alloc();
  errno = EAGAIN;
  return block;
}

void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
