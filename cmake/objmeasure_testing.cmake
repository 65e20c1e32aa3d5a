# GoogleTest, and the helpers that every test binary shares.

if(OBJMEASURE_GTEST_SOURCE_DIR)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(${OBJMEASURE_GTEST_SOURCE_DIR} ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  # Its code is not ours to hold to our warnings.
  set_target_properties(gtest gtest_main PROPERTIES COMPILE_WARNING_AS_ERROR OFF)
else()
  find_package(GTest REQUIRED)
endif()
include(GoogleTest)

add_library(objmeasure_test_support INTERFACE)
target_include_directories(objmeasure_test_support INTERFACE ${PROJECT_SOURCE_DIR})
# Programs that the tests start run under the same emulator as the tests
# (qemu-user for another CPU; under Wine, Windows starts them itself).
if(CMAKE_CROSSCOMPILING_EMULATOR AND NOT WIN32)
  string(JOIN " " emulator ${CMAKE_CROSSCOMPILING_EMULATOR})
  target_compile_definitions(objmeasure_test_support INTERFACE
    "OBJMEASURE_EMULATOR=\"${emulator}\"")
endif()

# The tests' temporary files go to one folder of the build tree (TMPDIR),
# which a last test finds empty: no test leaves a file behind. Made before
# the tests that use it, and emptied by the check whatever it found.
set(OBJMEASURE_TEST_TEMP ${PROJECT_BINARY_DIR}/test-temp)
add_test(NAME TempFolder.Made COMMAND ${CMAKE_COMMAND} -E make_directory ${OBJMEASURE_TEST_TEMP})
add_test(NAME TempFolder.LeftEmpty
         COMMAND ${CMAKE_COMMAND} -DFOLDER=${OBJMEASURE_TEST_TEMP}
                 -P ${CMAKE_CURRENT_LIST_DIR}/check-empty-folder.cmake)
set_tests_properties(TempFolder.Made PROPERTIES FIXTURES_SETUP TestTemp)
set_tests_properties(TempFolder.LeftEmpty PROPERTIES FIXTURES_CLEANUP TestTemp)
# What a test needs to have its temporary files checked: its environment
# and the fixture, as set_tests_properties takes them.
set(OBJMEASURE_TEST_TEMP_PROPERTIES ENVIRONMENT TMPDIR=${OBJMEASURE_TEST_TEMP}
    FIXTURES_REQUIRED TestTemp)

# Checks the temporary files of tests added with add_test in the calling
# folder (the cases of objmeasure_add_test have theirs already).
function(objmeasure_check_temp_files)
  foreach(test IN LISTS ARGN)
    set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT TMPDIR=${OBJMEASURE_TEST_TEMP})
    set_property(TEST ${test} APPEND PROPERTY FIXTURES_REQUIRED TestTemp)
  endforeach()
endfunction()

# A test binary of GoogleTest cases: its cases become CTest tests. Under an
# emulator (Wine) the first start can take long, so the cases are listed
# when the tests run rather than when the binary is built. The cases that
# SERIAL names (GoogleTest patterns) time what they do, count the processor
# time it takes or race against a time limit (on Windows a replaced file
# waits at most 2 s for another writer): they run alone (RUN_SERIAL), so
# that the tests that ctest -j runs beside them do not perturb them.
function(objmeasure_add_test target)
  cmake_parse_arguments(PARSE_ARGV 1 test "" "" "SERIAL")
  set(sources ${test_UNPARSED_ARGUMENTS})
  add_executable(${target} ${sources})
  # The test supports replace functions of the whole program (operator new,
  # malloc): in a unity build they keep a translation unit of their own,
  # apart from the code that calls them.
  set(support_dir ${PROJECT_SOURCE_DIR}/test_support)
  foreach(source IN LISTS sources)
    cmake_path(IS_PREFIX support_dir ${source} NORMALIZE supporting)
    if(supporting)
      set_source_files_properties(${source} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endforeach()
  target_link_libraries(${target} PRIVATE objmeasure_test_support GTest::gtest_main)
  objmeasure_add_warnings(${target})
  if(test_SERIAL)
    list(JOIN test_SERIAL ":" serial)
    gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 300
                         TEST_FILTER "-${serial}" PROPERTIES ${OBJMEASURE_TEST_TEMP_PROPERTIES})
    gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 300
                         TEST_FILTER "${serial}"
                         PROPERTIES RUN_SERIAL ON ${OBJMEASURE_TEST_TEMP_PROPERTIES})
  else()
    gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 300
                         PROPERTIES ${OBJMEASURE_TEST_TEMP_PROPERTIES})
  endif()
endfunction()

