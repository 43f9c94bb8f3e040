# Cross build for 64-bit IBM Z (big-endian) with Debian's cross compiler (g++-s390x-linux-gnu):
#   cmake -S . -B build-s390x -DCMAKE_TOOLCHAIN_FILE=cmake/s390x-linux-gnu.cmake
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(ZELVAN_TARGET_TRIPLE s390x-linux-gnu)
set(ZELVAN_QEMU_NAME s390x)
include("${CMAKE_CURRENT_LIST_DIR}/linux-gnu-cross.cmake")
