# Run by CPack on the staged files before it packs them: the zsh completion moves from the
# place a local install uses to the one Debian's zsh searches, and what the package needs is
# worked out where dpkg-shlibdeps cannot do it.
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

# A binary that loads the C library needs a version of it with every symbol version the binary
# refers to: the highest of its GLIBC_ references is the lowest version the package accepts.
if(CPACK_ZELVAN_READELF)
  file(GLOB_RECURSE staged_binaries LIST_DIRECTORIES false
       "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/bin/zelvan-proc")
  set(lowest_libc "")
  foreach(binary ${staged_binaries})
    execute_process(COMMAND "${CPACK_ZELVAN_READELF}" --version-info --wide "${binary}"
                    OUTPUT_VARIABLE version_info COMMAND_ERROR_IS_FATAL ANY)
    string(REGEX MATCHALL "Name: GLIBC_[0-9.]+" references "${version_info}")
    foreach(reference ${references})
      string(REGEX REPLACE "^Name: GLIBC_" "" version "${reference}")
      if(version VERSION_GREATER lowest_libc)
        set(lowest_libc "${version}")
      endif()
    endforeach()
  endforeach()
  if(lowest_libc)
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= ${lowest_libc})")
  endif()
endif()
