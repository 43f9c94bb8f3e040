# The hardened build: a stack protector on every function with an array or an address taken,
# the C library's checked variants of its copying and reading functions (_FORTIFY_SOURCE level 3,
# which also checks buffers whose size is known only at run time), and relocations resolved at
# start and then made read-only (full RELRO). ZELVAN_HARDEN=OFF builds without them, for
# measuring what they cost.
#
# These defaults come first on the command lines, so that flags from the environment (CXXFLAGS,
# CPPFLAGS, LDFLAGS, as dpkg-buildflags gives them) come after them and win over them. The build
# type's flags (-O3 -DNDEBUG for Release) and, where those set none, the _FORTIFY_SOURCE level
# below come after the environment's; -DCMAKE_BUILD_TYPE=None adds neither. The sanitizer and
# fuzzing builds leave them out: their runtimes check memory themselves and replace the C
# library's checked functions with their own.
option(ZELVAN_HARDEN "Build with the stack protector, _FORTIFY_SOURCE and full RELRO" ON)

if(ZELVAN_HARDEN AND NOT ZELVAN_SANITIZE AND NOT ZELVAN_FUZZ)
  set(CMAKE_CXX_FLAGS "-fstack-protector-strong ${CMAKE_CXX_FLAGS}")
  # The checked functions need an optimising build (the C library warns otherwise), and a level
  # given in the environment is kept rather than redefined.
  if(NOT CMAKE_CXX_FLAGS MATCHES "_FORTIFY_SOURCE")
    add_compile_options(
      "$<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=3>")
  endif()
  set(CMAKE_EXE_LINKER_FLAGS "-Wl,-z,relro,-z,now ${CMAKE_EXE_LINKER_FLAGS}")
endif()
