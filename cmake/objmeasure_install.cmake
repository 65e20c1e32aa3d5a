# Installs the libraries as a CMake package (objmeasure::image,
# objmeasure::measure) and a pkg-config package, with the program, its
# manual page, the license and the changelog, and describes the archives and
# Debian package that CPack makes of them.

include(CMakePackageConfigHelpers)

set(OBJMEASURE_CONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/objmeasure)

install(TARGETS objmeasure_image objmeasure_measure
        EXPORT objmeasureTargets
        FILE_SET HEADERS)
install(EXPORT objmeasureTargets
        NAMESPACE objmeasure::
        DESTINATION ${OBJMEASURE_CONFIG_DIR})

configure_package_config_file(cmake/objmeasureConfig.cmake.in
  ${PROJECT_BINARY_DIR}/objmeasureConfig.cmake
  INSTALL_DESTINATION ${OBJMEASURE_CONFIG_DIR})
# Before 1.0 a minor version may change the interface.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/objmeasureConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/objmeasureConfig.cmake
              ${PROJECT_BINARY_DIR}/objmeasureConfigVersion.cmake
        DESTINATION ${OBJMEASURE_CONFIG_DIR})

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
install(FILES ${PROJECT_BINARY_DIR}/objmeasure.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

set(OBJMEASURE_MAINTAINER "objmeasure developers <objmeasure@example.org>" CACHE STRING
    "Maintainer named in the packages")

# The manual page and the changelog are installed compressed, as Debian
# wants them: gzip -9n, without a name or a time in the header.
find_program(OBJMEASURE_GZIP gzip REQUIRED)
configure_file(man/objmeasure.1.in ${PROJECT_BINARY_DIR}/docs/objmeasure.1 @ONLY)
configure_file(cmake/changelog.in ${PROJECT_BINARY_DIR}/docs/changelog @ONLY)
set(compressed_docs)
foreach(doc objmeasure.1 changelog)
  set(doc ${PROJECT_BINARY_DIR}/docs/${doc})
  add_custom_command(OUTPUT ${doc}.gz
    COMMAND ${OBJMEASURE_GZIP} -9nkf ${doc}
    DEPENDS ${doc}
    VERBATIM)
  list(APPEND compressed_docs ${doc}.gz)
endforeach()
add_custom_target(objmeasure_docs ALL DEPENDS ${compressed_docs})
install(FILES ${PROJECT_BINARY_DIR}/docs/objmeasure.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_BINARY_DIR}/docs/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME copyright)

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
  "objmeasure reads a 16x16 raw image of 8-bit pixels and prints the area and"
  "centroid of the pixels of value 0. The package also holds its two C++"
  "libraries, which read and write raw image files and measure the pixels of"
  "one value in a region of any image, with their headers, CMake and"
  "pkg-config package files.")
set(CPACK_PACKAGE_FILE_NAME ${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}-${CMAKE_SYSTEM_NAME})
set(CPACK_GENERATOR TGZ)
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)
