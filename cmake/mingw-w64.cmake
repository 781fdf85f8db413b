# Cross-compiles the kit for 64-bit Windows with Debian's MinGW-w64 GCC.
# The -posix variant of the compiler is used so that the C++ thread library
# (std::thread, std::mutex) is complete; its winpthread runtime, like libgcc
# and libstdc++, is linked statically (see cmake/KspackWindows.cmake), so the
# programs need nothing beside KSPACK16.DLL and the system's own DLLs.
# Programs built here run on the build machine through Wine, which CTest uses
# as the emulator for every test executable.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(KSPACK_MINGW_PREFIX x86_64-w64-mingw32)
find_program(CMAKE_C_COMPILER NAMES ${KSPACK_MINGW_PREFIX}-gcc-posix ${KSPACK_MINGW_PREFIX}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${KSPACK_MINGW_PREFIX}-g++-posix ${KSPACK_MINGW_PREFIX}-g++ REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${KSPACK_MINGW_PREFIX}-windres)
find_program(KSPACK_MINGW_OBJDUMP NAMES ${KSPACK_MINGW_PREFIX}-objdump)

set(CMAKE_FIND_ROOT_PATH /usr/${KSPACK_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(KSPACK_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_DEFAULT_PATH)
find_program(KSPACK_WINE NAMES wine64 wine)
if(KSPACK_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KSPACK_WINE})
endif()
