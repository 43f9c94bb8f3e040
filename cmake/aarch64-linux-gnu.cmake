# Cross build for 64-bit Arm with Debian's cross compiler (g++-aarch64-linux-gnu); the tests run
# under user-mode emulation (qemu-user-static):
#   cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# ctest starts the test programs through the emulator. Every program of a cross build is linked
# static, so the emulator needs no library path, and what the tests start in turn (the tool, the
# helper programs) runs through the kernel's handler for Arm binaries (cmake/aarch64-binfmt).
find_program(ZELVAN_QEMU_AARCH64 qemu-aarch64-static)
if(ZELVAN_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${ZELVAN_QEMU_AARCH64}")
endif()
