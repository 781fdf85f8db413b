// Huffman construction: static lookups, the fixed code, stand-by symbols,
// the length limit with its redistribution, and the cost counters.
#include <gtest/gtest.h>

#include <vector>

#include "compress/block_emit.h"
#include "compress/huffman_tree.h"
#include "compress/state.h"

using namespace compressor;

namespace {

// Checks how symbol counts become Huffman codes, and the lookup tables beside them, directly on
// the global compressor_state. A test writes counts into a tree, calls build_code_tree on the
// matching spec, and then reads lengths and codes from the same nodes, because the build
// overwrites the counts. The fixture clears the trees and bit totals first, and tests that loop
// over cases call SetUp again before each one. kraft_sum and expect_canonical judge the result
// independently of how the tree was built.
struct TreeFixture : ::testing::Test {
    void SetUp() override
    {
        build_static_tables();
        CompressorState &s = compressor_state;
        for (TreeNode &n : s.lit_len_tree)
            n = {0, 0};
        for (TreeNode &n : s.dist_tree)
            n = {0, 0};
        for (TreeNode &n : s.codelen_tree)
            n = {0, 0};
        // Zeroed so that the totals compared after a build belong to that build alone.
        s.dynamic_bits = s.fixed_bits = 0;
    }
};

using huffman_tree = TreeFixture;

// Sum over the leaves of 2^-length, scaled by 2^15; a complete code gives
// exactly 2^15.
uint32_t kraft_sum(const TreeNode *nodes, int leaves)
{
    uint32_t sum = 0;
    for (int n = 0; n < leaves; ++n)
        if (nodes[n].parent_or_length != 0)
            sum += 1u << (15 - nodes[n].parent_or_length);
    return sum;
}

// Checks that the reversed codes are the canonical codes of the lengths.
void expect_canonical(const TreeNode *nodes, int leaves)
{
    std::vector<int> count(16, 0);
    for (int n = 0; n < leaves; ++n)
        ++count[nodes[n].parent_or_length];
    // Unused symbols must not shift the first code of length 1.
    count[0] = 0;
    std::vector<int> next(16, 0);
    int code = 0;
    for (int bits = 1; bits < 16; ++bits) {
        // The first code of a length follows the last one of the length before, with a zero bit
        // appended. Lengths 1, 2, 2 give next[1] = 0 and next[2] = 2, so the codes are 0, 10 and
        // 11.
        code = (code + count[bits - 1]) << 1;
        next[bits] = code;
    }
    for (int n = 0; n < leaves; ++n) {
        int len = nodes[n].parent_or_length;
        if (len == 0)
            continue;
        // Symbols of equal length take consecutive codes in symbol order. The nodes hold them
        // reversed because the bit stream is filled from the lowest bit, while a code is read from
        // its highest.
        uint16_t expected = reverse_bits(uint16_t(next[len]++), int16_t(len));
        EXPECT_EQ(nodes[n].count_or_code, expected) << "symbol " << n;
    }
}

TEST(huffman_lookups, distance_and_length_codes)
{
    build_static_tables();
    struct Case {
        const char *name;
        unsigned distance;
        // The pairs sit on both sides of code boundaries: 257 to 384 share code 16, and 385 opens
        // code 17.
        int code;
    } distances[] = {{"1", 1, 0}, {"4", 4, 3}, {"5", 5, 4}, {"256", 256, 15}, {"257", 257, 16},
                     {"384", 384, 16}, {"385", 385, 17}, {"24577", 24577, 29}, {"32768", 32768, 29}};
    for (const Case &c : distances) {
        SCOPED_TRACE(c.name);
        // Lookups and bases both work with the distance minus one, so 32768 is passed as 32767.
        EXPECT_EQ(distance_code_of(uint16_t(c.distance - 1)), c.code);
        EXPECT_LE(compressor_state.distance_code_base[c.code], c.distance - 1);
    }
    struct LengthCase {
        const char *name;
        unsigned length;
        int code;
        // Offset of the length within its code: 257 lies 30 above 227, the first length of code
        // 27, while 258 has code 28 to itself.
        unsigned extra;
    } lengths[] = {{"3", 3, 0, 0}, {"10", 10, 7, 0}, {"11", 11, 8, 0}, {"12", 12, 8, 1},
                   {"227", 227, 27, 0}, {"257", 257, 27, 30}, {"258", 258, 28, 0}};
    for (const LengthCase &c : lengths) {
        SCOPED_TRACE(c.name);
        int code = compressor_state.length_to_code[c.length - 3];
        EXPECT_EQ(code, c.code);
        if (code < 28) {  // code 28 has no extra bits and no base entry
            EXPECT_EQ(c.length - 3 - compressor_state.length_code_base[code], c.extra);
        }
    }
    // Every distance lands in the code whose base and extra bits cover it.
    for (unsigned d = 0; d < 32768; ++d) {
        int c = distance_code_of(uint16_t(d));
        // This has to hold before the next check, whose unsigned difference would wrap if the base
        // were larger. ASSERT ends the test at the first bad distance instead of reporting
        // thousands.
        ASSERT_GE(d, compressor_state.distance_code_base[c]);
        ASSERT_LT(d - compressor_state.distance_code_base[c], 1u << distance_code_extra_bits[c]);
    }
}

TEST(huffman_lookups, fixed_codes_are_those_of_the_format)
{
    build_static_tables();
    const TreeNode *lit = compressor_state.fixed_lit_len_tree;
    EXPECT_EQ(lit[256].parent_or_length, 7);
    // The 24 codes of 7 bits start at 0 with symbol 256. The 8-bit codes then start at 24 * 2 = 48
    // for symbol 0, reach 191 at symbol 143, and continue with 192 at symbol 280.
    EXPECT_EQ(lit[256].count_or_code, 0);
    EXPECT_EQ(lit[0].parent_or_length, 8);
    EXPECT_EQ(lit[0].count_or_code, reverse_bits(48, 8));
    EXPECT_EQ(lit[143].count_or_code, reverse_bits(191, 8));
    EXPECT_EQ(lit[144].parent_or_length, 9);
    // After the 152 codes of 8 bits, the 9-bit ones start at (48 + 152) * 2 = 400.
    EXPECT_EQ(lit[144].count_or_code, reverse_bits(400, 9));
    EXPECT_EQ(lit[280].count_or_code, reverse_bits(192, 8));
    EXPECT_EQ(lit[287].count_or_code, reverse_bits(199, 8));
    EXPECT_EQ(kraft_sum(lit, 288), 1u << 15);
    const TreeNode *dist = compressor_state.fixed_dist_tree;
    // Just 30 of the 32 possible 5-bit codes are checked, so a Kraft sum over them would fall
    // short of 2^15.
    for (int s = 0; s < 30; ++s) {
        EXPECT_EQ(dist[s].parent_or_length, 5);
        EXPECT_EQ(dist[s].count_or_code, reverse_bits(uint16_t(s), 5));
    }
}

TEST(huffman_lookups, reverse_bits_cases)
{
    struct Case {
        uint16_t value;
        int16_t count;
        uint16_t expected;
    } cases[] = {{1, 1, 1}, {1, 2, 2}, {0b110, 3, 0b011}, {0x7FFF, 15, 0x7FFF}, {1, 15, 0x4000}, {0x1234, 8, 0x2C}};
    for (const Case &c : cases)
        EXPECT_EQ(reverse_bits(c.value, c.count), c.expected) << c.value << "/" << c.count;
}

TEST_F(huffman_tree, stand_by_symbols)
{
    struct Case {
        const char *name;
        std::vector<int> used;  // symbols with count 1 in the distance tree
        int last_used;
        // A tree with fewer than two used symbols is filled up to two, so that each gets a 1-bit
        // code. The cases expect symbol 0 as the filler, or the next symbol up when the highest
        // used one is below 2; that can raise last_used, as from 1 to 2.
        std::vector<int> coded;  // symbols that end with length 1
    } cases[] = {
        {"no symbol", {}, 1, {0, 1}},
        {"only symbol 0", {0}, 1, {0, 1}},
        {"only symbol 1", {1}, 2, {1, 2}},
        {"only symbol 7", {7}, 7, {0, 7}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        for (int s : c.used)
            compressor_state.dist_tree[s].count_or_code = 1;
        build_code_tree(&dist_spec);
        EXPECT_EQ(dist_spec.last_used, c.last_used);
        for (int s = 0; s < 30; ++s) {
            bool coded = std::find(c.coded.begin(), c.coded.end(), s) != c.coded.end();
            EXPECT_EQ(compressor_state.dist_tree[s].parent_or_length, coded ? 1 : 0) << "symbol " << s;
        }
        // Stand-bys cost nothing: only the real symbols are counted.
        uint32_t real_dynamic = 0, real_fixed = 0;
        for (int s : c.used) {
            // For symbol 7, with 2 extra bits, this gives 1 + 2 = 3 dynamic bits against 5 + 2 = 7
            // fixed ones.
            real_dynamic += 1 + uint32_t(distance_code_extra_bits[s]);
            real_fixed += 5 + uint32_t(distance_code_extra_bits[s]);
        }
        EXPECT_EQ(compressor_state.dynamic_bits, real_dynamic);
        EXPECT_EQ(compressor_state.fixed_bits, real_fixed);
    }
}

TEST_F(huffman_tree, empty_literal_tree_gets_symbol_zero)
{
    compressor_state.lit_len_tree[256].count_or_code = 1;
    build_code_tree(&lit_len_spec);
    EXPECT_EQ(lit_len_spec.last_used, 256);
    EXPECT_EQ(compressor_state.lit_len_tree[0].parent_or_length, 1);
    EXPECT_EQ(compressor_state.lit_len_tree[256].parent_or_length, 1);
    // Only symbol 256 is paid for: 1 bit here and 7 in the fixed code. The added symbol 0 leaves
    // both totals alone.
    EXPECT_EQ(compressor_state.dynamic_bits, 1u);
    EXPECT_EQ(compressor_state.fixed_bits, 7u);
}

TEST_F(huffman_tree, fibonacci_counts_are_limited_and_complete)
{
    struct Case {
        const char *name;
        TreeSpec *spec;
        int symbols;
        int limit;
    } cases[] = {
        {"literal/length", &lit_len_spec, 25, 15},
        {"distance", &dist_spec, 30, 15},
        {"code-length", &codelen_spec, 19, 7},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        TreeNode *nodes = c.spec->nodes;
        std::vector<uint32_t> counts;
        // Fibonacci counts make the tree as lopsided as possible, since each merge pairs the
        // running sum with the next symbol. Without a limit the rarest symbols would get codes
        // longer than 15 bits, or 7 for the code-length tree.
        uint32_t a = 1, b = 1;
        for (int s = 0; s < c.symbols; ++s) {
            // Kept separately because build_code_tree replaces the counts in the nodes with codes.
            counts.push_back(a);
            nodes[s].count_or_code = uint16_t(a);
            uint32_t next = a + b;
            a = b;
            // With 30 symbols the counts are 18 Fibonacci numbers summing to 6764 and twelve times
            // 4000, in total 54764. Uncapped, the thirtieth count alone would be 832040.
            b = next > 4000 ? 4000 : next;  // the sum stays within 16 bits
        }
        build_code_tree(c.spec);
        int longest = 0;
        uint32_t expected_bits = 0;
        for (int s = 0; s < c.symbols; ++s) {
            int len = nodes[s].parent_or_length;
            longest = std::max(longest, len);
            ASSERT_GE(len, 1);
            // Symbols below first_extra_symbol carry no extra bits, and the table is indexed from
            // that symbol on.
            int16_t extra = s >= c.spec->first_extra_symbol ? c.spec->extra_bit_table[s - c.spec->first_extra_symbol] : 0;
            expected_bits += counts[size_t(s)] * uint32_t(len + extra);
        }
        // Equality shows both that no code exceeds the limit and that the counts really push the
        // tree up to it.
        EXPECT_EQ(longest, c.limit);
        // Shortening the overlong codes must lengthen others just enough to keep the code
        // complete.
        EXPECT_EQ(kraft_sum(nodes, c.symbols), 1u << 15);
        EXPECT_EQ(compressor_state.dynamic_bits, expected_bits);
        expect_canonical(nodes, c.symbols);
        // Rarer symbols never get shorter codes than more frequent ones.
        for (int s = 1; s < c.symbols; ++s)
            if (counts[size_t(s - 1)] < counts[size_t(s)]) {
                // Equal counts are left out, since symbols that tie may still end up with
                // different lengths.
                EXPECT_GE(nodes[s - 1].parent_or_length, nodes[s].parent_or_length) << "symbol " << s;
            }
    }
}

TEST_F(huffman_tree, equal_counts_give_a_balanced_complete_code)
{
    for (int s = 0; s < 8; ++s)
        compressor_state.codelen_tree[s].count_or_code = 10;
    build_code_tree(&codelen_spec);
    for (int s = 0; s < 8; ++s)
        EXPECT_EQ(compressor_state.codelen_tree[s].parent_or_length, 3);
    // Eight symbols, ten uses each, three bits per use: 240, with no extra bits for symbols 0 to
    // 7.
    EXPECT_EQ(compressor_state.dynamic_bits, 8u * 10 * 3);
    // All 19 symbols are passed; the eleven unused ones have length 0 and are skipped.
    expect_canonical(compressor_state.codelen_tree, 19);
}

}  // namespace
