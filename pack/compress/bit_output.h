// Bit output of the compressor (RFC 1951, 3.1.1): bit fields packed least
// significant bit first, 16- and 32-bit integers little-endian, every
// completed byte handed to compressor_state.sink at once. No output buffer.
#pragma once

#include <cstdint>

#include "compress/state.h"

namespace compressor {

// Empties the accumulator. Called before anything of a stream is written.
void reset_bits();

// Appends the low count bits of value (count 0..16), bit 0 first.
// Requires: the bits of value at and above count are 0.
// Returns 0, or -1 when the sink refused a byte. Inline: it is the
// compressor's innermost output step.
inline int16_t write_bits(uint16_t value, int16_t count)
{
    CompressorState &s = compressor_state;
    int16_t held = s.accum_bits;
    s.bit_accum = uint16_t(s.bit_accum | (value << held));
    s.accum_bits = int16_t(held + count);
    if (s.accum_bits < 8)
        return 0;
    if (s.sink(s.bit_accum) == -1)
        return -1;
    s.accum_bits = int16_t(s.accum_bits - 8);
    uint16_t rest = uint16_t(value >> (8 - held));
    if (s.accum_bits >= 8) {
        s.accum_bits = int16_t(s.accum_bits - 8);
        if (s.sink(rest) == -1)
            return -1;
        rest = uint16_t(rest >> 8);
    }
    s.bit_accum = rest;
    return 0;
}

// The bit output's accumulator held in registers for a run of many
// fields (the symbols of one block): put appends exactly as write_bits
// does and hands the sink the same bytes, but keeps the waiting bits in a
// local 32-bit word; close_bit_cursor stores them back. After a failed put
// the accumulator is unusable, as after a failed write_bits.
struct BitCursor {
    uint32_t accum;  // waiting bits, oldest in bit 0; fewer than 8 between puts
    unsigned bits;
    ByteSink sink;

    // Appends the low count (0..16) bits of value; false when the sink
    // refused a byte.
    bool put(uint16_t value, unsigned count)
    {
        accum |= uint32_t(value) << bits;
        bits += count;
        while (bits >= 8) {
            if (sink(uint16_t(accum & 0xFF)) == -1)
                return false;
            accum >>= 8;
            bits -= 8;
        }
        return true;
    }
};

inline BitCursor open_bit_cursor()
{
    const CompressorState &s = compressor_state;
    return {s.bit_accum, unsigned(s.accum_bits), s.sink};
}

inline void close_bit_cursor(const BitCursor &cursor)
{
    compressor_state.bit_accum = uint16_t(cursor.accum);
    compressor_state.accum_bits = int16_t(cursor.bits);
}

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

}  // namespace compressor
