# Cross-compiles the kit for Windows with Debian's MinGW-w64 GCC: for 64-bit
# Windows (x86-64) as it stands, for 32-bit Windows (i686) when included by
# cmake/mingw-w64-i686.cmake, which sets KSPACK_MINGW_PREFIX first.
# The -posix variant of the compiler is used so that the C++ thread library
# (std::thread, std::mutex) is complete for the kspack command; the library
# and the boot programs use no thread runtime (see cmake/KspackWindows.cmake).
# What a program does use of libgcc, libstdc++ and winpthread is linked
# statically, so the programs need nothing beside KSPACK16.DLL and the
# system's own DLLs.
# Programs built here run on the build machine through Wine (the 64-bit
# loader for x86-64, the 32-bit one for i686), which CTest uses as the
# emulator for every test executable.
set(CMAKE_SYSTEM_NAME Windows)
if(NOT KSPACK_MINGW_PREFIX)
  set(KSPACK_MINGW_PREFIX x86_64-w64-mingw32)
endif()
if(KSPACK_MINGW_PREFIX MATCHES "^i686")
  set(CMAKE_SYSTEM_PROCESSOR x86)
  set(kspack_wine_names wine)
else()
  set(CMAKE_SYSTEM_PROCESSOR x86_64)
  set(kspack_wine_names wine64 wine)
endif()

find_program(CMAKE_C_COMPILER NAMES ${KSPACK_MINGW_PREFIX}-gcc-posix ${KSPACK_MINGW_PREFIX}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${KSPACK_MINGW_PREFIX}-g++-posix ${KSPACK_MINGW_PREFIX}-g++ REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${KSPACK_MINGW_PREFIX}-windres)
find_program(KSPACK_MINGW_OBJDUMP NAMES ${KSPACK_MINGW_PREFIX}-objdump)
find_program(KSPACK_MINGW_STRIP NAMES ${KSPACK_MINGW_PREFIX}-strip)

set(CMAKE_FIND_ROOT_PATH /usr/${KSPACK_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(KSPACK_WINE NAMES ${kspack_wine_names} PATHS /usr/lib/wine NO_DEFAULT_PATH)
find_program(KSPACK_WINE NAMES ${kspack_wine_names})
if(KSPACK_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KSPACK_WINE})
endif()
