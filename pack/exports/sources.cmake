set(KSPACK_EXPORTS_SOURCES
  exports/module_state.cpp
  exports/cabinet.cpp
  exports/expand_stream.cpp
  exports/unzip.cpp
  exports/zip.cpp)
