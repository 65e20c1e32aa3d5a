#include "image/image.hpp"

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

#include "image/file_system.hpp"

namespace {

using objmeasure_detail::createNewFile;
using objmeasure_detail::syncCurrentFolder;
using objmeasure_detail::syncToDisk;

constexpr const char* inputName = "16x16-ballRaw.raw";
constexpr const char* outputName = "thresholdOutput.raw";

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Callers pass errno as it was right after the failing call: building the
// message allocates, and allocation may change errno.
[[noreturn]] void fail(int error, const char* action, const char* fileName) {
  throw std::system_error(error, std::generic_category(), std::string(action) + ' ' + fileName);
}

std::size_t rowBytes(const Image* Img, const char* function) {
  if (Img->Rows < 0 || Img->Cols < 0)
    throw std::invalid_argument(std::string(function) + ": negative image size " +
                                std::to_string(Img->Rows) + " x " + std::to_string(Img->Cols));
  return static_cast<std::size_t>(Img->Cols);
}

// An image without pixels may have no buffer at all.
bool hasPixels(const Image* Img) { return Img->Rows > 0 && Img->Cols > 0; }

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

}  // namespace

void Img_in(Image* Img) {
  const std::size_t cols = rowBytes(Img, "Img_in");
  File ifile(std::fopen(inputName, "rb"));
  if (!ifile) fail(errno, "cannot open", inputName);
  if (!hasPixels(Img)) return;

  for (std::int32_t i = 0; i < Img->Rows; ++i) {
    std::uint8_t* row = Img->Data + static_cast<std::size_t>(i) * cols;
    if (std::fread(row, 1, cols, ifile.get()) == cols) continue;
    if (std::ferror(ifile.get())) fail(errno, "cannot read", inputName);
    break;  // end of file: the rest of the buffer stays as it was
  }
}

void Img_out(const Image* Out) {
  const std::size_t cols = rowBytes(Out, "Img_out");
  PendingFile pending;
  File ofile = createPending(pending);

  if (hasPixels(Out)) {
    for (std::int32_t i = 0; i < Out->Rows; ++i) {
      const std::uint8_t* row = Out->Data + static_cast<std::size_t>(i) * cols;
      if (std::fwrite(row, 1, cols, ofile.get()) != cols) fail(errno, "cannot write", outputName);
    }
  }
  // The data must be on the disk before the name points at it.
  if (std::fflush(ofile.get()) != 0) fail(errno, "cannot write", outputName);
  if (const int error = syncToDisk(ofile.get())) fail(error, "cannot write", outputName);
  if (std::fclose(ofile.release()) != 0) fail(errno, "cannot write", outputName);

  std::error_code renamed;
  std::filesystem::rename(pending.name, outputName, renamed);
  if (renamed) throw std::system_error(renamed, std::string("cannot replace ") + outputName);
  pending.placed = true;
  if (const int error = syncCurrentFolder()) fail(error, "cannot write", outputName);
}
