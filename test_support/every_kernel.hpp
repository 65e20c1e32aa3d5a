#pragma once

// Runs a check once with each kernel that this CPU runs in use, for the
// tests, the fuzz target and the benchmarks alike.

#include <algorithm>
#include <concepts>

#include "measure/kernels/kernels.hpp"

// Calls check(kernel) with each kernel in use in turn, and goes back to the
// automatic choice afterwards, also when check throws. A check that returns
// false stops the round (so that a broken kernel reports one case, not
// thousands); forEveryKernel then returns false too.
template <class Check>
bool forEveryKernel(const Check& check) {
  using objmeasure_detail::Kernel;
  struct Automatic {
    Automatic() = default;
    Automatic(const Automatic&) = delete;
    Automatic& operator=(const Automatic&) = delete;
    ~Automatic() { objmeasure_detail::useKernel(Kernel::automatic); }
  } automatic;
  return std::ranges::all_of(objmeasure_detail::everyKernel, [&](Kernel kernel) {
    if (!objmeasure_detail::kernelRunsHere(kernel)) return true;
    objmeasure_detail::useKernel(kernel);
    if constexpr (requires {
                    { check(kernel) } -> std::same_as<bool>;
                  }) {
      return check(kernel);
    } else {
      check(kernel);
      return true;
    }
  });
}
