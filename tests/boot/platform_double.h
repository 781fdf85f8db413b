// A scripted stand-in for the bootstrapper's system seam (boot/platform.h),
// linked into the native tests and the fuzz target in place of the Win32
// implementation.
//
// Drives are folders: drive X: is <root>/X on the host, present only when
// added. Windows paths are resolved as Windows does it textually (drive or
// current drive, per-drive current directory, "\" and "/" both separators,
// "." and ".." collapsed and stopped at the drive's root, trailing dots and
// spaces of a component dropped), so whatever the logic names can be
// compared with where it lands. Free space is set per drive, the
// environment per case, UNZIP either runs for real (the library's UNZIP on
// the host files), copies the source as a stand-in, or returns a chosen
// status. Message boxes, program starts, window hides, pumped messages and
// waits are recorded in order; every file or directory the logic creates is
// recorded with its resolved Windows path. Time passes only in waits.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

enum class UnzipMode {
    real,    // UNZIP of the library on the host paths
    copy,    // status 0 and a plain copy of the source (no expansion)
    status,  // the chosen status, nothing written
};

struct DoubleDrive {
    bool present = false;      // added to this case
    int64_t free_space = -1;   // reported by platform_free_disk_space; -1: the query fails
    std::string current = "\\";  // the drive's current directory, without its drive ("\", "\MEDIA")
};

struct PlatformDouble {
    std::string root;                                // host folder of the drives
    DoubleDrive drives[27];                          // 1 (A:) to 26 (Z:)
    int current_drive = 3;                           // 1 for A:
    std::map<std::string, std::string> environment;  // exact, case-sensitive names
    unsigned process_number = 4242;
    UnzipMode unzip_mode = UnzipMode::real;
    int unzip_status = 0;                            // returned in UnzipMode::status
    unsigned start_result = 0;                       // 0: 33 when the program's file exists, else 2
    std::map<std::string, int> delete_refusals;      // resolved path -> deletions still refused (-1: always)
    long fail_write_after = -1;                      // bytes a written file takes before writes fail; -1: none
    std::string fail_read_path;                      // resolved path whose reads fail after fail_read_after bytes
    long fail_read_after = 0;

    std::vector<std::string> events;     // "hide", "message:TEXT", "start:LINE", "unzip:SRC>DST", "wait:MS", "pump", "rmdir:PATH"
    std::vector<std::string> messages;   // texts of the message boxes, in order
    std::vector<std::string> started;    // command lines started, in order
    std::string started_directory;       // the current directory (with drive) at the last start
    std::vector<std::string> created;    // resolved paths of every file and directory made
    uint32_t clock = 0;                  // milliseconds; advanced by waits
    int pumps = 0;
    int waits = 0;
    int open_files = 0;                  // files open now
};

extern PlatformDouble platform_double;

// Empties the record and the script and makes root the folder of the
// drives (created when missing; its drive folders removed). No drive is
// present afterwards.
void reset_platform_double(const std::string &root);

// Makes drive letter present with the given free space (its folder created).
void add_drive(char letter, int64_t free_space);

// The resolved form of a Windows path ("C:\TEMP\A.TXT", drive upper case),
// or "" when its drive is not present.
std::string resolve_windows_path(const std::string &path);

// The host path of a Windows path, or "" when its drive is not present.
std::string host_path(const std::string &path);

// Counts of the events that start with prefix.
int count_events(const std::string &prefix);
