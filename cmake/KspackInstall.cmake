# What `cmake --install` puts down. Included by the top-level CMakeLists.txt
# after every target exists. Directories come from GNUInstallDirs, so a
# prefix of /usr gives the multiarch library directory (lib/x86_64-linux-gnu)
# that Debian's packages use; the listing below writes it as lib.
#
#   lib/libkspack16.so.0 -> libkspack16.so.VERSION, lib/libkspack16.so (Linux)
#   bin/KSPACK16.DLL, lib/libKSPACK16.dll.a, lib/kspack16.def    (Windows)
#   lib/libkspack16.a, the static library (its users define KSPACK_STATIC,
#     which the CMake target kspack16::kspack16_static does for them)
#   include/kspack16.h
#   bin/kspack (kspack.exe), bin/KSBOOT16.EXE and bin/KSSTUB16.EXE (Windows)
#   libexec/kspack/kspack-try (Linux: the Wine side of kspack media --try)
#   lib/pkgconfig/kspack16.pc
#   lib/cmake/kspack16/: find_package(kspack16 CONFIG) gives kspack16::kspack16
#     and kspack16::kspack16_static
#   share/man, bash and zsh completion: cmake/KspackManuals.cmake
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(kspack_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/kspack16)

install(TARGETS kspack16 kspack16_static EXPORT kspack16Targets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/kspack16.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
if(WIN32)
  install(FILES ${PROJECT_BINARY_DIR}/kspack16.def DESTINATION ${CMAKE_INSTALL_LIBDIR})
endif()
if(TARGET kspack)
  install(TARGETS kspack RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
if(TARGET ksboot16)
  install(TARGETS ksboot16 RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
if(TARGET ksstub16)
  install(TARGETS ksstub16 RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
# kspack media --try runs this script beside the installed command.
if(TARGET kspack AND NOT WIN32)
  install(PROGRAMS ${PROJECT_SOURCE_DIR}/scripts/kspack-try DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/kspack)
endif()

# pkg-config: the prefix is written relative to the .pc file.
file(RELATIVE_PATH KSPACK_PC_PREFIX_FROM_PCDIR
  /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" KSPACK_PC_PREFIX_FROM_PCDIR "${KSPACK_PC_PREFIX_FROM_PCDIR}")
# The name to link: the import library libKSPACK16.dll.a on Windows.
if(WIN32)
  set(KSPACK_PC_LIBRARY KSPACK16)
else()
  set(KSPACK_PC_LIBRARY kspack16)
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/kspack16.pc.in ${PROJECT_BINARY_DIR}/kspack16.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/kspack16.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

install(EXPORT kspack16Targets NAMESPACE kspack16:: DESTINATION ${kspack_cmake_dir})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/kspack16Config.cmake.in
  ${PROJECT_BINARY_DIR}/kspack16Config.cmake INSTALL_DESTINATION ${kspack_cmake_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/kspack16ConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/kspack16Config.cmake ${PROJECT_BINARY_DIR}/kspack16ConfigVersion.cmake
  DESTINATION ${kspack_cmake_dir})
