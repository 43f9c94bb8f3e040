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
zelvan_compressed("${CMAKE_CURRENT_SOURCE_DIR}/packaging/debian/changelog" changelog)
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

set(doc_dir "${CMAKE_INSTALL_DATADIR}/doc/zelvan-proc")
install(FILES "${manual_page}" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
install(FILES "${CMAKE_CURRENT_BINARY_DIR}/copyright" "${changelog}" DESTINATION "${doc_dir}")
install(FILES completions/zelvan-proc.bash RENAME zelvan-proc
        DESTINATION "${CMAKE_INSTALL_DATADIR}/bash-completion/completions")
install(FILES completions/_zelvan-proc DESTINATION "${CMAKE_INSTALL_DATADIR}/zsh/site-functions")
install(FILES completions/zelvan-proc.fish
        DESTINATION "${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d")
