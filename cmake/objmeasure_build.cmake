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

# Copies a public header (a path from the source root, such as
# image/image.hpp) into the build tree's include folder and makes it part of
# the target's installed header set. Users of the build tree then see that
# folder, never the whole source root. The copy is refreshed whenever the
# header changes.
function(objmeasure_public_header target header)
  set(staged ${PROJECT_BINARY_DIR}/include/${header})
  configure_file(${PROJECT_SOURCE_DIR}/${header} ${staged} COPYONLY)
  target_sources(${target} PUBLIC
    FILE_SET HEADERS BASE_DIRS ${PROJECT_BINARY_DIR}/include FILES ${staged})
endfunction()

# A library of the package: target objmeasure_<name>, used as objmeasure::<name>.
function(objmeasure_add_library name)
  add_library(objmeasure_${name} ${ARGN})
  add_library(objmeasure::${name} ALIAS objmeasure_${name})
  set_target_properties(objmeasure_${name} PROPERTIES EXPORT_NAME ${name})
  target_include_directories(objmeasure_${name} PRIVATE ${PROJECT_SOURCE_DIR})
  objmeasure_public_header(objmeasure_${name} ${name}/${name}.hpp)
  objmeasure_add_warnings(objmeasure_${name})
endfunction()
