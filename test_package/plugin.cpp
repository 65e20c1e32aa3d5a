// A shared library of a user's that links the libraries in: they must be
// position-independent code even when they are static.

#include <cstdint>

#include "measure/measure.hpp"

extern "C" float objmeasure_user_plugin_area(std::uint8_t* pixels) {
  const Image img{4, 4, pixels};
  return area(&img, 0, 0, 3, 3, 0);
}
