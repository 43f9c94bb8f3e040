# Cross build for 32-bit Arm with hardware floating point with Debian's cross compiler (g++-arm-linux-gnueabihf):
#   cmake -S . -B build-armhf -DCMAKE_TOOLCHAIN_FILE=cmake/arm-linux-gnueabihf.cmake
set(CMAKE_SYSTEM_PROCESSOR arm)
set(ZELVAN_TARGET_TRIPLE arm-linux-gnueabihf)
set(ZELVAN_QEMU_NAME arm)
include("${CMAKE_CURRENT_LIST_DIR}/linux-gnu-cross.cmake")
