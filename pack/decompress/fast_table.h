// Packed copies of a block's root decoding tables for the fast decoding loop
// (blocks.cpp): one 32-bit entry per root index that says in one load what
// the next bits hold and how many of them to drop, extra bits included.
//
// A literal/length entry holds a literal, a length with its base and
// extra-bit count, the end of the block, or "slow": a link to a deeper table
// or an invalid code, which the loop decodes through the table chain
// itself. A distance entry holds a base with its extra-bit count, or "slow"
// likewise.
//
// Layout of an entry, from bit 0:
//   bits 0-7   bits the entry uses up: the code length, plus the extra bits
//              of a length or distance (at most 8 + 13, so bits 5-7 are 0
//              and a shift by the whole entry shifts by this count)
//   bits 8-15  a literal: 11, the width of the literal/length copy; a
//              length: 8, the width of the distance copy; so that the low
//              16 bits are the control word of BMI's bextr that takes the
//              next lookup's index from the bits before this entry's are
//              dropped. Otherwise bits 8-11 hold the code length alone and
//              bits 12-15 the kind (FastKind).
//   a literal: bits 16-23 the literal, bit 31 set (for a literal only);
//   a length: bits 16-19 the code length alone, bits 20-30 the base;
//   otherwise: bits 16-31 the base of a distance.
#pragma once

#include <cstdint>

#include "decompress/decode_table.h"

namespace decompressor {

enum FastKind : uint32_t {
    kFastLength = 0,       // a length (the kind field reads 0 under bits 8-15 = 8)
    kFastMatch = 1,        // a distance
    kFastEndOfBlock = 2,
    kFastSlow = 3,         // a link or an invalid code: decode through the chain
    kFastLiteral = 8,      // told by kFastLiteralFlag, not by the kind field
};

inline constexpr uint32_t kFastLiteralFlag = 0x80000000u;
inline constexpr uint32_t kFastLiteralLookup = 11;  // the literal/length copy's width (state.h)
inline constexpr uint32_t kFastDistanceLookup = 8;  // the distance copy's width (state.h)

inline uint32_t fast_used_bits(uint32_t e) { return e & 0xFF; }
inline uint32_t fast_code_bits(uint32_t e) { return (e >> 8) & 0xF; }
inline uint32_t fast_kind(uint32_t e) { return (e >> 12) & 0xF; }
inline uint32_t fast_value(uint32_t e) { return e >> 16; }  // a literal's value is its low 8 bits
inline bool is_fast_literal(uint32_t e) { return (e & kFastLiteralFlag) != 0; }
inline uint32_t fast_length_code_bits(uint32_t e) { return (e >> 16) & 0xF; }
inline uint32_t fast_length_base(uint32_t e) { return e >> 20; }

// The packed entry of one root entry of the literal/length code, and of
// the distance code (for PackedRoot.pack, decode_table.h).
uint32_t pack_fast_literal_entry(const DecodeEntry &e);
uint32_t pack_fast_distance_entry(const DecodeEntry &e);

// A literal-pair entry says what the next kPairWidth bits begin with when
// that is a literal: the literal, and the literal after it when its code
// too lies wholly in those bits. From bit 0:
//   bits 0-6   bits the entry uses up: the one code's length or the two's
//   bit 7      a literal at all (kPairLiteral); an entry without it is 0
//              and says nothing (a length, the end of the block, a link)
//   bits 8-15  the count of literals, 1 or 2 (a byte, taken in one step)
//   bits 16-23 the first literal, bits 24-31 the second (0 when one only)
inline constexpr uint32_t kPairLiteral = 0x80;

inline uint32_t pair_used_bits(uint32_t p) { return p & 0x7F; }
inline uint32_t pair_literal_count(uint32_t p) { return (p >> 8) & 0xFF; }

// Fills pairs[0 .. kPairEntries) from the packed literal/length copy fast
// (kFastLiteralEntries entries).
void build_pair_table(const uint32_t *fast, uint32_t *pairs);

// Fills fast[0 .. 2^copy_width) from a root of lookup width `width` (a
// literal/length or a distance root): each root entry packed, and the
// packed root repeated when it is narrower than the copy, so that the
// copy is indexed by the next copy_width bits whatever the root's width
// (an entry's code uses no more than the root's width of them).
// Requires: root non-null, width <= copy_width <= 15.
void build_fast_table(const DecodeEntry *root, uint32_t width, uint32_t copy_width, bool distance_code,
                      uint32_t *fast);

}  // namespace decompressor
