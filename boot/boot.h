// The operations of the bootstrapper that its window procedure and program
// entry (main.cpp, window.cpp) call. They work on the one global BootState
// (boot_state.h) and reach the system only through platform.h, so they run
// natively against the test double as well as in KSBOOT16.EXE.
#pragma once

// Private messages of the bootstrap window, in the application range.
inline constexpr unsigned kWmBootStart = 0x0401;  // WM_USER+1: run the staging and launch
inline constexpr unsigned kWmBootDone = 0x0402;   // WM_USER+2: clean up and end

// Opens "setup.inf" in the current directory and reads its three header
// lines into window_text, no_space_text and copy_failed_text of boot_state;
// setup_list stays open at the first file line. Returns false, with the list
// closed, when the file cannot be opened or ends (or fails) before the third
// line; the program then ends at once with exit code 0.
bool open_setup_header();

// Runs on WM_BOOT_START: chooses the staging directory, stages every file
// line of setup_list and starts the last one. Returns 1 when the installer
// was started, 0 when the run failed after a message box told the user.
int stage_and_launch();

// Runs on WM_BOOT_DONE, once: waits until the launched program's file can be
// deleted (pumping one message between attempts about 100 ms apart; it gives
// up on that file after a minute), deletes every staged file, frees their
// records and removes the staging directory when this run created it. A
// later call, also one from a WM_BOOT_DONE pumped during the wait, returns
// at once.
void clean_up();

// Makes path, with its drive, current ("C:\" keeps its backslash, "c:\dir\"
// loses it). Returns 0 on success, -1 on failure.
int change_directory(const char *path);

// Removes the directory path (a trailing backslash not after ":" is dropped).
// Returns 0 on success, -1 on failure.
int remove_directory(const char *path);

// Takes one pending message, if any, and dispatches it; does not wait.
void pump_one_message();
