// The module state shared by UNZIP and ZIP, and their recovery scheme.
//
// Every failure of a running UNZIP or ZIP call, including one met inside a
// byte callback deep in an engine, leaves through one recovery point:
// run_file_call arms it (setjmp) before the call's body runs, and
// recover_to_entry jumps back to it (longjmp) with the status; there the
// call's keep_on_failure step runs, both streams are closed and the status
// is returned. The jump never crosses the C boundary of an export, and it
// runs no destructors: no frame between the recovery point and a failure
// (the bodies, the engines, their callbacks) may hold an object with one.
// The engines hold no resource on the stack across a callback, so the jump
// loses nothing; what they keep in their global records is reused or
// released by their next begin. The library needs no C++ exceptions.
#pragma once

#include <cstdint>
#include <cstdio>

struct ModuleState {
    FILE *input_stream;         // the open source file, or null
    FILE *output_stream;        // the open destination file, or null
    void (*keep_on_failure)();  // run at the recovery point before the streams close, or null
};

extern ModuleState module_state;

// Ends the running call at its recovery point with status (1..11).
// Requires: called inside the body of run_file_call.
[[noreturn]] void recover_to_entry(uint16_t status);

// Opens path in binary mode ("rb" or "wb"); on failure ends the call with 11.
FILE *open_stream_or_recover(const char *path, const char *mode);

// Runs body as one UNZIP or ZIP call: takes the engine lock, clears the
// module state, arms the recovery point, and at the closing step closes
// both streams. Returns 0, or the status of the failure. A body may set
// keep_on_failure (e.g. to write out what it has gathered), which then runs
// after a failure, before the streams close. A failure to write out the
// destination's last buffered bytes while the status is 0 makes it 11.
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
