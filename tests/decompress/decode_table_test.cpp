// Shapes of the multi-level decoding tables, and a check of the table
// decoder against a bit-by-bit canonical decode on many random codes.
#include <gtest/gtest.h>

#include <map>

#include "common/deflate_constants.h"
#include "common/error_code.h"
#include "common/memory.h"
#include "decompress/bit_input.h"
#include "decompress/decode_table.h"
#include "decompress/fast_table.h"
#include "decompress/stream_builder.h"

using namespace decompressor;

namespace {

// Result of one build plus measurements of it. There is no destructor: the tables at root stay
// allocated until the test passes root to release_table_chain, so a test that compares held block
// counts has to release first.
struct Built {
    // 0 for a complete code, and also for an empty one or a lone one-bit code; 1 for an incomplete
    // code; 2 for an over-subscribed one; -1 when memory runs out.
    int result;
    // Goes in as the preferred root width and comes back as the width actually used, which can be
    // lower or higher.
    uint16_t width;
    DecodeEntry *root;
    std::map<unsigned, unsigned> tables_by_width;  // width -> number of tables (root included)
    long blocks;                                   // memory blocks the build holds
};

// Without bases and extras, direct_count has to cover the whole alphabet, as the callers below
// ensure by passing the number of lengths.
Built build(const std::vector<uint16_t> &lengths, unsigned direct_count, uint16_t preferred,
            const uint16_t *bases = nullptr, const uint16_t *extras = nullptr)
{
    Built b{};
    long before = held_memory_blocks();
    b.width = preferred;
    b.root = nullptr;
    b.result = build_decode_table(lengths.data(), unsigned(lengths.size()), direct_count, bases, extras, &b.root,
                                  &b.width);
    b.blocks = held_memory_blocks() - before;
    // The chain links every table of the build, so this walk also counts the deeper tables and
    // ends at once when root is null.
    for (const DecodeEntry *t = b.root; t != nullptr; t = next_table_in_chain(t))
        ++b.tables_by_width[table_width(t)];
    return b;
}

// All 288 symbols are included, though 286 and 287 stand for no length: without their two codes
// the code would be incomplete and the build would not return 0.
std::vector<uint16_t> fixed_literal_lengths()
{
    std::vector<uint16_t> l(288);
    for (int s = 0; s < 288; ++s)
        l[s] = uint16_t(fixed_literal_length(s));
    return l;
}

// Declared early because the first test needs it; the definition follows further down.
DecodedSymbol decode_code(const DecodeEntry *root, uint16_t width, uint32_t code, unsigned length,
                          unsigned *used);

TEST(decode_table, fixed_literal_code_shape)
{
    Built b = build(fixed_literal_lengths(), 257, 7, length_bases.data(), length_extra_bits.data());
    EXPECT_EQ(b.result, 0);
    EXPECT_EQ(b.width, 7);
    ASSERT_NE(b.root, nullptr);
    EXPECT_EQ(table_width(b.root), 7u);
    // The root has 128 slots. The 24 codes of 7 bits take one each. The 152 codes of 8 bits share
    // their first 7 bits in pairs, giving 76 tables of width 1, and the 112 codes of 9 bits share
    // them in fours, giving 28 tables of width 2. 24 + 76 + 28 = 128.
    EXPECT_EQ(b.tables_by_width, (std::map<unsigned, unsigned>{{1, 76}, {2, 28}, {7, 1}}));
    EXPECT_EQ(b.blocks, 105);
    std::vector<uint32_t> codes = canonical_codes(fixed_literal_lengths());
    // Both ends of each run of equal code length, plus 285, the last symbol with a length, and 286
    // and 287, which must decode as invalid.
    for (unsigned symbol : {0u, 143u, 144u, 255u, 256u, 279u, 280u, 285u, 286u, 287u}) {
        SCOPED_TRACE(symbol);
        unsigned used = 0;
        DecodedSymbol d = decode_code(b.root, b.width, codes[symbol], unsigned(fixed_literal_length(int(symbol))), &used);
        if (symbol >= 286) {
            EXPECT_EQ(d.action, kActionInvalid);
        } else if (symbol > 256) {
            // For a length symbol the action holds the number of extra bits and the value holds
            // the base length; the extra bits themselves are not part of this decode.
            EXPECT_EQ(d.action, length_extra_bits[symbol - 257]);
            EXPECT_EQ(d.value, length_bases[symbol - 257]);
        } else {
            EXPECT_EQ(d.action, symbol == 256 ? kActionEndOfBlock : kActionPlain);
            EXPECT_EQ(d.value, symbol);
        }
    }
    release_table_chain(&b.root);
    EXPECT_EQ(b.root, nullptr);
}

TEST(decode_table, fixed_distance_code_has_two_fillers)
{
    // Thirty codes of 5 bits leave 2 of the 32 slots unused, hence the result 1.
    Built b = build(std::vector<uint16_t>(30, 5), 0, 5, distance_bases.data(), distance_extra_bits.data());
    EXPECT_EQ(b.result, 1);
    EXPECT_EQ(b.width, 5);
    EXPECT_EQ(b.tables_by_width, (std::map<unsigned, unsigned>{{5, 1}}));
    for (unsigned i = 0; i < 32; ++i) {
        SCOPED_TRACE(i);
        // Slots are indexed by the code's bits in reverse. The unused codes are 30 (11110), which
        // reverses to 01111 = 15, and 31, which reverses to itself.
        bool filler = i == 15 || i == 31;
        EXPECT_EQ(b.root[i].action == kActionInvalid, filler);
        EXPECT_EQ(b.root[i].width, 5);
    }
    release_table_chain(&b.root);
}

struct ShapeCase {
    const char *name;
    std::vector<uint16_t> lengths;
    uint16_t preferred;
    int result;
    uint16_t width;
    unsigned fillers;  // entries of action 99 in the root (for one-level codes)
    long blocks;
};

// The sum of 2^-length decides the result. {1, 1, 2} gives 5/4 and is refused with no block held;
// {2, 2, 2} gives 3/4 and leaves one filler of 4. The last case gives 7/8, so 1/8 of its 128
// slots, 16, are fillers. Where the longest code is shorter than the preferred width, the root
// shrinks to it.
const ShapeCase shape_cases[] = {
    {"all_zero", {0, 0, 0, 0}, 9, 0, 0, 0, 0},
    {"single_one_bit_code", {0, 1, 0}, 6, 0, 1, 1, 1},
    {"two_one_bit_and_one_two_bit", {1, 1, 2}, 7, 2, 2, 0, 0},
    {"three_two_bit_codes", {2, 2, 2}, 7, 1, 2, 1, 1},
    {"complete_two_level_code", {1, 2, 3, 3}, 7, 0, 3, 0, 1},
    {"codes_2_to_7_with_width_9", {2, 2, 3, 3, 4, 5, 6, 7, 7}, 9, 1, 7, 16, 1},
};

TEST(decode_table, shapes)
{
    for (const ShapeCase &c : shape_cases) {
        SCOPED_TRACE(c.name);
        Built b = build(c.lengths, unsigned(c.lengths.size()), c.preferred);
        EXPECT_EQ(b.result, c.result);
        EXPECT_EQ(b.blocks, c.blocks);
        if (c.result != 2) {
            EXPECT_EQ(b.width, c.width);
        }
        // Fillers are counted only for a single table, where the root holds the whole code.
        if (b.root != nullptr && c.blocks == 1) {
            unsigned fillers = 0;
            for (unsigned i = 0; i < (1u << b.width); ++i)
                fillers += b.root[i].action == kActionInvalid;
            EXPECT_EQ(fillers, c.fillers);
        }
        release_table_chain(&b.root);
    }
}

TEST(decode_table, long_codes_raise_the_root_width)
{
    // The shortest code has 10 bits, so a root of 9 could not resolve even one symbol and the
    // width rises to 10. The lengths sum to only 1/512, hence the result 1.
    std::vector<uint16_t> lengths = {10, 11, 12, 13, 14, 15, 15};
    Built b = build(lengths, 7, 9);
    EXPECT_EQ(b.width, 10);
    EXPECT_EQ(b.result, 1);
    EXPECT_EQ(table_width(b.root), 10u);
    release_table_chain(&b.root);

    // With shortest and longest both 15, one table of 32768 entries holds everything and no deeper
    // table is needed.
    Built all15 = build(std::vector<uint16_t>(288, 15), 288, 9);
    EXPECT_EQ(all15.width, 15);
    EXPECT_EQ(all15.result, 1);
    EXPECT_EQ(all15.tables_by_width, (std::map<unsigned, unsigned>{{15, 1}}));
    release_table_chain(&all15.root);
}

TEST(decode_table, releasing_an_empty_slot_does_nothing)
{
    DecodeEntry *slot = nullptr;
    long before = held_memory_blocks();
    release_table_chain(&slot);
    EXPECT_EQ(slot, nullptr);
    EXPECT_EQ(held_memory_blocks(), before);
}

TEST(decode_table, memory_exhausted_at_every_table_keeps_nothing)
{
    const std::vector<uint16_t> lengths = fixed_literal_lengths();
    long before = held_memory_blocks();
    // A full build takes 105 blocks, so k from 0 to 104 makes each allocation in turn the failing
    // one, from the root to the last deeper table.
    for (long k = 0; k < 105; ++k) {
        SCOPED_TRACE(k);
        DecodeEntry *slot = nullptr;
        uint16_t width = 7;
        // Cleared so that the code left by the previous round cannot satisfy the check below.
        error_code = 0;
        fail_allocation_after(k);
        int result = build_decode_table(lengths.data(), 288, 257, length_bases.data(), length_extra_bits.data(),
                                        &slot, &width);
        // Failure injection is switched off before the checks, so it cannot leak into later
        // allocations.
        fail_allocation_after(-1);
        EXPECT_EQ(result, -1);
        EXPECT_EQ(error_code, kErrorNoMemory);
        EXPECT_EQ(slot, nullptr);
        EXPECT_EQ(held_memory_blocks(), before);
    }
}

// Decodes one symbol from the reversed bits of a code through the tables.
DecodedSymbol decode_code(const DecodeEntry *root, uint16_t width, uint32_t code, unsigned length,
                          unsigned *used)
{
    // Huffman codes are sent from their top bit while the cursor takes bits from the bottom, so
    // the code is mirrored: 110 of length 3 becomes 011.
    uint32_t reversed = 0;
    for (unsigned i = 0; i < length; ++i)
        reversed |= ((code >> (length - 1 - i)) & 1u) << i;
    // The cursor starts with 24 bits, more than the longest code of 15, so decoding never has to
    // ask for input and the source pointers can be null. The bits above the code are zero.
    BitCursor c{reversed, 24, 24 - length, {nullptr, nullptr, nullptr, nullptr, nullptr}};
    DecodedSymbol d = decode_symbol(&c, root, width);
    *used = 24 - c.count;
    return d;
}

// Random code lengths built by splitting leaves of a binary tree (complete),
// optionally dropping some symbols (incomplete).
std::vector<uint16_t> random_lengths(uint32_t seed, unsigned n, unsigned max_length, bool drop)
{
    // The state depends on the seed alone, so a seed reported by a failing test reproduces the
    // same lengths.
    uint32_t r = seed * 2654435761u + 7;
    auto next = [&r] { r ^= r << 13; r ^= r >> 17; r ^= r << 5; return r; };
    // Two one-bit codes are already complete. Each split replaces a leaf of length L by two of L +
    // 1, and 2^-L = 2 * 2^-(L+1), so the sum stays 1: {1, 1} may become {2, 1, 2}.
    std::vector<uint16_t> lengths = {1, 1};
    while (lengths.size() < n) {
        size_t i = next() % lengths.size();
        // A leaf at the limit cannot be split, so another is drawn. The loop ends only if n is at
        // most 2^max_length.
        if (lengths[i] >= max_length)
            continue;
        ++lengths[i];
        lengths.push_back(lengths[i]);
    }
    // Shuffled so that code length does not depend on a symbol's position.
    for (size_t i = lengths.size(); i > 1; --i)
        std::swap(lengths[i - 1], lengths[next() % i]);
    // Dropping a symbol only lowers the sum, so the code can become incomplete or empty but never
    // over-subscribed.
    if (drop)
        for (auto &l : lengths)
            if (next() % 5 == 0)
                l = 0;
    return lengths;
}

// The number of symbols of lengths that the tables at root do not decode
// to themselves with exactly their code's bits.
int count_mismatches(const DecodeEntry *root, uint16_t width, const std::vector<uint16_t> &lengths)
{
    std::vector<uint32_t> codes = canonical_codes(lengths);
    int mismatches = 0;
    for (size_t s = 0; s < lengths.size(); ++s) {
        // A symbol of length zero has no code to look up. If all are zero, root is not touched and
        // may be null.
        if (lengths[s] == 0)
            continue;
        unsigned used = 0;
        DecodedSymbol d = decode_code(root, width, codes[s], lengths[s], &used);
        // Expects tables built with every symbol direct: those from 256 up then carry the
        // end-of-block action with their own number as value.
        uint32_t action = s >= 256 ? kActionEndOfBlock : kActionPlain;
        if (d.action != action || d.value != s || used != lengths[s])
            ++mismatches;
    }
    return mismatches;
}

TEST(decode_table, matches_a_canonical_bit_by_bit_decode)
{
    for (uint32_t seed = 1; seed <= 400; ++seed) {
        SCOPED_TRACE(seed);
        // From 2 to 288 symbols; every third seed also drops some of them.
        unsigned n = 2 + seed % 287;
        bool drop = seed % 3 == 0;
        std::vector<uint16_t> lengths = random_lengths(seed, n, 15, drop);
        // The narrow widths push more codes into deeper tables, while 9 resolves more of them in
        // the root.
        for (uint16_t preferred : {uint16_t(5), uint16_t(7), uint16_t(9)}) {
            SCOPED_TRACE(preferred);
            Built b = build(lengths, unsigned(lengths.size()), preferred);
            ASSERT_NE(b.result, 2);
            EXPECT_EQ(count_mismatches(b.root, b.width, lengths), 0);
            release_table_chain(&b.root);
        }
    }
}

// The comparison above notices one wrong entry.
TEST(decode_table, the_reference_comparison_catches_a_wrong_entry)
{
    std::vector<uint16_t> lengths = random_lengths(77, 200, 12, false);
    Built b = build(lengths, unsigned(lengths.size()), 9);
    ASSERT_EQ(count_mismatches(b.root, b.width, lengths), 0);
    // A short code fills several root slots, but the comparison reads only the one whose bits
    // above the code are zero. That is the lowest slot of the code, so the first plain entry found
    // from index 0 is one the comparison does read.
    for (unsigned i = 0; i < (1u << b.width); ++i) {
        if (b.root[i].action == kActionPlain) {
            ++b.root[i].value;
            break;
        }
    }
    EXPECT_GT(count_mismatches(b.root, b.width, lengths), 0);
    release_table_chain(&b.root);
}

}  // namespace

