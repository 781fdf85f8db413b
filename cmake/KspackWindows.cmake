# Settings of the Windows (MinGW-w64) build, included by the top-level
# CMakeLists.txt when the target is Windows.
#  - Every program and KSPACK16.DLL link libgcc, libstdc++ and winpthread
#    statically, so that only KSPACK16.DLL and system DLLs are needed.
#  - GoogleTest is built from the Debian sources in /usr/src/googletest (the
#    packaged libraries are native only) and gives the usual GTest:: targets.
#  - CLI11 is header-only: its host headers are reached through a directory of
#    their own, so that the host's /usr/include never enters the search path.
add_link_options(-static -static-libgcc -static-libstdc++)

set(KSPACK_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources built for Windows")
if(KSPACK_BUILD_TESTS AND NOT TARGET GTest::gtest)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
  add_subdirectory(${KSPACK_GTEST_SOURCE_DIR} ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
endif()

set(KSPACK_HOST_INCLUDE_DIR /usr/include CACHE PATH "Where the host's header-only libraries live")
if(KSPACK_BUILD_TOOLS AND EXISTS ${KSPACK_HOST_INCLUDE_DIR}/CLI/CLI.hpp)
  file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/host-include)
  file(CREATE_LINK ${KSPACK_HOST_INCLUDE_DIR}/CLI ${PROJECT_BINARY_DIR}/host-include/CLI SYMBOLIC)
  set(CLI11_INCLUDE_DIR ${PROJECT_BINARY_DIR}/host-include CACHE PATH "CLI11 headers for the Windows build")
endif()

# The exports of KSPACK16.DLL with their fixed ordinals (ordinal 2 is unused).
set(KSPACK_EXPORT_ORDINALS ZIP=1 CABCLOSE=3 CABOPEN=4 CABREADFILE=5 UNZIP=6 CABINSERTFILE=7)

# kspack_write_module_definition(OUTPUT file RESULT var SOURCES source...)
# Writes the module-definition file of KSPACK16.DLL. An export is listed when
# one of the given sources defines it (an exported function is written as
# `KSPACK_CALL NAME(`), so the DLL links while only some exports exist; the
# names found go to var as NAME=ORDINAL items. The sources are watched so that
# a newly defined export reconfigures the build.
function(kspack_write_module_definition)
  cmake_parse_arguments(ARG "" "OUTPUT;RESULT" "SOURCES" ${ARGN})
  set(text "")
  foreach(source IN LISTS ARG_SOURCES)
    file(READ ${source} content)
    string(APPEND text "${content}\n")
  endforeach()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ARG_SOURCES})
  set(lines "LIBRARY KSPACK16.DLL\nEXPORTS\n")
  set(found "")
  foreach(item IN LISTS KSPACK_EXPORT_ORDINALS)
    string(REPLACE "=" ";" pair ${item})
    list(GET pair 0 name)
    list(GET pair 1 ordinal)
    if(text MATCHES "KSPACK_CALL[ \t\r\n]+${name}[ \t\r\n]*\\(")
      string(APPEND lines "    ${name} @${ordinal}\n")
      list(APPEND found ${item})
    endif()
  endforeach()
  file(CONFIGURE OUTPUT ${ARG_OUTPUT} CONTENT "${lines}")
  set(${ARG_RESULT} ${found} PARENT_SCOPE)
endfunction()
