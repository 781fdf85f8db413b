// Compression of a whole stream, as a command-line tool wants it: the bytes
// come from the caller's reader and the gzip member (or single-entry zip
// file) goes to the caller's writer, so the caller decides where they are
// read from and written to. The member is byte for byte the one the ZIP
// export writes for the same bytes and level.
//
// This entry is for the kspack command, which links the static archive; it
// takes the engine lock and drives the compressor's stream interface, so
// that the command never calls the engine itself.
#pragma once

#include <cstddef>
#include <cstdint>

#include "compress/compressor.h"
#include "exports/expand_stream.h"

// Fills up to room bytes at bytes; returns their count, 0 once the input
// has ended, or kCompressReadFailed when a read failed (which ends the
// compression with CompressStop::read_failed).
using CompressReader = int64_t (*)(uint8_t *bytes, size_t room, void *context);
inline constexpr int64_t kCompressReadFailed = -1;

enum class CompressStop : uint8_t {
    complete,      // the whole input compressed and written, trailer included
    read_failed,   // the reader reported a failed read
    write_failed,  // the writer refused bytes
    failed,        // the engine failed: status holds its code (2 no memory, ...)
};

struct CompressOutcome {
    CompressStop stop;
    uint16_t status;        // 0 when complete, else an ErrorCode (1..11)
    uint64_t input_bytes;   // bytes taken from the reader
    uint64_t output_bytes;  // bytes handed to the writer
};

// Compresses everything that read yields into one member of container
// (kContainerGzip or kContainerZip) at level 1..9, with the name and time
// of entry in its header (compressor.h; null: none, as the ZIP export
// writes it; a name too long for the zip field fails with status 4), handing the output to
// write in blocks of up to 64 KiB. A writer's refusal is reported as
// write_failed even when a read failed too; after any failure the bytes
// written so far are not a whole member, and the caller discards them.
// read and write must not call the engines. Takes the engine lock for the
// whole call (one expansion or compression at a time per process). With
// threads above 1 the library's many-core compressor parses and codes on
// that many threads and writes the very same bytes (where the library has
// none, on Windows, and at levels 1 to 3 one thread works).
void compress_whole_stream(CompressReader read, void *read_context, ExpandWriter write, void *write_context,
                           uint8_t container, int16_t level, CompressOutcome *outcome, unsigned threads = 1,
                           const EntryHeader *entry = nullptr);

// ZIP's file-to-file compression (the same status values, the same gzip
// file) on threads threads, as compress_whole_stream does them.
uint16_t compress_file(const char *source, const char *destination, int16_t level, unsigned threads);
