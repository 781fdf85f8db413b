# The exports of the library with their fixed ordinals (ordinal 2 is
# unused): the one table of them. The module-definition file of
# KSPACK16.DLL is written from it, and tests/windows checks the DLL's export
# table and the declarations of include/kspack16.h against it.
set(KSPACK_EXPORT_ORDINALS ZIP=1 CABCLOSE=3 CABOPEN=4 CABREADFILE=5 UNZIP=6 CABINSERTFILE=7)

# kspack_write_module_definition(file)
# Writes the module-definition file of KSPACK16.DLL exporting exactly the
# names of the table, undecorated, at their ordinals.
function(kspack_write_module_definition output)
  set(lines "LIBRARY KSPACK16.DLL\nEXPORTS\n")
  foreach(item IN LISTS KSPACK_EXPORT_ORDINALS)
    string(REPLACE "=" ";" pair ${item})
    list(GET pair 0 name)
    list(GET pair 1 ordinal)
    string(APPEND lines "    ${name} @${ordinal}\n")
  endforeach()
  file(CONFIGURE OUTPUT ${output} CONTENT "${lines}")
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
