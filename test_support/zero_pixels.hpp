#pragma once

// An image of any size that costs no memory, for the sums of the largest
// images: Linux only.

#include <cstddef>
#include <cstdint>

#ifdef __linux__
#include <sys/mman.h>
#endif

#ifdef __linux__
// Pixels of value 0 that cost no memory: a private mapping that is only
// read maps every page to the system's one page of zeros, so an image of
// 2^34 pixels costs its page tables alone (about 40 MB).
class ZeroPixels {
 public:
  explicit ZeroPixels(std::size_t bytes) : bytes_(bytes) {
    void* pages =
        mmap(nullptr, bytes, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (pages != MAP_FAILED) {
      data_ = static_cast<std::uint8_t*>(pages);
      madvise(pages, bytes, MADV_HUGEPAGE);  // fewer faults where huge zero pages exist
    }
  }
  ~ZeroPixels() {
    if (data_ != nullptr) munmap(data_, bytes_);
  }
  ZeroPixels(const ZeroPixels&) = delete;
  ZeroPixels& operator=(const ZeroPixels&) = delete;
  std::uint8_t* data() const { return data_; }

 private:
  std::size_t bytes_;
  std::uint8_t* data_ = nullptr;  // read only: the measurements never write
};
#endif
