// The block loop and the three block types of DEFLATE (RFC 1951, 3.2.3 to
// 3.2.7), resumable at any byte.
//
// Every byte produced goes into the circular 32768-byte window first, at
// window_pos; deliver_output copies the window from delivered_pos up to
// window_pos to the caller's buffer, once per window wrap and once at the
// end of each handler call, so every read starts with delivered_pos equal
// to window_pos. A read stops when the caller's room is used up, in the
// middle of a block or of a match: the block stays prepared (its tables in
// the slots) and a partly copied match is kept in copy_length/copy_source
// with kCopyPending set. A distance is accepted only when it reaches back no
// further than the bytes this stream has put in the window, so the window is
// never read where the stream has not written. Bits past the end of the
// source are never used (bit_input.h); both guards fail with code 6.
#include "decompress/blocks.h"

#include <cstring>

#include "common/crc32.h"
#include "common/deflate_constants.h"
#include "common/error_code.h"
#include "decompress/bit_input.h"
#include "decompress/decode_table.h"
#include "decompress/state.h"

namespace {

constexpr uint16_t kFixedLiteralWidth = 7;
constexpr uint16_t kFixedDistanceWidth = 5;
constexpr uint16_t kCodeLengthWidth = 7;
constexpr uint16_t kDynamicLiteralWidth = 9;
constexpr uint16_t kDynamicDistanceWidth = 6;
constexpr unsigned kMaxLiteralCodes = 286;
constexpr unsigned kMaxDistanceCodes = 30;

void release_block_tables(DecompressorState *s)
{
    release_table_chain(&s->literal_table);
    release_table_chain(&s->distance_table);
}

// Delivers what is written and starts the window over at index 0.
void wrap_window(DecompressorState *s)
{
    s->window_pos = uint16_t(kWindowSize);
    deliver_output();
    s->window_pos = 0;
    s->delivered_pos = 0;
}

// The block header: BFINAL and BTYPE. Returns false with error_code set.
bool read_block_header(DecompressorState *s)
{
    BitCursor bits = open_bit_cursor(s);
    int32_t final_bit = take_bits(&bits, 1);
    if (final_bit == 1)
        s->state_flags |= kFinalBegun;
    int32_t type = final_bit < 0 ? -1 : take_bits(&bits, 2);
    close_bit_cursor(s, bits);
    if (type < 0 || type == 3) {
        error_code = kErrorBadData;
        return false;
    }
    s->state_flags = uint8_t((s->state_flags & ~kBlockTypeMask) | (type + 1));
    return true;
}

// One byte of a stored block's LEN/NLEN: a whole byte still held in the bit
// buffer (after the partial byte was dropped), else the next source byte.
// Returns -1 when the source has ended.
int take_aligned_byte(BitCursor *c)
{
    if (c->count >= 8) {
        if (!bits_received(c, 8))
            return -1;
        int byte = int(c->buffer & 0xFF);
        c->buffer >>= 8;
        c->count -= 8;
        return byte;
    }
    return c->source();
}

bool prepare_stored_block(DecompressorState *s)
{
    BitCursor bits = open_bit_cursor(s);
    uint32_t partial = bits.count % 8;
    bits.buffer >>= partial;
    bits.count -= partial;
    int b[4];
    for (int &byte : b)
        byte = take_aligned_byte(&bits);
    close_bit_cursor(s, bits);
    if (b[0] < 0 || b[1] < 0 || b[2] < 0 || b[3] < 0) {
        error_code = kErrorBadData;
        return false;
    }
    uint16_t length = uint16_t(b[0] | b[1] << 8);
    uint16_t complement = uint16_t(b[2] | b[3] << 8);
    if (complement != uint16_t(~length)) {
        error_code = kErrorBadData;
        return false;
    }
    s->stored_remaining = length;
    s->state_flags |= kBlockPrepared;
    return true;
}

// Reads the code lengths of a dynamic block's two codes (after the
// code-length table is in literal_table). Returns false with error_code 6.
bool read_code_lengths(DecompressorState *s, uint16_t *lengths, unsigned total)
{
    BitCursor bits = open_bit_cursor(s);
    const DecodeEntry *table = s->literal_table;
    const uint32_t width = s->literal_lookup_bits;
    uint16_t last = 0;
    unsigned i = 0;
    bool ok = true;
    while (i < total) {
        DecodedSymbol d = decode_symbol(&bits, table, width);
        if (d.action != kActionPlain) {
            ok = false;
            break;
        }
        if (d.value < 16) {
            last = uint16_t(d.value);
            lengths[i++] = last;
            continue;
        }
        int32_t extra;
        unsigned repeat;
        uint16_t repeated = 0;
        if (d.value == 16) {
            extra = take_bits(&bits, 2);
            repeat = 3;
            repeated = last;
        } else if (d.value == 17) {
            extra = take_bits(&bits, 3);
            repeat = 3;
            last = 0;
        } else {
            extra = take_bits(&bits, 7);
            repeat = 11;
            last = 0;
        }
        if (extra < 0 || i + repeat + unsigned(extra) > total) {
            ok = false;
            break;
        }
        for (unsigned k = repeat + unsigned(extra); k > 0; --k)
            lengths[i++] = repeated;
    }
    close_bit_cursor(s, bits);
    if (!ok)
        error_code = kErrorBadData;
    return ok;
}

// Reports a refused build of a dynamic block's table: code 6 unless memory
// ran out (error_code 2 is kept then).
bool refuse_dynamic_table(int result)
{
    if (result != -1)
        error_code = kErrorBadData;
    return false;
}

bool prepare_dynamic_block(DecompressorState *s)
{
    BitCursor bits = open_bit_cursor(s);
    int32_t hlit = take_bits(&bits, 5);
    int32_t hdist = hlit < 0 ? -1 : take_bits(&bits, 5);
    int32_t hclen = hdist < 0 ? -1 : take_bits(&bits, 4);
    uint16_t code_length_lengths[kCodeLengthCodeCount] = {};
    bool ok = hclen >= 0 && hlit + 257 <= int32_t(kMaxLiteralCodes) && hdist + 1 <= int32_t(kMaxDistanceCodes);
    for (int32_t k = 0; ok && k < hclen + 4; ++k) {
        int32_t length = take_bits(&bits, 3);
        ok = length >= 0;
        code_length_lengths[code_length_order[k]] = uint16_t(length);
    }
    close_bit_cursor(s, bits);
    if (!ok) {
        error_code = kErrorBadData;
        return false;
    }
    const unsigned literal_count = unsigned(hlit) + 257;
    const unsigned distance_count = unsigned(hdist) + 1;

    s->literal_lookup_bits = kCodeLengthWidth;
    int result = build_decode_table(code_length_lengths, kCodeLengthCodeCount, kCodeLengthCodeCount,
                                    nullptr, nullptr, &s->literal_table, &s->literal_lookup_bits);
    if (result != 0) {
        if (result == 1)
            release_table_chain(&s->literal_table);
        return refuse_dynamic_table(result);
    }
    uint16_t lengths[kMaxLiteralCodes + kMaxDistanceCodes];
    if (!read_code_lengths(s, lengths, literal_count + distance_count))
        return false;  // the code-length table stays until decompress_end
    release_table_chain(&s->literal_table);

    s->literal_lookup_bits = kDynamicLiteralWidth;
    result = build_decode_table(lengths, literal_count, 257, length_bases.data(), length_extra_bits.data(),
                                &s->literal_table, &s->literal_lookup_bits);
    if (result != 0) {
        if (result == 1)
            release_table_chain(&s->literal_table);
        return refuse_dynamic_table(result);
    }
    s->distance_lookup_bits = kDynamicDistanceWidth;
    result = build_decode_table(lengths + literal_count, distance_count, 0, distance_bases.data(),
                                distance_extra_bits.data(), &s->distance_table, &s->distance_lookup_bits);
    if (result != 0) {
        release_block_tables(s);
        return refuse_dynamic_table(result);
    }
    s->state_flags |= kBlockPrepared;
    return true;
}

bool prepare_fixed_block(DecompressorState *s)
{
    uint16_t lengths[288];
    for (int symbol = 0; symbol < 288; ++symbol)
        lengths[symbol] = uint16_t(fixed_literal_length(symbol));
    s->literal_lookup_bits = kFixedLiteralWidth;
    int result = build_decode_table(lengths, 288, 257, length_bases.data(), length_extra_bits.data(),
                                    &s->literal_table, &s->literal_lookup_bits);
    if (result != 0) {
        if (result == 1)
            release_table_chain(&s->literal_table);
        if (result != -1)
            error_code = kErrorGeneric;
        return false;
    }
    for (int symbol = 0; symbol < 30; ++symbol)
        lengths[symbol] = kFixedDistanceLength;
    s->distance_lookup_bits = kFixedDistanceWidth;
    result = build_decode_table(lengths, 30, 0, distance_bases.data(), distance_extra_bits.data(),
                                &s->distance_table, &s->distance_lookup_bits);
    if (result != 0 && result != 1) {
        release_block_tables(s);
        if (result != -1)
            error_code = kErrorGeneric;
        return false;
    }
    s->state_flags |= kBlockPrepared;
    return true;
}

// Runs the decoding loop of a prepared Huffman block and releases its
// tables when it ends or fails.
int32_t continue_huffman_block(DecompressorState *s, uint16_t room)
{
    int32_t produced = decode_compressed_data(room);
    if (produced < 0 || !(s->state_flags & kBlockPrepared))
        release_block_tables(s);
    return produced;
}

// Copies n bytes inside the window from index from to index to, in
// ascending order, so that a match may repeat bytes it has just written.
// Requires from + n and to + n within the window.
inline void copy_in_window(uint8_t *window, uint32_t from, uint32_t to, uint32_t n)
{
    const uint32_t gap = (to - from) & 0xFFFF;
    uint8_t *dst = window + to;
    const uint8_t *src = window + from;
    if (gap >= n) {
        std::memmove(dst, src, n);  // no byte is read after it was written
    } else if (gap == 1) {
        std::memset(dst, *src, n);
    } else if (gap != 0) {          // gap 0: each byte onto itself
        if (gap >= 8) {
            for (; n >= 8; n -= 8, dst += 8, src += 8)
                std::memcpy(dst, src, 8);
        }
        while (n-- > 0)
            *dst++ = *src++;
    }
}

}  // namespace

