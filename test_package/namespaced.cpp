// The namespaced interface, in a program with an Image type of its own: a
// 16 x 16 image in a buffer whose rows are padded to 20 bytes.

#include <cstdint>
#include <cstdio>
#include <objmeasure/measure.hpp>
#include <vector>

struct Image {
  std::vector<std::uint8_t> bytes;
  int rows, cols, step;
};

int main() {
  Image image{std::vector<std::uint8_t>(16 * 20, 0), 16, 16, 20};
  for (int i = 0; i < 16; ++i)
    for (int j = 0; j < 16; ++j) image.bytes[i * 20 + j] = (i == 2 && j >= 4) ? 0 : 7;
  const objmeasure::ImageView view{image.bytes.data(), image.rows, image.cols, image.step};
  const std::uint64_t count = objmeasure::count(view, 0);
  const std::optional<objmeasure::Point> c =
      objmeasure::centroid(view, 0, {.region = objmeasure::Region{0, 15, 0, 15}});
  if (!c) return 1;
  std::printf("area %llu, centroid (%.3f, %.3f)\n", static_cast<unsigned long long>(count),
              c->column, c->row);
  return 0;
}
