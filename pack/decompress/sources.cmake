set(KSPACK_DECOMPRESS_SOURCES
  decompress/stream.cpp
  decompress/containers.cpp
  decompress/blocks.cpp
  decompress/bit_input.cpp
  decompress/decode_table.cpp
  decompress/fast_table.cpp
  decompress/state.cpp)
# Read by the kspack command only (through exports/expand_stream.h): in the
# static archive with the command's entries, not in the shared library.
set(KSPACK_DECOMPRESS_TOOL_SOURCES
  decompress/central_directory.cpp)
