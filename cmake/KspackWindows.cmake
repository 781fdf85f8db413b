# Settings of the Windows (MinGW-w64) build, included by the top-level
# CMakeLists.txt when the target is Windows.
#  - Every program and KSPACK16.DLL link libgcc, libstdc++ and winpthread
#    statically, so that only KSPACK16.DLL and system DLLs are needed.
#  - GoogleTest is built from the Debian sources in /usr/src/googletest (the
#    packaged libraries are native only) and gives the usual GTest:: targets.
#  - CLI11 is header-only: its host headers are reached through a directory of
#    their own, so that the host's /usr/include never enters the search path.
add_link_options(-static -static-libgcc -static-libstdc++)

set(KSPACK_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources built for Windows")
if(KSPACK_BUILD_TESTS AND NOT TARGET GTest::gtest)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
  add_subdirectory(${KSPACK_GTEST_SOURCE_DIR} ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
endif()

set(KSPACK_HOST_INCLUDE_DIR /usr/include CACHE PATH "Where the host's header-only libraries live")
if(KSPACK_BUILD_TOOLS AND EXISTS ${KSPACK_HOST_INCLUDE_DIR}/CLI/CLI.hpp)
  file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/host-include)
  file(CREATE_LINK ${KSPACK_HOST_INCLUDE_DIR}/CLI ${PROJECT_BINARY_DIR}/host-include/CLI SYMBOLIC)
  set(CLI11_INCLUDE_DIR ${PROJECT_BINARY_DIR}/host-include CACHE PATH "CLI11 headers for the Windows build")
endif()


# The programs that ship on installation media, KSPACK16.DLL and
# KSBOOT16.EXE, carry no C++ run-time: no exceptions, no RTTI, no thread-safe
# statics (whose guards need a thread library), no libstdc++ at all, and are
# small. kspack_windows_lean_objects(target) compiles a target's own sources
# that way, each function in a section of its own for the linker's
# collection. Not each datum: MinGW's GCC then puts zero-filled data in
# sections of initialised data, and the file would carry every static
# buffer in full.
function(kspack_windows_lean_objects target)
  target_compile_options(${target} PRIVATE
    $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions -fno-rtti -fno-threadsafe-statics>
    -ffunction-sections)
  # 32-bit code needs no unwind tables without exceptions (the recovery
  # point's longjmp restores the registers); 64-bit Windows requires them
  # of every function.
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    target_compile_options(${target} PRIVATE -fno-asynchronous-unwind-tables -fno-unwind-tables)
  endif()
endfunction()

# kspack_windows_lean_link(target): links target with the C driver, so
# that libstdc++ is not even offered to the linker (a C++ run-time
# function called by mistake is an unresolved symbol, not a silent 100 KB),
# and small (kspack_windows_small_link): the build tree's files are what
# `kspack media` puts on the media.
# Requires: the directory of target sets CMAKE_CXX_IMPLICIT_LINK_LIBRARIES
# empty (CMake would otherwise add the C++ driver's libraries, libstdc++
# and the shared libgcc among them, to a C link of C++ objects).
function(kspack_windows_lean_link target)
  set_target_properties(${target} PROPERTIES LINKER_LANGUAGE C)
  kspack_windows_small_link(${target})
endfunction()

# kspack_windows_small_link(target): drops unreferenced sections, strips
# the symbols in release builds, and writes the linker's map beside the
# file (FILE.map: what each object and library member brought in, which
# bench/sizes reads).
function(kspack_windows_small_link target)
  target_link_options(${target} PRIVATE -Wl,--gc-sections
    "-Wl,-Map,$<TARGET_FILE:${target}>.map"
    $<$<CONFIG:Release,MinSizeRel>:-s>)
endfunction()
