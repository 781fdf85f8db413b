// The bootstrapper's view of the operating system: every service that the
// staging, the launch and the cleanup use goes through these plain
// functions, so that the same logic runs on Win32 (platform_win32.cpp,
// linked into KSBOOT16.EXE) and natively against a scripted test double
// (tests/boot, linked into the tests and the fuzz target). One
// implementation is chosen at link time. This is also the seam where a
// second source of staged files (a payload appended to the program) can
// come in: the logic only opens, reads, creates and checks files here.
//
// Paths are the bootstrapper's own: UTF-16 Windows paths (text.h) with a
// drive letter and backslashes ("c:\ks0a1b2c\SETUP.EXE"), at most 259 units,
// NUL-terminated. Drives are numbered from 1 (A:). Nothing here keeps a
// pointer it is given.
#pragma once

#include <cstddef>
#include <cstdint>

#include "boot/text.h"

// A window of the program (HWND on Win32); nullptr when there is none.
using PlatformWindow = void *;

// An open file; kNoFile when none.
using PlatformFile = intptr_t;
inline constexpr PlatformFile kNoFile = -1;

// What a file system object is: the volume and the file index that the
// system gives it at creation. Two paths name the same object when their
// identities are equal; {0, 0} is no identity.
struct FileIdentity {
    uint64_t volume = 0;
    uint64_t index = 0;
};

inline bool same_identity(const FileIdentity &a, const FileIdentity &b)
{
    return a.volume == b.volume && a.index == b.index && (a.volume != 0 || a.index != 0);
}

// What a path names, as far as the file attributes tell.
enum class PathKind { missing, file, directory, inaccessible };

// How an exclusive creation went.
enum class CreateResult { created, exists, failed };

// How a deletion by identity went: deleted; missing (nothing there any
// more); not_ours (a link, or another object than the one recorded: left
// alone); in_use (ours, but the system refuses now: a running program, an
// open file); not_empty (a directory that still holds something).
enum class DeleteResult { deleted, missing, not_ours, in_use, not_empty };

// A wait that only a message or the end of a process of the job ends.
inline constexpr unsigned kWaitForever = 0xFFFFFFFF;

// ---- The program, drives and directories

// The full path of the program's own file. False, buffer emptied, when it
// does not fit in size units or cannot be read.
bool platform_program_path(BootChar *buffer, size_t size);

// The absolute form of path (a relative one taken against the current
// directory, "C:temp" against drive C:'s). False, buffer emptied, when path
// is empty, it does not fit or cannot be resolved.
bool platform_full_path(const BootChar *path, BootChar *buffer, size_t size);

// The current drive, 1 for A:.
int platform_current_drive();

// Makes drive (1 for A:) current. Returns false when the drive does not exist.
bool platform_set_current_drive(int drive);

// Writes the current directory, with its drive ("C:\SETUP"), into buffer.
// Returns false, with buffer emptied, when it does not fit in size units or
// cannot be read. Requires: size >= 1.
bool platform_current_directory(BootChar *buffer, size_t size);

// Changes the current directory (of the drive path names, or of the current
// drive) to path. Returns false on failure.
bool platform_change_directory(const BootChar *path);

// Creates the directory path, only when nothing is there yet, with an
// access list of its own: full control for the user of this process, the
// system and the administrators, nothing inherited from its parent, and
// inherited by everything made inside it. On created, identity is that of
// the new directory.
CreateResult platform_make_private_directory(const BootChar *path, FileIdentity *identity);

// Removes the empty directory path. Returns false on failure.
bool platform_remove_directory(const BootChar *path);

// What path names.
PathKind platform_path_kind(const BootChar *path);

// Free bytes for this user on the volume that holds the directory path
// (a drive root such as "C:\" included), or -1 when it cannot be queried.
int64_t platform_free_space(const BootChar *directory);

// Calls visit with every name in directory (not "." and ".."); false when
// the directory cannot be listed. visit returns false to stop the walk.
bool platform_list_directory(const BootChar *directory, bool (*visit)(const BootChar *name, void *context),
                             void *context);

// ---- Files (binary, no translation)

// Opens path for reading. kNoFile on failure.
PlatformFile platform_open_read(const BootChar *path);

// Creates path for writing, only when nothing (no file, directory or link)
// is there yet, as a normal file. kNoFile on failure; *exists tells
// whether something was there. On success identity is the new file's.
PlatformFile platform_create_new(const BootChar *path, FileIdentity *identity, bool *exists);

// Reads up to size bytes. Returns the count read, 0 at the end, -1 on error.
long platform_read(PlatformFile file, void *buffer, size_t size);

// Writes size bytes. Returns the count written (less than size on failure).
long platform_write(PlatformFile file, const void *buffer, size_t size);

// Closes file. Returns false when the close reported an error.
bool platform_close(PlatformFile file);

// True when the last failed write, close or UNZIP ran out of disk space.
bool platform_out_of_space();

// The identity of the object at path itself (a link is not followed).
// False when nothing is there, or it is a link or junction.
bool platform_identity(const BootChar *path, FileIdentity *identity);

// Renames the file from to the name to in the same directory, only when
// nothing is at to. False on failure.
bool platform_rename_new(const BootChar *from, const BootChar *to);

// Deletes the file at path when it is the object identity names; never
// follows a link. See DeleteResult.
DeleteResult platform_delete_own_file(const BootChar *path, const FileIdentity &identity);

// Removes the empty directory at path when it is the object identity
// names; never follows a link or junction.
DeleteResult platform_remove_own_directory(const BootChar *path, const FileIdentity &identity);

// ---- Process and environment

// Looks up the environment variable name (exact, case-sensitive). Returns -1
// when it is not defined; otherwise the length of its value, which is copied
// into buffer, cut to size - 1 units when longer. Requires: size >= 1.
long platform_get_environment(const BootChar *name, BootChar *buffer, size_t size);

// Fills buffer with size bytes from the system's random source. False when
// there is none.
bool platform_random(void *buffer, size_t size);

// Starts the program application with command_line in directory, with the
// normal show state, inside a job that also holds everything it starts;
// waits until it is ready for input (at most 30 s, as WinExec does).
// False when it could not be started.
bool platform_start_installer(const BootChar *application, const BootChar *command_line,
                              const BootChar *directory);

// Processes of the installer's job still running (0 when none was started
// or all have ended).
int platform_job_processes();

// UNZIP of KSPACK16: expands source into destination (relative ASCII
// names, taken in the current directory). Returns its status, 0 on success.
int platform_unzip(const BootChar *source, const BootChar *destination);

// ---- User interface and waiting

// A message box with no owner, text as its message, the default caption, an
// OK button and the stop icon (MB_OK | MB_ICONSTOP). Returns when it is answered.
void platform_show_message(const BootChar *text);

// Hides window (nothing when it is nullptr).
void platform_hide_window(PlatformWindow window);

// Destroys window, which ends the program with boot_state.exit_status.
void platform_destroy_window(PlatformWindow window);

// Takes one pending message of the program, if any, and dispatches it; does
// not wait.
void platform_pump_one_message();

// Dispatches every pending message. False once the program's quit message
// has arrived.
bool platform_dispatch_messages();

// Waits until a message arrives for the program, a process of the
// installer's job ends, or milliseconds have passed (kWaitForever: no
// limit), whichever comes first. Dispatches nothing.
void platform_wait(unsigned milliseconds);

// ---- Time

// Milliseconds since a fixed moment (GetTickCount on Win32), counting up and
// wrapping at 2^32; differences of two readings measure waits.
uint32_t platform_milliseconds();
