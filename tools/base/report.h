// Messages of the kspack command that say what happened: one line on
// stderr, "kspack: WHAT: REASON", where WHAT is the file concerned (as the
// user named it) and REASON the operating system's own text for the error
// of the failing call, or the command's reason when there is no OS error:
//
//   kspack: notes.txt: No such file or directory
//   kspack: notes.gz: not in gzip or zip format
//   kspack: notes.gz: corrupt compressed data
//   kspack: photos: is a directory
//   kspack: /mnt/notes.txt.gz: No space left on device
//
// The engine's status number and text are added only in verbose mode
// ("... corrupt compressed data (status 9: bad CRC)"). Warnings are the
// same lines, left out in quiet mode.
//
// The library's file calls (ZIP, UNZIP, the cabinet calls) report most file
// failures as one status (11, or 2 for the cabinet). find_input_problem and
// find_output_problem look at the files again to find the real cause; call
// them right after the failing call, passing the errno it left.
#pragma once

#include <cstdint>
#include <string>

// How much the command says: quiet (-q) drops warnings and progress,
// verbose (-v) adds per-file sizes and the engine's status numbers.
enum class Verbosity : uint8_t { quiet, normal, verbose };

// The verbosity of the running command; normal until changed.
Verbosity report_verbosity();
void set_report_verbosity(Verbosity verbosity);

// Prints "kspack: WHAT: REASON" and returns 1 (the failure exit status).
// An empty what prints "kspack: REASON".
int report_error(const std::string &what, const std::string &reason);

// Prints "kspack: TEXT" on stderr and returns 1: for the messages whose
// text names its subject itself ("cab list: cannot open ...").
int report_failure(const std::string &text);

// report_error with the OS text of errno_value (0 gives "unknown error").
int report_os_error(const std::string &what, int errno_value);

// Prints "kspack: WHAT: TEXT" unless quiet; for conditions that do not fail
// the command.
void report_warning(const std::string &what, const std::string &text);

// Prints TEXT as a line on stderr in verbose mode only (per-file sizes).
void report_verbose_note(const std::string &text);

// The reason for an engine failure while expanding, in the user's words:
// 3 "not in gzip or zip format", 6 to 9 "corrupt compressed data",
// 4 "unsupported compression method or flags", 5 "unexpected end of file",
// 2 "out of memory"; truncated marks a failure met after the input ended,
// which is "unexpected end of file" whatever the code.
std::string expand_failure_reason(uint16_t status, bool truncated);

// report_error(what, reason), with " (status N: MESSAGE)" appended in
// verbose mode when status is an engine status (1..11).
int report_engine_error(const std::string &what, const std::string &reason, uint16_t status);

// Why path cannot be read, for use after a library call that could not
// open it: "No such file or directory", "is a directory", "Permission
// denied", ...; empty when it now opens for reading.
std::string find_input_problem(const std::string &path);

// Why path cannot be written, for use after a library call failed on it:
// "is a directory", the OS error of creating a file in its directory
// (missing, not writable, read-only file system), "No space left on device"
// when its file system has no room left; otherwise the OS text of
// errno_value when it is not 0; empty when no cause is found.
std::string find_output_problem(const std::string &path, int errno_value);
