// The bootstrapper's view of the operating system: every service that the
// staging and the cleanup use goes through these plain functions, so that the
// same logic runs on Win32 (platform_win32.cpp, linked into KSBOOT16.EXE) and
// natively against a scripted test double (tests/boot, linked into the tests
// and the fuzz target). One implementation is chosen at link time.
//
// Paths are the bootstrapper's own: Windows paths with a drive letter and
// backslashes ("c:\ks01234\SETUP.EXE"), at most 259 characters, NUL-terminated.
// Drives are numbered from 1 (A:). Nothing here keeps a pointer it is given.
#pragma once

#include <cstddef>
#include <cstdint>

// A window of the program (HWND on Win32); nullptr when there is none.
using PlatformWindow = void *;

// An open file; kNoFile when none.
using PlatformFile = intptr_t;
inline constexpr PlatformFile kNoFile = -1;

// What a path names, as far as the file attributes tell.
enum class PathKind { missing, file, directory, inaccessible };

// ---- Drives and directories

// The current drive, 1 for A:.
int platform_current_drive();

// Makes drive (1 for A:) current. Returns false when the drive does not exist.
bool platform_set_current_drive(int drive);

// Writes the current directory of the current drive, with its drive ("C:\SETUP"),
// into buffer. Returns false, with buffer emptied, when it does not fit in size
// bytes or cannot be read. Requires: size >= 1.
bool platform_current_directory(char *buffer, size_t size);

// Changes the current directory (of the drive path names, or of the current
// drive) to path. Returns false on failure.
bool platform_change_directory(const char *path);

// Creates the directory path. Returns false on failure (also when it exists).
bool platform_make_directory(const char *path);

// Removes the empty directory path. Returns false on failure.
bool platform_remove_directory(const char *path);

// Deletes the file path. Returns false on failure (missing, in use, read-only).
bool platform_delete_file(const char *path);

// What path names.
PathKind platform_path_kind(const char *path);

// Free bytes on drive (1 for A:) for this user, or -1 when the drive cannot be
// queried. Not limited to 32 bits.
int64_t platform_free_disk_space(int drive);

// ---- Files (binary, no translation)

// Opens path for reading. kNoFile on failure.
PlatformFile platform_open_read(const char *path);

// Creates path, or empties it when it exists, for writing, as a normal
// (not read-only) file. kNoFile on failure.
PlatformFile platform_open_write(const char *path);

// Reads up to size bytes. Returns the count read, 0 at the end, -1 on error.
long platform_read(PlatformFile file, void *buffer, size_t size);

// Writes size bytes. Returns the count written (less than size on failure).
long platform_write(PlatformFile file, const void *buffer, size_t size);

// Closes file. Returns false when the close reported an error.
bool platform_close(PlatformFile file);

// ---- Process and environment

// Looks up the environment variable name (exact, case-sensitive). Returns -1
// when it is not defined; otherwise the length of its value, which is copied
// into buffer, cut to size - 1 characters when longer. Requires: size >= 1.
long platform_get_environment(const char *name, char *buffer, size_t size);

// A number that tells this process from others running now, 0 to 99999
// (the process id modulo 100000).
unsigned platform_process_number();

// Starts the program of command_line with the normal show state (WinExec with
// SW_SHOWNORMAL). Returns WinExec's result: 32 or more on success.
unsigned platform_start_program(const char *command_line);

// UNZIP of KSPACK16: expands source into destination. Returns its status, 0 on success.
int platform_unzip(const char *source, const char *destination);

// ---- User interface

// A message box with no owner, text as its message, the default caption, an
// OK button and the stop icon (MB_OK | MB_ICONSTOP). Returns when it is answered.
void platform_show_message(const char *text);

// Hides window (nothing when it is nullptr).
void platform_hide_window(PlatformWindow window);

// Takes one pending message of the program, if any, and dispatches it; does
// not wait.
void platform_pump_one_message();

// Waits until a message arrives for the program or milliseconds have passed,
// whichever comes first.
void platform_wait_for_message(unsigned milliseconds);

// ---- Time

// Milliseconds since a fixed moment (GetTickCount on Win32), counting up and
// wrapping at 2^32; differences of two readings measure waits.
uint32_t platform_milliseconds();
