# Run by CPack on the staged files before it packs them: the zsh completion moves from the
# place a local install uses to the one Debian's zsh searches.
file(GLOB_RECURSE staged_zsh LIST_DIRECTORIES false
     "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/share/zsh/site-functions/_zelvan-proc")
foreach(completion ${staged_zsh})
  get_filename_component(site_functions "${completion}" DIRECTORY)
  get_filename_component(zsh_dir "${site_functions}" DIRECTORY)
  file(MAKE_DIRECTORY "${zsh_dir}/vendor-completions")
  file(RENAME "${completion}" "${zsh_dir}/vendor-completions/_zelvan-proc")
  file(REMOVE_RECURSE "${site_functions}")
endforeach()

# lintian's override for the deliberately static binary; only that build has one.
if(CPACK_ZELVAN_LINTIAN_OVERRIDES)
  file(GLOB_RECURSE staged_binaries LIST_DIRECTORIES false
       "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/bin/zelvan-proc")
  foreach(binary ${staged_binaries})
    get_filename_component(bin_dir "${binary}" DIRECTORY)
    get_filename_component(prefix "${bin_dir}" DIRECTORY)
    file(MAKE_DIRECTORY "${prefix}/share/lintian/overrides")
    file(COPY_FILE "${CPACK_ZELVAN_LINTIAN_OVERRIDES}" "${prefix}/share/lintian/overrides/zelvan-proc")
  endforeach()
endif()

# The compiler's identification is of no use in an installed binary.
if(CPACK_ZELVAN_STRIP)
  file(GLOB_RECURSE staged_binaries LIST_DIRECTORIES false
       "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/bin/zelvan-proc")
  foreach(binary ${staged_binaries})
    execute_process(COMMAND "${CPACK_ZELVAN_STRIP}" --remove-section=.comment "${binary}"
                    COMMAND_ERROR_IS_FATAL ANY)
  endforeach()
endif()
