// Bit output of the compressor (RFC 1951, 3.1.1): bit fields packed least
// significant bit first, 16- and 32-bit integers little-endian, every
// completed byte handed to compressor_state.sink at once. No output buffer.
#pragma once

#include <cstdint>

// Empties the accumulator. Called before anything of a stream is written.
void reset_bits();

// Appends the low count bits of value (count 0..16), bit 0 first.
// Requires: the bits of value at and above count are 0.
// Returns 0, or -1 when the sink refused a byte.
int16_t write_bits(uint16_t value, int16_t count);

// Writes a partial byte, if any, padded with zero bits. Returns 0 or -1.
int16_t flush_bits();

// Writes the low byte of value, then the high byte; the accumulator is not
// touched. Requires: at a byte boundary. Returns 0 or -1.
int16_t write_u16le(uint16_t value);

// Writes value least significant byte first. Returns 0, or 10 (the error
// code of "write error") when the sink refused a byte.
int16_t write_u32le(uint32_t value);

// The body of a stored block: flush_bits, LEN, NLEN, then the length bytes
// of data. Returns 0 or -1.
int16_t write_stored_bytes(const uint8_t *data, uint16_t length);
