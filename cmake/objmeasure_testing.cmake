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

# A test binary of GoogleTest cases: its cases become CTest tests. Under an
# emulator (Wine) the first start can take long, so the cases are listed
# when the tests run rather than when the binary is built.
function(objmeasure_add_test target)
  add_executable(${target} ${ARGN})
  target_link_libraries(${target} PRIVATE objmeasure_test_support GTest::gtest_main)
  objmeasure_add_warnings(${target})
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 300)
endfunction()
