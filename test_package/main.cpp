// Stores a small image with the writer, reads it back with the reader and
// measures its object: every part of both libraries that a user links.

#include <cstdint>
#include <cstdio>
#include <filesystem>

#include "image/image.hpp"
#include "measure/measure.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: measure_user FOLDER\n");
    return 2;
  }
  const std::filesystem::path file = std::filesystem::path(argv[1]) / "ball image.raw";

  std::uint8_t pixels[16 * 16];
  for (int k = 0; k < 16 * 16; ++k) pixels[k] = (k / 16 == 2 && k % 16 >= 4) ? 0 : 7;
  const Image written{16, 16, pixels};
  Img_write(file, &written);

  std::uint8_t readBack[16 * 16] = {};
  Image In{16, 16, readBack};
  Img_read(file, &In);
  const coord c = centroid(&In, 0, 0, 15, 15, 0);
  std::printf("area %d, centroid (%.3f, %.3f)\n", static_cast<int>(area(&In, 0, 0, 15, 15, 0)),
              static_cast<double>(c.x), static_cast<double>(c.y));
  return 0;
}
