// The block loop and the three block types of DEFLATE (RFC 1951, 3.2.3 to
// 3.2.7), resumable at any byte.
//
// Every byte produced goes into the window (state.h) first, at window_pos;
// deliver_output copies the window from delivered_pos up to window_pos to
// the caller's buffer (or, for a caller that takes the bytes in place, only
// counts them and folds them into the CRC-32), once per window wrap and
// once at the end of each handler call, so every read starts with
// delivered_pos equal to window_pos. The window is a ring that wraps to
// index 0 when full, or for direct output a linear window that a read
// fills up to its end and that make_room_in_window moves the history of
// before the next read. A read stops when the caller's room is used up, in the
// middle of a block or of a match: the block stays prepared (its tables in
// the slots) and a partly copied match is kept in copy_length/copy_source
// with kCopyPending set. A distance is accepted only when it reaches back no
// further than the bytes this stream has put in the window, so the window is
// never read where the stream has not written. Bits past the end of the
// source are never used (bit_input.h); both guards fail with code 6.
//
// Huffman data are decoded by two loops over the same state. The fast loop
// runs while the source's current block holds a whole word: one refill then
// covers a whole literal or match, so it neither fetches nor tests for the
// source's end inside a symbol. The resumable loop decodes one symbol at a
// time with bytes fetched on need, at the end of a block of input and for
// per-byte sources. Both stop at the same places with the same state.
#include "decompress/blocks.h"

#include <bit>
#include <cstring>

#include "common/cpu_features.h"
#include "common/crc32.h"
#include "common/deflate_constants.h"
#include "common/error_code.h"
#include "decompress/bit_input.h"
#include "decompress/decode_table.h"
#include "decompress/fast_table.h"
#include "decompress/state.h"

