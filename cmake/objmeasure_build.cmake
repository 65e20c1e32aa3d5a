include(GenerateExportHeader)

# Helpers for the project's own targets. Nothing here reaches the targets'
# users: warnings stay private, and the libraries' include folder holds only
# their public headers.

function(objmeasure_add_warnings target)
  if(MSVC)
    target_compile_options(${target} PRIVATE /W4)
  else()
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wconversion)
  endif()
endfunction()

# The public headers lie in include/objmeasure/ exactly as they are
# installed: the headers of the global interface, included as
# "image/image.hpp" from include/objmeasure, and those of namespace
# objmeasure, included as <objmeasure/measure.hpp> from include. Users of the
# build tree see those two folders (and the generated export headers in the
# build tree's include/objmeasure), never the whole source root.

# A header of the global interface (a path from include/objmeasure, such as
# image/image.hpp), in the target's installed header set.
function(objmeasure_public_header target header)
  target_sources(${target} PUBLIC
    FILE_SET HEADERS BASE_DIRS ${PROJECT_SOURCE_DIR}/include/objmeasure
    FILES ${PROJECT_SOURCE_DIR}/include/objmeasure/${header})
endfunction()

# A header of the namespaced interface (a path from include, which starts
# with objmeasure/), in the target's file set "namespaced".
function(objmeasure_namespaced_header target header)
  target_sources(${target} PUBLIC
    FILE_SET namespaced TYPE HEADERS BASE_DIRS ${PROJECT_SOURCE_DIR}/include
    FILES ${PROJECT_SOURCE_DIR}/include/${header})
endfunction()

# Before 1.0 a minor version may change the interface, so the shared
# libraries' name carries it (libobjmeasure_<name>.so.0.1), and the package's
# version file asks for the same minor version; from 1.0 on, the major one.
if(PROJECT_VERSION_MAJOR EQUAL 0)
  set(OBJMEASURE_SOVERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR})
  set(OBJMEASURE_COMPATIBILITY SameMinorVersion)
else()
  set(OBJMEASURE_SOVERSION ${PROJECT_VERSION_MAJOR})
  set(OBJMEASURE_COMPATIBILITY SameMajorVersion)
endif()

# A library of the package: target objmeasure_<name>, used as
# objmeasure::<name>, with the global header <name>/<name>.hpp where there is one. Static or shared as BUILD_SHARED_LIBS says, but always
# static on Windows, where the package has no DLLs. Position-independent
# either way, so that the static library can go into a user's shared one.
# Only what the header <name>/export.hpp marks is visible outside a shared
# library.
#
# The project's own tests and tools link objmeasure_<name>_internal instead,
# which also reaches what a shared library keeps to itself (such as the
# switch between kernels): a static library of the same object files when
# the library is shared, the library itself otherwise.
function(objmeasure_add_library name)
  set(target objmeasure_${name})
  if(WIN32)
    add_library(${target} STATIC ${ARGN})
  else()
    add_library(${target} ${ARGN})
  endif()
  add_library(objmeasure::${name} ALIAS ${target})
  set_target_properties(${target} PROPERTIES
    EXPORT_NAME ${name}
    POSITION_INDEPENDENT_CODE ON
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    VERSION ${PROJECT_VERSION}
    SOVERSION ${OBJMEASURE_SOVERSION})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
  # The standard that the headers and the library are built for, passed on
  # to every user, installed ones too.
  target_compile_features(${target} PUBLIC cxx_std_20)
  # A library of the namespaced interface alone has no global header.
  if(EXISTS ${PROJECT_SOURCE_DIR}/include/objmeasure/${name}/${name}.hpp)
    objmeasure_public_header(${target} ${name}/${name}.hpp)
  endif()

  string(TOUPPER ${name} upper)
  set(export_header ${PROJECT_BINARY_DIR}/include/objmeasure/${name}/export.hpp)
  generate_export_header(${target}
    BASE_NAME objmeasure_${name}
    EXPORT_MACRO_NAME OBJMEASURE_${upper}_EXPORT
    EXPORT_FILE_NAME ${export_header})
  target_sources(${target} PUBLIC
    FILE_SET HEADERS BASE_DIRS ${PROJECT_BINARY_DIR}/include/objmeasure FILES ${export_header})
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "STATIC_LIBRARY")
    target_compile_definitions(${target} PUBLIC OBJMEASURE_${upper}_STATIC_DEFINE)
    add_library(${target}_internal ALIAS ${target})
  else()
    # The objects need all that the shared library links, its own part too.
    add_library(${target}_internal STATIC EXCLUDE_FROM_ALL $<TARGET_OBJECTS:${target}>)
    set_property(TARGET ${target}_internal PROPERTY
      INTERFACE_LINK_LIBRARIES $<TARGET_PROPERTY:${target},LINK_LIBRARIES>)
    foreach(usage LINK_OPTIONS INCLUDE_DIRECTORIES COMPILE_DEFINITIONS COMPILE_OPTIONS)
      set_property(TARGET ${target}_internal PROPERTY
        INTERFACE_${usage} $<TARGET_PROPERTY:${target},INTERFACE_${usage}>)
    endforeach()
  endif()
  objmeasure_add_warnings(${target})
endfunction()