void deliver_output()
{
    DecompressorState *s = &decompressor_state;
    const uint32_t n = uint32_t(s->window_pos) - s->delivered_pos;
    if (n == 0)
        return;
    const uint8_t *from = s->window + s->delivered_pos;
    std::memcpy(s->output_cursor, from, n);
    crc_update(from, n);
    s->output_cursor += n;
    s->delivered_pos = uint16_t(s->delivered_pos + n);
    s->output_total += n;
    uint32_t history = uint32_t(s->history_length) + n;
    s->history_length = uint16_t(history > kWindowSize ? kWindowSize : history);
}

namespace {

// The match in progress while decode_compressed_data runs.
struct MatchCopy {
    uint32_t length;  // bytes still to copy
    uint32_t source;  // window index of the next byte to copy (wraps at 32768)
};

// Copies as much of the match as the room allows, in pieces where the
// source or the destination meets the window's end. Returns true when the
// room ran out before the match was complete (the copy stays pending).
inline bool copy_match(DecompressorState *s, uint8_t *window, uint32_t *window_pos, MatchCopy *m,
                       uint32_t *produced, uint32_t room)
{
    for (;;) {
        m->source &= kWindowSize - 1;
        uint32_t n = kWindowSize - (m->source > *window_pos ? m->source : *window_pos);
        if (m->length < n)
            n = m->length;
        bool pending = false;
        if (*produced + n > room) {
            pending = true;
            n = room - *produced;
        }
        *produced += n;
        m->length -= n;
        copy_in_window(window, m->source, *window_pos, n);
        m->source += n;
        *window_pos += n;
        if (*window_pos == kWindowSize) {
            s->window_pos = uint16_t(kWindowSize);
            wrap_window(s);
            *window_pos = 0;
        }
        if (m->length == 0 || pending)
            return pending;
    }
}

}  // namespace

