// Safe outputs for the kspack command: a file is never half-written or
// lost, whatever stops the command.
//
// Every output is written to a new temporary file beside its destination
// (same directory, so the final rename stays on one file system) and put in
// place by a rename only once it is complete. The temporary file is created
// with exclusive creation, so it is always a file of this run; it is
// removed on every failure, and by a handler on SIGINT, SIGTERM, SIGHUP and
// SIGPIPE (a console control handler on Windows: Ctrl-C, Ctrl-Break,
// closing the console). The destination itself is never opened: the rename replaces
// whatever stands there, a symbolic link included, without writing through
// it, and nothing is ever removed that this run did not create.
//
// Typical use, one output:
//
//     std::string problem = check_destination(out_path, {&source_id, 1}, force);
//     if (!problem.empty()) return report_error(out_path, problem);
//     SafeOutput out;
//     int error;
//     if (!open_safe_output(&out, out_path, &error)) return report_os_error(out_path, error);
//     ... write to out.stream; on any failure: discard_safe_output(&out) ...
//     if (!commit_safe_output(&out, &attributes, force, &error)) return report_os_error(out_path, error);
//
// A library call that opens its destination by path (ZIP, UNZIP, CABOPEN,
// CABREADFILE) gets out.temporary from reserve_safe_output instead:
//
//     if (!reserve_safe_output(&out, out_path, &error)) ...
//     uint16_t status = ZIP(source, out.temporary.c_str(), level);
//     if (status != 0) { discard_safe_output(&out); ... }
//     else commit_safe_output(&out, &attributes, force, &error);
//
// install_interrupt_cleanup (interrupts.h) must have run once (main does
// it) for the signal handlers to be in place. A SafeOutput that goes out of scope while
// still open is discarded by its destructor.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

#include "tools/base/os.h"

// Why destination may not be written, or "" when it may:
//  - "is the input file itself; not overwritten": destination is (by
//    FileId) one of sources, reached through any path, hard link or
//    symbolic link; refused even with force, before anything is written;
//  - "is a directory": refused even with force;
//  - "already exists; not overwritten (-f replaces it)": a file or a link
//    (a dangling one too) stands at destination and force is false;
//  - "is a block device; not overwritten (-f writes to it)".
// A character device or a pipe (/dev/null, /dev/full, a FIFO) may always
// be written: it has no content to lose, and it is written directly.
std::string check_destination(const std::string &destination, std::span<const FileId> sources, bool force);

// An output on its way to its destination.
struct SafeOutput {
    std::string destination;  // the final path
    std::string temporary;    // the temporary file beside it; empty when none exists
    FILE *stream = nullptr;   // open for writing on temporary (open_safe_output only)
    bool direct = false;      // a device or pipe: written in place, no temporary, no rename
    int cleanup_slot = -1;    // its entry in the interrupt cleanup list, -1 when none

    SafeOutput() = default;
    SafeOutput(const SafeOutput &) = delete;
    SafeOutput &operator=(const SafeOutput &) = delete;
    ~SafeOutput();
};

// Creates the temporary file beside destination, opens out->stream on it
// for binary writing and enters it in the cleanup list. False, with *error
// set to the errno value (the directory is missing, not writable, ...),
// when it cannot be created; nothing is left behind then. A destination
// that is a device or a pipe is opened itself instead (out->direct; its
// temporary then names the destination, and nothing is ever removed).
bool open_safe_output(SafeOutput *out, const std::string &destination, int *error);

// As open_safe_output, but closes the file again: out->temporary is an
// empty file for a library call to open by path. out->stream stays null.
bool reserve_safe_output(SafeOutput *out, const std::string &destination, int *error);

// Puts the output in place: flushes and closes out->stream (when open),
// gives the temporary file the attributes (when known), and renames it to
// the destination. With replace, whatever stands at the destination is
// replaced (a link itself, never its target); without it the rename fails
// with EEXIST when something appeared there meanwhile. On any failure
// (a full disk found by the last flush, the rename, ...) the output is
// discarded and false returned with *error set; the destination is then as
// it was. After a successful commit out holds nothing.
bool commit_safe_output(SafeOutput *out, const FileAttributes *attributes, bool replace, int *error);

// Closes out->stream and removes the temporary file, if any. Never touches
// the destination. Safe to call on a committed, discarded or empty output.
void discard_safe_output(SafeOutput *out);
