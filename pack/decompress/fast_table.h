// Packed copies of a block's root decoding tables for the fast decoding loop
// (blocks.cpp): one 32-bit entry per root index that says in one load what
// the next bits hold and how many of them to drop, extra bits included.
//
// A literal/length entry holds one literal, or two literals when both codes
// fit in the root's width together (so a run of short codes costs one lookup
// per two bytes), a length with its base and extra-bit count, the end of the
// block, or "slow": a link to a deeper table or an invalid code, which the
// loop decodes through the table chain itself. A distance entry holds a base
// with its extra-bit count, or "slow" likewise.
//
// Layout of an entry, from bit 0:
//   bits 0-7   bits the entry uses up: code length, plus the extra bits of a
//              length or distance, or both code lengths of a literal pair
//   bits 8-11  the code length alone (of a pair: the first code's)
//   bits 12-15 the kind (FastKind)
//   bits 16-31 the literal (a pair: first in bits 16-23, second above), or
//              the base of a length or distance
#pragma once

#include <cstdint>

#include "decompress/decode_table.h"

namespace decompressor {

enum FastKind : uint32_t {
    kFastLiteral = 1,
    kFastLiteralPair = 2,
    kFastMatch = 3,        // a length (literal/length table) or a distance
    kFastEndOfBlock = 4,
    kFastSlow = 5,         // a link or an invalid code: decode through the chain
};

inline uint32_t fast_used_bits(uint32_t e) { return e & 0xFF; }
inline uint32_t fast_code_bits(uint32_t e) { return (e >> 8) & 0xF; }
inline uint32_t fast_kind(uint32_t e) { return (e >> 12) & 0xF; }
inline uint32_t fast_value(uint32_t e) { return e >> 16; }

// Fills fast[0 .. 2^width) from the literal/length root of lookup width
// `width`, pairing literals whose two codes fit in width bits together.
// Requires: root non-null, width <= 15.
void build_fast_literal_table(const DecodeEntry *root, uint32_t width, uint32_t *fast);

// Fills fast[0 .. 2^width) from the distance root of lookup width `width`.
void build_fast_distance_table(const DecodeEntry *root, uint32_t width, uint32_t *fast);

}  // namespace decompressor
