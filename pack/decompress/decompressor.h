// The decompressor's stream interface: a pull-style expander of one gzip
// member or one zip entry, fed by a ByteSource byte by byte or by a
// BlockSource a block at a time.
// Calling order: decompress_begin (or decompress_begin_blocks), any number
// of decompress_read, decompress_end. One stream at a time for the whole
// library.
#pragma once

#include <cstdint>

#include "common/callbacks.h"

// Opens a stream over source; container is a selector of common/callbacks.h.
// Returns 0, or 2 (error_code 2) when the window cannot be obtained.
uint16_t decompress_begin(ByteSource source, uint8_t container);

// Like decompress_begin, over a source that hands over blocks of bytes. The
// engine takes from each block only what it needs; the statuses and bytes
// delivered are those of a ByteSource giving the same bytes. context goes
// to every call of source.
uint16_t decompress_begin_blocks(BlockSource source, void *context, uint8_t container);

// Places up to max expanded bytes at buffer and returns their count; a count
// below max means the data are complete. Returns kFailed16 with error_code
// set on failure.
uint16_t decompress_read(uint8_t *buffer, uint16_t max);

// Verifies the trailer, releases all memory and closes the stream. Returns
// 0 when the trailer verifies, otherwise -1, 6 or 7 with error_code set.
int16_t decompress_end();

// For a caller that expands one stream after another from the same block
// source (the members of a gzip file): decompress_end, but the bytes after
// the trailer that the engine has already been handed (held in its bit
// input or left in the current block) are kept for decompress_begin_next
// and decompress_peek_byte, together with the source.
int16_t decompress_end_keeping_input();

// Opens a stream on the bytes kept by decompress_end_keeping_input, from
// the same block source; results as decompress_begin's.
uint16_t decompress_begin_next(uint8_t container);

// The next byte of the kept input without taking it (a new block is asked
// for when the kept ones are used up), or -1 when the source has ended or
// nothing is kept.
int decompress_peek_byte();

// Lets go of the kept input (the caller's blocks may then go away).
void decompress_drop_kept_input();
