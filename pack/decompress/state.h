// The decompressor's one global state record and its flag bits.
//
// One stream is open at a time for the whole library, so every operation of
// the engine works on `decompressor_state`. The record is valid between
// decompress_begin and decompress_end; after a failed read it stays as the
// failing step left it until the next begin resets it. Invariants between
// operations: delivered_pos <= window_pos <= window_end, and window_pos <
// window_end in the ring (window_pos is 0 after a wrap); bit_count <= 63,
// and once the source has ended it includes the bit_overrun zero bits
// fetched past the end, which are never consumed; a
// table slot is empty or holds the root of a whole chain (decode_table.h).
#pragma once

#include <cstdint>

#include "common/callbacks.h"
#include "decompress/decode_table.h"
#include "decompress/decompressor.h"

namespace decompressor {

// The history a match may reach back into is 32768 bytes. The window that
// holds it is a ring of twice that size, so that a match copy may write a
// few bytes past its end without touching any byte a later match can still
// refer to; kWindowSlack bytes after the ring's end take such writes there.
inline constexpr uint32_t kMaxDistance = 32768;
inline constexpr uint32_t kWindowSize = 2 * kMaxDistance;
inline constexpr uint32_t kWindowSlack = 32;

// A stream expanded whole into the engine's own memory (decompress_read_direct)
// uses a linear window instead of the ring, of kMaxDistance bytes of
// history and kDirectSpan bytes of new output, which the caller takes where
// they lie, kDirectSpan bytes a read. Before a read finds less room than
// that, the last kMaxDistance bytes move to the window's start and the new
// output goes after them.
inline constexpr uint32_t kDirectSpan = 256 * 1024;
inline constexpr uint32_t kDirectWindowEnd = kMaxDistance + kDirectSpan;

// state_flags: the two-bit field holds the type of the block in progress
// plus one (0 none, 1 stored, 2 fixed, 3 dynamic); the others are single bits.
inline constexpr uint8_t kBlockTypeMask = 0x03;
inline constexpr uint8_t kBlockStored = 1;
inline constexpr uint8_t kBlockFixed = 2;
inline constexpr uint8_t kBlockDynamic = 3;
inline constexpr uint8_t kCopyPending = 0x10;    // a match copy continues at the next read
inline constexpr uint8_t kBlockPrepared = 0x20;  // tables built, or stored length read
inline constexpr uint8_t kHeaderParsed = 0x40;   // the container header has been read
inline constexpr uint8_t kFinalBegun = 0x80;     // the final block began, or the stored entry is copied
inline constexpr uint8_t kStreamBits = kHeaderParsed | kFinalBegun;  // kept when a block ends

// Where the compressed bytes come from: a per-byte ByteSource, or a
// BlockSource whose current block is [next, end). Bytes of a block that the
// engine has not taken stay there for the next read.
struct SourceInput {
    ByteSource source;         // per-byte callback, or null
    BlockSource block_source;  // block callback, or null
    const uint8_t *next;       // next byte of the current block not yet taken
    const uint8_t *end;        // end of the current block
    void *block_context;       // passed to block_source with every call
};

// Widest roots the fast decoding loop keeps packed copies of (fast_table.h).
// The copies always have these widths, a narrower root repeated to fill
// them, so that the loop indexes them with constant masks.
inline constexpr uint32_t kCopiedLiteralWidth = 11;   // widest literal/length root copied
inline constexpr uint32_t kCopiedDistanceWidth = 8;   // widest distance root copied
inline constexpr uint32_t kFastLiteralEntries = 1u << kCopiedLiteralWidth;
inline constexpr uint32_t kFastDistanceEntries = 1u << kCopiedDistanceWidth;
// The literal-pair table (fast_table.h) is indexed by this many bits.
inline constexpr uint32_t kPairWidth = 12;
inline constexpr uint32_t kPairEntries = 1u << kPairWidth;

struct DecompressorState {
    uint8_t state_flags;               // stream state, bits above
    SourceInput input;                 // the open stream's source; both callbacks null when closed
    uint8_t container;                 // 1 zip entry, 2 gzip member, anything else: detect
    uint8_t *window;                   // window_capacity + kWindowSlack bytes of history, or null
    uint32_t window_capacity;          // bytes of window before its slack: kWindowSize or kDirectWindowEnd
    uint32_t window_end;               // where the window is full: kWindowSize (ring) or kDirectWindowEnd
    bool direct_output;                // linear window whose bytes the caller takes in place
    DecodeEntry *literal_table;        // literal/length (or code-length) chain root, or null
    DecodeEntry *distance_table;       // distance chain root, or null
    uint16_t header_flags;             // gzip FLG or zip general purpose bit flag
    uint16_t method;                   // gzip CM (0xFFFF when missing) or zip method
    uint32_t expected_crc;             // CRC-32 from the header, descriptor or trailer
    uint64_t compressed_size;          // zip compressed size; stored entry: bytes left to copy
    uint64_t expected_size;            // zip uncompressed size or gzip ISIZE
    uint64_t output_total;             // bytes delivered since begin
    uint8_t *output_cursor;            // next free byte of the caller's buffer during a read
    uint32_t delivered_pos;            // window index delivered up to
    uint64_t bit_buffer;               // unused input bits, next bit in bit 0
    uint16_t bit_count;                // valid low bits of bit_buffer
    uint16_t literal_lookup_bits;      // root width of literal_table
    uint16_t distance_lookup_bits;     // root width of distance_table
    uint16_t copy_length;              // bytes of the current match still to copy
    uint32_t copy_source;              // window index of the next byte of the match
    uint16_t stored_remaining;         // bytes left in the current stored block
    uint32_t window_pos;               // next write index in the window (< window_end in the ring)
    // Two guards that keep bad input from producing bytes it does not
    // describe: bits never received are never used, and no distance reaches
    // back before the stream's first byte.
    uint16_t bit_overrun;              // bits counted in bit_count that were never received (multiple of 8)
    uint32_t history_length;           // bytes of this stream in the window, at most kMaxDistance
    // The fixed code's tables, built by the stream's first fixed block and
    // kept for its later ones; released with the window.
    DecodeEntry *fixed_literal_table;
    DecodeEntry *fixed_distance_table;
    uint16_t fixed_literal_bits;
    uint16_t fixed_distance_bits;
    bool fixed_codes_held;             // the fixed block in progress decodes with them
    uint32_t fixed_table_builds;       // times the fixed tables were built since the library loaded
    // Packed copies of the roots of the Huffman block in progress
    // (fast_table.h), made when it is prepared; valid while roots_copied is
    // set. They still hold the fixed tables' roots while fixed_roots_copied
    // is set, so that a later fixed block need not copy them again. One
    // array: the literal/length copy's kFastLiteralEntries entries, then the
    // distance copy's kFastDistanceEntries, so that the loop reaches both
    // from one pointer.
    bool roots_copied;
    bool fixed_roots_copied;
    // The block in progress is a dynamic one whose literal codes fill most
    // of the code space: the fast loop takes its literals in groups.
    bool mostly_literals;
    // ... and most of its literal codes are short enough that two come in
    // one lookup of the pair table: the groups go through it.
    bool short_literals;
    uint32_t fast_entries[kFastLiteralEntries + kFastDistanceEntries];
    // The literal pairs of the literal/length copy (fast_table.h), for the
    // fast loop's groups of literals; made from fast_entries when a block
    // first takes groups, valid while pairs_ready is set (cleared whenever
    // fast_entries is written).
    bool pairs_ready;
    uint32_t pair_entries[kPairEntries];
    // Set by decompress_begin: after a gzip trailer the end looks at the
    // next two bytes and reports 7 when another member starts there (UNZIP
    // would lose it). A caller that expands member after member clears it
    // and finds the next member itself.
    bool probe_next_member;
    // The input left after a stream ended by decompress_end_keeping_input:
    // the source with its current block, and the whole bytes still held in
    // bit_buffer (bit_count, bit_overrun); valid while input_kept is set.
    bool input_kept;
    SourceInput kept_input;
    // The forms this stream reads besides UNZIP's (decompressor.h); all off
    // after a begin.
    ReadingRules rules;
    // While a gzip header with FHCRC is read: the CRC-32 register over its
    // bytes so far (take_stream_byte folds each byte in while header_crc_on).
    bool header_crc_on;
    uint32_t header_crc;
};

extern DecompressorState decompressor_state;

// What the engine's expanding steps (the block loop and its handlers, the
// stored-entry copy) return instead of a count on failure, with error_code set.
inline constexpr int32_t kExpandFailed = -1;

// True while a stream is open (a source of either kind is set).
inline bool stream_open(const DecompressorState *s)
{
    return s->input.source != nullptr || s->input.block_source != nullptr;
}

// Keeps only the stream bits: the block in progress has ended.
inline void end_current_block(DecompressorState *s)
{
    s->state_flags &= kStreamBits;
}

}  // namespace decompressor
