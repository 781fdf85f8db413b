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
// delivered are those of a ByteSource giving the same bytes.
uint16_t decompress_begin_blocks(BlockSource source, uint8_t container);

// Places up to max expanded bytes at buffer and returns their count; a count
// below max means the data are complete. Returns kFailed16 with error_code
// set on failure.
uint16_t decompress_read(uint8_t *buffer, uint16_t max);

// Verifies the trailer, releases all memory and closes the stream. Returns
// 0 when the trailer verifies, otherwise -1, 6 or 7 with error_code set.
int16_t decompress_end();
