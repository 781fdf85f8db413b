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
