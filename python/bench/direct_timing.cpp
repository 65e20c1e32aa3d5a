// The C++ library called directly, for bench/speed.py to time the module
// against on the same pixels in the same process (through ctypes): each
// function makes `calls` calls over the whole rows x cols image at `data`,
// of value 0, and returns the seconds they took.

#include <chrono>
#include <cstdint>

#include "image/image.hpp"
#include "measure/measure.hpp"

namespace {

template <typename Measure>
double secondsOf(std::int32_t calls, Measure measure) {
  const auto start = std::chrono::steady_clock::now();
  for (std::int32_t k = 0; k < calls; ++k) measure();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

// The pixels are numpy's, handed on as Image holds them.
// NOLINTNEXTLINE(readability-non-const-parameter)
extern "C" __attribute__((visibility("default"))) double timeArea(std::uint8_t* data,
                                                                  std::int32_t rows,
                                                                  std::int32_t cols,
                                                                  std::int32_t calls) {
  const Image image{rows, cols, data};
  volatile float sink = 0;
  return secondsOf(calls, [&] { sink = area(&image, 0, 0, rows - 1, cols - 1, 0); });
}

// NOLINTNEXTLINE(readability-non-const-parameter)
extern "C" __attribute__((visibility("default"))) double timeCentroid(std::uint8_t* data,
                                                                      std::int32_t rows,
                                                                      std::int32_t cols,
                                                                      std::int32_t calls) {
  const Image image{rows, cols, data};
  volatile float sink = 0;
  return secondsOf(calls, [&] { sink = centroid(&image, 0, 0, rows - 1, cols - 1, 0).x; });
}
