# Cross build for Linux with Debian's cross compiler for
# CMAKE_SYSTEM_PROCESSOR, which names its triple; the tests and the programs
# they start run under qemu-user.
set(CMAKE_SYSTEM_NAME Linux)
set(objmeasure_triple ${CMAKE_SYSTEM_PROCESSOR}-linux-gnu)

set(CMAKE_C_COMPILER ${objmeasure_triple}-gcc)
set(CMAKE_CXX_COMPILER ${objmeasure_triple}-g++)

set(CMAKE_FIND_ROOT_PATH /usr/${objmeasure_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(OBJMEASURE_QEMU qemu-${CMAKE_SYSTEM_PROCESSOR})
if(OBJMEASURE_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${OBJMEASURE_QEMU} -L /usr/${objmeasure_triple})
endif()
