// Bit input over the open stream's source (RFC 1951, 3.1.1: fields are
// packed least significant bit first; Huffman codes start at their first bit),
// and all byte input of the engine: the source's next block, whole bytes of
// an aligned bit buffer, and the stream bytes and little-endian values that
// the containers and stored blocks read (bit_input.cpp).
//
// The decoding loops work on a BitCursor, a copy of the state's bit input
// held in locals while they run and written back when they return; nothing
// else touches the bit input in between. Bits are fetched only when an
// operation needs more than are held. A per-byte source is then asked for
// one byte at a time; a block source's current block, while it holds at
// least eight bytes, gives up to seven bytes in one load (the buffer then
// holds 56 to 63 bits). When the source has ended, a fetch still succeeds:
// it appends eight zero bits and counts them in `overrun`; only consuming
// such a bit fails. Since these phantom bytes are appended last, the valid
// bits are always the low count - overrun bits.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

#include "common/callbacks.h"
#include "decompress/decode_table.h"
#include "decompress/state.h"

namespace decompressor {

inline constexpr std::array<uint16_t, 17> low_bit_masks = {
    0x0000, 0x0001, 0x0003, 0x0007, 0x000F, 0x001F, 0x003F, 0x007F, 0x00FF,
    0x01FF, 0x03FF, 0x07FF, 0x0FFF, 0x1FFF, 0x3FFF, 0x7FFF, 0xFFFF};

// The low n bits of v (n <= 32).
inline uint32_t low_bits_of(uint64_t v, uint32_t n)
{
    return uint32_t(v & ((uint64_t(1) << n) - 1));
}

// Bits held after a whole-word load: at least 56. The most a length takes
// (a code of 15 bits at most and 5 extra bits) and the most a distance takes
// (15 bits at most, 13 extra bits): the fast decoding loop holds their sum
// before it decodes a match.
inline constexpr uint32_t kLiteralLengthBits = 15 + 5;
inline constexpr uint32_t kDistanceBits = 15 + 13;

struct BitCursor {
    uint64_t buffer;    // unused bits, next bit in bit 0
    uint32_t count;     // bits held in buffer, phantom bits included
    uint32_t overrun;   // phantom bits at the top of buffer (whole bytes past the source's end)
    SourceInput input;  // where bytes come from
};

// The result of decoding one symbol: the entry's action (99 for an invalid
// code, or when the code would use bits past the end of the source) and value.
struct DecodedSymbol {
    uint32_t action;
    uint32_t value;
};

// Asks the block source for its next block; false when it has ended.
// Requires: a block source and an empty current block.
bool take_next_block(SourceInput *in);

// The next byte of the source, or -1 once it has ended.
inline int take_source_byte(SourceInput *in)
{
    if (in->next != in->end)
        return *in->next++;
    if (in->block_source == nullptr)
        return in->source();
    return take_next_block(in) ? *in->next++ : kSourceEnded;
}

// True when the current block can give a whole-word refill.
inline bool block_holds_word(const SourceInput *in)
{
    return in->end - in->next >= 8;
}

// True when the current block can give two whole-word refills.
inline bool block_holds_two_words(const SourceInput *in)
{
    return in->end - in->next >= 16;
}

inline BitCursor open_bit_cursor(const DecompressorState *s)
{
    return BitCursor{s->bit_buffer, s->bit_count, s->bit_overrun, s->input};
}

inline void close_bit_cursor(DecompressorState *s, const BitCursor &c)
{
    s->bit_buffer = c.buffer;
    s->bit_count = uint16_t(c.count);
    s->bit_overrun = uint16_t(c.overrun);
    s->input = c.input;
}

inline uint64_t load_le64(const uint8_t *p)
{
    uint64_t word = 0;
    for (int k = 7; k >= 0; --k)
        word = word << 8 | p[k];
    return word;
}

// Adds whole bytes from the current block until at least kRefillBits bits
// are held. Requires: block_holds_word, no phantom bits held.
inline void refill_from_block(BitCursor *c)
{
    const uint32_t bytes = (63 - c->count) >> 3;
    const uint64_t word = load_le64(c->input.next) & ((uint64_t(1) << (bytes * 8)) - 1);
    c->buffer |= word << c->count;
    c->input.next += bytes;
    c->count += bytes * 8;
}

// Takes source bytes one at a time until at least need bits are held.
inline void fetch_bytes(BitCursor *c, uint32_t need)
{
    while (c->count < need) {
        int byte = take_source_byte(&c->input);
        if (byte == kSourceEnded) {
            byte = 0;
            c->overrun += 8;
        }
        c->buffer |= uint64_t(byte) << c->count;
        c->count += 8;
    }
}

// Fetches until at least `need` bits (need <= 32) are held.
inline void fetch_bits(BitCursor *c, uint32_t need)
{
    if (c->count >= need)
        return;
    if (block_holds_word(&c->input) && c->overrun == 0)
        refill_from_block(c);
    else
        fetch_bytes(c, need);
}

// True when the next n bits were all received from the source.
inline bool bits_received(const BitCursor *c, uint32_t n)
{
    return n + c->overrun <= c->count;
}

inline void drop_bits(BitCursor *c, uint32_t n)
{
    c->buffer >>= n;
    c->count -= n;
}

// Returns the next n bits (0 <= n <= 16), first bit in bit 0, or -1 when
// some of them lie past the end of the source (nothing is consumed then).
inline int32_t take_bits(BitCursor *c, uint32_t n)
{
    fetch_bits(c, n);
    if (!bits_received(c, n))
        return -1;
    uint32_t value = low_bits_of(c->buffer, n);
    drop_bits(c, n);
    return int32_t(value);
}

// The next whole byte: from the bit buffer while it holds one, else from
// the source; -1 for a byte past the source's end. Requires a byte-aligned
// bit buffer (count a multiple of 8).
inline int take_aligned_byte(BitCursor *c)
{
    if (c->count == 0)
        return take_source_byte(&c->input);
    int byte = kSourceEnded;
    if (bits_received(c, 8))
        byte = int(c->buffer & 0xFF);
    else
        c->overrun -= 8;
    drop_bits(c, 8);
    return byte;
}

// Copies up to n whole bytes as take_aligned_byte takes them; returns the
// count, below n only when the source has ended.
size_t take_aligned_bytes(BitCursor *c, uint8_t *to, size_t n);

// Stream bytes on the state's own bit input, for the container header, the
// stored blocks and the trailer. Requires an open stream.

// The next whole byte of the stream: the whole bytes still held in the bit
// buffer first (after the partly used byte is dropped), then the source.
// Returns kSourceEnded once the source has ended. While header_crc_on is
// set, each byte taken is folded into header_crc.
int take_stream_byte();

// Copies up to n bytes of the stream, as take_stream_byte takes them, to
// to; returns the count, below n only when the source has ended.
size_t take_stream_bytes(uint8_t *to, size_t n);

// Takes n values from the stream; false when the source ends first.
bool skip_source_bytes(uint16_t n);

// Two stream values lo, hi as (hi & 0xFF) << 8 | lo, lo taken as 16 bits
// (a missing first byte gives 0xFFFF). Does not test for -1.
uint16_t read_source_u16();

// A 32-bit little-endian value of four stream values, each sign-extended
// into its byte position, so a byte past the end of the source sets every
// bit from its position up. Does not test for -1.
uint32_t read_source_u32();

// read_source_u32 that also says whether all four bytes were there.
bool read_whole_u32(uint32_t *value);

// Decodes one Huffman code with the root table of lookup width `width`
// (null: an empty code, which decodes as 99 without consuming bits).
inline DecodedSymbol decode_symbol(BitCursor *c, const DecodeEntry *table, uint32_t width)
{
    if (table == nullptr)
        return {kActionInvalid, 0};
    for (;;) {
        fetch_bits(c, width);
        const DecodeEntry &e = table[low_bits_of(c->buffer, width)];
        const uint32_t action = e.action;
        const uint32_t used = e.width;
        if (!bits_received(c, used))
            return {kActionInvalid, 0};
        if (action <= kActionPlain) {
            drop_bits(c, used);
            return {action, e.value};
        }
        if (action == kActionInvalid)
            return {kActionInvalid, 0};
        drop_bits(c, used);
        table = e.subtable;
        width = action - kActionLinkBase;
    }
}

}  // namespace decompressor
