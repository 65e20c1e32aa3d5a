// The objects of an image file (PGM or PNG): objects_of_file FILE VALUE
// prints the area and centroid of each connected object of that value.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <objmeasure/files.hpp>
#include <objmeasure/objects.hpp>

int main(int argc, char** argv) {
  if (argc != 3) return std::fprintf(stderr, "usage: objects_of_file FILE VALUE\n"), 2;
  try {
    const objmeasure::FileImage image = objmeasure::readImageFile(argv[1]);
    const auto value = static_cast<std::uint8_t>(std::atoi(argv[2]));
    for (const objmeasure::Object& object : objmeasure::objects(image.view(), value)) {
      const objmeasure::Point c = *objmeasure::centroidOf(object.parts);
      std::printf("area %llu, centroid (%.3f, %.3f), row sum %s\n",
                  static_cast<unsigned long long>(object.parts.count), c.column, c.row,
                  objmeasure::toString(object.parts.rowSum).c_str());
    }
  } catch (const std::exception& error) {
    return std::fprintf(stderr, "objects_of_file: %s\n", error.what()), 1;
  }
}
