# Cross build for 64-bit RISC-V with Debian's cross compiler (g++-riscv64-linux-gnu):
#   cmake -S . -B build-riscv64 -DCMAKE_TOOLCHAIN_FILE=cmake/riscv64-linux-gnu.cmake
set(CMAKE_SYSTEM_PROCESSOR riscv64)
set(ZELVAN_TARGET_TRIPLE riscv64-linux-gnu)
set(ZELVAN_QEMU_NAME riscv64)
include("${CMAKE_CURRENT_LIST_DIR}/linux-gnu-cross.cmake")
