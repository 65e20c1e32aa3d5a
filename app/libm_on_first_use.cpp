// The functions of libm that the region properties call and that glibc's
// static libm.a cannot give a dynamic program (it picks their variants for
// the CPU by ifunc, through the static loader's tables): each is taken from
// libm.so.6, opened on its first call, as libpng is opened on the first PNG
// file, so that a run that derives no property loads no libm.so and the run
// without arguments costs what it did (bench/run-cost). Linked into the
// program only where it takes the rest of libm from libm.a; a function of
// that kind called anew fails the link (undefined _dl_x86_cpu_features in
// libm.a's object of it) until it is added here.
//
// No header of <cmath> is included: these are libm's own declarations.

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// libm's function of that name; a program that cannot load it cannot give
// its results, and says why in one line.
template <class Function>
Function libmFunction(const char* name) {
  void* library = dlopen("libm.so.6", RTLD_NOW | RTLD_LOCAL);
  void* symbol = library != nullptr ? dlsym(library, name) : nullptr;
  if (symbol == nullptr) {
    const char* reason = dlerror();
    std::fprintf(stderr, "objmeasure: cannot load %s of libm.so.6: %s\n", name,
                 reason != nullptr ? reason : "not found");
    std::_Exit(1);
  }
  Function function;
  // Copied, not cast: C++ has no cast from an object pointer to a function's.
  static_assert(sizeof symbol == sizeof function);
  std::memcpy(&function, &symbol, sizeof symbol);
  return function;
}

}  // namespace

extern "C" {

double atan2(double y, double x) noexcept {
  // A static's first initialisation is done once, whatever thread calls.
  static const auto function = libmFunction<double (*)(double, double)>("atan2");
  return function(y, x);
}

double log2(double x) noexcept {
  static const auto function = libmFunction<double (*)(double)>("log2");
  return function(x);
}

// sqrt, sqrtl and hypot are taken from libm.a, which sets errno through
// glibc's private TLS symbol: a relocation and a version that every run's
// loader would pay for. The compiler inlines the square roots and calls
// these only for arguments that set errno.
double sqrt(double x) noexcept {
  static const auto function = libmFunction<double (*)(double)>("sqrt");
  return function(x);
}
long double sqrtl(long double x) noexcept {
  static const auto function = libmFunction<long double (*)(long double)>("sqrtl");
  return function(x);
}
double hypot(double x, double y) noexcept {
  static const auto function = libmFunction<double (*)(double, double)>("hypot");
  return function(x, y);
}
long double powl(long double x, long double y) noexcept {
  static const auto function = libmFunction<long double (*)(long double, long double)>("powl");
  return function(x, y);
}

}  // extern "C"
