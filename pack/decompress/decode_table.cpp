// Building and releasing multi-level decoding tables for canonical Huffman
// codes (RFC 1951, 3.2.2); layout and contracts in decode_table.h.
//
// Codes are assigned by increasing length and, within a length, by
// increasing symbol; the unassigned codes of an incomplete code are added as
// filler codes of the longest length, so every table comes out full. Codes
// are held reversed (first stream bit in bit 0), which makes a code's bits
// directly usable as table indices. A table one level deeper covers W more
// code bits (W the root width); its own width j may be smaller when the
// codes under its prefix need fewer bits, and such a table never holds links.
// Only the tables themselves are obtained from the heap; the working arrays
// live in the call's frame.
#include "decompress/decode_table.h"

#include "common/error_code.h"
#include "common/memory.h"

namespace {

constexpr unsigned kMaxCodeLength = 16;
constexpr unsigned kMaxSymbols = 288;
constexpr uint16_t kFillerSymbol = 0xFFFF;

// Obtains a table of 2^width entries behind its leading entry; null when
// memory is exhausted.
DecodeEntry *obtain_table(unsigned width)
{
    size_t entries = (size_t(1) << width) + 1;
    auto *block = static_cast<DecodeEntry *>(obtain_memory(entries * sizeof(DecodeEntry)));
    if (block == nullptr)
        return nullptr;
    block[0].action = 0;
    block[0].width = uint8_t(width);
    block[0].value = 0;
    block[0].subtable = nullptr;
    return block + 1;
}

DecodeEntry make_entry(uint16_t symbol, unsigned width, unsigned direct_count, const uint16_t *bases,
                       const uint16_t *extras)
{
    DecodeEntry e;
    e.width = uint8_t(width);
    e.subtable = nullptr;
    if (symbol == kFillerSymbol) {
        e.action = kActionInvalid;
        e.value = 0;
    } else if (symbol < direct_count) {
        e.action = symbol < 256 ? kActionPlain : kActionEndOfBlock;
        e.value = symbol;
    } else {
        e.action = uint8_t(extras[symbol - direct_count]);
        e.value = bases[symbol - direct_count];
    }
    return e;
}

// The next canonical code after `code` (reversed, `length` bits): one is
// added at bit length - 1 and carried towards bit 0.
uint32_t next_reversed_code(uint32_t code, unsigned length)
{
    uint32_t bit = uint32_t(1) << (length - 1);
    while (code & bit) {
        code ^= bit;
        bit >>= 1;
    }
    return code ^ bit;
}

}  // namespace

void release_table_chain(DecodeEntry **slot)
{
    DecodeEntry *table = *slot;
    while (table != nullptr) {
        DecodeEntry *block = table - 1;
        table = block->subtable;
        release_memory(block);
    }
    *slot = nullptr;
}

unsigned table_width(const DecodeEntry *table)
{
    return table[-1].width;
}

const DecodeEntry *next_table_in_chain(const DecodeEntry *table)
{
    return table[-1].subtable;
}

