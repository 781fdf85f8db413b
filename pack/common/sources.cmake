set(KSPACK_COMMON_SOURCES
  common/error_code.cpp
  common/crc32.cpp
  common/cpu_features.cpp
  common/library_lock.cpp
  common/memory.cpp)
