// libpng, loaded when the first PNG file is read or written (png_file.cpp
// says why), for the reader and the writer alike. On Windows it is linked.

#pragma once

#ifndef _WIN32

#include <string>

#include "files/loaded_library.hpp"

namespace objmeasure {

// The library's handle, or nullptr with the reason in error.
inline void* openPngLibrary(std::string& error) {
  return openLibrary(OBJMEASURE_PNG_SONAME, error);
}

// Points function at the library's function of that name, or says in error
// that it lacks it.
template <class Function>
void loadPngFunction(void* library, Function& function, const char* name, std::string& error) {
  loadFunction(library, OBJMEASURE_PNG_SONAME, function, name, error);
}

}  // namespace objmeasure

#endif
