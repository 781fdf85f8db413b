// A scripted stand-in for the bootstrapper's system seam (boot/platform.h),
// linked into the native tests and the fuzz target in place of the Win32
// implementation.
//
// Drives are folders: drive X: is <root>/X on the host, present only when
// added. Windows paths (UTF-16 at the seam, UTF-8 here) are resolved as
// Windows does it textually (drive or current drive, per-drive current
// directory, "\" and "/" both separators, "." and ".." collapsed and
// stopped at the drive's root, trailing dots and spaces of a component
// dropped), so whatever the logic names can be compared with where it
// lands. Identities are the host's device and inode numbers, taken without
// following links; a host symbolic link is a link. Free space is set per
// drive and, for a filesystem mounted below a drive, per directory; the
// environment per case; UNZIP either runs for real (the library's UNZIP on
// the host files), copies the source as a stand-in, or returns a chosen
// status. The installer's job is one process that runs until job_end_time.
// Message boxes, program starts, window hides, pumped messages and waits
// are recorded in order; every file or directory the logic creates is
// recorded with its resolved Windows path. Time passes only in waits.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

enum class UnzipMode {
    real,    // UNZIP of the library on the host paths
    copy,    // status 0 and a plain copy of the source (no expansion)
    status,  // the chosen status, nothing written
};

struct DoubleDrive {
    bool present = false;      // added to this case
    int64_t free_space = -1;   // reported by platform_free_space; -1: the query fails
    std::string current = "\\";  // the drive's current directory, without its drive ("\", "\MEDIA")
};

inline constexpr uint32_t kNever = 0xFFFFFFFF;

struct PlatformDouble {
    std::string root;                                // host folder of the drives
    DoubleDrive drives[27];                          // 1 (A:) to 26 (Z:)
    int current_drive = 3;                           // 1 for A:
    std::string program_path = "D:\\MEDIA\\KSBOOT16.EXE";
    std::map<std::string, std::string> environment;  // exact, case-sensitive names
    std::map<std::string, int64_t> directory_free;   // resolved directory -> free bytes (a mount below a drive)
    unsigned random_counter = 0;                     // each platform_random call fills with this byte, then +1
    bool random_fails = false;
    UnzipMode unzip_mode = UnzipMode::real;
    int unzip_status = 0;                            // returned in UnzipMode::status
    bool unzip_no_space = false;                     // a failed UNZIP ran out of space
    bool start_fails = false;                        // platform_start_installer refuses
    uint32_t job_end_time = kNever;                  // the installer's job has a process until then
    std::map<std::string, int> delete_refusals;      // resolved path -> deletions still refused (-1: always)
    std::set<std::string> held_while_job;            // resolved paths refused while the job runs
    long fail_write_after = -1;                      // bytes a written file takes before writes fail; -1: none
    bool writes_fail_for_space = false;              // such a failure is the disk filling up
    std::string fail_read_path;                      // resolved path whose reads fail after fail_read_after bytes
    long fail_read_after = 0;
    std::function<void(const std::string &resolved)> before_create;  // runs before each exclusive creation
    std::function<void(unsigned message)> deliver;   // the window procedure of the loop tests
    std::vector<std::pair<uint32_t, unsigned>> scripted_messages;  // (time, message), in time order

    std::vector<std::string> events;     // "hide", "message:TEXT", "start:LINE", "unzip:SRC>DST", "wait:MS", "pump", "destroy", "rmdir:PATH"
    std::vector<std::string> messages;   // texts of the message boxes, in order
    std::vector<std::string> started;    // command lines started, in order
    std::string started_application;     // the program of the last start
    std::string started_directory;       // the directory it was started in
    bool job_started = false;
    std::vector<std::string> created;    // resolved paths of every file and directory made
    uint32_t clock = 0;                  // milliseconds; advanced by waits
    int pumps = 0;
    int waits = 0;
    int open_files = 0;                  // files open now
    bool destroyed = false;              // the window was destroyed
    bool stuck = false;                  // a wait without end had nothing to wait for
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

// The UTF-8 form of a bootstrapper text.
std::string narrow(const char16_t *text);
