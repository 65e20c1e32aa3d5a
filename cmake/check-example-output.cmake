# Runs an example program in a folder of its own and checks that it exits
# with 0 and prints exactly what its document says.
# Usage: cmake -DPROGRAM=... -DEXPECTED_FILE=... -DFOLDER=... [-DEMULATOR="..."]
#        -P check-example-output.cmake
separate_arguments(emulator UNIX_COMMAND "${EMULATOR}")
file(REMOVE_RECURSE ${FOLDER})
file(MAKE_DIRECTORY ${FOLDER})
execute_process(COMMAND ${emulator} ${PROGRAM} WORKING_DIRECTORY ${FOLDER}
                OUTPUT_VARIABLE out RESULT_VARIABLE rc)
file(READ ${EXPECTED_FILE} expected)
string(REPLACE "\r" "" out "${out}")
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} exited with ${rc}")
endif()
if(NOT out STREQUAL expected)
  message(FATAL_ERROR "${PROGRAM} printed\n${out}the document says\n${expected}")
endif()
message(STATUS "ok: ${PROGRAM} printed what its document says")
