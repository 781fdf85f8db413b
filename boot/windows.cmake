# KSBOOT16.EXE, the Win32 bootstrapper, and the demo's sample installer:
# Windows build only, included by boot/CMakeLists.txt. KSBOOT16.EXE is a GUI
# program (WinMain, no console) made of the portable logic (ksboot_logic),
# its window and entry, and the Win32 side of the system seam; it imports
# UNZIP from KSPACK16.DLL through the import library, so the binding is made
# at load time and the program does not start without the DLL. Both land in
# the build directory beside KSPACK16.DLL, where `kspack media` finds them.
add_executable(ksboot16 WIN32 main.cpp window.cpp platform_win32.cpp)
target_link_libraries(ksboot16 PRIVATE ksboot_logic kspack16 advapi32)
# wWinMain: the entry takes the wide command line, and the program uses the
# W functions only.
target_link_options(ksboot16 PRIVATE -municode)
target_compile_definitions(ksboot16 PRIVATE UNICODE _UNICODE)
set_target_properties(ksboot16 PROPERTIES
  OUTPUT_NAME KSBOOT16 SUFFIX .EXE
  RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR})

# KSSTUB16.EXE, the one-file stub: the same bootstrapper with the library
# linked in (no DLL beside it) and its setup.inf and files taken from the
# payload that `kspack media --single-file` appends to it.
add_executable(ksstub16 WIN32 main.cpp window.cpp platform_win32.cpp payload_win32.cpp)
target_compile_definitions(ksstub16 PRIVATE KSBOOT_ONE_FILE KSPACK_STATIC UNICODE _UNICODE)
target_link_libraries(ksstub16 PRIVATE ksboot_payload kspack16_static advapi32)
target_link_options(ksstub16 PRIVATE -municode)
set_target_properties(ksstub16 PROPERTIES
  OUTPUT_NAME KSSTUB16 SUFFIX .EXE
  RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR})

# The installer's side of the completion contract, shared by the sample
# installer and the test probe (tests/windows/install_probe.c).
add_library(ksboot_installer_side STATIC sample/installer_side.c)
target_include_directories(ksboot_installer_side PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/sample)

add_executable(sample_setup WIN32 sample/sample_setup.c)
target_link_libraries(sample_setup PRIVATE ksboot_installer_side)
set_target_properties(sample_setup PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR})

# The bootstrapper is as small as it can be: compiled for size without a
# C++ run-time (cmake/KspackWindows.cmake), linked by the C driver with no
# C++ library offered, unused functions collected and stripped; its
# portable logic with it. (Of the setup.inf module it links only the plain
# part: the std::string part, which the kspack command uses, is collected.)
foreach(target IN ITEMS ksboot16 ksboot_logic ksstub16 ksboot_payload)
  kspack_windows_lean_objects(${target})
  target_compile_options(${target} PRIVATE -Os)
endforeach()
kspack_windows_lean_link(ksboot16)
kspack_windows_lean_link(ksstub16)
set(CMAKE_CXX_IMPLICIT_LINK_LIBRARIES "")
# 32-bit: the C run-time's start-up (crt2u.o, for wWinMain) without GCC's
# crtbegin.o and crtend.o, whose constructor registers DWARF unwind tables
# by looking for the shared libgcc (GetModuleHandleA, LoadLibraryA): a
# program without exceptions has nothing to register, and the
# bootstrapper calls no narrow function.
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  execute_process(COMMAND ${CMAKE_C_COMPILER} -print-file-name=crt2u.o
    OUTPUT_VARIABLE kspack_wide_startup OUTPUT_STRIP_TRAILING_WHITESPACE)
  target_link_options(ksboot16 PRIVATE -nostartfiles ${kspack_wide_startup})
  target_link_options(ksstub16 PRIVATE -nostartfiles ${kspack_wide_startup})
endif()
