// The decompressor's one global state record and its flag bits.
//
// One stream is open at a time for the whole library, so every operation of
// the engine works on `decompressor_state`. The record is valid between
// decompress_begin and decompress_end; after a failed read it stays as the
// failing step left it until the next begin resets it. Invariants between
// operations: delivered_pos <= window_pos <= 32768 (window_pos is 0 after a
// wrap); bit_count <= 15, and once the source has ended it includes the
// bit_overrun zero bits fetched past the end, which are never consumed; a
// table slot is empty or holds the root of a whole chain (decode_table.h).
#pragma once

#include <cstdint>

#include "common/callbacks.h"
#include "decompress/decode_table.h"

inline constexpr uint32_t kWindowSize = 32768;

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

struct DecompressorState {
    uint8_t state_flags;               // stream state, bits above
    ByteSource source;                 // callback of the open stream; null when closed
    uint8_t container;                 // 1 zip entry, 2 gzip member, anything else: detect
    uint8_t *window;                   // 32768-byte history, or null
    DecodeEntry *literal_table;        // literal/length (or code-length) chain root, or null
    DecodeEntry *distance_table;       // distance chain root, or null
    uint16_t header_flags;             // gzip FLG or zip general purpose bit flag
    uint16_t method;                   // gzip CM (0xFFFF when missing) or zip method
    uint32_t expected_crc;             // CRC-32 from the header, descriptor or trailer
    uint32_t compressed_size;          // zip compressed size; stored entry: bytes left to copy
    uint64_t expected_size;            // zip uncompressed size or gzip ISIZE
    uint64_t output_total;             // bytes delivered since begin
    uint8_t *output_cursor;            // next free byte of the caller's buffer during a read
    uint16_t delivered_pos;            // window index delivered up to
    uint32_t bit_buffer;               // unused input bits, next bit in bit 0
    uint16_t bit_count;                // valid low bits of bit_buffer
    uint16_t literal_lookup_bits;      // root width of literal_table
    uint16_t distance_lookup_bits;     // root width of distance_table
    uint16_t copy_length;              // bytes of the current match still to copy
    uint16_t copy_source;              // window index of the next byte of the match
    uint16_t stored_remaining;         // bytes left in the current stored block
    uint16_t window_pos;               // next write index in the window
    // Beyond the record of the design: two guards that keep bad input from
    // producing bytes it does not describe.
    uint16_t bit_overrun;              // bits counted in bit_count that were never received (0, 8, 16, 24)
    uint16_t history_length;           // bytes of this stream in the window, at most 32768
    // Set by decompress_begin: after a gzip trailer the end looks at the
    // next two bytes and reports 7 when another member starts there (UNZIP
    // would lose it). A caller that expands member after member clears it
    // and finds the next member itself.
    bool probe_next_member;
};

extern DecompressorState decompressor_state;

// Keeps only the stream bits: the block in progress has ended.
inline void end_block(DecompressorState *s)
{
    s->state_flags &= kStreamBits;
}
