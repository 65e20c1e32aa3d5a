// Replaces the global operator new and delete with ones that count the
// bytes held and the most held at once (counting_new.hpp). Each block
// carries its size in a header before it.

#include "test_support/counting_new.hpp"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

#include "test_support/platform.hpp"

namespace {

// Sum of the sizes callers asked for in blocks not yet freed; headers and padding are left out.
// Atomic, since allocations and frees may come from several threads at once.
std::atomic<std::size_t> held{0};
// Highest value of held since the last reset, raised in take and reset by mostBytesHeldSinceLast.
std::atomic<std::size_t> most{0};

// Returns a pointer past a header whose last two words hold the size (nearest the pointer) and the
// header's length, which give reads back. Throws std::bad_alloc, with the counts untouched, when
// no block is to be had.
void* take(std::size_t size, std::size_t alignment) {
  // Every block aligned alike, so that one free gives back any of them.
  alignment = std::max(alignment, alignof(std::max_align_t));
  // A whole alignment step, so the user's pointer stays aligned as the block is, and never less
  // than the two words stored in it.
  const std::size_t header = std::max(alignment, 2 * sizeof(std::size_t));
  // Rounded up to a multiple of the alignment: size 100 with header and alignment 16 gives 131 /
  // 16 * 16 = 128. Size 0 still gets 16 bytes for its header.
  const std::size_t bytes = (size + header + alignment - 1) / alignment * alignment;
  void* block = allocateAligned(alignment, bytes);
  if (block == nullptr) throw std::bad_alloc();
  char* const user = static_cast<char*>(block) + header;
  reinterpret_cast<std::size_t*>(user)[-1] = size;
  reinterpret_cast<std::size_t*>(user)[-2] = header;
  // fetch_add returns the total before this block, so size is added again.
  const std::size_t now = held.fetch_add(size) + size;
  std::size_t before = most.load();
  // A failed exchange reloads before, so the loop ends once this total is stored or another thread
  // has recorded one at least as high.
  while (before < now && !most.compare_exchange_weak(before, now)) {
  }
  return user;
}

// Undoes take for a block of any size or alignment. Both words must be read before the block that
// holds them is freed.
void give(void* user) noexcept {
  if (user == nullptr) return;
  const std::size_t size = static_cast<std::size_t*>(user)[-1];
  const std::size_t header = static_cast<std::size_t*>(user)[-2];
  held.fetch_sub(size);
  freeAligned(static_cast<char*>(user) - header);
}

}  // namespace

namespace objmeasure_test {

std::size_t bytesHeld() { return held.load(); }

// Returns the old peak and starts the next one from the bytes held now, not from 0, as live blocks
// still count.
std::size_t mostBytesHeldSinceLast() { return most.exchange(held.load()); }

}  // namespace objmeasure_test

// Every form, so that none comes from elsewhere (a sanitizer's runtime has
// its own) and frees a block of another kind.
void* operator new(std::size_t size) { return take(size, alignof(std::max_align_t)); }
void* operator new[](std::size_t size) { return take(size, alignof(std::max_align_t)); }
void* operator new(std::size_t size, std::align_val_t alignment) {
  return take(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  return take(size, static_cast<std::size_t>(alignment));
}
// The nothrow forms must report failure as a null pointer, so take's exception stops here.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return take(size, alignof(std::max_align_t));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t& nothrow) noexcept {
  return operator new(size, nothrow);
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  try {
    return take(size, static_cast<std::size_t>(alignment));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, std::align_val_t alignment,
                     const std::nothrow_t& nothrow) noexcept {
  return operator new(size, alignment, nothrow);
}
// The size and alignment passed to the forms below go unused, since the header already tells give
// both what to subtract and where the block starts.
void operator delete(void* block) noexcept { give(block); }
void operator delete[](void* block) noexcept { give(block); }
void operator delete(void* block, std::size_t) noexcept { give(block); }
void operator delete[](void* block, std::size_t) noexcept { give(block); }
void operator delete(void* block, std::align_val_t) noexcept { give(block); }
void operator delete[](void* block, std::align_val_t) noexcept { give(block); }
void operator delete(void* block, std::size_t, std::align_val_t) noexcept { give(block); }
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept { give(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { give(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { give(block); }
void operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept { give(block); }
void operator delete[](void* block, std::align_val_t, const std::nothrow_t&) noexcept {
  give(block);
}
