// The namespaced entry points: the shape of region.hpp on the threads that
// Options asks for.

#include "objmeasure/measure.hpp"

#include "measure/bands.hpp"
#include "measure/region.hpp"

namespace objmeasure {

using objmeasure_detail::OnThreads;

std::optional<Point> centroidOf(const Moments& parts) { return objmeasure_detail::meanOf(parts); }

std::uint64_t count(const ImageView& image, std::uint8_t value, const Options& options) {
  return objmeasure_detail::countIn<OnThreads>("count", image, value, options.region,
                                               options.threads);
}

Moments moments(const ImageView& image, std::uint8_t value, const Options& options) {
  return objmeasure_detail::momentsIn<OnThreads>("moments", image, value, options.region,
                                                 options.threads);
}

std::optional<Point> centroid(const ImageView& image, std::uint8_t value, const Options& options) {
  return objmeasure_detail::meanOf(objmeasure_detail::momentsIn<OnThreads>(
      "centroid", image, value, options.region, options.threads));
}

}  // namespace objmeasure
