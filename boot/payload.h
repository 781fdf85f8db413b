// The one-file setup's second source of files: setup.inf and the listed
// files come from the payload appended to the program (payload_format.h,
// doc/one-file-setup.md) instead of the media directory. Everything else of
// the run (window, staging directory, launch, cleanup) is the
// bootstrapper's own; the installer's argument is still the directory that
// holds the program.
//
// The payload is checked whole before anything is staged: its place in the
// file, its header, the CRC-32 of its cabinet, the cabinet's tables and
// that setup.inf lists one file line per slot. A payload that fails any of
// these is refused with header line 3 of its setup.inf when that can still
// be read, else with kPayloadFallbackText.
#pragma once

#include <cstdint>

#include "boot/payload_format.h"
#include "boot/text.h"

// The text shown when a payload is refused before its setup.inf can be read.
inline constexpr const BootChar *kPayloadFallbackText = u"Setup files could not be copied.";

// Checks the payload of the program file that read delivers (file_size
// bytes; read and context stay in use for the whole run) and, when its
// tables can be read, makes it boot_state's StagingSource. Returns none when
// the payload is whole; otherwise the fault, and boot_state.source is set
// only when setup.inf can still be read (for its header texts).
PayloadFault open_payload(PayloadReadAt read, void *context, uint64_t file_size);

// Runs open_payload and, when it finds a fault, hides nothing (no window
// exists yet) and shows the refusal text. Returns true when the run can go
// on from the payload.
bool start_from_payload(PayloadReadAt read, void *context, uint64_t file_size);

// Forgets the payload and frees its slot table (for the tests).
void close_payload();

// Win32 (payload_win32.cpp): opens the program's own file and runs
// start_from_payload on it. False when the run must end (exit status 1,
// kExitStagingFailed).
bool open_own_payload();
