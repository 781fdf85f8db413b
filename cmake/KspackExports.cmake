# The exports of the library with their fixed ordinals (ordinal 2 is
# unused): the one table of them. The module-definition file of
# KSPACK16.DLL is written from it, and tests/windows checks the DLL's export
# table and the declarations of include/kspack16.h against it.
set(KSPACK_EXPORT_ORDINALS ZIP=1 CABCLOSE=3 CABOPEN=4 CABREADFILE=5 UNZIP=6 CABINSERTFILE=7)

# The bytes of arguments each export takes on 32-bit x86, where every
# argument fills one 4-byte stack slot: a __stdcall function NAME is the
# symbol NAME@BYTES there, and the 32-bit DLL is linked from names in that
# form (a wrong count is an unresolved symbol, not a silent fault).
set(KSPACK_EXPORT_STACK_BYTES ZIP=12 CABCLOSE=4 CABOPEN=8 CABREADFILE=16 UNZIP=8 CABINSERTFILE=20)

# kspack_write_module_definition(file [DECORATED])
# Writes the module-definition file of KSPACK16.DLL exporting exactly the
# names of the table at their ordinals: undecorated, or with DECORATED in
# the NAME@BYTES form of 32-bit x86 that the linker's --kill-at turns back
# into the undecorated export names (the import library then binds the
# decorated references of 32-bit callers to them).
function(kspack_write_module_definition output)
  set(lines "LIBRARY KSPACK16.DLL\nEXPORTS\n")
  foreach(item IN LISTS KSPACK_EXPORT_ORDINALS)
    string(REPLACE "=" ";" pair ${item})
    list(GET pair 0 name)
    list(GET pair 1 ordinal)
    set(symbol ${name})
    if(ARGV1 STREQUAL "DECORATED")
      kspack_export_stack_bytes(${name} bytes)
      set(symbol ${name}@${bytes})
    endif()
    string(APPEND lines "    ${symbol} @${ordinal}\n")
  endforeach()
  file(CONFIGURE OUTPUT ${output} CONTENT "${lines}")
endfunction()

# kspack_export_stack_bytes(name out_var): the entry of name in
# KSPACK_EXPORT_STACK_BYTES; a missing one stops the configuration.
function(kspack_export_stack_bytes name out_var)
  foreach(item IN LISTS KSPACK_EXPORT_STACK_BYTES)
    if(item MATCHES "^${name}=([0-9]+)$")
      set(${out_var} ${CMAKE_MATCH_1} PARENT_SCOPE)
      return()
    endif()
  endforeach()
  message(FATAL_ERROR "KSPACK_EXPORT_STACK_BYTES has no entry for ${name}")
endfunction()

# kspack_write_version_script(file)
# Writes the linker version script of libkspack16.so: the names of the
# table are its interface, every other symbol (the engines, and the C++
# run-time's templates they instantiate) stays local to the library.
function(kspack_write_version_script output)
  set(lines "{\n  global:\n")
  foreach(item IN LISTS KSPACK_EXPORT_ORDINALS)
    string(REPLACE "=" ";" pair ${item})
    list(GET pair 0 name)
    string(APPEND lines "    ${name};\n")
  endforeach()
  string(APPEND lines "  local:\n    *;\n};\n")
  file(CONFIGURE OUTPUT ${output} CONTENT "${lines}")
endfunction()
