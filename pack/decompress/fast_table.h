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
//   bits 8-15  a literal: 11, the width of the literal/length copy, so that
//              the low 16 bits are the control word of BMI's bextr that
//              takes the next symbol's index from the bits before this
//              literal's are dropped. Otherwise bits 8-11 hold the code
//              length alone and bits 12-15 the kind (FastKind).
//   bits 16-30 the literal, or the base of a length or distance
//   bit 31     set for a literal and only then
#pragma once

#include <cstdint>

#include "decompress/decode_table.h"

namespace decompressor {

enum FastKind : uint32_t {
    kFastMatch = 1,        // a length (literal/length table) or a distance
    kFastEndOfBlock = 2,
    kFastSlow = 3,         // a link or an invalid code: decode through the chain
    kFastLiteral = 8,      // told by kFastLiteralFlag, not by the kind field
};

inline constexpr uint32_t kFastLiteralFlag = 0x80000000u;
inline constexpr uint32_t kFastLiteralLookup = 11;  // the literal/length copy's width (state.h)

inline uint32_t fast_used_bits(uint32_t e) { return e & 0xFF; }
inline uint32_t fast_code_bits(uint32_t e) { return (e >> 8) & 0xF; }
inline uint32_t fast_kind(uint32_t e) { return (e >> 12) & 0xF; }
inline uint32_t fast_value(uint32_t e) { return e >> 16; }  // a literal's value is its low 8 bits
inline bool is_fast_literal(uint32_t e) { return (e & kFastLiteralFlag) != 0; }

// The packed entry of one root entry (of either code).
uint32_t pack_fast_entry(const DecodeEntry &e);

// Repeats the filled first 2^width entries of fast until 2^copy_width are
// filled: an index's low `width` bits alone select its entry.
void repeat_fast_root(uint32_t width, uint32_t copy_width, uint32_t *fast);

// Fills fast[0 .. 2^copy_width) from a root of lookup width `width` (a
// literal/length or a distance root): each root entry packed, and the
// packed root repeated when it is narrower than the copy, so that the
// copy is indexed by the next copy_width bits whatever the root's width
// (an entry's code uses no more than the root's width of them).
// Requires: root non-null, width <= copy_width <= 15.
void build_fast_table(const DecodeEntry *root, uint32_t width, uint32_t copy_width, uint32_t *fast);

}  // namespace decompressor