int build_decode_table(const uint16_t *lengths, unsigned n, unsigned direct_count,
                       const uint16_t *bases, const uint16_t *extras, DecodeEntry **slot,
                       uint16_t *lookup_bits)
{
    release_table_chain(slot);
    if (n > kMaxSymbols)
        return 2;

    // 1. Codes of each length.
    int32_t count[kMaxCodeLength + 1] = {};
    for (unsigned i = 0; i < n; ++i) {
        if (lengths[i] > kMaxCodeLength)
            return 2;
        ++count[lengths[i]];
    }
    // 2. No codes at all: an empty table.
    if (count[0] == int32_t(n)) {
        *lookup_bits = 0;
        return 0;
    }
    // 3. Root width: the preferred width within [shortest, longest].
    unsigned shortest = 1;
    while (count[shortest] == 0)
        ++shortest;
    unsigned longest = kMaxCodeLength;
    while (count[longest] == 0)
        --longest;
    unsigned root_width = *lookup_bits;
    if (root_width < shortest)
        root_width = shortest;
    if (root_width > longest)
        root_width = longest;
    *lookup_bits = uint16_t(root_width);

    // 4. Over-subscription test; the codes left free become fillers.
    int32_t free_codes = int32_t(1) << shortest;
    for (unsigned len = shortest; len < longest; ++len) {
        free_codes -= count[len];
        if (free_codes < 0)
            return 2;
        free_codes <<= 1;
    }
    free_codes -= count[longest];
    if (free_codes < 0)
        return 2;
    const int32_t fillers = free_codes;
    count[longest] += fillers;

    // 5. Symbols sorted by length, then by symbol number.
    uint16_t sorted[kMaxSymbols];
    unsigned offset[kMaxCodeLength + 2] = {};
    for (unsigned len = 1; len <= kMaxCodeLength; ++len)
        offset[len + 1] = offset[len] + unsigned(len == longest ? count[len] - fillers : count[len]);
    const unsigned real_codes = offset[kMaxCodeLength + 1];
    for (unsigned i = 0; i < n; ++i)
        if (lengths[i] != 0)
            sorted[offset[lengths[i]]++] = uint16_t(i);

    // 6-9. Assign the codes and place them, opening tables as needed.
    int32_t remaining[kMaxCodeLength + 1];
    for (unsigned len = 0; len <= kMaxCodeLength; ++len)
        remaining[len] = count[len];
    DecodeEntry *open_table[kMaxCodeLength + 2];
    unsigned open_width[kMaxCodeLength + 2];
    uint32_t open_prefix[kMaxCodeLength + 2];
    int level = -1;
    int covered = -int(root_width);
    DecodeEntry *root = nullptr;
    DecodeEntry *last = nullptr;
    uint32_t code = 0;
    const unsigned total_codes = real_codes + unsigned(fillers);
    unsigned next_sorted = 0;
    unsigned len = shortest;
    for (unsigned k = 0; k < total_codes; ++k) {
        uint16_t symbol;
        if (k < real_codes) {
            symbol = sorted[next_sorted++];
            len = lengths[symbol];
        } else {
            symbol = kFillerSymbol;
            len = longest;
        }
        while (int(len) > covered + int(root_width)) {
            ++level;
            covered += int(root_width);
            int limit = int(longest) - covered;
            if (limit > int(root_width))
                limit = int(root_width);
            // A code may pass through a level without ending in it (when the
            // first code under a prefix is longer than covered + W, which only
            // incomplete codes allow); that level's table then holds only
            // links and gets the full width W, so it is full like any other.
            int width = int(len) - covered;
            if (width > limit)
                width = limit;
            int32_t room = (int32_t(1) << width) - remaining[len];
            while (room > 0 && width < limit) {
                ++width;
                if (width >= limit)
                    break;
                room <<= 1;
                if (count[covered + width] >= room)
                    break;
                room -= count[covered + width];
            }
            DecodeEntry *table = obtain_table(unsigned(width));
            if (table == nullptr) {
                release_table_chain(&root);
                error_code = kErrorNoMemory;
                return -1;
            }
            if (last != nullptr)
                last[-1].subtable = table;
            else
                root = table;
            last = table;
            if (level > 0) {
                DecodeEntry link;
                link.action = uint8_t(kActionLinkBase + width);
                link.width = uint8_t(root_width);
                link.value = 0;
                link.subtable = table;
                uint32_t index = (code >> (covered - int(root_width))) & ((uint32_t(1) << root_width) - 1);
                open_table[level - 1][index] = link;
            }
            open_table[level] = table;
            open_width[level] = unsigned(width);
            open_prefix[level] = code & ((uint32_t(1) << covered) - 1);
        }
        // Place the code at every index of the deepest table that it matches.
        const unsigned entry_width = len - unsigned(covered);
        const DecodeEntry entry = make_entry(symbol, entry_width, direct_count, bases, extras);
        DecodeEntry *table = open_table[level];
        const uint32_t size = uint32_t(1) << open_width[level];
        for (uint32_t i = code >> covered; i < size; i += uint32_t(1) << entry_width)
            table[i] = entry;
        --remaining[len];

        code = next_reversed_code(code, len);
        while (level > 0 && (code & ((uint32_t(1) << covered) - 1)) != open_prefix[level]) {
            --level;
            covered -= int(root_width);
        }
    }
    *slot = root;
    return (fillers > 0 && longest > 1) ? 1 : 0;
}