// The packed root written while a table is built is the root translated
// afterwards (fast_table.h), repeated up to the copy's width: links into
// deeper tables, fillers of incomplete codes and narrow roots included. A
// root wider than the copy, an empty code and a refused one fill nothing.
TEST(decode_table, packed_root_is_the_root_translated)
{
    // Sized for the wider copy, 11 bits; the 8-bit one uses the first 256 entries.
    std::vector<uint32_t> packed(1u << 11), translated(1u << 11);
    for (uint32_t seed = 1; seed <= 300; ++seed) {
        SCOPED_TRACE(seed);
        const std::vector<uint16_t> lengths = random_lengths(seed, 2 + seed % 287, 15, seed % 3 == 0);
        for (uint16_t preferred : {uint16_t(5), uint16_t(8), uint16_t(11)}) {
            SCOPED_TRACE(preferred);
            for (uint32_t copy_width : {8u, 11u}) {
                DecodeEntry *root = nullptr;
                uint16_t width = preferred;
                // Overwrites the previous round's entries, so a slot the build fails to write
                // shows up as a difference instead of matching by chance.
                std::fill(packed.begin(), packed.end(), 0xDEADBEEF);
                const bool distance_code = copy_width == 8;
                // Both packers get tables from the same literal and length input, since the test
                // compares two ways of packing one root and not the meaning of its symbols.
                PackedRoot p{packed.data(), copy_width,
                             distance_code ? pack_fast_distance_entry : pack_fast_literal_entry, false};
                const int result = build_decode_table(lengths.data(), unsigned(lengths.size()), 257,
                                                      length_bases.data(), length_extra_bits.data(), &root, &width, &p);
                ASSERT_TRUE(result == 0 || result == 1);
                // With a root of 11 bits and a copy of 8 nothing is filled; a root of 5 bits is
                // repeated 8 times in a copy of 8.
                EXPECT_EQ(p.filled, width <= copy_width);
                if (p.filled) {
                    build_fast_table(root, width, copy_width, distance_code, translated.data());
                    EXPECT_TRUE(std::equal(packed.begin(), packed.begin() + (1u << copy_width), translated.begin()));
                }
                release_table_chain(&root);
            }
        }
    }
    const std::vector<uint16_t> refused[] = {{0, 0, 0}, {1, 1, 1}};  // empty; over-subscribed
    for (const std::vector<uint16_t> &lengths : refused) {
        DecodeEntry *root = nullptr;
        uint16_t width = 9;
        // Filled starts as true here, so the check passes only if the build itself clears it.
        PackedRoot p{packed.data(), 11, pack_fast_literal_entry, true};
        build_decode_table(lengths.data(), unsigned(lengths.size()), 3, nullptr, nullptr, &root, &width, &p);
        EXPECT_FALSE(p.filled);
        EXPECT_EQ(root, nullptr);
    }
}