# Checks of what the build makes, once every target is defined: the run paths
# of its ELF files, the program started beside planted libraries, and what
# the shared measure library exports.
function(objmeasure_add_build_tests)
  if(NOT CMAKE_EXECUTABLE_FORMAT STREQUAL "ELF")
    return()
  endif()
  set(readelf readelf)
  if(CMAKE_READELF)
    set(readelf ${CMAKE_READELF})
  endif()
  set(scripts ${PROJECT_SOURCE_DIR}/cmake)
  get_target_property(library_type objmeasure_measure TYPE)
  set(shared_libraries)
  set(no_run_path --none)
  if(library_type STREQUAL "SHARED_LIBRARY")
    set(shared_libraries $<TARGET_FILE:objmeasure_image> $<TARGET_FILE:objmeasure_measure>)
    set(no_run_path)
    add_test(NAME Build.SharedMeasureLibraryExportsOnlyThePublicFunctions
             COMMAND ${scripts}/check-exports ${CMAKE_NM} $<TARGET_FILE:objmeasure_measure>
                     area centroid moments objmeasure:: objmeasure::count objmeasure::moments
                     objmeasure::centroid objmeasure::centroidOf objmeasure::objects
                     objmeasure::everyValueMoments objmeasure::everyLabelParts)
  endif()
  add_test(NAME Build.RunPathsHoldOnlyAbsoluteFoldersAndOrigin
           COMMAND ${scripts}/check-run-paths ${no_run_path} --readelf ${readelf}
                   ${PROJECT_BINARY_DIR})
  # Each kernel's scans in names of their own (measure/kernels/generic/scan_lanes.hpp).
  if(library_type STREQUAL "STATIC_LIBRARY")
    add_test(NAME Build.EveryKernelsFunctionsHaveNamesOfTheirOwn
             COMMAND ${scripts}/check-kernel-names ${CMAKE_NM} $<TARGET_FILE:objmeasure_measure>)
  endif()
  # A unity build combines the library's files into fewer objects, which a
  # static link takes whole.
  if(TARGET one_thread_program AND NOT CMAKE_UNITY_BUILD)
    add_test(NAME Build.AProgramOfOneThreadCallsHoldsNoThreadCode
             COMMAND ${scripts}/check-no-thread-code ${CMAKE_NM} $<TARGET_FILE:one_thread_program>)
  endif()
  if(TARGET objmeasure)
    add_test(NAME Build.ProgramLoadsNoLibraryFromTheImageFolder
             COMMAND ${scripts}/check-planted-libraries --readelf ${readelf}
                     ${PROJECT_SOURCE_DIR}/examples/16x16-ballRaw.raw ${shared_libraries}
                     -- ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:objmeasure>)
    objmeasure_check_temp_files(Build.ProgramLoadsNoLibraryFromTheImageFolder)
  endif()
endfunction()

# Which folder may include which (docs/design.md, "Include rules"): a check
# of the sources alone, so it runs on the build's host.
if(NOT CMAKE_HOST_WIN32)
  add_test(NAME Layout.EachFolderIncludesOnlyWhatItsRulesAllow
           COMMAND ${PROJECT_SOURCE_DIR}/cmake/check-include-rules ${PROJECT_SOURCE_DIR})
endif()

# The C++ examples of a Markdown document (a path from the source root),
# named in the tests' names by `label`: each ```cpp block is built against the libraries and run by a test, which
# holds its output to what the text after the block says it prints
# ("prints `...`").
function(objmeasure_add_doc_examples doc label)
  set(path ${PROJECT_SOURCE_DIR}/${doc})
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${path})
  string(TOLOWER "${label}" name)
  file(READ ${path} rest)
  # The emulator's command as one argument (its words are a list).
  string(JOIN " " emulator ${CMAKE_CROSSCOMPILING_EMULATOR})
  set(n 0)
  set(fence "```")
  while(TRUE)
    string(FIND "${rest}" "${fence}cpp\n" start)
    if(start EQUAL -1)
      break()
    endif()
    math(EXPR start "${start} + 7")
    string(SUBSTRING "${rest}" ${start} -1 rest)
    string(FIND "${rest}" "${fence}" end)
    string(SUBSTRING "${rest}" 0 ${end} code)
    math(EXPR end "${end} + 3")
    string(SUBSTRING "${rest}" ${end} -1 rest)
    string(FIND "${rest}" "${fence}" next)
    string(SUBSTRING "${rest}" 0 ${next} prose)
    math(EXPR n "${n} + 1")
    if(NOT prose MATCHES "prints[ \n]+`([^`]*)`")
      message(FATAL_ERROR "${doc}: the text after C++ example ${n} does not say what it prints")
    endif()
    set(base ${PROJECT_BINARY_DIR}/doc_examples/${name}_${n})
    file(GENERATE OUTPUT ${base}.cpp CONTENT "${code}")
    file(GENERATE OUTPUT ${base}.expected CONTENT "${CMAKE_MATCH_1}\n")
    add_executable(${name}_example_${n} ${base}.cpp)
    target_link_libraries(${name}_example_${n} PRIVATE objmeasure::measure objmeasure::image)
    objmeasure_add_warnings(${name}_example_${n})
    # The emulator's command as one word, which the script splits again.
    string(JOIN " " emulator ${CMAKE_CROSSCOMPILING_EMULATOR})
    add_test(NAME Docs.${label}CppExample${n}PrintsWhatTheTextSays
             COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:${name}_example_${n}>
                     -DEXPECTED_FILE=${base}.expected -DFOLDER=${base}.run
                     "-DEMULATOR=${emulator}"
                     -P ${PROJECT_SOURCE_DIR}/cmake/check-example-output.cmake)
  endwhile()
  if(n EQUAL 0)
    message(FATAL_ERROR "${doc} has no C++ example")
  endif()
endfunction()
