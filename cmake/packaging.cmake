# The Debian package: `cpack -G DEB` in the build folder. It holds what `cmake --install` lays
# out (the binary, the compressed manual page, the shell completions, the copyright file and the
# changelog) and lintian's override for the deliberately static binary.

set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "zelvan-proc")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_CONTACT "${ZELVAN_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Linux process lifecycle manager")
# CPack writes the description as it stands, so it is wrapped for the control file's
# 80-column lines here.
set(CPACK_PACKAGE_DESCRIPTION
    "A small command-line tool that runs, starts, ends and checks operating-system
processes on behalf of another program. Each run performs one operation (exec,
spawn, kill or status) and answers with exactly one compact JSON line on
standard output.")
set(CPACK_STRIP_FILES ON)
set(CPACK_ZELVAN_STRIP "${CMAKE_STRIP}")

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# CPack asks dpkg for the architecture, which is the build machine's; a cross build names its
# target's, which dpkg-architecture derives from the compiler's target triple.
if(CMAKE_CROSSCOMPILING)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -dumpmachine OUTPUT_VARIABLE target_triple
                  OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  find_program(ZELVAN_DPKG_ARCHITECTURE dpkg-architecture)
  if(ZELVAN_DPKG_ARCHITECTURE)
    execute_process(COMMAND ${ZELVAN_DPKG_ARCHITECTURE} -t ${target_triple} -q DEB_HOST_ARCH
                    OUTPUT_VARIABLE CPACK_DEBIAN_PACKAGE_ARCHITECTURE
                    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET COMMAND_ERROR_IS_FATAL ANY)
  else()
    message(WARNING "dpkg-architecture (Debian: dpkg-dev) is missing: the package of this cross "
                    "build would be named for the build machine's architecture")
  endif()
endif()
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${ZELVAN_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION "utils")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")

# A static PIE needs nothing. The binary that loads the C library has the C++ runtime linked in
# and needs only the C library, whose lowest version dpkg-shlibdeps reads off its symbols.
if(ZELVAN_STATIC_PIE)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "")
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
  set(CPACK_ZELVAN_LINTIAN_OVERRIDES "${CMAKE_CURRENT_SOURCE_DIR}/packaging/debian/lintian-overrides")
else()
  find_program(ZELVAN_DPKG_SHLIBDEPS dpkg-shlibdeps)
  if(ZELVAN_DPKG_SHLIBDEPS AND NOT CMAKE_CROSSCOMPILING)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  else()
    # dpkg-shlibdeps looks for the target's C library among the installed packages of the
    # target's architecture, which a cross build machine does not have: the lowest version is
    # read off the binary's version references when it is packed (debian_layout.cmake).
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6")
    set(CPACK_ZELVAN_READELF "${CMAKE_READELF}")
  endif()
endif()

# Debian's zsh reads the completions of packages from vendor-completions, which a local
# install does not have in its search path; the staged files are moved there before packing.
set(CPACK_PRE_BUILD_SCRIPTS "${CMAKE_CURRENT_LIST_DIR}/debian_layout.cmake")

include(CPack)
