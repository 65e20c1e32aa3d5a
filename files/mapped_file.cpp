#include "files/mapped_file.hpp"

#include <sys/stat.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>
#include <optional>
#ifndef _WIN32
#include <signal.h>
#include <sys/mman.h>
#endif

namespace objmeasure {

// The 64-bit size on Windows too, where st_size of a plain stat is 32 bits.
std::optional<std::uint64_t> regularFileSize(std::FILE* file) {
#ifdef _WIN32
  struct _stat64 status {};
  if (_fstat64(_fileno(file), &status) != 0 || (status.st_mode & _S_IFMT) != _S_IFREG)
    return std::nullopt;
#else
  struct stat status {};
  if (fstat(fileno(file), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
#endif
  return static_cast<std::uint64_t>(status.st_size);
}

#ifdef _WIN32

// Windows streams every file.
std::shared_ptr<const std::uint8_t> mapFile(std::FILE*, std::uint64_t) { return nullptr; }
bool mappingLostPages(const std::uint8_t*) { return false; }

#else

namespace {

// The mappings that a SIGBUS may come from. Lock-free, for the signal
// handler: a slot is taken by setting `begin` from 0, then filled; `file`
// is the mapped file's descriptor.
struct Mapping {
  std::atomic<std::uintptr_t> begin{0};
  std::atomic<std::uintptr_t> end{0};
  std::atomic<std::uint64_t> length{0};
  std::atomic<int> file{-1};
  std::atomic<bool> lostPages{false};
};
constexpr std::size_t mappingSlots = 16;
Mapping mappings[mappingSlots];
struct sigaction previousAction {};

// Whether the fault at `address` is one of the mapping's pages that its file
// no longer holds. Where the system gives no exact address (qemu-user's
// s390x), a fault that the kernel raised while the file is shorter than the
// mapping counts as one, once. fstat is safe in a signal handler.
bool lostPageOf(const Mapping& m, std::uintptr_t address, bool raisedByAFault) {
  const std::uintptr_t begin = m.begin.load();
  if (begin == 0) return false;
  if (address >= begin && address < m.end.load()) return true;
  const int file = m.file.load();
  struct stat status {};
  // Once only: a fault that zero pages did not end is another one.
  return raisedByAFault && !m.lostPages.load() && file >= 0 && fstat(file, &status) == 0 &&
         static_cast<std::uint64_t>(status.st_size) < m.length.load();
}

// A read past the end of a file that shrank after it was mapped: the whole
// mapping becomes zero pages, which the faulting read then finds, and the
// loss is noted. Any other SIGBUS goes to what handled it before.
void onBusError(int signal, siginfo_t* info, void* context) {
  const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
  bool handled = false;
  for (Mapping& m : mappings) {
    if (!lostPageOf(m, address, info->si_code > 0)) continue;
    const std::uintptr_t begin = m.begin.load();
    // mmap is a plain system call on the systems that map files here.
    if (mmap(reinterpret_cast<void*>(begin), m.end.load() - begin, PROT_READ,
             MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) == MAP_FAILED)
      continue;
    m.lostPages.store(true);
    handled = true;
  }
  if (handled) return;
  if ((previousAction.sa_flags & SA_SIGINFO) != 0 && previousAction.sa_sigaction != nullptr) {
    previousAction.sa_sigaction(signal, info, context);
    return;
  }
  if (previousAction.sa_handler != SIG_DFL && previousAction.sa_handler != SIG_IGN &&
      previousAction.sa_handler != nullptr) {
    previousAction.sa_handler(signal);
    return;
  }
  // The default action: at once for a signal that was sent, else at the
  // faulting read when it runs again.
  struct sigaction plain {};
  plain.sa_handler = SIG_DFL;
  sigemptyset(&plain.sa_mask);
  sigaction(SIGBUS, &plain, nullptr);
  raise(SIGBUS);
}

bool handlerInstalled() {
  static const bool installed = [] {
    struct sigaction action {};
    action.sa_sigaction = onBusError;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    return sigaction(SIGBUS, &action, &previousAction) == 0;
  }();
  return installed;
}

Mapping* takenSlot(std::uintptr_t begin, std::size_t size, int file) {
  for (Mapping& m : mappings) {
    std::uintptr_t free = 0;
    if (!m.begin.compare_exchange_strong(free, begin)) continue;
    m.lostPages.store(false);
    m.length.store(size);
    m.file.store(file);
    m.end.store(begin + size);
    return &m;
  }
  return nullptr;
}

void freeSlot(Mapping& m) {
  m.file.store(-1);
  m.end.store(0);
  m.begin.store(0);
}

const Mapping* slotOf(const std::uint8_t* bytes) {
  const auto address = reinterpret_cast<std::uintptr_t>(bytes);
  for (const Mapping& m : mappings) {
    const std::uintptr_t begin = m.begin.load();
    if (begin != 0 && address >= begin && address < m.end.load()) return &m;
  }
  return nullptr;
}

}  // namespace

std::shared_ptr<const std::uint8_t> mapFile(std::FILE* file, std::uint64_t length) {
  if (length == 0 || length > std::numeric_limits<std::size_t>::max()) return nullptr;
  // Without the handler a file that shrinks would end the process: stream it.
  if (!handlerInstalled()) return nullptr;
  const auto size = static_cast<std::size_t>(length);
  void* bytes = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fileno(file), 0);
  if (bytes == MAP_FAILED) return nullptr;
  const auto begin = reinterpret_cast<std::uintptr_t>(bytes);
  Mapping* slot = takenSlot(begin, size, fileno(file));
  if (slot == nullptr) {
    munmap(bytes, size);
    return nullptr;
  }
  return {static_cast<const std::uint8_t*>(bytes), [size, slot](const std::uint8_t* mapped) {
            freeSlot(*slot);
            munmap(const_cast<std::uint8_t*>(mapped), size);
          }};
}

bool mappingLostPages(const std::uint8_t* bytes) {
  const Mapping* slot = slotOf(bytes);
  return slot != nullptr && slot->lostPages.load();
}

#endif

}  // namespace objmeasure
