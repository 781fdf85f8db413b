// The fast loop's packed root tables (fast_table.h), built from a root of
// the table chain once per prepared block, each root index on its own, then
// repeated up to the copy's fixed width.
#include "decompress/fast_table.h"

#include <array>
#include <cstring>

namespace decompressor {
namespace {

constexpr uint32_t kMaxExtraBits = 13;

// What every action of a root entry adds to its code length in the packed
// entry, and what the code length is multiplied by there: for a length or
// distance, an end of block or a slow entry the kind, the extra-bit count
// and the code length again in bits 8-11; for a literal bit 31 and the
// fixed 11 in bits 8-15. So translating an entry needs no branch (a block's
// roots are translated whole, and their actions follow no pattern a branch
// predictor could learn). A slow entry's other fields are never read.
struct ActionPart {
    uint32_t added;
    uint32_t width_factor;
};

constexpr std::array<ActionPart, 256> action_parts = [] {
    std::array<ActionPart, 256> parts{};
    for (uint32_t action = 0; action < 256; ++action) {
        const uint32_t kind = action <= kMaxExtraBits        ? kFastMatch
                              : action == kActionEndOfBlock ? kFastEndOfBlock
                              : action == kActionPlain      ? kFastLiteral
                                                            : kFastSlow;
        if (kind == kFastLiteral)
            parts[action] = {kFastLiteralFlag | kFastLiteralLookup << 8, 1};
        else
            parts[action] = {kind << 12 | (kind == kFastMatch ? action : 0), 0x101};
    }
    return parts;
}();

// The packed entry of one root entry, from its action, width and value.
inline uint32_t translate_entry(const DecodeEntry &e)
{
    const ActionPart &part = action_parts[e.action];
    return uint32_t(e.value) << 16 | (part.added + e.width * part.width_factor);
}

void translate_root(const DecodeEntry *root, uint32_t width, uint32_t *fast)
{
    const uint32_t size = uint32_t(1) << width;
    for (uint32_t i = 0; i < size; ++i)
        fast[i] = translate_entry(root[i]);
}

}  // namespace

uint32_t pack_fast_entry(const DecodeEntry &e)
{
    return translate_entry(e);
}

void repeat_fast_root(uint32_t width, uint32_t copy_width, uint32_t *fast)
{
    for (; width < copy_width; ++width)
        std::memcpy(fast + (size_t(1) << width), fast, sizeof(uint32_t) << width);
}

void build_fast_table(const DecodeEntry *root, uint32_t width, uint32_t copy_width, uint32_t *fast)
{
    translate_root(root, width, fast);
    repeat_fast_root(width, copy_width, fast);
}

}  // namespace decompressor