int32_t decode_compressed_data(uint16_t room)
{
    DecompressorState *s = &decompressor_state;
    BitCursor bits = open_bit_cursor(s);
    uint8_t *const window = s->window;
    const DecodeEntry *const literal_root = s->literal_table;
    const uint32_t literal_width = s->literal_lookup_bits;
    const DecodeEntry *const distance_root = s->distance_table;
    const uint32_t distance_width = s->distance_lookup_bits;
    uint32_t window_pos = s->window_pos;
    MatchCopy match{s->copy_length, s->copy_source};
    bool pending = false;
    uint32_t produced = 0;

    if (s->state_flags & kCopyPending)
        pending = copy_match(s, window, &window_pos, &match, &produced, room);
    while (produced < room) {
        DecodedSymbol d = decode_symbol(&bits, literal_root, literal_width);
        if (d.action == kActionPlain) {
            window[window_pos++] = uint8_t(d.value);
            ++produced;
            if (window_pos == kWindowSize) {
                s->window_pos = uint16_t(window_pos);
                wrap_window(s);
                window_pos = 0;
            }
            continue;
        }
        if (d.action == kActionEndOfBlock) {
            end_block(s);
            break;
        }
        if (d.action > 13)
            goto invalid;
        int32_t extra = take_bits(&bits, d.action);
        if (extra < 0)
            goto invalid;
        match.length = (d.value + uint32_t(extra)) & 0xFFFF;
        d = decode_symbol(&bits, distance_root, distance_width);
        if (d.action > 13)
            goto invalid;
        extra = take_bits(&bits, d.action);
        if (extra < 0)
            goto invalid;
        const uint32_t distance = d.value + uint32_t(extra);
        if (s->history_length < kWindowSize && distance > s->history_length + window_pos - s->delivered_pos)
            goto invalid;
        match.source = (window_pos - distance) & 0xFFFF;
        pending = copy_match(s, window, &window_pos, &match, &produced, room);
    }
    close_bit_cursor(s, bits);
    s->window_pos = uint16_t(window_pos);
    s->copy_length = uint16_t(match.length);
    s->copy_source = uint16_t(match.source);
    s->state_flags = uint8_t(pending ? s->state_flags | kCopyPending : s->state_flags & ~kCopyPending);
    deliver_output();
    return int32_t(produced);

invalid:
    close_bit_cursor(s, bits);
    s->window_pos = uint16_t(window_pos);
    error_code = kErrorBadData;
    return -1;
}

