# Cross build for 64-bit little-endian POWER with Debian's cross compiler (g++-powerpc64le-linux-gnu):
#   cmake -S . -B build-ppc64el -DCMAKE_TOOLCHAIN_FILE=cmake/powerpc64le-linux-gnu.cmake
set(CMAKE_SYSTEM_PROCESSOR ppc64le)
set(ZELVAN_TARGET_TRIPLE powerpc64le-linux-gnu)
set(ZELVAN_QEMU_NAME ppc64le)
include("${CMAKE_CURRENT_LIST_DIR}/linux-gnu-cross.cmake")
