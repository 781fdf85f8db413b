// The fast loop's packed root tables (fast_table.h), built from a root of
// the table chain once per prepared block, each root index on its own.
#include "decompress/fast_table.h"

#include <array>

namespace decompressor {
namespace {

constexpr uint32_t kMaxExtraBits = 13;

uint32_t pack_entry(uint32_t used, uint32_t code_bits, FastKind kind, uint32_t value)
{
    return used | code_bits << 8 | uint32_t(kind) << 12 | value << 16;
}

// The kind of every action of a root entry, so that translating an entry
// needs no branch (a block's roots are translated whole, and their actions
// follow no pattern a branch predictor could learn).
constexpr std::array<uint8_t, 256> kind_of_action = [] {
    std::array<uint8_t, 256> kinds{};
    for (uint32_t action = 0; action < 256; ++action)
        kinds[action] = action <= kMaxExtraBits        ? kFastMatch
                        : action == kActionEndOfBlock ? kFastEndOfBlock
                        : action == kActionPlain      ? kFastLiteral
                                                      : kFastSlow;
    return kinds;
}();

uint32_t translate_entry(const DecodeEntry &e)
{
    const uint32_t kind = kind_of_action[e.action];
    const uint32_t code_bits = kind == kFastSlow ? 0 : e.width;
    const uint32_t extra = kind == kFastMatch ? e.action : 0;
    const uint32_t value = kind == kFastSlow ? 0 : e.value;
    return pack_entry(code_bits + extra, code_bits, FastKind(kind), value);
}

void translate_root(const DecodeEntry *root, uint32_t width, uint32_t *fast)
{
    const uint32_t size = uint32_t(1) << width;
    for (uint32_t i = 0; i < size; ++i)
        fast[i] = translate_entry(root[i]);
}

}  // namespace

void build_fast_literal_table(const DecodeEntry *root, uint32_t width, uint32_t *fast)
{
    translate_root(root, width, fast);
}

void build_fast_distance_table(const DecodeEntry *root, uint32_t width, uint32_t *fast)
{
    translate_root(root, width, fast);  // a distance root holds no literal or end of block
}

}  // namespace decompressor
