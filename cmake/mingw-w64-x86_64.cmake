# Cross build for 64-bit Windows with Debian's MinGW-w64 (posix threads) and
# tests run under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Self-contained executables: no MinGW runtime DLL to find at run time,
# under Wine or on a user's machine.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)

find_program(OBJMEASURE_WINE NAMES wine64 wine PATHS /usr/lib/wine)
if(OBJMEASURE_WINE)
  # Wine names Unix files in the locale's character set. Under the C locale
  # that is ASCII, and a Windows name outside it has no file; UTF-8 has one
  # for every name. Debian's Wine makes its server's folder in TMPDIR, which
  # for a test is the folder that the tests must leave empty; the Windows
  # programs take their temporary folder from the Wine prefix, not TMPDIR.
  set(CMAKE_CROSSCOMPILING_EMULATOR env -u TMPDIR LC_ALL=C.UTF-8 ${OBJMEASURE_WINE})
endif()
