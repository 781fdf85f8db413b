// The operations of the bootstrapper that its window procedure and program
// entry (main.cpp, window.cpp) call. They work on the one global BootState
// (boot_state.h) and reach the system only through platform.h, so they run
// natively against the test double as well as in KSBOOT16.EXE.
//
// The run: the entry reads the header (open_setup_header), the window's
// kWmBootStart runs stage_and_launch; the cleanup is requested by
// kWmBootDone, by a failed staging, by the end of the installer's job, or
// by WM_CLOSE, and runs from the main loop (run_main_loop) in passes until
// nothing of this run is left or what is left must stay; then the window is
// destroyed and the program ends with boot_state.exit_status.
#pragma once

#include "boot/text.h"

// Private messages of the bootstrap window, in the application range.
inline constexpr unsigned kWmBootStart = 0x0401;  // WM_USER+1: run the staging and launch
inline constexpr unsigned kWmBootDone = 0x0402;   // WM_USER+2: clean up and end

// After the job is empty, how long a file that cannot be deleted is retried,
// and how often.
inline constexpr uint32_t kLeftoverRetryMilliseconds = 10000;
inline constexpr unsigned kRetryMilliseconds = 250;

// Reads the three header lines of "setup.inf" in the program's own
// directory (media_dir, set here) into window_text, no_space_text and
// copy_failed_text of boot_state; setup_list stays open at the first file
// line. Returns false, with the list closed, when the program's path cannot
// be read, or the file cannot be opened or ends (or fails) before the third
// line; the program then ends at once with kExitNoSetupList.
bool open_setup_header();

// Runs on WM_BOOT_START: chooses the staging directory, stages every file
// line of setup_list and starts the last one. Returns 1 when the installer
// was started (phase waiting), 0 when the run failed after a message box
// told the user (the cleanup is then requested with the exit status).
int stage_and_launch();

// What the window's messages do, for the window procedure (window.cpp):
// kWmBootStart stages and launches once, unless the run's end has begun;
// kWmBootDone ends a run whose installer was started (kExitDone), and
// changes nothing otherwise (a second one, one after a failed run, one
// before the staging); WM_CLOSE ends the run (kExitNoDone) whenever it
// comes. None of them waits.
void on_start_message();
void on_done_message();
void on_close_message();

// Asks for the cleanup with exit status status (the first request wins;
// later ones are ignored). The window is hidden at once; the work runs
// from the main loop.
void request_cleanup(int status);

// One step of the main loop: when the installer's job has ended without
// WM_BOOT_DONE the cleanup is requested (kExitNoDone); a cleanup under way
// gets one pass. Returns how long the loop may wait for the next event
// (kWaitForever when only a message or the end of a process can change
// anything).
unsigned advance_run();

// Deletes what it can of this run at once, without waiting (the end of the
// Windows session).
void clean_up_now();

// The main loop: dispatches messages and advances the run until the quit
// message. Returns boot_state.exit_status.
int run_main_loop();

// Makes path, with its drive, current ("C:\" keeps its backslash, "c:\dir\"
// loses it). Returns 0 on success, -1 on failure.
int change_directory(const BootChar *path);

// Removes the directory path (a trailing backslash not after ":" is dropped).
// Returns 0 on success, -1 on failure.
int remove_directory(const BootChar *path);

// Takes one pending message, if any, and dispatches it; does not wait.
void pump_one_message();
