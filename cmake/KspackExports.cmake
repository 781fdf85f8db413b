# Which exports of the library exist in the build, and the module-definition
# file of KSPACK16.DLL that lists them with their fixed ordinals.

# The exports with their ordinals (ordinal 2 is unused).
set(KSPACK_EXPORT_ORDINALS ZIP=1 CABCLOSE=3 CABOPEN=4 CABREADFILE=5 UNZIP=6 CABINSERTFILE=7)

# kspack_find_exports(RESULT var SOURCES source...)
# Sets var to the NAME=ORDINAL items of the exports that the sources define
# (an exported function is written as `KSPACK_CALL NAME(`), in ordinal order,
# so that the DLL and the programs bound to it build while only some exports
# exist. The sources are watched: a newly defined export reconfigures.
function(kspack_find_exports)
  cmake_parse_arguments(ARG "" "RESULT" "SOURCES" ${ARGN})
  set(text "")
  foreach(source IN LISTS ARG_SOURCES)
    file(READ ${source} content)
    string(APPEND text "${content}\n")
  endforeach()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ARG_SOURCES})
  set(found "")
  foreach(item IN LISTS KSPACK_EXPORT_ORDINALS)
    string(REPLACE "=" ";" pair ${item})
    list(GET pair 0 name)
    if(text MATCHES "KSPACK_CALL[ \t\r\n]+${name}[ \t\r\n]*\\(")
      list(APPEND found ${item})
    endif()
  endforeach()
  set(${ARG_RESULT} ${found} PARENT_SCOPE)
endfunction()

# kspack_write_module_definition(file NAME=ORDINAL...)
# Writes the module-definition file of KSPACK16.DLL exporting exactly the
# given names, undecorated, at their ordinals.
function(kspack_write_module_definition output)
  set(lines "LIBRARY KSPACK16.DLL\nEXPORTS\n")
  foreach(item IN LISTS ARGN)
    string(REPLACE "=" ";" pair ${item})
    list(GET pair 0 name)
    list(GET pair 1 ordinal)
    string(APPEND lines "    ${name} @${ordinal}\n")
  endforeach()
  file(CONFIGURE OUTPUT ${output} CONTENT "${lines}")
endfunction()
