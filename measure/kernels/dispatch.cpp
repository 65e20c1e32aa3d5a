// The table of kernels, and the choice of one: the fastest one this CPU
// runs, unless the tests, the benchmark or the fuzz target force another.
// A kernel's entry (KernelScans, one a kernel's file) holds every scan that
// depends on the instruction set, so that one choice makes them all.

#include <atomic>
#include <iterator>
#include <stdexcept>
#include <string>

#include "measure/kernels/kernels.hpp"

// The build says which kernels it compiled for this target
// (OBJMEASURE_KERNEL_* are 0 or 1); a kernel it did not compile has no scans.
#define OBJMEASURE_SCANS_IF_BUILT(built, scans) OBJMEASURE_SCANS_IF_BUILT_(built, scans)
#define OBJMEASURE_SCANS_IF_BUILT_(built, scans) OBJMEASURE_SCANS_IF_BUILT_##built(scans)
#define OBJMEASURE_SCANS_IF_BUILT_0(scans) nullptr
#define OBJMEASURE_SCANS_IF_BUILT_1(scans) &scans

namespace objmeasure_detail {
namespace {

bool cpuHasAvx2() {
#if OBJMEASURE_KERNEL_AVX2
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return has;
#else
  return false;
#endif
}

// AVX-512BW, where the system also saves the mask and 512-bit registers
// (bits 5 to 7 of XCR0) and those of SSE and AVX (bits 1 and 2).
bool cpuHasAvx512bw() {
#if OBJMEASURE_KERNEL_AVX512
  static const bool has = [] {
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512bw") == 0) return false;
    unsigned low = 0, high = 0;
    __asm__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    return (low & 0xE6) == 0xE6;
  }();
  return has;
#else
  return false;
#endif
}

struct KernelEntry {
  Kernel kernel;
  const char* name;
  const KernelScans* scans;  // null when the build has not compiled the kernel
  bool (*cpuRuns)();         // null when every CPU that runs the build runs it
};

// Every kernel, the fastest first.
constexpr KernelEntry kernels[] = {
    {Kernel::avx512, "avx512", OBJMEASURE_SCANS_IF_BUILT(OBJMEASURE_KERNEL_AVX512, avx512Scans),
     cpuHasAvx512bw},
    {Kernel::avx2, "avx2", OBJMEASURE_SCANS_IF_BUILT(OBJMEASURE_KERNEL_AVX2, avx2Scans),
     cpuHasAvx2},
    {Kernel::neon, "neon", OBJMEASURE_SCANS_IF_BUILT(OBJMEASURE_KERNEL_NEON, neonScans), nullptr},
    {Kernel::sse2, "sse2", OBJMEASURE_SCANS_IF_BUILT(OBJMEASURE_KERNEL_SSE2, sse2Scans), nullptr},
    {Kernel::word, "word", &wordScans, nullptr},
};

const KernelEntry* entryOf(Kernel kernel) {
  for (const KernelEntry& entry : kernels)
    if (entry.kernel == kernel) return &entry;
  return nullptr;
}

bool runsHere(const KernelEntry& entry) {
  return entry.scans != nullptr && (entry.cpuRuns == nullptr || entry.cpuRuns());
}

std::uint64_t countChoosing(const std::uint8_t* first, std::size_t rows, std::size_t cols,
                            std::size_t stride, std::uint8_t value);
MatchSums sumChoosing(const std::uint8_t* first, std::size_t rows, std::size_t cols,
                      std::size_t stride, std::uint8_t value);
// Area and centroid's scans alone: the others ask kernelScansInUse, which
// chooses first.
// (The other scans, null here, are never called through it.)
constexpr KernelScans choosingScans = {
    countChoosing, sumChoosing, nullptr, TableBuild::base, TableBuild::base, nullptr, nullptr,
    nullptr,       nullptr,     nullptr, nullptr,          nullptr,          nullptr};

const KernelEntry& fastestHere() {
  for (const KernelEntry& entry : kernels)
    if (runsHere(entry)) return entry;
  return kernels[std::size(kernels) - 1];
}

// Chooses the fastest kernel on the first scan, then scans with it.
const KernelScans& chosenOnce() {
  const KernelScans* chosen = fastestHere().scans;
  const KernelScans* choosing = &choosingScans;
  // A kernel forced in the meantime stays.
  scansInUse.compare_exchange_strong(choosing, chosen, std::memory_order_relaxed);
  return *scansInUse.load(std::memory_order_relaxed);
}

std::uint64_t countChoosing(const std::uint8_t* first, std::size_t rows, std::size_t cols,
                            std::size_t stride, std::uint8_t value) {
  return chosenOnce().count(first, rows, cols, stride, value);
}

MatchSums sumChoosing(const std::uint8_t* first, std::size_t rows, std::size_t cols,
                      std::size_t stride, std::uint8_t value) {
  return chosenOnce().sum(first, rows, cols, stride, value);
}

}  // namespace

std::atomic<const KernelScans*> scansInUse{&choosingScans};

const KernelScans& kernelScansInUse() {
  const KernelScans* scans = scansInUse.load(std::memory_order_relaxed);
  return scans == &choosingScans ? chosenOnce() : *scans;
}

const char* kernelName(Kernel kernel) {
  if (kernel == Kernel::automatic) return "automatic";
  const KernelEntry* entry = entryOf(kernel);
  return entry == nullptr ? "unknown" : entry->name;
}

bool kernelRunsHere(Kernel kernel) {
  const KernelEntry* entry = entryOf(kernel);
  return entry != nullptr && runsHere(*entry);
}

Kernel kernelInUse() {
  const KernelScans* scans = scansInUse.load(std::memory_order_relaxed);
  for (const KernelEntry& entry : kernels)
    if (entry.scans == scans) return entry.kernel;
  return fastestHere().kernel;  // not chosen yet
}

void useKernel(Kernel kernel) {
  if (kernel == Kernel::automatic) {
    scansInUse.store(fastestHere().scans, std::memory_order_relaxed);
    return;
  }
  if (!kernelRunsHere(kernel))
    throw std::invalid_argument(std::string("the ") + kernelName(kernel) +
                                " kernel does not run here");
  scansInUse.store(entryOf(kernel)->scans, std::memory_order_relaxed);
}

}  // namespace objmeasure_detail
