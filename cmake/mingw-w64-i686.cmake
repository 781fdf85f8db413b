# Cross-compiles the kit for 32-bit Windows (i686) with Debian's MinGW-w64
# GCC; the programs run under the 32-bit Wine loader (wine32).
set(KSPACK_MINGW_PREFIX i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
