// The bootstrapper's one state record. It lives for the whole program: the
// program entry fills the header texts and opens the list, the staging
// fills the staging fields, the cleanup reads them and frees the records.
//
// Every text and path buffer holds at most kSetupPathLimit UTF-16 units and
// a NUL, and is empty at start. Invariants: staged.count <= staged.capacity;
// each of the first count entries is a file this run created, with the
// identity it had at creation; launched_path is non-empty only from the
// moment the command line is built, and then names the last listed file's
// destination; phase only moves forward.
#pragma once

#include <cstddef>
#include <cstdint>

#include "boot/platform.h"
#include "boot/setup_inf.h"

// setup.inf while it is read: open from the program entry until the staging
// has read its last line (a failed staging leaves it open until the cleanup).
// Every field starts at zero, so that the whole BootState is zero at
// program start and takes no room in the program's file.
struct SetupList {
    PlatformFile file = 0;        // the open setup.inf while file_open
    bool file_open = false;       // file is open (not when read from a StagingSource)
    bool from_source = false;     // read through BootState::source instead of file
    SetupReader reader = {};      // reads file through platform_read, or the source
};

// Where setup.inf and the files come from when they are not files of the
// media directory (staging.h); a one-file setup's payload sets one.
struct StagingSource;

// One file this run created in the staging directory.
struct StagedFile {
    BootChar path[kSetupBufferSize];  // its full path
    FileIdentity identity;            // what it was when this run created it
    bool removed;                     // deleted, gone, or found replaced and left alone
};

// The records of the staged files, in list order. It starts with
// kStagedFileSlots slots and doubles when full, so no record is lost.
struct StagedFiles {
    StagedFile *files = nullptr;  // capacity slots, the first count in use (malloc)
    size_t count = 0;             // records held
    size_t capacity = 0;          // slots allocated
};

// The slots of the record table at first.
inline constexpr size_t kStagedFileSlots = 50;

// Where the run is. starting: before WM_BOOT_START; waiting: the installer
// runs and WM_BOOT_DONE has not come; cleaning: the cleanup runs from the
// main loop; ended: the window is destroyed.
enum class RunPhase { starting, waiting, cleaning, ended };

// The program's exit statuses.
enum ExitStatus : int {
    kExitDone = 0,             // WM_BOOT_DONE, and everything staged removed
    kExitStagingFailed = 1,    // a header text was shown; nothing started
    kExitStartFailed = 2,      // the installer could not be started
    kExitNoDone = 3,           // the installer's job ended (or the window was closed) without WM_BOOT_DONE
    kExitLeftBehind = 4,       // the cleanup left something it could not delete
    kExitNoSetupList = 5,      // setup.inf missing, unreadable or shorter than three lines
};

struct BootState {
    SetupList setup_list;                               // setup.inf, positioned at the next line
    BootChar window_text[kSetupBufferSize] = {};        // header line 1: the window's text and title
    BootChar no_space_text[kSetupBufferSize] = {};      // header line 2: no staging directory, no space, no memory
    BootChar copy_failed_text[kSetupBufferSize] = {};   // header line 3: a file not staged, the program not started
    PlatformWindow boot_window = nullptr;               // the bootstrap window, once created
    BootChar media_dir[kSetupBufferSize] = {};          // the program's own directory, with a trailing backslash
    BootChar staging_dir[kSetupBufferSize] = {};        // the staging directory, with a trailing backslash
    FileIdentity staging_identity;                      // what staging_dir was when this run created it
    uint16_t dir_created = 0;                           // 1 when this run made staging_dir: the cleanup removes it
    bool dir_done = false;                              // the cleanup has removed staging_dir, or must leave it
    BootChar list_line[kSetupBufferSize] = {};          // the file line being staged; after the list, the command line
    BootChar source_path[kSetupBufferSize] = {};        // media_dir + name (its last unit "_" for the compressed form)
    BootChar dest_path[kSetupBufferSize] = {};          // staging_dir + name
    StagedFiles staged;                                 // one record per file this run created
    BootChar launched_path[kSetupBufferSize] = {};      // the started program's staged path; empty until the launch
    unsigned char copy_buffer[4096] = {};               // the plain copy's buffer
    RunPhase phase = RunPhase::starting;                // where the run is
    int exit_status = kExitDone;                        // what the program returns
    bool left_behind = false;                           // the cleanup left something of this run
    bool job_seen_empty = false;                        // the job was found empty during the cleanup
    uint32_t empty_since = 0;                           // when it was (platform_milliseconds)
    StagedFiles folders;                                // folders of staged names this run made, outermost first
    const StagingSource *source = nullptr;              // nullptr: setup.inf and the files are on the media
    uint32_t lines_staged = 0;                          // file lines handed to source so far
};

extern BootState boot_state;

// Appends the record of path, created by this run with identity, to
// table, growing it when full. False when memory runs out (nothing is
// recorded then).
bool record_created(StagedFiles *table, const BootChar *path, const FileIdentity &identity);

// Closes setup_list when it is open.
void close_setup_list();

// Returns boot_state to its state at program start: closes setup_list and
// frees the records. For programs that run more than one bootstrap in one
// process (the tests).
void reset_boot_state();
