// Img_out lives apart from Img_in so that a program that only reads links
// none of the writer's dependencies.

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <system_error>
#include <utility>

#include "image/file_system.hpp"
#include "image/image.hpp"
#include "image/raw_file.hpp"

namespace {

using objmeasure_detail::createNewFile;
using objmeasure_detail::fail;
using objmeasure_detail::File;
using objmeasure_detail::hasPixels;
using objmeasure_detail::replaceFile;
using objmeasure_detail::rowBytes;
using objmeasure_detail::syncCurrentFolder;
using objmeasure_detail::syncToDisk;

constexpr const char* outputName = "thresholdOutput.raw";

// A file written under a name of its own beside the output, and removed
// again unless it is put in place.
struct PendingFile {
  std::string name;
  bool placed = false;

  ~PendingFile() {
    if (!name.empty() && !placed) std::remove(name.c_str());
  }
};

// 64 random bits: names that neither other writers, in this process or any
// other, nor files left by a crash can use up.
std::string randomSuffix() {
  std::random_device device;
  const std::uint64_t bits = (std::uint64_t{device()} << 32) ^ device();
  char digits[17];
  std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(bits));
  return digits;
}

File createPending(PendingFile& pending) {
  for (;;) {
    std::string name = std::string(outputName) + ".tmp-" + randomSuffix();
    File file(createNewFile(name.c_str()));
    const int error = errno;
    if (file) {
      pending.name = std::move(name);
      return file;
    }
    if (error != EEXIST) fail(error, "cannot create", outputName);
  }
}

// The C library need not say why a stream failed; a write that stops short
// without a reason is an I/O error.
int streamError() { return errno != 0 ? errno : EIO; }

}  // namespace

void Img_out(const Image* Out) {
  const std::size_t cols = rowBytes(Out, "Img_out");
  PendingFile pending;
  File ofile = createPending(pending);

  errno = 0;
  if (hasPixels(Out)) {
    for (std::int32_t i = 0; i < Out->Rows; ++i) {
      const std::uint8_t* row = Out->Data + static_cast<std::size_t>(i) * cols;
      if (std::fwrite(row, 1, cols, ofile.get()) != cols)
        fail(streamError(), "cannot write", outputName);
    }
  }
  // The data must be on the disk before the name points at it.
  if (std::fflush(ofile.get()) != 0) fail(streamError(), "cannot write", outputName);
  if (const int error = syncToDisk(ofile.get())) fail(error, "cannot write", outputName);
  if (std::fclose(ofile.release()) != 0) fail(streamError(), "cannot write", outputName);

  if (const int error = replaceFile(pending.name.c_str(), outputName))
    fail(error, "cannot replace", outputName);
  pending.placed = true;
  // From here on the new image is in place: a failure says so in words of
  // its own, never as a write that kept the old file.
  if (const int error = syncCurrentFolder()) fail(error, "cannot flush the folder of", outputName);
}
