# The exports of KSPACK16 and the module state they share: what the shared
# library (KSPACK16.DLL) is made of, with the engines.
set(KSPACK_EXPORTS_SOURCES
  exports/module_state.cpp
  exports/cabinet.cpp
  exports/unzip.cpp
  exports/zip.cpp)
# The entries beside the exports for the kspack command: in the static
# archive only, never in the shared library, which has no use for them.
set(KSPACK_TOOL_ENTRY_SOURCES
  exports/cabinet_view.cpp
  exports/compress_stream.cpp
  exports/expand_stream.cpp
  exports/gzip_file.cpp)
