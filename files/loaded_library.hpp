// A shared library loaded when a file first needs it (libpng, libtiff), so
// that a run that reads none of its files never loads it. On Windows the
// libraries are linked instead.

#pragma once

#ifndef _WIN32

#include <dlfcn.h>

#include <cstring>
#include <string>

namespace objmeasure {

// The library's handle, or nullptr with the reason in error.
inline void* openLibrary(const char* soname, std::string& error) {
  void* library = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* reason = dlerror();
    error = reason != nullptr ? reason : std::string(soname) + " cannot be loaded";
  }
  return library;
}

// Points function at the library's function of that name, or says in error
// that it lacks it.
template <class Function>
void loadFunction(void* library, const char* soname, Function& function, const char* name,
                  std::string& error) {
  void* symbol = dlsym(library, name);
  if (symbol == nullptr) {
    error = std::string(soname) + " lacks " + name;
    return;
  }
  // Copied, not cast: C++ has no cast from an object pointer to a function's.
  static_assert(sizeof symbol == sizeof function);
  std::memcpy(&function, &symbol, sizeof symbol);
}

}  // namespace objmeasure

#endif
