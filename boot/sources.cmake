# The bootstrapper's portable sources: its logic over the system seam
# (platform.h), which the tests and the fuzz target link against the
# scripted test double and KSBOOT16.EXE against platform_win32.cpp.
set(KSBOOT_LOGIC_SOURCES
  boot_state.cpp
  cleanup.cpp
  directory.cpp
  folders.cpp
  setup_list.cpp
  staging.cpp)
# The setup.inf format alone, shared with the kspack command.
set(KSBOOT_SETUP_INF_SOURCES
  setup_inf.cpp
  setup_media.cpp
  text.cpp
  text_utf8.cpp)
# The one-file setup's payload: its format and the finding of it in a
# program file, shared with the kspack command (links the library's
# archive for the CRC-32 and the expansion).
set(KSBOOT_PAYLOAD_FORMAT_SOURCES
  payload_format.cpp)
# The payload as the bootstrapper's source of files (the one-file stub and
# the native tests).
set(KSBOOT_PAYLOAD_SOURCES
  payload.cpp)
