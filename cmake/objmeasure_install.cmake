# Installs the libraries as a CMake package (objmeasure::image,
# objmeasure::measure, objmeasure::files) and pkg-config packages
# (objmeasure, objmeasure-files), with the program, its
# manual page, the license and the changelog, and describes the archives and
# Debian package that CPack makes of them.

include(CMakePackageConfigHelpers)

set(OBJMEASURE_CONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/objmeasure)
set(installed_targets objmeasure_image objmeasure_measure objmeasure_files)
if(TARGET objmeasure)
  list(APPEND installed_targets objmeasure)
endif()
set(compressed_docs ${PROJECT_BINARY_DIR}/docs/objmeasure.1.gz ${PROJECT_BINARY_DIR}/docs/changelog.gz)

# An install from a build tree that lacks some of what it installs (a build
# of one target only, or none yet) stops before it copies anything.
set(built_files)
foreach(target IN LISTS installed_targets)
  string(APPEND built_files " \"$<TARGET_FILE:${target}>\"")
endforeach()
foreach(doc IN LISTS compressed_docs)
  string(APPEND built_files " \"${doc}\"")
endforeach()
install(CODE "
  set(not_built)
  foreach(file IN ITEMS ${built_files})
    if(NOT EXISTS \"\${file}\")
      string(APPEND not_built \"\n  \${file}\")
    endif()
  endforeach()
  if(not_built)
    message(FATAL_ERROR \"objmeasure is not fully built; nothing was installed. \"
      \"Build it first (cmake --build ${PROJECT_BINARY_DIR}). Missing:\${not_built}\")
  endif()")

# Run paths. CMake's own rewriting of a run path at install time pads the
# build tree's one with empty entries, which the loader reads as the current
# folder, where a user's images and whatever lies beside them are. So the
# installed files carry their installed run path in the build tree too: none
# for the program with static libraries, and with shared ones $ORIGIN-relative
# paths, which hold in the build tree as well since the shared libraries are
# built into a folder that lies from the program's as the installed library
# folder lies from the installed program's.
set_target_properties(${installed_targets} PROPERTIES BUILD_WITH_INSTALL_RPATH ON)
get_target_property(library_type objmeasure_measure TYPE)
if(library_type STREQUAL "SHARED_LIBRARY")
  file(RELATIVE_PATH bin_to_lib ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
  cmake_path(ABSOLUTE_PATH bin_to_lib BASE_DIRECTORY ${PROJECT_BINARY_DIR}/app NORMALIZE
             OUTPUT_VARIABLE library_dir)
  cmake_path(IS_PREFIX PROJECT_BINARY_DIR ${library_dir} library_dir_in_build_tree)
  if(NOT library_dir_in_build_tree)
    message(FATAL_ERROR "With shared libraries the build tree takes the installed path from "
      "the program to the libraries (${bin_to_lib}), which here leads out of it: "
      "give CMAKE_INSTALL_BINDIR one folder deep, as bin is")
  endif()
  set_target_properties(objmeasure_image objmeasure_measure objmeasure_files PROPERTIES
    INSTALL_RPATH "$ORIGIN"
    LIBRARY_OUTPUT_DIRECTORY ${library_dir})
  if(TARGET objmeasure)
    set_target_properties(objmeasure PROPERTIES INSTALL_RPATH "$ORIGIN/${bin_to_lib}")
  endif()
endif()

# The headers go into a folder of the package's own, which the package files
# put on the include path: users still include "image/image.hpp". Those of
# namespace objmeasure lie in the same folder and are included as
# <objmeasure/measure.hpp>, from the include folder, which is on the path too.
#
# Each file belongs to one of the components that the Debian packages are
# made of (see the end of this file): `program` (the program, its manual
# page and, in a shared build, the shared libraries it runs on),
# `development` (the headers, the static libraries or the links for
# linking to the shared ones, the CMake and pkg-config files) and `python`
# (python/install.cmake).
install(TARGETS objmeasure_image objmeasure_measure objmeasure_files
        EXPORT objmeasureTargets
        ARCHIVE COMPONENT development
        LIBRARY COMPONENT program NAMELINK_COMPONENT development
        RUNTIME COMPONENT program
        FILE_SET HEADERS DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/objmeasure COMPONENT development
        FILE_SET namespaced DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)
if(TARGET objmeasure)
  install(TARGETS objmeasure RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT program)
endif()
install(EXPORT objmeasureTargets
        NAMESPACE objmeasure::
        DESTINATION ${OBJMEASURE_CONFIG_DIR}
        COMPONENT development)

configure_package_config_file(cmake/objmeasureConfig.cmake.in
  ${PROJECT_BINARY_DIR}/objmeasureConfig.cmake
  INSTALL_DESTINATION ${OBJMEASURE_CONFIG_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/objmeasureConfigVersion.cmake
  COMPATIBILITY ${OBJMEASURE_COMPATIBILITY})
install(FILES ${PROJECT_BINARY_DIR}/objmeasureConfig.cmake
              ${PROJECT_BINARY_DIR}/objmeasureConfigVersion.cmake
        DESTINATION ${OBJMEASURE_CONFIG_DIR}
        COMPONENT development)

# The .pc file finds the prefix from its own folder, so the installed tree
# can be moved.
file(RELATIVE_PATH OBJMEASURE_PC_TO_PREFIX /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" OBJMEASURE_PC_TO_PREFIX "${OBJMEASURE_PC_TO_PREFIX}")
# A static build's headers need to be told so (see image/export.hpp).
get_target_property(image_type objmeasure_image TYPE)
set(OBJMEASURE_PC_CFLAGS "")
if(image_type STREQUAL "STATIC_LIBRARY")
  set(OBJMEASURE_PC_CFLAGS " -DOBJMEASURE_IMAGE_STATIC_DEFINE -DOBJMEASURE_MEASURE_STATIC_DEFINE")
endif()
configure_file(cmake/objmeasure.pc.in ${PROJECT_BINARY_DIR}/objmeasure.pc @ONLY)
# The readers of image files in a package of their own, over objmeasure:
# only their users link the loader library (which loads libpng), or libpng
# itself where it is linked.
set(OBJMEASURE_FILES_PC_LIBS "")
foreach(library IN LISTS CMAKE_DL_LIBS)
  string(APPEND OBJMEASURE_FILES_PC_LIBS " -l${library}")
endforeach()
set(OBJMEASURE_FILES_PC_REQUIRES "objmeasure = ${PROJECT_VERSION}")
if(OBJMEASURE_FILES_LINKS_PNG)
  string(APPEND OBJMEASURE_FILES_PC_REQUIRES ", libpng")
endif()
if(OBJMEASURE_FILES_LINKS_TIFF)
  string(APPEND OBJMEASURE_FILES_PC_REQUIRES ", libtiff-4")
endif()
if(image_type STREQUAL "STATIC_LIBRARY")
  set(OBJMEASURE_FILES_PC_CFLAGS " -DOBJMEASURE_FILES_STATIC_DEFINE")
else()
  set(OBJMEASURE_FILES_PC_CFLAGS "")
endif()
configure_file(cmake/objmeasure-files.pc.in ${PROJECT_BINARY_DIR}/objmeasure-files.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/objmeasure.pc ${PROJECT_BINARY_DIR}/objmeasure-files.pc
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
        COMPONENT development)

set(OBJMEASURE_MAINTAINER "objmeasure developers <objmeasure@example.org>" CACHE STRING
    "Maintainer named in the packages")

# The manual page and the changelog are installed compressed, as Debian
# wants them: gzip -9n, without a name or a time in the header.
find_program(OBJMEASURE_GZIP gzip REQUIRED)
configure_file(man/objmeasure.1.in ${PROJECT_BINARY_DIR}/docs/objmeasure.1 @ONLY)
configure_file(cmake/changelog.in ${PROJECT_BINARY_DIR}/docs/changelog @ONLY)
foreach(doc IN LISTS compressed_docs)
  cmake_path(REMOVE_EXTENSION doc LAST_ONLY OUTPUT_VARIABLE uncompressed)
  add_custom_command(OUTPUT ${doc}
    COMMAND ${OBJMEASURE_GZIP} -9nkf ${uncompressed}
    DEPENDS ${uncompressed}
    VERBATIM)
endforeach()
add_custom_target(objmeasure_docs ALL DEPENDS ${compressed_docs})
install(FILES ${PROJECT_BINARY_DIR}/docs/objmeasure.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
        COMPONENT program)
# Every Debian package has the license and the changelog in a folder named
# for it. An install of everything gets the program's alone: the others'
# are installed only when their component is asked for by name, as the
# packages' are.
install(FILES ${PROJECT_BINARY_DIR}/docs/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR}
        COMPONENT program)
install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME copyright COMPONENT program)
set(OBJMEASURE_DEB_DEV_NAME libobjmeasure-dev)
set(OBJMEASURE_DEB_PYTHON_NAME python3-objmeasure)
foreach(component IN ITEMS development python)
  if(component STREQUAL "development")
    set(doc_dir ${CMAKE_INSTALL_DATAROOTDIR}/doc/${OBJMEASURE_DEB_DEV_NAME})
  else()
    set(doc_dir ${CMAKE_INSTALL_DATAROOTDIR}/doc/${OBJMEASURE_DEB_PYTHON_NAME})
  endif()
  install(FILES ${PROJECT_BINARY_DIR}/docs/changelog.gz DESTINATION ${doc_dir}
          COMPONENT ${component} EXCLUDE_FROM_ALL)
  install(FILES LICENSE DESTINATION ${doc_dir} RENAME copyright
          COMPONENT ${component} EXCLUDE_FROM_ALL)
endforeach()

# The packages are objmeasure's own only when it is the project being built:
# a project that takes it in keeps its own CPack settings.
if(NOT PROJECT_IS_TOP_LEVEL)
  return()
endif()
set(CPACK_PACKAGE_NAME objmeasure)
set(CPACK_PACKAGE_VENDOR "The objmeasure developers")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_CONTACT "${OBJMEASURE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
# Lines of at most 80 characters, as Debian's description wants them.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "objmeasure prints the area and centroid of the pixels of one value in PGM,"
  "PNG and raw grey-level images of any size, as text, CSV or JSON; without"
  "arguments, of the pixels of value 0 in the 16x16 raw image 16x16-ballRaw.raw.")
set(CPACK_PACKAGE_FILE_NAME ${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}-${CMAKE_SYSTEM_NAME})
set(CPACK_GENERATOR TGZ)
set(CPACK_SOURCE_GENERATOR TGZ)
# The archive holds everything; the Debian packages are split as Debian
# splits such projects, by who needs what, and each depends only on what its
# own files need: the program on the C library (its C++ runtime is linked
# in), the module on its interpreter and numpy, the headers and static
# libraries on nothing.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL program development)
if(TARGET objmeasure_python)
  list(APPEND CPACK_COMPONENTS_ALL python)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PROGRAM_PACKAGE_NAME objmeasure)
set(CPACK_DEBIAN_PROGRAM_PACKAGE_SECTION science)
# libpng and libtiff are loaded when the program reads a PNG or TIFF file,
# so no tool sees them.
set(program_recommends ${OBJMEASURE_PNG_RUNTIME_PACKAGE} ${OBJMEASURE_TIFF_RUNTIME_PACKAGE})
if(program_recommends)
  list(JOIN program_recommends ", " CPACK_DEBIAN_PROGRAM_PACKAGE_RECOMMENDS)
endif()
string(JOIN "\n" CPACK_DEBIAN_PROGRAM_DESCRIPTION
  "area and centroid of objects in PGM, PNG, TIFF and raw grey-level images"
  "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME ${OBJMEASURE_DEB_DEV_NAME})
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
string(JOIN "\n" CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION
  "C++ libraries that measure objects in grey-level images - development files"
  "objmeasure's three C++20 libraries: one reads and writes raw image files,"
  "one reads PGM, PNG, TIFF and raw files into memory, and one measures the pixels"
  "of one value in a region of any image (area, centroid, exact moments,"
  "connected objects). This package holds their headers, the libraries to"
  "link and their CMake and pkg-config package files.")
if(library_type STREQUAL "SHARED_LIBRARY")
  # The shared libraries themselves are in the program's package.
  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "objmeasure (= ${PROJECT_VERSION})")
endif()
set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME ${OBJMEASURE_DEB_PYTHON_NAME})
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
string(JOIN "\n" CPACK_DEBIAN_PYTHON_DESCRIPTION
  "Python 3 module that measures objects in grey-level images"
  "The module objmeasure measures the pixels of one value in numpy arrays"
  "(area, centroid, exact moments), reads and writes raw image files, and"
  "measures Dask arrays block by block (objmeasure.dask, with python3-dask).")
set(CPACK_DEBIAN_PYTHON_PACKAGE_SUGGESTS python3-dask)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/cpack_project_config.cmake)
include(CPack)
