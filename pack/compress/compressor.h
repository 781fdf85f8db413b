// The compressor's stream interface: a push-style DEFLATE compressor that
// writes one gzip member or a single-entry zip file byte by byte through a
// ByteSink. Calling order: compress_begin, any number of compress_write,
// compress_end. One stream at a time for the whole library.
#pragma once

#include <cstdint>

#include "common/callbacks.h"

// Opens a stream; container is kContainerZip or kContainerGzip, level 1..9.
// Returns 0, or the error code 4, 2 or 10 (also left in error_code).
uint16_t compress_begin(ByteSink sink, uint16_t container, int16_t level);

// Like compress_begin, over a sink that takes blocks of bytes: the stream
// hands it the same bytes in the same order, mostly many at a time (single
// bytes for headers, trailers and code descriptions). A refused block ends
// the stream's output as a refused byte does. context goes to every call
// of sink.
uint16_t compress_begin_blocks(BlockSink sink, void *context, uint16_t container, int16_t level);

// What the container says about its one entry besides the data. Without
// it (compress_begin, compress_begin_blocks) a gzip member carries no name
// and MTIME 0, and the zip entry an empty name with the time the stream
// began.
struct EntryHeader {
    const char *name;          // NUL-terminated; null or "": none. Zip: the entry's name; gzip: FNAME
    bool has_time;             // false: as without an EntryHeader
    int64_t modified_seconds;  // the file's modification time, seconds since 1970-01-01 UTC
};

// compress_begin_blocks with an EntryHeader: the zip entry gets the name
// (with the UTF-8 flag, bit 11, when it holds a byte above 0x7F and is
// valid UTF-8) and modified_seconds as local DOS time and date; the gzip
// member gets FNAME and MTIME (FLG 0x08 with a name; MTIME 0 when the
// time is before 1970 or past 2106). Requires: entry, and the name, stay
// valid until compress_end; the name is at most 65535 bytes (the zip
// field's limit: a longer one returns 4, as a bad level does).
uint16_t compress_begin_entry(BlockSink sink, void *context, uint16_t container, int16_t level,
                              const EntryHeader *entry);

// Takes length (at most 65534) bytes from data; returns length, or
// kFailed16 with error_code 1 or 10.
uint16_t compress_write(const uint8_t *data, uint16_t length);

// Writes the rest and the trailer, releases every buffer and closes the
// stream. Returns the total bytes written to the sink (at most
// kLargestByteCount32: a larger total, past 4 GiB, reads as that), or
// kFailed32 with error_code 1 or 10.
uint32_t compress_end();

// The same, with the whole total in 64 bits; kFailed64 on failure.
uint64_t compress_end_counting();
