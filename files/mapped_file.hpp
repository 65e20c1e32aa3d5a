#pragma once

// The bytes of a regular file, mapped into memory where the system can: a
// large image in the page cache is then measured where it lies, with no
// copy and on as many threads as asked.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>

namespace objmeasure {

// The size of `file` when it is a regular file; none otherwise.
std::optional<std::uint64_t> regularFileSize(std::FILE* file);

// The first `length` bytes of the regular file `file`, mapped read-only
// until the pointer goes, which must not outlive the open file; null when
// they cannot be mapped. Should the file
// shrink while it is mapped (another program truncating it), the pages it
// no longer holds read as 0 instead of ending the process with SIGBUS, and
// mappingLostPages tells that it happened.
std::shared_ptr<const std::uint8_t> mapFile(std::FILE* file, std::uint64_t length);

// Whether a page of the mapping that `bytes` points into (a pointer from
// mapFile, or one into its bytes) was gone from the file when it was read:
// then what was read of it is not the file's.
bool mappingLostPages(const std::uint8_t* bytes);

}  // namespace objmeasure
