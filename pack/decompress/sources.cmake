set(KSPACK_DECOMPRESS_SOURCES
  decompress/stream.cpp
  decompress/containers.cpp
  decompress/blocks.cpp
  decompress/bit_input.cpp
  decompress/decode_table.cpp
  decompress/fast_table.cpp
  decompress/state.cpp)
