// libpng, loaded when the first PNG file is read or written (png_file.cpp
// says why), for the reader and the writer alike. On Windows it is linked.

#pragma once

#ifndef _WIN32

#include <dlfcn.h>

#include <cstring>
#include <string>

namespace objmeasure {

// The library's handle, or nullptr with the reason in error.
inline void* openPngLibrary(std::string& error) {
  void* library = dlopen(OBJMEASURE_PNG_SONAME, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* reason = dlerror();
    error = reason != nullptr ? reason : OBJMEASURE_PNG_SONAME " cannot be loaded";
  }
  return library;
}

// Points function at the library's function of that name, or says in error
// that it lacks it.
template <class Function>
void loadPngFunction(void* library, Function& function, const char* name, std::string& error) {
  void* symbol = dlsym(library, name);
  if (symbol == nullptr) {
    error = std::string(OBJMEASURE_PNG_SONAME " lacks ") + name;
    return;
  }
  // Copied, not cast: C++ has no cast from an object pointer to a function's.
  static_assert(sizeof symbol == sizeof function);
  std::memcpy(&function, &symbol, sizeof symbol);
}

}  // namespace objmeasure

#endif
