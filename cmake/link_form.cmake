# How the tool is linked, chosen for the target's C library (ZELVAN_STATIC_PIE tells the rest of
# the build which form it got):
# - a static position-independent executable where that C library has what one needs (its start
#   file for static PIEs, rcrt1.o, is not built on every architecture), found by linking one;
# - elsewhere, and with ZELVAN_FULLY_STATIC=OFF, a position-independent executable that loads
#   the system's C library and has the C++ runtime linked in: the most hardened form that still
#   links, which keeps address randomisation.
# The sanitizer and fuzzing builds keep the shared runtimes, which their own runtimes expect.
include(CheckCXXSourceCompiles)

set(ZELVAN_STATIC_PIE OFF)
if(ZELVAN_FULLY_STATIC AND NOT ZELVAN_SANITIZE AND NOT ZELVAN_FUZZ)
  set(CMAKE_REQUIRED_LINK_OPTIONS -static-pie)
  set(CMAKE_REQUIRED_QUIET ON)
  check_cxx_source_compiles("int main() {}" ZELVAN_LINKS_STATIC_PIE)
  unset(CMAKE_REQUIRED_LINK_OPTIONS)
  unset(CMAKE_REQUIRED_QUIET)
  if(ZELVAN_LINKS_STATIC_PIE)
    set(ZELVAN_STATIC_PIE ON)
  endif()
endif()

if(ZELVAN_SANITIZE OR ZELVAN_FUZZ)
  message(STATUS "zelvan-proc: linked with the shared runtimes of the sanitizers")
elseif(ZELVAN_STATIC_PIE)
  message(STATUS "zelvan-proc: a static position-independent executable")
elseif(ZELVAN_FULLY_STATIC)
  message(STATUS "zelvan-proc: a position-independent executable that loads the C library "
                 "(this C library cannot link a static one)")
else()
  message(STATUS "zelvan-proc: a position-independent executable that loads the C library")
endif()

# Some targets' compilers (riscv64's) leave atomic operations on single bytes to libatomic; its
# static archive is linked in there, so that the tool still needs no library but the C library.
set(atomics_probe "#include <atomic>
std::atomic<bool> flag{false};
std::atomic<unsigned long long> wide{0};
int main() { return int(flag.exchange(true)) + int(wide.fetch_add(1)); }")
set(ZELVAN_ATOMIC_LIBRARY "")
set(CMAKE_REQUIRED_QUIET ON)
check_cxx_source_compiles("${atomics_probe}" ZELVAN_ATOMICS_NEED_NO_LIBRARY)
if(NOT ZELVAN_ATOMICS_NEED_NO_LIBRARY)
  set(CMAKE_REQUIRED_LIBRARIES -l:libatomic.a)
  check_cxx_source_compiles("${atomics_probe}" ZELVAN_ATOMICS_FROM_STATIC_LIBATOMIC)
  unset(CMAKE_REQUIRED_LIBRARIES)
  if(NOT ZELVAN_ATOMICS_FROM_STATIC_LIBATOMIC)
    message(FATAL_ERROR "atomic operations link neither alone nor with libatomic.a")
  endif()
  set(ZELVAN_ATOMIC_LIBRARY -l:libatomic.a)
endif()
unset(CMAKE_REQUIRED_QUIET)
