set(KSPACK_COMPRESS_SOURCES
  compress/state.cpp
  compress/bit_output.cpp
  compress/huffman_tree.cpp
  compress/block_emit.cpp
  compress/match_finder.cpp
  compress/stream.cpp)
