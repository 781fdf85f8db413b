# Manual pages and shell completion of the native build.
#
# The pages are written in scdoc's markup (doc/man/*.scd, the version filled
# in by configure_file) and turned into roff by scdoc at build time, into
# BUILD/man/. KSPACK_MANUALS chooses: AUTO (the default) builds and installs
# them when scdoc is found and says so when it is not, ON fails the
# configuration without scdoc, OFF leaves them out. Installed pages go to
# share/man/man1 and man3, where man finds them under any prefix whose bin
# is on PATH.
#
# Completion: bash's goes to the completions directory that bash-completion's
# pkg-config file names, moved under this installation's prefix (else
# share/bash-completion/completions); zsh's to share/zsh/vendor-completions.
include(GNUInstallDirs)

set(KSPACK_MANUALS AUTO CACHE STRING "Build the manual pages with scdoc: AUTO, ON or OFF")
set_property(CACHE KSPACK_MANUALS PROPERTY STRINGS AUTO ON OFF)

set(kspack_manual_pages kspack.1 kspack-zip.1 kspack-unzip.1 kspack-cab.1 kspack-media.1 kspack16.3)

# Adds the build of one page NAME.SECTION from doc/man/NAME.SECTION.scd.
function(kspack_add_manual_page page scdoc output_list)
  set(source ${PROJECT_SOURCE_DIR}/doc/man/${page}.scd)
  set(filled ${PROJECT_BINARY_DIR}/man/${page}.scd)
  set(output ${PROJECT_BINARY_DIR}/man/${page})
  configure_file(${source} ${filled} @ONLY)
  add_custom_command(OUTPUT ${output}
    COMMAND ${scdoc} < ${filled} > ${output}
    DEPENDS ${filled} ${source}
    COMMENT "Manual page ${page}" VERBATIM)
  string(REGEX REPLACE ".*\\." "" section ${page})
  install(FILES ${output} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
  set(${output_list} ${${output_list}} ${output} PARENT_SCOPE)
endfunction()

function(kspack_add_manuals)
  if(KSPACK_MANUALS STREQUAL "OFF")
    return()
  endif()
  find_program(KSPACK_SCDOC scdoc)
  if(NOT KSPACK_SCDOC)
    if(KSPACK_MANUALS STREQUAL "ON")
      message(FATAL_ERROR "KSPACK_MANUALS=ON but scdoc was not found (Debian package scdoc)")
    endif()
    message(STATUS "scdoc not found: the manual pages are neither built nor installed")
    return()
  endif()
  set(outputs)
  foreach(page IN LISTS kspack_manual_pages)
    kspack_add_manual_page(${page} ${KSPACK_SCDOC} outputs)
  endforeach()
  add_custom_target(manuals ALL DEPENDS ${outputs})
endfunction()

# The bash completions directory relative to the prefix: bash-completion's
# own, with its prefix taken off, when its pkg-config file is there.
function(kspack_find_bash_completion_dir result)
  set(directory ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
  find_package(PkgConfig QUIET)
  if(PKG_CONFIG_FOUND)
    pkg_get_variable(completions bash-completion completionsdir)
    pkg_get_variable(prefix bash-completion prefix)
    if(completions AND prefix AND completions MATCHES "^${prefix}/(.+)$")
      set(directory ${CMAKE_MATCH_1})
    endif()
  endif()
  set(${result} ${directory} PARENT_SCOPE)
endfunction()

function(kspack_add_completion)
  kspack_find_bash_completion_dir(bash_dir)
  set(KSPACK_BASH_COMPLETION_DIR ${bash_dir} CACHE STRING "Where bash completion is installed, under the prefix")
  install(FILES ${PROJECT_SOURCE_DIR}/tools/completion/kspack.bash
    DESTINATION ${KSPACK_BASH_COMPLETION_DIR} RENAME kspack)
  install(FILES ${PROJECT_SOURCE_DIR}/tools/completion/_kspack
    DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions)
endfunction()

if(NOT WIN32)
  kspack_add_manuals()
  if(TARGET kspack)
    kspack_add_completion()
  endif()
endif()
