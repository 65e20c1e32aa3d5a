/*
 * Gives the size of an open regular file and maps its bytes read-only into memory, with an empty
 * result where either cannot be done.
 */
#include "image/mapped_file.hpp"

#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>
#include <optional>

#ifndef _WIN32
#include <sys/mman.h>
#include <sys/stat.h>
#endif

namespace objmeasure {

#ifdef _WIN32

// Windows streams every file.
std::optional<std::uint64_t> regularFileSize(std::FILE*) { return std::nullopt; }
std::shared_ptr<const std::uint8_t> mapFile(std::FILE*, std::uint64_t) { return nullptr; }

#else

std::optional<std::uint64_t> regularFileSize(std::FILE* file) {
  struct stat status {};
  if (fstat(fileno(file), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
  return static_cast<std::uint64_t>(status.st_size);
}

std::shared_ptr<const std::uint8_t> mapFile(std::FILE* file, std::uint64_t length) {
  // mmap refuses a length of zero, and the cast below would cut short one that exceeds size_t.
  if (length == 0 || length > std::numeric_limits<std::size_t>::max()) return nullptr;
  const auto size = static_cast<std::size_t>(length);
  void* bytes = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fileno(file), 0);
  if (bytes == MAP_FAILED) return nullptr;
  // The deleter keeps the size because munmap needs it; the mapping ends with the last shared_ptr.
  return {static_cast<const std::uint8_t*>(bytes),
          [size](const std::uint8_t* mapped) { munmap(const_cast<std::uint8_t*>(mapped), size); }};
}

#endif

}  // namespace objmeasure
