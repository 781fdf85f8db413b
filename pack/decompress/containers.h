// The two containers as the decompressor reads them: the gzip member
// (RFC 1952) and one zip entry (PKWARE local file header, optional data
// descriptor, then the next record's signature). See doc/gzip-member.md and
// doc/zip-entry.md.
//
// Requires for every operation here: an open stream (a source is set).
#pragma once

#include <cstdint>

// Takes n values from the source; returns -1 at the first -1, else 0.
int skip_source_bytes(uint16_t n);

// Two source values lo, hi as (hi & 0xFF) << 8 | lo, lo taken as 16 bits
// (a missing first byte gives 0xFFFF). Does not test for -1.
uint16_t read_source_u16();

// A 32-bit little-endian value: first the whole bytes still held in the bit
// buffer (after the partial byte is dropped; the bit buffer is then empty),
// then source values, each sign-extended into its byte position, so a -1 or
// a byte past the end of the source sets every bit from its position up.
uint32_t read_source_u32();

// Parses the container header (detecting it when the selector says so) and
// sets kHeaderParsed. Returns false with error_code 3, 4 or 5.
bool parse_container_header();

// Copies up to max bytes of a zip entry stored without compression into
// buffer. Returns the count, or -1 with error_code 6 when the source ends.
int32_t copy_stored_entry(uint8_t *buffer, uint16_t max);

// Reads and checks the trailer after complete data (gzip CRC32/ISIZE, the
// zip data descriptor and the next record's signature). Returns 0, 6 or 7
// as decompress_end's result, or -1; error_code holds the reason.
int16_t verify_trailer();
