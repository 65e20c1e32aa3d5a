#pragma once

// The large test image of the tests and benchmarks, quick to make at any
// size: a tile of pseudo-random pixels copied over it. The tile's length is
// a prime, so that no two rows start alike.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

// `count` pixels, about a quarter of them `object` (0 or 255) and the rest
// 1 to 254.
inline std::vector<std::uint8_t> tiledPixels(std::size_t count, std::uint8_t object,
                                             std::uint32_t seed) {
  std::vector<std::uint8_t> tile(65521);
  std::mt19937 random(seed);
  for (std::uint8_t& pixel : tile)
    pixel = random() % 4 == 0 ? object : static_cast<std::uint8_t>(1 + random() % 254);
  std::vector<std::uint8_t> pixels(count);
  for (std::size_t done = 0; done < count; done += tile.size())
    std::copy_n(tile.begin(), std::min(tile.size(), count - done),
                pixels.begin() + static_cast<std::ptrdiff_t>(done));
  return pixels;
}
