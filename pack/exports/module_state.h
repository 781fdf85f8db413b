// The module state shared by UNZIP and ZIP, and their recovery scheme.
//
// Every failure of a running UNZIP or ZIP call, including one met inside a
// byte callback deep in an engine, leaves through one recovery point:
// recover_to_entry throws a RecoveryJump carrying the status, and
// run_file_call catches it, closes whatever streams are open and returns the
// status. The jump never crosses the C boundary of an export. The engines
// hold no resource on the C++ stack across a callback, so unwinding through
// them loses nothing; what they keep in their global records is reused or
// released by their next begin.
#pragma once

#include <cstdint>
#include <cstdio>

struct ModuleState {
    FILE *input_stream;   // the open source file, or null
    FILE *output_stream;  // the open destination file, or null
};

extern ModuleState module_state;

// What travels from a failure to the recovery point.
struct RecoveryJump {
    uint16_t status;  // 1..11, never 0
};

// Ends the running call at its recovery point with status (1..11).
// Requires: called inside the body of run_file_call.
[[noreturn]] void recover_to_entry(uint16_t status);

// Opens path in binary mode ("rb" or "wb"); on failure ends the call with 11.
FILE *open_stream_or_recover(const char *path, const char *mode);

// Runs body as one UNZIP or ZIP call: takes the engine lock, clears the
// streams, arms the recovery point, and at the closing step closes both
// streams. Returns 0, or the status of the failure. A failure to write out
// the destination's last buffered bytes while the status is 0 makes it 11;
// memory exhausted outside an engine is 2, any other exception 11.
uint16_t run_file_call(void (*body)(const void *args), const void *args);

// Reads up to length bytes from stream's low-level handle, bypassing its
// buffer; returns the count, 0 at end of file, -1 on error.
long read_low_level(FILE *stream, uint8_t *buffer, unsigned length);

// Writes length bytes to stream's low-level handle, bypassing its buffer;
// returns the count written, -1 on error.
long write_low_level(FILE *stream, const uint8_t *buffer, unsigned length);

// Writes all length bytes to stream's low-level handle, continuing after a
// partial write; false when a write fails or writes nothing.
bool write_all_low_level(FILE *stream, const uint8_t *buffer, unsigned length);
