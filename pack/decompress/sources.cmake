set(KSPACK_DECOMPRESS_SOURCES
  decompress/state.cpp
  decompress/containers.cpp
  decompress/central_directory.cpp
  decompress/decode_table.cpp
  decompress/blocks.cpp)
