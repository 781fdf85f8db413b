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

