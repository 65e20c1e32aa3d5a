// The namespaced entry points: the shape of region.hpp on the threads that
// Options asks for.

#include "objmeasure/measure.hpp"

#include "measure/on_threads.hpp"
#include "measure/region.hpp"

namespace objmeasure {

using objmeasure_detail::OnCallingThread;
using objmeasure_detail::OnThreads;

// Turns the public count, moments and centroid calls into region scans, one overload for each
// pairing of a view with a single value or a ValueRange. Each call hands its region on untouched
// and picks the runner from Options: a thread count of exactly 1 selects OnCallingThread, and any
// other count goes unchanged to OnThreads. A centroid has no scan of its own: its parts come from
// the same helpers as moments and go through meanOf, as centroidOf does with parts the caller
// already holds.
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

// Serves both moments and centroid, so the public name has to come in as an argument: the scan is
// told "centroid" when that is what the user called, although the work is the same.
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
  // Nothing here tests the count before the division: whether there is a mean at all is left to
  // meanOf, whose optional is returned as it is.
  return objmeasure_detail::meanOf(momentsOf("centroid", image, value, options));
}

// The 16-bit pixels and the ranges: the same shape, each through the
// kernel's scans of its kind.
namespace {

template <class View, class Match>
std::uint64_t countOf(const View& image, Match value, const Options& options) {
  if (options.threads == 1)
    return objmeasure_detail::countIn<OnCallingThread>("count", image, value, options.region, 1);
  return objmeasure_detail::countIn<OnThreads>("count", image, value, options.region,
                                               options.threads);
}

// A ValueRange argument fits the template above as well, with Match deduced as ValueRange. This
// overload wins because it is the more specialized, and that is what sends ranges to countRangeIn.
// Without it they would reach countIn as if they were a single value.
template <class View>
std::uint64_t countOf(const View& image, ValueRange range, const Options& options) {
  if (options.threads == 1)
    return objmeasure_detail::countRangeIn<OnCallingThread>("count", image, range, options.region,
                                                            1);
  return objmeasure_detail::countRangeIn<OnThreads>("count", image, range, options.region,
                                                    options.threads);
}

// Shares its name with the plain function for ImageView and one 8-bit value, since both unnamed
// namespaces are the same one. For those arguments the plain function is preferred over this
// template.
template <class View, class Match>
Moments momentsOf(const char* function, const View& image, Match value, const Options& options) {
  if (options.threads == 1)
    return objmeasure_detail::momentsIn<OnCallingThread>(function, image, value, options.region, 1);
  return objmeasure_detail::momentsIn<OnThreads>(function, image, value, options.region,
                                                 options.threads);
}

// More specialized than the template before it, so a range lands here and goes to momentsRangeIn,
// for either view type.
template <class View>
Moments momentsOf(const char* function, const View& image, ValueRange range,
                  const Options& options) {
  if (options.threads == 1)
    return objmeasure_detail::momentsRangeIn<OnCallingThread>(function, image, range,
                                                              options.region, 1);
  return objmeasure_detail::momentsRangeIn<OnThreads>(function, image, range, options.region,
                                                      options.threads);
}

}  // namespace

std::uint64_t count(const ImageView16& image, std::uint16_t value, const Options& options) {
  return countOf(image, value, options);
}
std::uint64_t count(const ImageView& image, ValueRange range, const Options& options) {
  return countOf(image, range, options);
}
std::uint64_t count(const ImageView16& image, ValueRange range, const Options& options) {
  return countOf(image, range, options);
}

Moments moments(const ImageView16& image, std::uint16_t value, const Options& options) {
  return momentsOf("moments", image, value, options);
}
Moments moments(const ImageView& image, ValueRange range, const Options& options) {
  return momentsOf("moments", image, range, options);
}
Moments moments(const ImageView16& image, ValueRange range, const Options& options) {
  return momentsOf("moments", image, range, options);
}

std::optional<Point> centroid(const ImageView16& image, std::uint16_t value,
                              const Options& options) {
  return objmeasure_detail::meanOf(momentsOf("centroid", image, value, options));
}
std::optional<Point> centroid(const ImageView& image, ValueRange range, const Options& options) {
  return objmeasure_detail::meanOf(momentsOf("centroid", image, range, options));
}
std::optional<Point> centroid(const ImageView16& image, ValueRange range, const Options& options) {
  return objmeasure_detail::meanOf(momentsOf("centroid", image, range, options));
}

}  // namespace objmeasure