int32_t expand_stored_block(uint16_t room)
{
    DecompressorState *s = &decompressor_state;
    if (!(s->state_flags & kBlockPrepared) && !prepare_stored_block(s))
        return -1;
    uint8_t *const window = s->window;
    const ByteSource source = s->source;
    uint32_t window_pos = s->window_pos;
    uint32_t remaining = s->stored_remaining;
    uint32_t produced = 0;
    while (produced < room) {
        if (remaining == 0) {
            end_block(s);
            break;
        }
        --remaining;
        int byte = source();
        if (byte < 0) {
            s->stored_remaining = uint16_t(remaining);
            s->window_pos = uint16_t(window_pos);
            error_code = kErrorBadData;
            return -1;
        }
        window[window_pos++] = uint8_t(byte);
        ++produced;
        if (window_pos == kWindowSize) {
            s->window_pos = uint16_t(window_pos);
            wrap_window(s);
            window_pos = 0;
        }
    }
    s->stored_remaining = uint16_t(remaining);
    s->window_pos = uint16_t(window_pos);
    deliver_output();
    return int32_t(produced);
}

int32_t expand_fixed_block(uint16_t room)
{
    DecompressorState *s = &decompressor_state;
    if (!(s->state_flags & kBlockPrepared) && !prepare_fixed_block(s))
        return -1;
    return continue_huffman_block(s, room);
}

int32_t expand_dynamic_block(uint16_t room)
{
    DecompressorState *s = &decompressor_state;
    if (!(s->state_flags & kBlockPrepared) && !prepare_dynamic_block(s))
        return -1;
    return continue_huffman_block(s, room);
}

int32_t run_block_loop(uint8_t *buffer, uint16_t max)
{
    DecompressorState *s = &decompressor_state;
    s->output_cursor = buffer;
    uint32_t produced = 0;
    for (;;) {
        if ((s->state_flags & kBlockTypeMask) == 0) {
            if (s->state_flags & kFinalBegun)
                return int32_t(produced);
            if (!read_block_header(s))
                return -1;
        }
        const uint16_t room = uint16_t(max - produced);
        int32_t count;
        switch (s->state_flags & kBlockTypeMask) {
        case kBlockStored: count = expand_stored_block(room); break;
        case kBlockFixed: count = expand_fixed_block(room); break;
        default: count = expand_dynamic_block(room); break;
        }
        if (count < 0) {
            // The bytes the failing handler put in the window stay
            // undelivered for good: a later read (the drain of
            // decompress_end) must again start with nothing pending, or
            // it would deliver them too, beyond the room it was given.
            s->delivered_pos = s->window_pos;
            return -1;
        }
        if (count == 0 && (s->state_flags & kFinalBegun))
            return int32_t(produced);
        produced += uint32_t(count);
        if (produced >= max)
            return int32_t(produced);
    }
}
