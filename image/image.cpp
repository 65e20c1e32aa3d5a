#include "image/image.hpp"

#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>
#include <system_error>
#include <utility>

namespace {

constexpr const char* inputName = "16x16-ballRaw.raw";
constexpr const char* outputName = "thresholdOutput.raw";

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Takes errno as the reason, so it must be called right after the failing call.
[[noreturn]] void fail(const char* action, const char* fileName) {
  throw std::system_error(errno, std::generic_category(), std::string(action) + ' ' + fileName);
}

// A file written under a name of its own beside the output, and removed
// again unless it is put in place.
struct PendingFile {
  std::string name;
  bool placed = false;

  ~PendingFile() {
    if (!name.empty() && !placed) std::remove(name.c_str());
  }
};

// Creates a new file whose name no other file has, so that neither another
// writer nor an earlier crash can get in the way.
File createPending(PendingFile& pending) {
  const std::string stem = std::string(outputName) + ".tmp-" + std::to_string(getpid()) + '-';
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = stem + std::to_string(attempt);
    File file(std::fopen(name.c_str(), "wbx"));
    if (file) {
      pending.name = std::move(name);
      return file;
    }
    if (errno != EEXIST) break;
  }
  fail("cannot create", outputName);
}

std::size_t rowBytes(const Image* Img) {
  assert(Img->Rows >= 0 && Img->Cols >= 0);
  return static_cast<std::size_t>(Img->Cols);
}

}  // namespace

void Img_in(Image* Img) {
  File ifile(std::fopen(inputName, "rb"));
  if (!ifile) fail("cannot open", inputName);

  const std::size_t cols = rowBytes(Img);
  for (std::int32_t i = 0; i < Img->Rows; ++i) {
    std::uint8_t* row = Img->Data + static_cast<std::size_t>(i) * cols;
    if (std::fread(row, 1, cols, ifile.get()) == cols) continue;
    if (std::ferror(ifile.get())) fail("cannot read", inputName);
    break;  // end of file: the rest of the buffer stays as it was
  }
}

void Img_out(const Image* Out) {
  PendingFile pending;
  File ofile = createPending(pending);

  const std::size_t cols = rowBytes(Out);
  for (std::int32_t i = 0; i < Out->Rows; ++i) {
    const std::uint8_t* row = Out->Data + static_cast<std::size_t>(i) * cols;
    if (std::fwrite(row, 1, cols, ofile.get()) != cols) fail("cannot write", outputName);
  }
  // The data must be on the disk before the name points at it.
  if (std::fflush(ofile.get()) != 0 || fsync(fileno(ofile.get())) != 0)
    fail("cannot write", outputName);
  if (std::fclose(ofile.release()) != 0) fail("cannot write", outputName);
  if (std::rename(pending.name.c_str(), outputName) != 0) fail("cannot replace", outputName);
  pending.placed = true;
}
