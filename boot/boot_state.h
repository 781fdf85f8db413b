// The bootstrapper's one state record. It lives for the whole program: the
// program entry fills the header texts and opens the list, the staging
// fills the staging fields, the cleanup reads them and frees the records.
//
// Every text and path buffer holds at most kSetupPathLimit characters and a
// NUL, and is empty at start. Invariants: staged_paths.count <=
// staged_paths.capacity; each of the first count entries is a heap copy
// (malloc) of a staged destination path, owned by the table until the
// cleanup frees it; launched_path is non-empty only from the moment the
// command line is built, and then names the last listed file's destination.
#pragma once

#include <cstddef>
#include <cstdint>

#include "boot/platform.h"
#include "boot/setup_inf.h"

// setup.inf while it is read: open from the program entry until the staging
// has read its last line (a failed staging leaves it open).
struct SetupList {
    PlatformFile file = kNoFile;  // kNoFile when not open (or read from a StagingSource)
    bool from_source = false;     // read through BootState::source instead of file
    SetupReader reader = {};      // reads file through platform_read, or the source
};

// Where setup.inf and the listed files come from when they are not files of
// the media directory: a one-file setup's payload (payload.h) sets one.
struct StagingSource {
    // Starts setup.inf from its first byte: stores the function and context
    // that deliver it. False when it cannot be read.
    bool (*open_setup)(SetupReadFunction *read, void **context);
    // Writes the file of file line `line` (1 for the first file line) to
    // destination. Returns 1 on success, 0 on failure.
    int (*stage_line)(uint32_t line, const char *destination);
};

// The records of the staged files, in list order. It starts with
// kStagedFileSlots slots and doubles when full, so no record is lost.
struct StagedPaths {
    char **paths = nullptr;  // capacity slots, the first count in use
    size_t count = 0;        // records held
    size_t capacity = 0;     // slots allocated
};

// The slots of the record table at first; the cleanup visits at least this many.
inline constexpr size_t kStagedFileSlots = 50;

struct BootState {
    SetupList setup_list;                           // setup.inf, positioned at the next line
    char window_text[kSetupBufferSize] = {};        // header line 1: the window's text and title
    char no_space_text[kSetupBufferSize] = {};      // header line 2: no staging directory, no memory
    char copy_failed_text[kSetupBufferSize] = {};   // header line 3: a file not staged, the program not started
    PlatformWindow boot_window = nullptr;           // the bootstrap window, once created
    char media_dir[kSetupBufferSize] = {};          // where staging started, with a trailing backslash
    char staging_dir[kSetupBufferSize] = {};        // the chosen staging directory, with a trailing backslash
    uint16_t dir_created = 0;                       // 1 when this run made staging_dir: the cleanup removes it
    char list_line[kSetupBufferSize] = {};          // the file line being staged; after the list, the command line
    char source_path[kSetupBufferSize] = {};        // media_dir + name (its last character "_" for the compressed form)
    char dest_path[kSetupBufferSize] = {};          // staging_dir + name
    StagedPaths staged_paths;                       // one record per staged file
    StagedPaths made_folders;                       // folders of staged names this run made, outermost first
    char launched_path[kSetupBufferSize] = {};      // the started program's staged path; empty until the launch
    unsigned char copy_buffer[4096] = {};           // the plain copy's buffer
    bool cleanup_started = false;                   // set once clean_up has begun: it runs once
    const StagingSource *source = nullptr;          // nullptr: setup.inf and the files are on the media
    uint32_t lines_staged = 0;                      // file lines handed to source so far
};

extern BootState boot_state;

// Appends a heap copy of path to table, growing it when full. False when
// memory runs out (nothing is recorded then).
bool record_path(StagedPaths *table, const char *path);

// Closes setup_list when it is open.
void close_setup_list();

// Returns boot_state to its state at program start: closes setup_list and
// frees the records still held. For programs that run more than one
// bootstrap in one process (the tests).
void reset_boot_state();
