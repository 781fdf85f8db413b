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
// live in the call's frame. A packed copy of the root, when asked for, is
// written beside the root entry by entry and widened with it.
#include "decompress/decode_table.h"

#include <cstring>

#include "common/error_code.h"
#include "common/memory.h"

namespace decompressor {
namespace {

constexpr unsigned kMaxCodeLength = 16;
constexpr unsigned kMaxSymbols = 288;
constexpr unsigned kMaxLevels = kMaxCodeLength + 2;

// The lengths of one code and what the builder has learnt of them.
struct CodeShape {
    int32_t count[kMaxCodeLength + 1];  // codes of each length, fillers included at `longest`
    unsigned shortest;
    unsigned longest;
    unsigned root_width;
    int32_t fillers;                    // unassigned codes of length `longest`
};

// The tables open along the path of the code being placed: level 0 is the
// root; a table at level k covers the code bits from `covered` on.
struct OpenTables {
    DecodeEntry *table[kMaxLevels];
    unsigned width[kMaxLevels];
    uint32_t prefix[kMaxLevels];        // the first `covered` bits of the codes the table serves
    int level;                          // deepest open table, -1 before the first
    int covered;                        // code bits covered by the levels above the deepest
    unsigned root_filled;               // the root's first 2^root_filled entries are placed; 0: none
    DecodeEntry *root;                  // first table of the chain
    DecodeEntry *last;                  // table obtained last (end of the chain)
    uint32_t *packed;                   // the root's packed copy, or null
    uint32_t (*pack)(const DecodeEntry &entry);  // makes the packed copy's entries
};

// What a code placed in a table decodes to.
struct CodeMeaning {
    unsigned direct_count;
    const uint16_t *bases;
    const uint16_t *extras;
};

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

DecodeEntry make_symbol_entry(unsigned symbol, unsigned width, const CodeMeaning &meaning)
{
    DecodeEntry e;
    e.width = uint8_t(width);
    e.subtable = nullptr;
    if (symbol < meaning.direct_count) {
        e.action = symbol < 256 ? kActionPlain : kActionEndOfBlock;
        e.value = uint16_t(symbol);
    } else {
        e.action = uint8_t(meaning.extras[symbol - meaning.direct_count]);
        e.value = meaning.bases[symbol - meaning.direct_count];
    }
    return e;
}

DecodeEntry make_filler_entry(unsigned width)
{
    DecodeEntry e;
    e.action = kActionInvalid;
    e.width = uint8_t(width);
    e.value = 0;
    e.subtable = nullptr;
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

uint32_t low_bits(uint32_t value, int n)
{
    return value & ((uint32_t(1) << n) - 1);
}

// Counts the codes of each length; false when a length is above 16.
bool count_code_lengths(const uint16_t *lengths, unsigned n, CodeShape *shape)
{
    for (unsigned len = 0; len <= kMaxCodeLength; ++len)
        shape->count[len] = 0;
    for (unsigned i = 0; i < n; ++i) {
        if (lengths[i] > kMaxCodeLength)
            return false;
        ++shape->count[lengths[i]];
    }
    return true;
}

// The shortest and longest lengths in use and the root width: the preferred
// width raised to the shortest, then lowered to the longest. Requires at
// least one code.
void choose_root_width(CodeShape *shape, unsigned preferred)
{
    shape->shortest = 1;
    while (shape->count[shape->shortest] == 0)
        ++shape->shortest;
    shape->longest = kMaxCodeLength;
    while (shape->count[shape->longest] == 0)
        --shape->longest;
    unsigned width = preferred;
    if (width < shape->shortest)
        width = shape->shortest;
    if (width > shape->longest)
        width = shape->longest;
    shape->root_width = width;
}

// The over-subscription test; the codes left free are added to the longest
// length as fillers. False when the lengths are over-subscribed.
bool add_filler_codes(CodeShape *shape)
{
    int32_t free_codes = int32_t(1) << shape->shortest;
    for (unsigned len = shape->shortest; len < shape->longest; ++len) {
        free_codes -= shape->count[len];
        if (free_codes < 0)
            return false;
        free_codes <<= 1;
    }
    free_codes -= shape->count[shape->longest];
    if (free_codes < 0)
        return false;
    shape->fillers = free_codes;
    shape->count[shape->longest] += free_codes;
    return true;
}

// Lists the symbols that have a code by length, then by symbol number;
// returns how many there are.
unsigned sort_symbols(const uint16_t *lengths, unsigned n, const CodeShape &shape, uint16_t *sorted)
{
    unsigned offset[kMaxCodeLength + 2] = {};
    for (unsigned len = 1; len <= kMaxCodeLength; ++len) {
        int32_t real = len == shape.longest ? shape.count[len] - shape.fillers : shape.count[len];
        offset[len + 1] = offset[len] + unsigned(real);
    }
    const unsigned real_codes = offset[kMaxCodeLength + 1];
    for (unsigned i = 0; i < n; ++i)
        if (lengths[i] != 0)
            sorted[offset[lengths[i]]++] = uint16_t(i);
    return real_codes;
}

// The width of a table opened at `covered` for a first code of length len:
// just wide enough for the codes under its prefix, at most W. A code may
// pass through a level without ending in it (when the first code under a
// prefix is longer than covered + W, which only incomplete codes allow);
// that level's table then holds only links and gets the full width W.
unsigned choose_table_width(const CodeShape &shape, const int32_t *remaining, unsigned len, int covered)
{
    int limit = int(shape.longest) - covered;
    if (limit > int(shape.root_width))
        limit = int(shape.root_width);
    int width = int(len) - covered;
    if (width > limit)
        width = limit;
    int32_t room = (int32_t(1) << width) - remaining[len];
    while (room > 0 && width < limit) {
        ++width;
        if (width >= limit)
            break;
        room <<= 1;
        if (shape.count[covered + width] >= room)
            break;
        room -= shape.count[covered + width];
    }
    return unsigned(width);
}

// Opens one table a level deeper for `code`, links it into the chain and,
// below the root, into its parent. False when memory is exhausted.
bool open_deeper_table(OpenTables *open, unsigned width, unsigned root_width, uint32_t code)
{
    DecodeEntry *table = obtain_table(width);
    if (table == nullptr)
        return false;
    if (open->last != nullptr)
        open->last[-1].subtable = table;
    else
        open->root = table;
    open->last = table;
    ++open->level;
    open->covered += int(root_width);
    if (open->level > 0) {
        DecodeEntry link;
        link.action = uint8_t(kActionLinkBase + width);
        link.width = uint8_t(root_width);
        link.value = 0;
        link.subtable = table;
        const uint32_t index = low_bits(code >> (open->covered - int(root_width)), int(root_width));
        open->table[open->level - 1][index] = link;
        if (open->level == 1 && open->packed != nullptr)
            open->packed[index] = open->pack(link);
    }
    open->table[open->level] = table;
    open->width[open->level] = width;
    open->prefix[open->level] = low_bits(code, open->covered);
    return true;
}

// Extends the placed part of the root to its first 2^bits entries: the
// part placed so far is repeated, since an index's low root_filled bits
// alone select the entry there. (The root is filled this way, in whole
// runs from its start, rather than in steps of 2^length through the whole
// table for each code.)
void widen_placed_root(OpenTables *open, unsigned bits)
{
    DecodeEntry *root = open->table[0];
    uint32_t *packed = open->packed;
    for (; open->root_filled < bits; ++open->root_filled) {
        std::memcpy(root + (size_t(1) << open->root_filled), root, sizeof(DecodeEntry) << open->root_filled);
        if (packed != nullptr)
            std::memcpy(packed + (size_t(1) << open->root_filled), packed, sizeof(uint32_t) << open->root_filled);
    }
}

// A code that ends in the root. Codes come in order of length, so the
// entries placed so far, repeated up to 2^len, are what the root holds
// there; the code itself then takes one index.
void place_root_code(OpenTables *open, uint32_t code, unsigned len, const DecodeEntry &entry)
{
    if (open->root_filled == 0)
        open->root_filled = len;
    widen_placed_root(open, len);
    open->table[0][code] = entry;
    if (open->packed != nullptr)
        open->packed[code] = open->pack(entry);
}

// Repeats the packed root's first 2^width entries until 2^copy_width are
// filled: an index's low `width` bits alone select its entry.
void repeat_packed_root(uint32_t *packed, unsigned width, unsigned copy_width)
{
    for (; width < copy_width; ++width)
        std::memcpy(packed + (size_t(1) << width), packed, sizeof(uint32_t) << width);
}

// Stores entry at every index of the deepest table that the code matches:
// (reversed code >> covered) and every further index in steps of
// 2^(length - covered). Requires a table below the root.
void place_code(const OpenTables &open, uint32_t code, unsigned len, const DecodeEntry &entry)
{
    DecodeEntry *table = open.table[open.level];
    const uint32_t size = uint32_t(1) << open.width[open.level];
    const uint32_t step = uint32_t(1) << (len - unsigned(open.covered));
    for (uint32_t i = code >> open.covered; i < size; i += step)
        table[i] = entry;
}

// Closes the tables whose prefix the next code no longer has.
void close_finished_tables(OpenTables *open, uint32_t code, unsigned root_width)
{
    while (open->level > 0 && low_bits(code, open->covered) != open->prefix[open->level]) {
        --open->level;
        open->covered -= int(root_width);
    }
}

// Assigns the canonical codes in order, the fillers last, and places them,
// opening tables as needed. False when memory is exhausted (the tables
// obtained so far stay in open->root's chain).
bool place_all_codes(const uint16_t *lengths, const uint16_t *sorted, unsigned real_codes,
                     const CodeShape &shape, const CodeMeaning &meaning, OpenTables *open)
{
    int32_t remaining[kMaxCodeLength + 1];
    for (unsigned len = 0; len <= kMaxCodeLength; ++len)
        remaining[len] = shape.count[len];
    const unsigned root_width = shape.root_width;
    const unsigned total_codes = real_codes + unsigned(shape.fillers);
    uint32_t code = 0;
    for (unsigned k = 0; k < total_codes; ++k) {
        const bool filler = k >= real_codes;
        const unsigned symbol = filler ? 0 : sorted[k];
        const unsigned len = filler ? shape.longest : lengths[symbol];
        while (int(len) > open->covered + int(root_width)) {
            if (open->level == 0)  // the root is whole before its first link
                widen_placed_root(open, open->width[0]);
            const unsigned width = choose_table_width(shape, remaining, len, open->covered + int(root_width));
            if (!open_deeper_table(open, width, root_width, code))
                return false;
        }
        const unsigned entry_width = len - unsigned(open->covered);
        const DecodeEntry entry =
            filler ? make_filler_entry(entry_width) : make_symbol_entry(symbol, entry_width, meaning);
        if (open->level == 0)
            place_root_code(open, code, len, entry);
        else
            place_code(*open, code, len, entry);
        --remaining[len];
        code = next_reversed_code(code, len);
        close_finished_tables(open, code, root_width);
    }
    if (open->level >= 0)
        widen_placed_root(open, open->width[0]);
    return true;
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

TableBuildResult build_decode_table(const uint16_t *lengths, unsigned n, unsigned direct_count,
                                    const uint16_t *bases, const uint16_t *extras, DecodeEntry **slot,
                                    uint16_t *lookup_bits, PackedRoot *packed)
{
    release_table_chain(slot);
    if (packed != nullptr)
        packed->filled = false;
    CodeShape shape;
    if (n > kMaxSymbols || !count_code_lengths(lengths, n, &shape))
        return kTableOversubscribed;
    if (shape.count[0] == int32_t(n)) {  // no codes at all: an empty table
        *lookup_bits = 0;
        return kTableBuilt;
    }
    choose_root_width(&shape, *lookup_bits);
    *lookup_bits = uint16_t(shape.root_width);
    if (!add_filler_codes(&shape))
        return kTableOversubscribed;

    uint16_t sorted[kMaxSymbols];
    const unsigned real_codes = sort_symbols(lengths, n, shape, sorted);
    OpenTables open;
    open.level = -1;
    open.covered = -int(shape.root_width);
    open.root_filled = 0;
    open.root = nullptr;
    open.last = nullptr;
    const bool pack = packed != nullptr && shape.root_width <= packed->width;
    open.packed = pack ? packed->entries : nullptr;
    open.pack = pack ? packed->pack : nullptr;
    const CodeMeaning meaning{direct_count, bases, extras};
    if (!place_all_codes(lengths, sorted, real_codes, shape, meaning, &open)) {
        release_table_chain(&open.root);
        error_code = kErrorNoMemory;
        return kTableNoMemory;
    }
    *slot = open.root;
    if (pack) {
        repeat_packed_root(packed->entries, shape.root_width, packed->width);
        packed->filled = true;
    }
    return (shape.fillers > 0 && shape.longest > 1) ? kTableIncomplete : kTableBuilt;
}

}  // namespace decompressor
