# The body of every cross toolchain file under cmake/: Debian's cross compiler for the target
# triple that the including file names (ZELVAN_TARGET_TRIPLE), its C library under /usr/<triple>,
# and qemu-user-static (ZELVAN_QEMU_NAME) to run what the build makes when the host is of
# another architecture.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${ZELVAN_TARGET_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${ZELVAN_TARGET_TRIPLE}-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${ZELVAN_TARGET_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# ctest starts the test programs through the emulator. Every test program of a cross build is
# linked static, so the emulator needs no library path; what the tests start in turn (the tool,
# the helper programs) runs through the kernel's handler for the target's binaries, which
# cmake/qemu-binfmt registers, with the target's C library for a tool that loads it.
if(NOT CMAKE_HOST_SYSTEM_PROCESSOR STREQUAL CMAKE_SYSTEM_PROCESSOR)
  find_program(ZELVAN_QEMU_${ZELVAN_QEMU_NAME} qemu-${ZELVAN_QEMU_NAME}-static)
  if(ZELVAN_QEMU_${ZELVAN_QEMU_NAME})
    set(CMAKE_CROSSCOMPILING_EMULATOR "${ZELVAN_QEMU_${ZELVAN_QEMU_NAME}}")
  endif()
endif()
