#pragma once

// The benchmarks' arguments with their repetitions interleaved at random
// by default: a slow spell of this shared machine then falls on single
// repetitions of many rows, which their medians leave out, rather than on
// every repetition of the rows that ran in it. The caller's own
// --benchmark_enable_random_interleaving=false comes after, and wins.

#include <vector>

inline std::vector<char*> withInterleavedRepetitions(int argc, char** argv) {
  static char interleave[] = "--benchmark_enable_random_interleaving=true";
  std::vector<char*> args(argv, argv + argc);
  args.insert(args.begin() + (argc > 0 ? 1 : 0), interleave);
  args.push_back(nullptr);
  return args;
}
