// A program that measures on one thread only, as the program's run
// without arguments does: built to check that none of the library's thread
// code comes with such calls (cmake/check-no-thread-code).

#include <cstdint>
#include <cstdio>

#include "image/image.hpp"
#include "measure/measure.hpp"

int main() {
  std::uint8_t pixels[16 * 16] = {};
  pixels[17] = 1;
  const Image img{16, 16, pixels};
  const coord c = centroid(&img, 0, 0, 15, 15, 1);
  const sums s = moments(&img, 0, 0, 15, 15, 1);
  return area(&img, 0, 0, 15, 15, 1) == 1.0f && c.x == 1.0f && c.y == 1.0f && s.count == 1 ? 0 : 1;
}
