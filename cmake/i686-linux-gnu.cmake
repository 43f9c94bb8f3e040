# Cross build for 32-bit x86 with Debian's cross compiler (g++-i686-linux-gnu):
#   cmake -S . -B build-i386 -DCMAKE_TOOLCHAIN_FILE=cmake/i686-linux-gnu.cmake
set(CMAKE_SYSTEM_PROCESSOR i686)
set(ZELVAN_TARGET_TRIPLE i686-linux-gnu)
set(ZELVAN_QEMU_NAME i386)
include("${CMAKE_CURRENT_LIST_DIR}/linux-gnu-cross.cmake")
