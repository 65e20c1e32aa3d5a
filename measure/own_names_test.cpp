// A program with its own Image, coord, sums, area, centroid and moments
// uses the namespaced interface beside them: this file compiles only while
// the namespaced headers declare no global name, and only while they can
// be included together.

#include <gtest/gtest.h>

#include <cstdint>
#include <objmeasure/labels.hpp>
#include <objmeasure/measure.hpp>
#include <objmeasure/objects.hpp>
#include <vector>

struct Image {  // a program's own image type, unlike the library's
  std::vector<std::uint8_t> pixels;
  int width;
  int height;
};
struct coord {
  double x, y;
};
struct sums {
  int total;
};

// The program's own functions of the library's global names.
std::uint64_t area(const Image& image) {
  return objmeasure::count(
      objmeasure::contiguousView(image.pixels.data(), image.height, image.width), 0);
}

coord centroid(const Image& image) {
  const auto c = objmeasure::centroid(
      objmeasure::contiguousView(image.pixels.data(), image.height, image.width), 0);
  return c ? coord{c->column, c->row} : coord{-1, -1};
}

sums moments(const Image& image) { return {static_cast<int>(area(image))}; }

namespace {

TEST(OwnNames, AProgramsOwnImageAndAreaLiveBesideTheNamespacedInterface) {
  const Image image{{7, 0, 7, 7, 0, 7}, 3, 2};
  EXPECT_EQ(area(image), 2u);
  EXPECT_EQ(centroid(image).x, 1.0);
  EXPECT_EQ(centroid(image).y, 0.5);
  EXPECT_EQ(moments(image).total, 2);
}

}  // namespace
