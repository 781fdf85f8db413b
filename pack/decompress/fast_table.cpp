// The fast loop's packed root tables (fast_table.h), built from a root of
// the table chain once per prepared block, each root index on its own, then
// repeated up to the copy's fixed width.
#include "decompress/fast_table.h"

#include <array>
#include <cstring>

#include "decompress/state.h"

namespace decompressor {
namespace {

constexpr uint32_t kMaxExtraBits = 13;

// What every action of a root entry adds to its code length in the packed
// entry, what the code length is multiplied by there and where the value
// goes, for each code: the kind, the extra-bit count and the code length
// again in bits 8-11 (or, for a length, the fixed 8 in bits 8-15 and the
// code length in bits 16-19); for a literal bit 31 and the fixed 11 in bits
// 8-15. So translating an entry needs no branch (a block's roots are
// translated whole, and their actions follow no pattern a branch predictor
// could learn). A slow entry's other fields are never read.
struct ActionPart {
    uint32_t added;
    uint32_t width_factor;
    uint32_t value_shift;
};

using ActionParts = std::array<ActionPart, 256>;

constexpr ActionParts make_action_parts(bool distance_code)
{
    ActionParts parts{};
    for (uint32_t action = 0; action < 256; ++action) {
        const uint32_t kind = action <= kMaxExtraBits        ? (distance_code ? kFastMatch : kFastLength)
                              : action == kActionEndOfBlock ? kFastEndOfBlock
                              : action == kActionPlain      ? kFastLiteral
                                                            : kFastSlow;
        if (kind == kFastLiteral)
            parts[action] = {kFastLiteralFlag | kFastLiteralLookup << 8, 1, 16};
        else if (kind == kFastLength)
            parts[action] = {kFastDistanceLookup << 8 | action, 0x10001, 20};
        else
            parts[action] = {kind << 12 | (kind == kFastMatch ? action : 0), 0x101, 16};
    }
    return parts;
}

constexpr ActionParts literal_length_parts = make_action_parts(false);
constexpr ActionParts distance_parts = make_action_parts(true);

// The packed entry of one root entry, from its action, width and value.
inline uint32_t translate_entry(const DecodeEntry &e, const ActionParts &parts)
{
    const ActionPart &part = parts[e.action];
    return uint32_t(e.value) << part.value_shift | (part.added + e.width * part.width_factor);
}

void translate_root(const DecodeEntry *root, uint32_t width, const ActionParts &parts, uint32_t *fast)
{
    const uint32_t size = uint32_t(1) << width;
    for (uint32_t i = 0; i < size; ++i)
        fast[i] = translate_entry(root[i], parts);
}

}  // namespace

uint32_t pack_fast_literal_entry(const DecodeEntry &e)
{
    return translate_entry(e, literal_length_parts);
}

uint32_t pack_fast_distance_entry(const DecodeEntry &e)
{
    return translate_entry(e, distance_parts);
}

void build_pair_table(const uint32_t *fast, uint32_t *pairs)
{
    constexpr uint32_t mask = kFastLiteralEntries - 1;
    static_assert(kPairWidth > kCopiedLiteralWidth && kPairWidth < 16);
    // Code by code: a literal's code of length L is at index j < 2^L of
    // the packed copy (and repeated above it); its pairs are the indices
    // j + (r << L), where the bits r after it give the second literal when
    // its code takes no more than the kPairWidth - L bits of r. Every
    // other index begins with no literal and stays 0.
    std::memset(pairs, 0, sizeof(uint32_t) * kPairEntries);
    for (uint32_t j = 0; j < kFastLiteralEntries; ++j) {
        const uint32_t first = fast[j];
        const uint32_t used = fast_used_bits(first);
        if (!is_fast_literal(first) || (j >> used) != 0)
            continue;  // no literal, or a repeat of one at a lower index
        const uint32_t one = kPairLiteral | (fast_value(first) & 0xFF) << 16 | 1 << 8 | used;
        const uint32_t room = kPairWidth - used;
        for (uint32_t r = 0; r < (uint32_t(1) << room); ++r) {
            const uint32_t second = fast[r & mask];
            const bool two = is_fast_literal(second) && fast_used_bits(second) <= room;
            pairs[j | r << used] =
                two ? one + (1 << 8) + fast_used_bits(second) + ((fast_value(second) & 0xFF) << 24) : one;
        }
    }
}

void build_fast_table(const DecodeEntry *root, uint32_t width, uint32_t copy_width, bool distance_code,
                      uint32_t *fast)
{
    translate_root(root, width, distance_code ? distance_parts : literal_length_parts, fast);
    for (; width < copy_width; ++width)
        std::memcpy(fast + (size_t(1) << width), fast, sizeof(uint32_t) << width);
}

}  // namespace decompressor
