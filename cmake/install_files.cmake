# What `cmake --install` lays out besides the binary, in the places distributions read them
# from: the manual page compressed, the shell completions, and the licence as the copyright file
# with the changelog in the package's documentation folder.
include(GNUInstallDirs)

find_program(ZELVAN_GZIP gzip REQUIRED)

# gzip -n leaves out the name and time stamp, so the same source always gives the same bytes.
function(zelvan_compressed source output)
  get_filename_component(name "${source}" NAME)
  set(staged "${CMAKE_CURRENT_BINARY_DIR}/compressed/${name}")
  add_custom_command(
    OUTPUT "${staged}.gz"
    COMMAND ${CMAKE_COMMAND} -E copy "${source}" "${staged}"
    COMMAND ${ZELVAN_GZIP} -9 -n -f "${staged}"
    DEPENDS "${source}"
    VERBATIM)
  set(${output} "${staged}.gz" PARENT_SCOPE)
endfunction()

zelvan_compressed("${CMAKE_CURRENT_SOURCE_DIR}/doc/zelvan-proc.1" manual_page)
# The changelog's latest entry is signed by the package's maintainer.
set(ZELVAN_PACKAGE_MAINTAINER "zelvan-proc maintainers <maintainers@zelvan-proc.invalid>"
    CACHE STRING "Maintainer named in the Debian package and its changelog")
set(changelog_source "${CMAKE_CURRENT_SOURCE_DIR}/packaging/debian/changelog")
file(READ "${changelog_source}" changelog_text)
string(FIND "${changelog_text}" "\n -- " signature_start)
string(SUBSTRING "${changelog_text}" 0 ${signature_start} latest_entry)
string(SUBSTRING "${changelog_text}" ${signature_start} -1 older_text)
string(FIND "${older_text}" "  " date_start)
string(SUBSTRING "${older_text}" ${date_start} -1 older_text)
set(changelog_text "${latest_entry}\n -- ${ZELVAN_PACKAGE_MAINTAINER}${older_text}")
set(changelog_built "${CMAKE_CURRENT_BINARY_DIR}/changelog")
# Rewritten only when it changes, so that a new configure does not recompress it.
set(changelog_before "")
if(EXISTS "${changelog_built}")
  file(READ "${changelog_built}" changelog_before)
endif()
if(NOT changelog_before STREQUAL changelog_text)
  file(WRITE "${changelog_built}" "${changelog_text}")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${changelog_source}")
zelvan_compressed("${changelog_built}" changelog)
add_custom_target(compressed_docs ALL DEPENDS "${manual_page}" "${changelog}")

# The licence in Debian's machine-readable copyright format: its body with every line indented
# by one space and empty lines written as " .".
file(READ "${CMAKE_CURRENT_SOURCE_DIR}/LICENSE" licence)
string(FIND "${licence}" "Permission is hereby granted" body_start)
string(SUBSTRING "${licence}" ${body_start} -1 licence_body)
string(STRIP "${licence_body}" licence_body)
string(REPLACE "\n\n" "\n.\n" licence_body "${licence_body}")
string(REPLACE "\n" "\n " ZELVAN_LICENSE_BODY " ${licence_body}")
configure_file("${CMAKE_CURRENT_SOURCE_DIR}/packaging/debian/copyright.in"
               "${CMAKE_CURRENT_BINARY_DIR}/copyright" @ONLY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/LICENSE")

# The installed binary is stripped; ZELVAN_STRIP_ON_INSTALL=OFF keeps its symbols (with
# -DCMAKE_BUILD_TYPE=RelWithDebInfo, its debugging information too) for a packager's own
# debug-symbol package or for a debugger.
option(ZELVAN_STRIP_ON_INSTALL "Strip the binary when installing it" ON)
if(ZELVAN_STRIP_ON_INSTALL AND CMAKE_STRIP)
  install(CODE "execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-all --remove-section=.comment
                  \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin/zelvan-proc\"
                  COMMAND_ERROR_IS_FATAL ANY)")
endif()

set(doc_dir "${CMAKE_INSTALL_DATADIR}/doc/zelvan-proc")
install(FILES "${manual_page}" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
install(FILES "${CMAKE_CURRENT_BINARY_DIR}/copyright" "${changelog}" DESTINATION "${doc_dir}")
install(FILES completions/zelvan-proc.bash RENAME zelvan-proc
        DESTINATION "${CMAKE_INSTALL_DATADIR}/bash-completion/completions")
install(FILES completions/_zelvan-proc DESTINATION "${CMAKE_INSTALL_DATADIR}/zsh/site-functions")
install(FILES completions/zelvan-proc.fish
        DESTINATION "${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d")
