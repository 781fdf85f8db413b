// All byte input of the decompressor: the next block of a block source, the
// whole bytes of a byte-aligned bit cursor, and the stream bytes that the
// container header, the stored blocks and the trailer take (the whole bytes
// still held in the bit buffer first, after its partly used byte is dropped,
// then the source), with the little-endian readers over them.
//
// Nothing is taken ahead of need: a stream byte is taken from the source
// only when the bit buffer holds no whole byte. Once the source has ended
// every reader here sees -1 for each further byte, as the source itself does.
#include "decompress/bit_input.h"

#include <cstring>

#include "common/crc32.h"

namespace decompressor {
namespace {

// Drops the partly used byte of the bit buffer, so that the whole bytes it
// still holds come next.
void align_bit_cursor(BitCursor *c)
{
    const uint32_t partial = c->count % 8;
    drop_bits(c, partial);
}

// Copies whole pieces of the current block and of the blocks after it;
// returns the count copied to to, below n when the source has ended.
// Requires a block source.
size_t copy_block_bytes(SourceInput *in, uint8_t *to, size_t n)
{
    size_t k = 0;
    while (k < n) {
        if (in->next == in->end && !take_next_block(in))
            return k;
        size_t piece = size_t(in->end - in->next);
        if (piece > n - k)
            piece = n - k;
        std::memcpy(to + k, in->next, piece);
        in->next += piece;
        k += piece;
    }
    return k;
}

}  // namespace

bool take_next_block(SourceInput *in)
{
    const uint8_t *bytes = nullptr;
    const size_t n = in->block_source(&bytes, in->block_context);
    if (n == 0 || bytes == nullptr) {
        in->next = in->end = nullptr;
        return false;
    }
    in->next = bytes;
    in->end = bytes + n;
    return true;
}

size_t take_aligned_bytes(BitCursor *c, uint8_t *to, size_t n)
{
    size_t k = 0;
    while (k < n && c->count != 0) {
        int byte = take_aligned_byte(c);
        if (byte == kSourceEnded)
            return k;
        to[k++] = uint8_t(byte);
    }
    SourceInput *in = &c->input;
    if (in->block_source != nullptr)
        return k + copy_block_bytes(in, to + k, n - k);
    for (; k < n; ++k) {
        int byte = in->source();
        if (byte == kSourceEnded)
            break;
        to[k] = uint8_t(byte);
    }
    return k;
}

namespace {

int take_next_stream_byte(DecompressorState *s)
{
    if (s->bit_count == 0)
        return take_source_byte(&s->input);
    BitCursor bits = open_bit_cursor(s);
    align_bit_cursor(&bits);
    int byte = take_aligned_byte(&bits);
    close_bit_cursor(s, bits);
    return byte;
}

}  // namespace

int take_stream_byte()
{
    DecompressorState *s = &decompressor_state;
    int byte = take_next_stream_byte(s);
    // A gzip header with FHCRC is being read: its bytes go into its CRC.
    if (s->header_crc_on && byte != kSourceEnded) {
        const uint8_t b = uint8_t(byte);
        s->header_crc = crc_fold(s->header_crc, &b, 1);
    }
    return byte;
}

size_t take_stream_bytes(uint8_t *to, size_t n)
{
    DecompressorState *s = &decompressor_state;
    BitCursor bits = open_bit_cursor(s);
    align_bit_cursor(&bits);
    size_t k = take_aligned_bytes(&bits, to, n);
    close_bit_cursor(s, bits);
    return k;
}

bool skip_source_bytes(uint16_t n)
{
    for (; n > 0; --n)
        if (take_stream_byte() == kSourceEnded)
            return false;
    return true;
}

uint16_t read_source_u16()
{
    int lo = take_stream_byte();
    int hi = take_stream_byte();
    return uint16_t(uint16_t(lo) | uint16_t((hi & 0xFF) << 8));
}

bool read_whole_u32(uint32_t *value)
{
    uint32_t v = 0;
    bool whole = true;
    for (unsigned position = 0; position < 32; position += 8) {
        int byte = take_stream_byte();
        whole &= byte >= 0;
        v |= uint32_t(int32_t(byte)) << position;
    }
    *value = v;
    return whole;
}

uint32_t read_source_u32()
{
    uint32_t value = 0;
    read_whole_u32(&value);
    return value;
}

}  // namespace decompressor
