// The namespaced entry points: the shape of region.hpp on the threads that
// Options asks for.

#include "objmeasure/measure.hpp"

#include "measure/on_threads.hpp"
#include "measure/region.hpp"

namespace objmeasure {

using objmeasure_detail::OnCallingThread;
using objmeasure_detail::OnThreads;

std::optional<Point> centroidOf(const Moments& parts) { return objmeasure_detail::meanOf(parts); }

// One thread, as most calls ask, is the calling thread's scan with no
// split into bands to work out: a small call's cost is mostly its setup.
std::uint64_t count(const ImageView& image, std::uint8_t value, const Options& options) {
  if (options.threads == 1)
    return objmeasure_detail::countIn<OnCallingThread>("count", image, value, options.region, 1);
  return objmeasure_detail::countIn<OnThreads>("count", image, value, options.region,
                                               options.threads);
}

namespace {

Moments momentsOf(const char* function, const ImageView& image, std::uint8_t value,
                  const Options& options) {
  if (options.threads == 1)
    return objmeasure_detail::momentsIn<OnCallingThread>(function, image, value, options.region, 1);
  return objmeasure_detail::momentsIn<OnThreads>(function, image, value, options.region,
                                                 options.threads);
}

}  // namespace

Moments moments(const ImageView& image, std::uint8_t value, const Options& options) {
  return momentsOf("moments", image, value, options);
}

std::optional<Point> centroid(const ImageView& image, std::uint8_t value, const Options& options) {
  return objmeasure_detail::meanOf(momentsOf("centroid", image, value, options));
}

}  // namespace objmeasure
