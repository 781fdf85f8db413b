// Bit input over the open stream's ByteSource (RFC 1951, 3.1.1: fields are
// packed least significant bit first; Huffman codes start at their first bit).
//
// The decoding loops work on a BitCursor, a copy of the state's bit input
// held in locals while they run and written back when they return; nothing
// else touches the bit input in between. Bytes are fetched one at a time and
// only when an operation needs more bits than are held. When the source has
// ended, a fetch still succeeds: it appends eight zero bits and counts them
// in `overrun`; only consuming such a bit fails. Since these phantom bytes
// are appended last, the valid bits are always the low count - overrun bits.
#pragma once

#include <array>
#include <cstdint>

#include "common/callbacks.h"
#include "decompress/decode_table.h"
#include "decompress/state.h"

inline constexpr std::array<uint16_t, 17> low_bit_masks = {
    0x0000, 0x0001, 0x0003, 0x0007, 0x000F, 0x001F, 0x003F, 0x007F, 0x00FF,
    0x01FF, 0x03FF, 0x07FF, 0x0FFF, 0x1FFF, 0x3FFF, 0x7FFF, 0xFFFF};

struct BitCursor {
    uint32_t buffer;    // unused bits, next bit in bit 0
    uint32_t count;     // bits held in buffer, phantom bits included
    uint32_t overrun;   // phantom bits at the top of buffer (whole bytes past the source's end)
    ByteSource source;  // where bytes come from
};

// The result of decoding one symbol: the entry's action (99 for an invalid
// code, or when the code would use bits past the end of the source) and value.
struct DecodedSymbol {
    uint32_t action;
    uint32_t value;
};

inline BitCursor open_bit_cursor(const DecompressorState *s)
{
    return BitCursor{s->bit_buffer, s->bit_count, s->bit_overrun, s->source};
}

inline void close_bit_cursor(DecompressorState *s, const BitCursor &c)
{
    s->bit_buffer = c.buffer;
    s->bit_count = uint16_t(c.count);
    s->bit_overrun = uint16_t(c.overrun);
}

// Fetches bytes until at least `need` bits (need <= 24) are held.
inline void fetch_bits(BitCursor *c, uint32_t need)
{
    while (c->count < need) {
        int byte = c->source();
        if (byte < 0) {
            byte = 0;
            c->overrun += 8;
        }
        c->buffer |= uint32_t(byte) << c->count;
        c->count += 8;
    }
}

// True when the next n bits were all received from the source.
inline bool bits_received(const BitCursor *c, uint32_t n)
{
    return n + c->overrun <= c->count;
}

// Returns the next n bits (0 <= n <= 16), first bit in bit 0, or -1 when
// some of them lie past the end of the source (nothing is consumed then).
inline int32_t take_bits(BitCursor *c, uint32_t n)
{
    fetch_bits(c, n);
    if (!bits_received(c, n))
        return -1;
    uint32_t value = c->buffer & low_bit_masks[n];
    c->buffer >>= n;
    c->count -= n;
    return int32_t(value);
}

// Decodes one Huffman code with the root table of lookup width `width`
// (null: an empty code, which decodes as 99 without consuming bits).
inline DecodedSymbol decode_symbol(BitCursor *c, const DecodeEntry *table, uint32_t width)
{
    if (table == nullptr)
        return {kActionInvalid, 0};
    for (;;) {
        fetch_bits(c, width);
        const DecodeEntry &e = table[c->buffer & low_bit_masks[width]];
        const uint32_t action = e.action;
        const uint32_t used = e.width;
        if (!bits_received(c, used))
            return {kActionInvalid, 0};
        if (action <= kActionPlain) {
            c->buffer >>= used;
            c->count -= used;
            return {action, e.value};
        }
        if (action == kActionInvalid)
            return {kActionInvalid, 0};
        c->buffer >>= used;
        c->count -= used;
        table = e.subtable;
        width = action - kActionLinkBase;
    }
}
