// The writer lives apart from the reader so that a program that only reads
// links none of the writer's dependencies.

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>
#include <utility>

#include "image/file_system.hpp"
#include "image/image.hpp"
#include "image/raw_file.hpp"

namespace {

using namespace objmeasure_detail;

// A file written under a name of its own beside the target, and removed
// again unless it is put in place.
struct PendingFile {
  std::filesystem::path name;
  bool placed = false;

  ~PendingFile() {
    if (!name.empty() && !placed) removeFile(name);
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

// In the target's own folder, so that the rename stays within one file
// system and one folder's flush makes it last. The name's length is fixed,
// whatever the target's, so that every name the file system takes can be
// written.
File createPending(const std::filesystem::path& target, PendingFile& pending) {
  for (;;) {
    std::filesystem::path name = target;
    name.replace_filename(".objmeasure-" + randomSuffix() + ".tmp");
    File file(createNewFile(name));
    const int error = errno;
    if (file) {
      pending.name = std::move(name);
      return file;
    }
    if (error != EEXIST) fail(error, "cannot create", target);
  }
}

// The C library need not say why a stream failed; a write that stops short
// without a reason is an I/O error.
int streamError() { return errno != 0 ? errno : EIO; }

// A device, FIFO or socket is written into rather than replaced, as cp
// does: replacing it would take it from everyone else who uses it. A
// symbolic link is not followed, and is replaced like a file.
bool isSpecialFile(const std::filesystem::path& path) {
  std::error_code error;
  const std::filesystem::file_type type = std::filesystem::symlink_status(path, error).type();
  using std::filesystem::file_type;
  return type == file_type::character || type == file_type::block || type == file_type::fifo ||
         type == file_type::socket;
}

// The rows, then the stream flushed to the disk and closed. A device or
// FIFO that cannot be flushed to a disk (fsync fails with EINVAL or
// ENOTSUP) has no disk to flush to.
void writeRows(File ofile, const Image* Out, const std::filesystem::path& Path, bool special) {
  const auto cols = static_cast<std::size_t>(Out->Cols);
  errno = 0;
  if (hasPixels(Out)) {
    for (std::int32_t i = 0; i < Out->Rows; ++i) {
      const std::uint8_t* row = Out->Data + static_cast<std::size_t>(i) * cols;
      if (std::fwrite(row, 1, cols, ofile.get()) != cols) fail(streamError(), "cannot write", Path);
    }
  }
  if (std::fflush(ofile.get()) != 0) fail(streamError(), "cannot write", Path);
  int error = syncToDisk(ofile.get());
  if (special && (error == EINVAL || error == ENOTSUP || error == EOPNOTSUPP)) error = 0;
  if (error != 0) fail(error, "cannot write", Path);
  if (std::fclose(ofile.release()) != 0) fail(streamError(), "cannot write", Path);
}

void writeRawImage(const std::filesystem::path& Path, const Image* Out, const char* function) {
  checkImage(Out, function);
  // An empty path, or one that ends in a separator, names no file to put a
  // temporary one beside; the system's own answers for such names.
  if (!Path.has_filename()) fail(Path.empty() ? ENOENT : EISDIR, "cannot create", Path);
  if (isSpecialFile(Path)) {
    File ofile(openSpecialFile(Path));
    if (ofile) {
      writeRows(std::move(ofile), Out, Path, true);
      return;
    }
    // A regular file that took the name meanwhile is replaced as any file.
    if (errno != 0) fail(errno, "cannot open", Path);
  }
  PendingFile pending;
  // The data must be on the disk before the name points at it.
  writeRows(createPending(Path, pending), Out, Path, false);

  if (const int error = replaceFile(pending.name, Path)) fail(error, "cannot replace", Path);
  pending.placed = true;
  // From here on the new image is in place: a failure says so in words of
  // its own, never as a write that kept the old file.
  if (const int error = syncFolderOf(Path)) fail(error, "cannot flush the folder of", Path);
}

}  // namespace

void Img_write(const std::filesystem::path& Path, const Image* Out) {
  writeRawImage(Path, Out, "Img_write");
}

void Img_out(const Image* Out) { writeRawImage("thresholdOutput.raw", Out, "Img_out"); }
