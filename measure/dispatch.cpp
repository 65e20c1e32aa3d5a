// The choice of kernel: the fastest one this CPU runs, unless the tests,
// the benchmark or the fuzz target force another.

#include <atomic>
#include <iterator>
#include <stdexcept>
#include <string>

#include "measure/kernels.hpp"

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

struct KernelEntry {
  Kernel kernel;
  const char* name;
  const KernelScans* scans;  // null when the build has not compiled the kernel
  bool (*cpuRuns)();         // null when every CPU that runs the build runs it
};

// Every kernel, the fastest first.
constexpr KernelEntry kernels[] = {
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

const KernelEntry& fastestHere() {
  for (const KernelEntry& entry : kernels)
    if (runsHere(entry)) return entry;
  return kernels[std::size(kernels) - 1];
}

std::atomic<const KernelEntry*> forced{nullptr};

const KernelEntry& current() {
  static const KernelEntry& fastest = fastestHere();
  const KernelEntry* entry = forced.load(std::memory_order_relaxed);
  return entry == nullptr ? fastest : *entry;
}

}  // namespace

std::uint64_t countMatches(const Pixels& pixels, std::uint8_t value) {
  return current().scans->count(pixels, value);
}

Sums sumMatches(const Pixels& pixels, std::uint8_t value) {
  return current().scans->sum(pixels, value);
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

Kernel kernelInUse() { return current().kernel; }

void useKernel(Kernel kernel) {
  if (kernel == Kernel::automatic) {
    forced.store(nullptr);
    return;
  }
  if (!kernelRunsHere(kernel))
    throw std::invalid_argument(std::string("the ") + kernelName(kernel) +
                                " kernel does not run here");
  forced.store(entryOf(kernel));
}

}  // namespace objmeasure_detail
