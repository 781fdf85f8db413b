// Bit output of the compressor (RFC 1951, 3.1.1): bit fields packed least
// significant bit first, 16- and 32-bit integers little-endian, every
// completed byte handed to compressor_state.sink at once. No output buffer.
// Every step returns true when its bytes were taken, and false, with
// error_code set to kErrorWrite, at the first byte or block the sink
// refused.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "common/error_code.h"
#include "compress/state.h"

namespace compressor {

// Empties the accumulator. Called before anything of a stream is written.
void reset_bits();

// Appends the low count bits of value (count 0..16), bit 0 first.
// Requires: the bits of value at and above count are 0.
// Inline: it is the output step of the code descriptions.
inline bool write_bits(uint16_t value, int16_t count)
{
    CompressorState &s = compressor_state;
    int16_t held = s.accum_bits;
    s.bit_accum = uint16_t(s.bit_accum | (value << held));
    s.accum_bits = int16_t(held + count);
    if (s.accum_bits < 8)
        return true;
    if (s.sink(s.bit_accum) == -1) {
        error_code = kErrorWrite;
        return false;
    }
    s.accum_bits = int16_t(s.accum_bits - 8);
    uint16_t rest = uint16_t(value >> (8 - held));
    if (s.accum_bits >= 8) {
        s.accum_bits = int16_t(s.accum_bits - 8);
        if (s.sink(rest) == -1) {
            error_code = kErrorWrite;
            return false;
        }
        rest = uint16_t(rest >> 8);
    }
    s.bit_accum = rest;
    return true;
}

// The bit output for a run of many fields (the symbols of one block). The
// waiting bits live in a 64-bit word in registers and whole bytes are
// gathered in out_block, which is handed to the sink (by blocks when the
// stream has a block sink, else byte by byte) whenever it is nearly full
// and when the writer is closed. The sink receives exactly the bytes, in
// the order, that write_bits would have handed it one at a time, and the
// hand-over stops at the first byte it refuses; only the moment of each
// hand-over differs, and it always falls within the same finish_block.
// Between put_bits and the next store_whole_bytes at most 64 bits may wait.
struct BitWriter {
    uint64_t accum;  // waiting bits, oldest in bit 0
    unsigned bits;   // fewer than 8 after store_whole_bytes
    uint8_t *next;   // next free byte of out_block
};

// Room kept free at the end of out_block: between two fullness checks the
// symbol writer stores at most eight symbols of at most 6 bytes each and
// the end of the block, and one store writes 8 bytes.
inline constexpr uint32_t kOutBlockSlack = 128;

inline BitWriter open_bit_writer()
{
    CompressorState &s = compressor_state;
    return {s.bit_accum, unsigned(s.accum_bits), s.out_block};
}

// Appends the low count bits of value (count 0..32, higher bits 0).
inline void put_bits(BitWriter &w, uint32_t value, unsigned count)
{
    w.accum |= uint64_t(value) << w.bits;
    w.bits += count;
}

// Moves the whole bytes of the accumulator into out_block.
inline void store_whole_bytes(BitWriter &w)
{
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(w.next, &w.accum, sizeof w.accum);
    } else {
        for (unsigned i = 0; i < sizeof w.accum; ++i)
            w.next[i] = uint8_t(w.accum >> (8 * i));
    }
    w.next += w.bits >> 3;
    w.accum >>= w.bits & ~7u;
    w.bits &= 7;
}

// Hands the gathered bytes to the sink and empties out_block.
bool drain_bit_writer(BitWriter &w);

// True when out_block should be drained before the next field group.
inline bool bit_writer_nearly_full(const BitWriter &w)
{
    return w.next >= compressor_state.out_block + kOutBlockSize - kOutBlockSlack;
}

// Stores the whole bytes, drains them and puts the 0..7 waiting bits back
// into the accumulator of write_bits.
bool close_bit_writer(BitWriter &w);

// Writes a partial byte, if any, padded with zero bits.
bool flush_bits();

// Writes the low byte of value, then the high byte; the accumulator is not
// touched. Requires: at a byte boundary.
bool write_u16le(uint16_t value);

// Writes value least significant byte first.
bool write_u32le(uint32_t value);

// Writes length bytes as they are (a name in a header). Requires: at a
// byte boundary.
bool write_bytes(const uint8_t *bytes, size_t length);

// The body of a stored block: flush_bits, LEN, NLEN, then the length bytes
// of data.
bool write_stored_bytes(const uint8_t *data, uint16_t length);

}  // namespace compressor