namespace decompressor {
namespace {

constexpr uint16_t kFixedLiteralWidth = 9;  // the fixed code's longest: one table
constexpr uint16_t kFixedDistanceWidth = 5;
constexpr uint16_t kCodeLengthWidth = 7;
constexpr uint16_t kDynamicLiteralWidth = 11;
constexpr uint16_t kDynamicDistanceWidth = 8;
constexpr unsigned kMaxLiteralCodes = 286;
constexpr unsigned kMaxDistanceCodes = 30;
constexpr unsigned kFixedLiteralCodes = 288;
constexpr uint32_t kMaxExtraBits = 13;      // actions above this are no length or distance
constexpr uint32_t kBlockTypeReserved = 3;  // BTYPE 11
constexpr unsigned kLiteralDirectCount = kEndOfBlock + 1;

// Code-length symbols (RFC 1951, 3.2.7).
constexpr uint32_t kRepeatPrevious = 16;    // 3..6 copies of the previous length, 2 extra bits
constexpr uint32_t kRepeatZeroShort = 17;   // 3..10 zeros, 3 extra bits
constexpr uint32_t kFirstRepeatSymbol = kRepeatPrevious;

// Releases the tables of the Huffman block in progress; a fixed block
// lets go of the stream's fixed tables, which stay built for the next one.
void release_block_tables(DecompressorState *s)
{
    s->fixed_codes_held = false;
    s->roots_copied = false;
    release_table_chain(&s->literal_table);
    release_table_chain(&s->distance_table);
}

// The window is full (window_pos has reached window_end): delivers what is
// written. The ring then starts over at index 0; a linear window stays full
// until the next read moves its history to the front (make_room_in_window).
// Returns the new write index.
uint32_t wrap_window(DecompressorState *s)
{
    s->window_pos = s->window_end;
    deliver_output();
    if (s->direct_output)
        return s->window_pos;
    s->window_pos = 0;
    s->delivered_pos = 0;
    return 0;
}

bool fail_bad_data()
{
    error_code = kErrorBadData;
    return false;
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
    if (type < 0 || uint32_t(type) == kBlockTypeReserved)
        return fail_bad_data();
    s->state_flags = uint8_t((s->state_flags & ~kBlockTypeMask) | (type + 1));
    return true;
}

// LEN and NLEN of a stored block: whole bytes still held in the bit buffer
// first (after the partial byte is dropped), then source bytes.
bool prepare_stored_block(DecompressorState *s)
{
    BitCursor bits = open_bit_cursor(s);
    drop_bits(&bits, bits.count % 8);
    int b[4];
    for (int &byte : b)
        byte = take_aligned_byte(&bits);
    close_bit_cursor(s, bits);
    if (b[0] < 0 || b[1] < 0 || b[2] < 0 || b[3] < 0)
        return fail_bad_data();
    uint16_t length = uint16_t(b[0] | b[1] << 8);
    uint16_t complement = uint16_t(b[2] | b[3] << 8);
    if (complement != uint16_t(~length))
        return fail_bad_data();
    s->stored_remaining = length;
    s->state_flags |= kBlockPrepared;
    return true;
}

// One repeat of the code-length sequence: how many lengths, of which value.
struct LengthRepeat {
    int32_t extra;      // the repeat's extra bits, -1 when past the source's end
    unsigned base;      // repeat count before the extra bits
    uint16_t repeated;  // the length repeated
};

LengthRepeat read_length_repeat(BitCursor *bits, uint32_t symbol, uint16_t *last)
{
    if (symbol == kRepeatPrevious)
        return {take_bits(bits, 2), 3, *last};
    *last = 0;
    if (symbol == kRepeatZeroShort)
        return {take_bits(bits, 3), 3, 0};
    return {take_bits(bits, 7), 11, 0};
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
        if (d.value < kFirstRepeatSymbol) {
            last = uint16_t(d.value);
            lengths[i++] = last;
            continue;
        }
        LengthRepeat r = read_length_repeat(&bits, d.value, &last);
        if (r.extra < 0 || i + r.base + unsigned(r.extra) > total) {
            ok = false;
            break;
        }
        for (unsigned k = r.base + unsigned(r.extra); k > 0; --k)
            lengths[i++] = r.repeated;
    }
    close_bit_cursor(s, bits);
    return ok || fail_bad_data();
}

// Reports a refused build of a dynamic block's table: code 6 unless memory
// ran out (error_code 2 is kept then).
bool refuse_dynamic_table(TableBuildResult result)
{
    if (result != kTableNoMemory)
        error_code = kErrorBadData;
    return false;
}

void copy_fixed_roots(DecompressorState *s);

// HLIT, HDIST, HCLEN and the code-length code's lengths.
struct DynamicCounts {
    unsigned literal_count;
    unsigned distance_count;
};

bool read_dynamic_counts(DecompressorState *s, DynamicCounts *counts, uint16_t *code_length_lengths)
{
    BitCursor bits = open_bit_cursor(s);
    int32_t hlit = take_bits(&bits, 5);
    int32_t hdist = hlit < 0 ? -1 : take_bits(&bits, 5);
    int32_t hclen = hdist < 0 ? -1 : take_bits(&bits, 4);
    bool ok = hclen >= 0 && unsigned(hlit) + 257 <= kMaxLiteralCodes && unsigned(hdist) + 1 <= kMaxDistanceCodes;
    for (int32_t k = 0; ok && k < hclen + 4; ++k) {
        int32_t length = take_bits(&bits, 3);
        ok = length >= 0;
        code_length_lengths[code_length_order[k]] = uint16_t(length);
    }
    close_bit_cursor(s, bits);
    counts->literal_count = unsigned(hlit) + 257;
    counts->distance_count = unsigned(hdist) + 1;
    return ok || fail_bad_data();
}

// How the fast loop should take a dynamic block's literals, from the
// share of the literal/length code space its literal codes take (a code of
// length L takes 2^-L of it), the code's own estimate of the share of
// literals among the block's symbols. Where literal codes take at least
// kMostlyLiteralsShare, literals come in long runs: the loop takes them in
// groups. Where, besides, codes no longer than half the pair table's width
// take at least half of the space, most pairs of literals come in one
// lookup of the pair table, which pays for making it.
constexpr uint32_t kCodeSpace = uint32_t(1) << 15;  // codes are 15 bits at most
constexpr uint32_t kMostlyLiteralsShare = kCodeSpace / 3 * 2;

void weigh_literal_codes(DecompressorState *s, const uint16_t *lengths)
{
    uint32_t space = 0;
    uint32_t short_space = 0;
    for (unsigned symbol = 0; symbol < unsigned(kEndOfBlock); ++symbol) {
        if (lengths[symbol] == 0)
            continue;
        space += kCodeSpace >> lengths[symbol];
        if (lengths[symbol] <= kPairWidth / 2)
            short_space += kCodeSpace >> lengths[symbol];
    }
    s->mostly_literals = space >= kMostlyLiteralsShare;
    s->short_literals = s->mostly_literals && short_space >= kCodeSpace / 2;
}

bool prepare_dynamic_block(DecompressorState *s)
{
    uint16_t code_length_lengths[kCodeLengthCodeCount] = {};
    DynamicCounts counts;
    if (!read_dynamic_counts(s, &counts, code_length_lengths))
        return false;

    s->literal_lookup_bits = kCodeLengthWidth;
    TableBuildResult result = build_decode_table(code_length_lengths, kCodeLengthCodeCount, kCodeLengthCodeCount,
                                                 nullptr, nullptr, &s->literal_table, &s->literal_lookup_bits);
    if (result != kTableBuilt) {
        if (result == kTableIncomplete)
            release_table_chain(&s->literal_table);
        return refuse_dynamic_table(result);
    }
    uint16_t lengths[kMaxLiteralCodes + kMaxDistanceCodes];
    if (!read_code_lengths(s, lengths, counts.literal_count + counts.distance_count))
        return false;  // the code-length table stays until decompress_end
    release_table_chain(&s->literal_table);

    // The packed copies are written while the tables are built; they no
    // longer hold the fixed tables' roots from here on.
    s->fixed_roots_copied = false;
    s->pairs_ready = false;
    PackedRoot packed_literals{s->fast_entries, kCopiedLiteralWidth, pack_fast_literal_entry, false};
    s->literal_lookup_bits = kDynamicLiteralWidth;
    result = build_decode_table(lengths, counts.literal_count, kLiteralDirectCount, length_bases.data(),
                                length_extra_bits.data(), &s->literal_table, &s->literal_lookup_bits,
                                &packed_literals);
    if (result != kTableBuilt) {
        if (result == kTableIncomplete)
            release_table_chain(&s->literal_table);
        return refuse_dynamic_table(result);
    }
    PackedRoot packed_distances{s->fast_entries + kFastLiteralEntries, kCopiedDistanceWidth,
                                pack_fast_distance_entry, false};
    s->distance_lookup_bits = kDynamicDistanceWidth;
    result = build_decode_table(lengths + counts.literal_count, counts.distance_count, 0, distance_bases.data(),
                                distance_extra_bits.data(), &s->distance_table, &s->distance_lookup_bits,
                                &packed_distances);
    if (result != kTableBuilt) {
        release_block_tables(s);
        return refuse_dynamic_table(result);
    }
    s->state_flags |= kBlockPrepared;
    s->roots_copied = packed_literals.filled && packed_distances.filled;
    weigh_literal_codes(s, lengths);
    return true;
}

// Reports a refused build of a fixed table: code 11 unless memory ran out.
bool refuse_fixed_table(TableBuildResult result)
{
    if (result != kTableNoMemory)
        error_code = kErrorGeneric;
    return false;
}

// Builds the fixed code's tables when the stream has none yet; they stay
// for every later fixed block of the stream.
bool build_fixed_tables(DecompressorState *s)
{
    uint16_t lengths[kFixedLiteralCodes];
    for (unsigned symbol = 0; symbol < kFixedLiteralCodes; ++symbol)
        lengths[symbol] = uint16_t(fixed_literal_length(int(symbol)));
    s->fixed_literal_bits = kFixedLiteralWidth;
    TableBuildResult result = build_decode_table(lengths, kFixedLiteralCodes, kLiteralDirectCount,
                                                 length_bases.data(), length_extra_bits.data(),
                                                 &s->fixed_literal_table, &s->fixed_literal_bits);
    if (result != kTableBuilt) {
        if (result == kTableIncomplete)
            release_table_chain(&s->fixed_literal_table);
        return refuse_fixed_table(result);
    }
    for (unsigned symbol = 0; symbol < unsigned(kDistanceCodeCount); ++symbol)
        lengths[symbol] = kFixedDistanceLength;
    s->fixed_distance_bits = kFixedDistanceWidth;
    result = build_decode_table(lengths, kDistanceCodeCount, 0, distance_bases.data(), distance_extra_bits.data(),
                                &s->fixed_distance_table, &s->fixed_distance_bits);
    if (result != kTableBuilt && result != kTableIncomplete) {
        release_table_chain(&s->fixed_literal_table);
        release_table_chain(&s->fixed_distance_table);
        return refuse_fixed_table(result);
    }
    s->fixed_roots_copied = false;
    ++s->fixed_table_builds;
    return true;
}

bool prepare_fixed_block(DecompressorState *s)
{
    if (s->fixed_literal_table == nullptr && !build_fixed_tables(s))
        return false;
    s->fixed_codes_held = true;
    s->mostly_literals = false;  // the fixed code says nothing of the data
    s->short_literals = false;
    s->state_flags |= kBlockPrepared;
    copy_fixed_roots(s);
    return true;
}

// Runs the decoding loop of a prepared Huffman block and releases its
// tables when it ends or fails.
int32_t continue_huffman_block(DecompressorState *s, uint32_t room)
{
    int32_t produced = decode_compressed_data(room);
    if (produced == kExpandFailed || !(s->state_flags & kBlockPrepared))
        release_block_tables(s);
    return produced;
}

// Copies n bytes inside the window from index from to index to, in
// ascending order, so that a match may repeat bytes it has just written.
// Requires from + n and to + n within the window.
inline void copy_in_window(uint8_t *window, uint32_t from, uint32_t to, uint32_t n)
{
    // The distance: from lies before to, or (in the ring) after it across
    // the ring's start; in both it is below kWindowSize.
    const uint32_t gap = (to - from) & (kWindowSize - 1);
    uint8_t *dst = window + to;
    const uint8_t *src = window + from;
    if (gap >= n) {
        std::memmove(dst, src, n);  // no byte is read after it was written
    } else if (gap == 1) {
        std::memset(dst, *src, n);
    } else if (gap != 0) {         // gap 0: each byte onto itself
        if (gap >= 8) {
            for (; n >= 8; n -= 8, dst += 8, src += 8)
                std::memcpy(dst, src, 8);
        }
        while (n-- > 0)
            *dst++ = *src++;
    }
}

// The fast loop's match copy: n bytes from distance back to dst, where
// the source lies wholly before dst in the ring and dst + n is within it.
// Whole words are copied while the distance allows, the first 32 bytes
// (16 for distances below 16) without a test, so that the common short
// match takes no branch on its length; up to 31 bytes past dst + n may be
// written too: they lie past the write index, where the ring holds bytes
// older than any distance reaches and a linear window bytes already taken
// (or, in both, the slack).
inline void copy_back_reference(uint8_t *dst, uint32_t distance, uint32_t n)
{
    const uint8_t *src = dst - distance;
    uint8_t *const end = dst + n;
    if (distance >= 16) {
        std::memcpy(dst, src, 16);
        std::memcpy(dst + 16, src + 16, 16);
        for (dst += 32, src += 32; dst < end; dst += 16, src += 16)
            std::memcpy(dst, src, 16);
    } else if (distance >= 8) {
        std::memcpy(dst, src, 8);
        std::memcpy(dst + 8, src + 8, 8);
        for (dst += 16, src += 16; dst < end; dst += 8, src += 8)
            std::memcpy(dst, src, 8);
    } else if (distance == 1) {
        // The byte repeated, a word at a time (no library call, which
        // would make the fast loop save its registers around it).
        const uint64_t repeated = uint64_t(*src) * 0x0101010101010101u;
        do {
            std::memcpy(dst, &repeated, 8);
            std::memcpy(dst + 8, &repeated, 8);
            dst += 16;
        } while (dst < end);
    } else {
        while (dst < end)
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
    if (s->output_cursor != nullptr) {  // null: the caller takes the bytes in the window
        std::memcpy(s->output_cursor, from, n);
        s->output_cursor += n;
    }
    crc_update(from, n);
    s->delivered_pos += n;
    s->output_total += n;
    const uint32_t history = s->history_length + n;
    s->history_length = history > kMaxDistance ? kMaxDistance : history;
}

namespace {

// The match in progress while decode_compressed_data runs.
struct MatchCopy {
    uint32_t length;  // bytes still to copy
    uint32_t source;  // window index of the next byte to copy (wraps at the ring's end)
};

// The window index distance bytes before window_pos (in the ring, across
// its start when need be).
inline uint32_t match_source(const DecompressorState *s, uint32_t window_pos, uint32_t distance)
{
    return distance <= window_pos ? window_pos - distance : window_pos + s->window_end - distance;
}

// Copies as much of the match as the room allows, in pieces where the
// source or the destination meets the window's end. Returns true when the
// room ran out before the match was complete (the copy stays pending).
bool copy_match(DecompressorState *s, uint8_t *window, uint32_t *window_pos, MatchCopy *m,
                uint32_t *produced, uint32_t room)
{
    const uint32_t end = s->window_end;
    for (;;) {
        if (m->source >= end)
            m->source -= end;  // the ring's source wraps
        uint32_t n = end - (m->source > *window_pos ? m->source : *window_pos);
        if (m->length < n)
            n = m->length;
        if (*produced + n > room)
            n = room - *produced;
        *produced += n;
        m->length -= n;
        copy_in_window(window, m->source, *window_pos, n);
        m->source += n;
        *window_pos += n;
        if (*window_pos == end)
            *window_pos = wrap_window(s);
        if (m->length == 0)
            return false;
        if (*produced == room)
            return true;
    }
}

// The decoding tables of the Huffman block in progress.
struct BlockCodes {
    const DecodeEntry *literal_root;
    uint32_t literal_width;
    const DecodeEntry *distance_root;
    uint32_t distance_width;
};

BlockCodes block_codes(const DecompressorState *s)
{
    if ((s->state_flags & kBlockTypeMask) == kBlockFixed) {
        if (!s->fixed_codes_held)
            return {nullptr, 0, nullptr, 0};
        return {s->fixed_literal_table, s->fixed_literal_bits, s->fixed_distance_table, s->fixed_distance_bits};
    }
    return {s->literal_table, s->literal_lookup_bits, s->distance_table, s->distance_lookup_bits};
}

// Copies the roots of the fixed block just prepared for the fast loop,
// unless the copies still hold them. (A dynamic block's copies are written
// while its tables are built.)
void copy_fixed_roots(DecompressorState *s)
{
    if (s->fixed_roots_copied) {
        s->roots_copied = true;
        return;
    }
    const BlockCodes codes = block_codes(s);
    s->roots_copied = codes.literal_root != nullptr && codes.distance_root != nullptr &&
                      codes.literal_width <= kCopiedLiteralWidth && codes.distance_width <= kCopiedDistanceWidth;
    s->fixed_roots_copied = s->roots_copied;
    if (!s->roots_copied)
        return;
    s->pairs_ready = false;
    build_fast_table(codes.literal_root, codes.literal_width, kCopiedLiteralWidth, false, s->fast_entries);
    build_fast_table(codes.distance_root, codes.distance_width, kCopiedDistanceWidth, true,
                     s->fast_entries + kFastLiteralEntries);
}

// One run of decode_compressed_data: the locals both loops share.
struct HuffmanRun {
    DecompressorState *s;
    BitCursor bits;
    BlockCodes codes;
    uint8_t *window;
    uint32_t window_pos;
    uint32_t produced;
    uint32_t room;
    MatchCopy match;
    bool pending;  // the room ran out inside a match
};

enum class SymbolStep { more, block_ended, invalid };

// How the fast loop takes runs of literals: one at a time, in groups of
// single literals, or in groups through the pair table.
enum class GroupForm { none, singles, pairs };

// A distance that reaches back before the stream's first byte is refused.
inline bool distance_in_history(const DecompressorState *s, uint32_t distance, uint32_t window_pos)
{
    return s->history_length >= kMaxDistance || distance <= s->history_length + window_pos - s->delivered_pos;
}

// Stores a literal; wraps the window when it is full.
inline void put_literal(DecompressorState *s, uint8_t *window, uint32_t *window_pos, uint32_t value)
{
    window[(*window_pos)++] = uint8_t(value);
    if (*window_pos == s->window_end)
        *window_pos = wrap_window(s);
}

// The resumable loop's step: decodes one symbol with bytes fetched on need
// and carries it out.
SymbolStep decode_next_symbol(HuffmanRun *r)
{
    DecodedSymbol d = decode_symbol(&r->bits, r->codes.literal_root, r->codes.literal_width);
    if (d.action == kActionPlain) {
        put_literal(r->s, r->window, &r->window_pos, d.value);
        ++r->produced;
        return SymbolStep::more;
    }
    if (d.action == kActionEndOfBlock)
        return SymbolStep::block_ended;
    if (d.action > kMaxExtraBits)
        return SymbolStep::invalid;
    int32_t extra = take_bits(&r->bits, d.action);
    if (extra < 0)
        return SymbolStep::invalid;
    r->match.length = d.value + uint32_t(extra);
    d = decode_symbol(&r->bits, r->codes.distance_root, r->codes.distance_width);
    if (d.action > kMaxExtraBits)
        return SymbolStep::invalid;
    extra = take_bits(&r->bits, d.action);
    if (extra < 0)
        return SymbolStep::invalid;
    const uint32_t distance = d.value + uint32_t(extra);
    if (!distance_in_history(r->s, distance, r->window_pos))
        return SymbolStep::invalid;
    r->match.source = match_source(r->s, r->window_pos, distance);
    r->pending = copy_match(r->s, r->window, &r->window_pos, &r->match, &r->produced, r->room);
    return SymbolStep::more;
}

// True when the fast loop can take the next symbol: the current block of
// input holds two whole words and the block's roots are copied (so its
// codes are not empty).
inline bool fast_loop_ready(const HuffmanRun *r)
{
    return block_holds_two_words(&r->bits.input) && r->bits.overrun == 0 && r->s->roots_copied;
}

// A symbol of the fast loop decoded through the table chain (a link or an
// invalid code in the packed root): its action and value, and the code bits
// it uses. Works on a copy of the bit buffer, so that the loop's own bit
// buffer never has its address taken. Requires at least 15 held bits.
struct ChainSymbol {
    uint32_t action;
    uint32_t value;
    uint32_t used;
};

inline ChainSymbol decode_through_chain(uint64_t buffer, const DecodeEntry *table, uint32_t width)
{
    uint32_t used = 0;
    for (;;) {
        const DecodeEntry &e = table[low_bits_of(buffer, width)];
        if (e.action == kActionInvalid)
            return {kActionInvalid, 0, used};
        buffer >>= e.width;
        used += e.width;
        if (e.action <= kActionPlain)
            return {e.action, e.value, used};
        table = e.subtable;
        width = e.action - kActionLinkBase;
    }
}

// Helpers of the fast loop's two forms; kBmi2: the caller is compiled for
// BMI1 and BMI2, whose bzhi and bextr do in one instruction what the plain
// form does in two or three.

// The low n bits of held (n <= 32).
template <bool kBmi2>
inline uint32_t low_held_bits(uint64_t held, uint32_t n)
{
#if defined(__x86_64__)
    if constexpr (kBmi2) {
        uint64_t low;
        __asm__("bzhi %2, %1, %0" : "=r"(low) : "r"(held), "r"(uint64_t(n)));
        return uint32_t(low);
    }
#endif
    return low_bits_of(held, n);
}

// The next lookup's index after the entry e of a literal or a length (whose
// bits 8-15 give kNextWidth, the width of the next table): the bits of held
// after the entry's, held being the bits before they were dropped (at least
// the entry's and kNextWidth more). With bextr, whose control word is the
// entry's low 16 bits, it does not wait for the shift of the bit buffer.
template <bool kBmi2, uint32_t kNextWidth>
inline uint32_t index_after_entry(uint64_t held, uint32_t e)
{
#if defined(__x86_64__)
    if constexpr (kBmi2) {
        uint64_t index;
        __asm__("bextr %2, %1, %0" : "=r"(index) : "r"(held), "r"(uint64_t(e)));
        return uint32_t(index);
    }
#endif
    return uint32_t(held >> fast_used_bits(e)) & ((uint32_t(1) << kNextWidth) - 1);
}

// The base plus extra bits of a packed distance entry, taken from the bits
// held before the entry's bits were dropped.
template <bool kBmi2>
inline uint32_t packed_match_value(uint32_t e, uint64_t held)
{
    return fast_value(e) + (low_held_bits<kBmi2>(held, fast_used_bits(e)) >> fast_code_bits(e));
}

// The length of a packed length entry, likewise.
template <bool kBmi2>
inline uint32_t packed_length_value(uint32_t e, uint64_t held)
{
    return fast_length_base(e) + (low_held_bits<kBmi2>(held, fast_used_bits(e)) >> fast_length_code_bits(e));
}

// Stores the two literals of a literal-pair entry's bits 16-31 at dst, the
// first at dst[0]; the second is overwritten later when the entry holds one.
inline void store_pair(uint8_t *dst, uint16_t literals)
{
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(dst, &literals, 2);  // one store
    } else {
        dst[0] = uint8_t(literals);
        dst[1] = uint8_t(literals >> 8);
    }
}

// Copies n bytes from src to dst where src lies wholly after dst + n in the
// ring (a match whose source is on the far side of the ring's start), in
// whole 16-byte pieces: up to 15 bytes are read past src + n (the ring's
// slack at most) and written past dst + n (stale bytes before src).
inline void copy_far_reference(uint8_t *dst, const uint8_t *src, uint32_t n)
{
    uint8_t *const end = dst + n;
    do {
        std::memcpy(dst, src, 16);
        dst += 16;
        src += 16;
    } while (dst < end);
}

// The fast loop: symbols are decoded from held bits through the packed
// roots (fast_table.h), the bit buffer is refilled from the current block
// of input a word at a time without a branch, and matches that fit the
// room and the window are copied in one piece. After a refill 56 or more
// bits are held; a run of literals refills whenever fewer bits than a
// whole literal entry (11 bits at most) are left, and before a length it
// makes sure of kMatchBits, enough for the whole match. The entry of the
// symbol after a match is looked up before the match is copied, so that
// the lookup overlaps the copy. Leaves at the room's end, at the block's
// end, at an invalid code, or when the current block of input runs short
// (SymbolStep::more).
//
// The inner loop runs over a stretch that ends at the room's end or the
// window's end, whichever comes first, so that a literal costs one test of
// what is left; the bytes produced are then counted from window_pos. Its
// locals never have their address taken, so that the byte stores into the
// window do not make the compiler keep them in memory. A refill may leave
// bits of the next input byte above count (the same bits that the next
// refill puts there again); they are cleared when the loop hands the bit
// buffer back. The bits held are the low byte of count: a symbol's whole
// packed entry is subtracted from it (the entry's low byte is the bits it
// uses), which saves taking that byte apart; the bits above are left as
// the borrows make them and are cleared on the way out.
//
// kLinear: the stream's window is the linear window of direct output. Its
// history then lies wholly before window_pos (the window is never wrapped,
// and the bytes before window_pos are this stream's), so a distance is
// valid exactly when it is no greater than window_pos, and a match's source
// never lies across the window's start.
//
// A run of literals goes in groups of kLiteralGroup after one refill: a
// refill leaves at least 56 bits and a literal of the packed root uses at
// most kCopiedLiteralWidth (11) of them, so four literals and the lookup of
// the symbol after them (11 bits more) are always covered; the group needs
// no test of the bits held and no branch on a refill. Each literal's lookup
// still takes its index from the bits before the previous literal's were
// dropped, so the refill stays off the chain of lookups.
//
// In blocks of short literal codes the groups go through the pair table
// instead (fast_table.h): a lookup of kPairWidth (12) bits gives one
// literal or two, so the chain of lookups has half as many links where
// two codes fit in 12 bits. Three lookups and the one after them use at
// most 48 of the 56 bits; the group writes up to six literals (two bytes
// a lookup, the second overwritten when the lookup gives one).
template <bool kLinear, bool kBmi2, GroupForm kGroups>
inline __attribute__((always_inline)) SymbolStep fast_loop_body(HuffmanRun *r)
{
    constexpr uint32_t kMatchBits = kLiteralLengthBits + kDistanceBits;
    constexpr uint32_t kLiteralGroup = 4;
    constexpr uint32_t kPairGroup = 3;
    static_assert(56 >= kLiteralGroup * kCopiedLiteralWidth + kCopiedLiteralWidth);
    static_assert(56 >= kPairGroup * kPairWidth + kPairWidth);
    DecompressorState *const s = r->s;
    uint64_t buffer = r->bits.buffer;
    uint32_t count = r->bits.count;
    const uint8_t *next = r->bits.input.next;
    const uint8_t *const input_end = r->bits.input.end;
    uint8_t *const window = r->window;
    constexpr uint32_t literal_mask = kFastLiteralEntries - 1;
    constexpr uint32_t distance_mask = kFastDistanceEntries - 1;
    // The literal/length copy; the distance copy follows it, reached at
    // literals[kFastLiteralEntries + index] so that it takes no register.
    const uint32_t *const literals = s->fast_entries;
    const uint32_t *const pairs = s->pair_entries;
    constexpr uint32_t pair_mask = kPairEntries - 1;
    const uint32_t room = r->room;
    const uint32_t window_end = s->window_end;
    uint32_t window_pos = r->window_pos;
    uint32_t produced = r->produced;
    SymbolStep step = SymbolStep::more;
    bool stop = false;
    while (!stop && produced < room && input_end - next >= 16) {
        const uint32_t stretch_start = window_pos;
        uint32_t left = room - produced;
        if (left > window_end - window_pos)
            left = window_end - window_pos;
        // A distance may reach back over the history before this read and
        // the bytes written since (window_pos - delivered_pos); once the
        // history is whole, every distance is in it.
        const uint32_t history_before =
            kLinear || s->history_length >= kMaxDistance ? kMaxDistance : s->history_length - s->delivered_pos;
        uint32_t e = 0;
        bool entry_ready = false;  // e is the entry of the next symbol, looked up before a match copy
        while (left != 0) {
            if (!entry_ready) {
                if (input_end - next < 8)
                    break;
                buffer |= load_le64(next) << (count & 63);
                next += (~count & 63) >> 3;
                count |= 56;
                e = literals[uint32_t(buffer) & literal_mask];
            }
            entry_ready = false;
            while (is_fast_literal(e)) {
                window[window_pos++] = uint8_t(fast_value(e));
                const uint64_t held = buffer;
                buffer >>= fast_used_bits(e);
                count -= e;  // the low byte drops fast_used_bits(e)
                if (--left == 0)
                    break;
                if (uint8_t(count) < kCopiedLiteralWidth) {
                    if (input_end - next < 8)
                        break;
                    buffer |= load_le64(next) << (count & 63);
                    next += (~count & 63) >> 3;
                    count |= 56;
                    e = literals[uint32_t(buffer) & literal_mask];
                } else {
                    e = literals[index_after_entry<kBmi2, kCopiedLiteralWidth>(held, e)];
                }
                // A run longer than one literal goes on in groups, each
                // after one refill, with no test of the bits held in
                // between (see kLiteralGroup), of one literal a lookup or
                // of one or two through the pair table.
                while (kGroups == GroupForm::singles && is_fast_literal(e) && left > kLiteralGroup &&
                       input_end - next >= 8) {
                    buffer |= load_le64(next) << (count & 63);
                    next += (~count & 63) >> 3;
                    count |= 56;
                    const uint32_t group_start = window_pos;
#pragma GCC unroll 4
                    for (uint32_t k = 0; k < kLiteralGroup; ++k) {
                        window[window_pos++] = uint8_t(fast_value(e));
                        const uint64_t group_held = buffer;
                        buffer >>= fast_used_bits(e);
                        count -= e;
                        e = literals[index_after_entry<kBmi2, kCopiedLiteralWidth>(group_held, e)];
                        if (!is_fast_literal(e))
                            break;
                    }
                    left -= window_pos - group_start;
                }
                while (kGroups == GroupForm::pairs && is_fast_literal(e) && left > 2 * kPairGroup &&
                       input_end - next >= 8) {
                    buffer |= load_le64(next) << (count & 63);
                    next += (~count & 63) >> 3;
                    count |= 56;
                    const uint32_t group_start = window_pos;
                    uint32_t p = pairs[uint32_t(buffer) & pair_mask];
#pragma GCC unroll 3
                    for (uint32_t k = 0; k < kPairGroup; ++k) {
                        store_pair(window + window_pos, uint16_t(p >> 16));
                        window_pos += pair_literal_count(p);
                        buffer >>= pair_used_bits(p);
                        count -= pair_used_bits(p);
                        p = pairs[uint32_t(buffer) & pair_mask];
                        if (!(p & kPairLiteral))
                            break;
                    }
                    left -= window_pos - group_start;
                    e = literals[uint32_t(buffer) & literal_mask];
                }
            }
            if (left == 0 || is_fast_literal(e))
                continue;
            if (uint8_t(count) < kMatchBits) {
                if (input_end - next < 8)
                    break;
                buffer |= load_le64(next) << (count & 63);
                next += (~count & 63) >> 3;
                count |= 56;
            }
            uint32_t length;
            if (fast_kind(e) == kFastLength) {
                const uint64_t held = buffer;
                length = packed_length_value<kBmi2>(e, held);
                buffer >>= fast_used_bits(e);
                count -= e;  // the low byte drops fast_used_bits(e)
                e = literals[kFastLiteralEntries + index_after_entry<kBmi2, kCopiedDistanceWidth>(held, e)];
            } else if (fast_kind(e) == kFastEndOfBlock) {
                buffer >>= fast_code_bits(e);
                count -= fast_code_bits(e);
                step = SymbolStep::block_ended;
                stop = true;
                break;
            } else {
                const ChainSymbol d = decode_through_chain(buffer, r->codes.literal_root, r->codes.literal_width);
                if (d.action == kActionInvalid) {
                    step = SymbolStep::invalid;
                    stop = true;
                    break;
                }
                buffer >>= d.used;
                count -= d.used;
                if (d.action == kActionPlain) {
                    window[window_pos++] = uint8_t(d.value);
                    --left;
                    continue;
                }
                if (d.action == kActionEndOfBlock) {
                    step = SymbolStep::block_ended;
                    stop = true;
                    break;
                }
                length = d.value + low_bits_of(buffer, d.action);
                buffer >>= d.action;
                count -= d.action;
                e = literals[kFastLiteralEntries + (uint32_t(buffer) & distance_mask)];
            }
            uint32_t distance;
            if (fast_kind(e) == kFastMatch) {
                distance = packed_match_value<kBmi2>(e, buffer);
                buffer >>= fast_used_bits(e);
                count -= e;  // the low byte drops fast_used_bits(e)
            } else {
                const ChainSymbol d = decode_through_chain(buffer, r->codes.distance_root, r->codes.distance_width);
                if (d.action > kMaxExtraBits) {
                    step = SymbolStep::invalid;
                    stop = true;
                    break;
                }
                buffer >>= d.used;
                distance = d.value + low_bits_of(buffer, d.action);
                buffer >>= d.action;
                count -= d.used + d.action;
            }
            if (kLinear ? distance > window_pos : distance > history_before + window_pos) {
                step = SymbolStep::invalid;
                stop = true;
                break;
            }
            if (length <= left && (kLinear || distance <= window_pos || distance - window_pos >= length)) {
                // The next symbol's entry is looked up first, so that the
                // lookup overlaps the copy.
                if (input_end - next >= 8) {
                    buffer |= load_le64(next) << (count & 63);
                    next += (~count & 63) >> 3;
                    count |= 56;
                    e = literals[uint32_t(buffer) & literal_mask];
                    entry_ready = true;
                }
                if (kLinear || distance <= window_pos)
                    copy_back_reference(window + window_pos, distance, length);
                else
                    copy_far_reference(window + window_pos, window + window_end - (distance - window_pos), length);
                window_pos += length;
                left -= length;
                continue;
            }
            // A match that crosses the window's end or the room's: in pieces.
            uint32_t copy_pos = window_pos;
            uint32_t copy_produced = produced + (window_pos - stretch_start);
            MatchCopy match{length, match_source(s, window_pos, distance)};
            if (copy_match(s, window, &copy_pos, &match, &copy_produced, room)) {
                r->match = match;
                r->pending = true;
                stop = true;
            }
            window_pos = copy_pos;
            produced = copy_produced;
            goto next_stretch;
        }
        produced += window_pos - stretch_start;
        if (window_pos == window_end)
            window_pos = wrap_window(s);
    next_stretch:;
    }
    count &= 0xFF;  // at most 63
    r->bits.buffer = buffer & ((uint64_t(1) << count) - 1);
    r->bits.count = count;
    r->bits.input.next = next;
    r->window_pos = window_pos;
    r->produced = produced;
    return step;
}

static_assert(kFastLiteralLookup == kCopiedLiteralWidth && kFastDistanceLookup == kCopiedDistanceWidth);

#if defined(__x86_64__) || defined(__i386__)
// The fast loop is compiled twice for each kind of window: with BMI1 and
// BMI2 (shifts by a register count, bzhi, bextr), chosen at run time where
// the CPU has them, and for any x86 CPU.
template <bool kLinear, GroupForm kGroups>
__attribute__((target("bmi,bmi2"), noinline)) SymbolStep run_fast_loop_bmi2(HuffmanRun *r)
{
    return fast_loop_body<kLinear, true, kGroups>(r);
}

#endif

template <bool kLinear, GroupForm kGroups>
__attribute__((noinline)) SymbolStep run_fast_loop_plain(HuffmanRun *r)
{
    return fast_loop_body<kLinear, false, kGroups>(r);
}

FastLoopForm fast_loop_form = FastLoopForm::fastest;

LiteralGroups literal_groups = LiteralGroups::by_block;

// How the fast loop takes runs of literals in the block in progress: in
// groups where its codes say that most of its symbols are literals, in
// groups of pairs where most of them have short codes too (or as a test
// asks).
GroupForm literal_group_form(const DecompressorState *s)
{
    switch (literal_groups) {
    case LiteralGroups::never: return GroupForm::none;
    case LiteralGroups::always: return GroupForm::singles;
    case LiteralGroups::pairs: return GroupForm::pairs;
    case LiteralGroups::by_block: break;
    }
    if (!s->mostly_literals)
        return GroupForm::none;
    return s->short_literals ? GroupForm::pairs : GroupForm::singles;
}

template <bool kLinear>
SymbolStep run_fast_loop_in_window(HuffmanRun *r, GroupForm groups)
{
#if defined(__x86_64__) || defined(__i386__)
    if (fast_loop_form == FastLoopForm::fastest && cpu_has_bmi2() && cpu_has_bmi1()) {
        switch (groups) {
        case GroupForm::none: return run_fast_loop_bmi2<kLinear, GroupForm::none>(r);
        case GroupForm::singles: return run_fast_loop_bmi2<kLinear, GroupForm::singles>(r);
        case GroupForm::pairs: return run_fast_loop_bmi2<kLinear, GroupForm::pairs>(r);
        }
    }
#endif
    switch (groups) {
    case GroupForm::none: return run_fast_loop_plain<kLinear, GroupForm::none>(r);
    case GroupForm::singles: return run_fast_loop_plain<kLinear, GroupForm::singles>(r);
    case GroupForm::pairs: break;
    }
    return run_fast_loop_plain<kLinear, GroupForm::pairs>(r);
}

// The compiled fast loop for the block in progress: one for each kind of
// window, each form and each way of taking runs of literals. The pair
// table is made the first time a block's packed roots take pairs.
SymbolStep run_fast_loop(HuffmanRun *r)
{
    const GroupForm groups = literal_group_form(r->s);
    if (groups == GroupForm::pairs && !r->s->pairs_ready) {
        build_pair_table(r->s->fast_entries, r->s->pair_entries);
        r->s->pairs_ready = true;
    }
    return r->s->direct_output ? run_fast_loop_in_window<true>(r, groups) : run_fast_loop_in_window<false>(r, groups);
}

}  // namespace

void choose_fast_loop_form(FastLoopForm form)
{
    fast_loop_form = form;
}

void choose_literal_groups(LiteralGroups groups)
{
    literal_groups = groups;
}

int32_t decode_compressed_data(uint32_t room)
{
    DecompressorState *s = &decompressor_state;
    HuffmanRun r{s, open_bit_cursor(s), block_codes(s), s->window, s->window_pos, 0, room,
                 MatchCopy{s->copy_length, s->copy_source}, false};
    if (s->state_flags & kCopyPending)
        r.pending = copy_match(s, r.window, &r.window_pos, &r.match, &r.produced, room);
    SymbolStep step = SymbolStep::more;
    while (r.produced < room && step == SymbolStep::more)
        step = fast_loop_ready(&r) ? run_fast_loop(&r) : decode_next_symbol(&r);
    close_bit_cursor(s, r.bits);
    s->window_pos = r.window_pos;
    // The match state is kept also on failure, so that a later read (the
    // drain of decompress_end) never continues a copy that is over, from a
    // source index the window has moved past.
    s->copy_length = uint16_t(r.match.length);
    s->copy_source = r.match.source;
    s->state_flags = uint8_t(r.pending ? s->state_flags | kCopyPending : s->state_flags & ~kCopyPending);
    if (step == SymbolStep::invalid) {
        error_code = kErrorBadData;
        return kExpandFailed;
    }
    if (step == SymbolStep::block_ended)
        end_current_block(s);
    deliver_output();
    return int32_t(r.produced);
}

int32_t expand_stored_block(uint32_t room)
{
    DecompressorState *s = &decompressor_state;
    if (!(s->state_flags & kBlockPrepared) && !prepare_stored_block(s))
        return kExpandFailed;
    uint32_t produced = 0;
    while (produced < room) {
        if (s->stored_remaining == 0) {
            end_current_block(s);
            break;
        }
        uint32_t n = room - produced;
        if (n > s->stored_remaining)
            n = s->stored_remaining;
        if (n > s->window_end - s->window_pos)
            n = s->window_end - s->window_pos;
        const uint32_t got = uint32_t(take_stream_bytes(s->window + s->window_pos, n));
        s->window_pos += got;
        if (got < n) {
            // As if taken one at a time: the byte that was not there counts as taken.
            s->stored_remaining = uint16_t(s->stored_remaining - got - 1);
            error_code = kErrorBadData;
            return kExpandFailed;
        }
        s->stored_remaining = uint16_t(s->stored_remaining - got);
        produced += got;
        if (s->window_pos == s->window_end)
            wrap_window(s);
    }
    deliver_output();
    return int32_t(produced);
}

int32_t expand_fixed_block(uint32_t room)
{
    DecompressorState *s = &decompressor_state;
    if (!(s->state_flags & kBlockPrepared) && !prepare_fixed_block(s))
        return kExpandFailed;
    return continue_huffman_block(s, room);
}

int32_t expand_dynamic_block(uint32_t room)
{
    DecompressorState *s = &decompressor_state;
    if (!(s->state_flags & kBlockPrepared) && !prepare_dynamic_block(s))
        return kExpandFailed;
    return continue_huffman_block(s, room);
}

uint32_t make_room_in_window()
{
    DecompressorState *s = &decompressor_state;
    if (!s->direct_output)
        return kWindowSize;
    if (s->window_end - s->window_pos < kDirectSpan && s->window_pos > kMaxDistance) {
        // Every byte a distance can reach lies in the last kMaxDistance
        // bytes; those before them have been delivered. A pending match's
        // source moves with them.
        const uint32_t moved = s->window_pos - kMaxDistance;
        std::memmove(s->window, s->window + moved, kMaxDistance);
        s->window_pos = kMaxDistance;
        s->delivered_pos = kMaxDistance;
        if (s->state_flags & kCopyPending)
            s->copy_source -= moved;
    }
    return kDirectSpan;  // window_end - window_pos >= kDirectSpan now
}

int32_t run_block_loop(uint8_t *buffer, uint32_t max)
{
    DecompressorState *s = &decompressor_state;
    s->output_cursor = buffer;
    uint32_t produced = 0;
    for (;;) {
        if ((s->state_flags & kBlockTypeMask) == 0) {
            if (s->state_flags & kFinalBegun)
                return int32_t(produced);
            if (!read_block_header(s))
                return kExpandFailed;
        }
        const uint32_t room = max - produced;
        int32_t count;
        switch (s->state_flags & kBlockTypeMask) {
        case kBlockStored: count = expand_stored_block(room); break;
        case kBlockFixed: count = expand_fixed_block(room); break;
        default: count = expand_dynamic_block(room); break;
        }
        if (count == kExpandFailed) {
            // The bytes the failing handler put in the window stay
            // undelivered for good: a later read (the drain of
            // decompress_end) must again start with nothing pending, or
            // it would deliver them too, beyond the room it was given.
            s->delivered_pos = s->window_pos;
            return kExpandFailed;
        }
        if (count == 0 && (s->state_flags & kFinalBegun))
            return int32_t(produced);
        produced += uint32_t(count);
        if (produced >= max)
            return int32_t(produced);
    }
}

}  // namespace decompressor
