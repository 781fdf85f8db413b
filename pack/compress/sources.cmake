set(KSPACK_COMPRESS_SOURCES
  compress/state.cpp
  compress/bit_output.cpp
  compress/huffman_tree.cpp
  compress/block_emit.cpp
  compress/match_finder.cpp
  compress/stream.cpp)
# The many-core compressor, with its threads, is built into the native
# library and the command only: the Windows library (KSPACK16.DLL) keeps
# one thread and its engine state in plain globals (state.h).
if(NOT WIN32)
  list(APPEND KSPACK_COMPRESS_SOURCES compress/parallel.cpp)
endif()
