# Cross build for 64-bit x86 with Debian's cross compiler (g++-x86-64-linux-gnu; on an amd64
# host the native g++ answers to the same name, and nothing is emulated):
#   cmake -S . -B build-amd64 -DCMAKE_TOOLCHAIN_FILE=cmake/x86_64-linux-gnu.cmake
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(ZELVAN_TARGET_TRIPLE x86_64-linux-gnu)
set(ZELVAN_QEMU_NAME x86_64)
include("${CMAKE_CURRENT_LIST_DIR}/linux-gnu-cross.cmake")
