// Block emission: run coding of code lengths, the block-end requests of
// record_symbol, and the choice of the block type.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "common/error_code.h"
#include "common/memory.h"
#include "compress/bit_output.h"
#include "compress/block_emit.h"
#include "compress/deflate_reader.h"
#include "compress/huffman_tree.h"
#include "compress/state.h"
#include "support/test_support.h"

using namespace compressor;

namespace {

// Each test gets fresh symbol buffers at level 6 and gives them back in TearDown. Tests that
// change the level or the origin need not restore them, since SetUp sets both again.
struct BlockFixture : ::testing::Test {
    void SetUp() override
    {
        compressor_state.level = 6;
        ASSERT_TRUE(prepare_block_coder());
        compressor_state.cursor_pos = 0;
        compressor_state.block_origin = 0;
        reset_memory_sink();
        compressor_state.sink = memory_sink;
        reset_bits();
    }
    void TearDown() override
    {
        compressor_state.sink = nullptr;
        release_symbol_buffers();
    }
};

using block_emit = BlockFixture;

// A code-length symbol with its extra value, as the run coding sends it.
struct RunSymbol {
    int symbol;
    // Zero for the symbols without extra bits, so that the defaulted comparison works for them
    // too.
    int extra;
    bool operator==(const RunSymbol &) const = default;
};

// Reads back what emit_length_runs wrote with the 5-bit codes set below.
std::vector<RunSymbol> read_runs(const Bytes &bytes)
{
    std::vector<RunSymbol> out;
    size_t bit = 0, total = bytes.size() * 8;
    // Takes bits from the low end of each byte, the order in which write_bits packs them. It
    // doesn't check the end, so the loop condition covers the code and the end mark has to stop
    // the loop before the padding.
    auto take = [&](int count) {
        int v = 0;
        for (int i = 0; i < count; ++i, ++bit)
            v |= ((bytes[bit / 8] >> (bit % 8)) & 1) << i;
        return v;
    };
    while (bit + 5 <= total) {
        // The test stores each code as its symbol number with the 5 bits reversed. Reversing what
        // was read gives the number back.
        int sym = reverse_bits(uint16_t(take(5)), 5);
        if (sym == 31)  // padding written by the test
            break;
        // Symbol 16 has 2 extra bits, 17 has 3 and 18 has 7. They are plain numbers and are not
        // reversed.
        int extra = sym == 16 ? take(2) : sym == 17 ? take(3) : sym == 18 ? take(7) : 0;
        out.push_back({sym, extra});
    }
    return out;
}

// Symbol 18 stands for 11 to 138 zeros, 17 for 3 to 10 zeros, and 16 for 3 to 6 repeats of the
// length before. The extra value is the run minus its smallest length, so 138 zeros give 127. Of
// eight equal lengths the first goes out plainly, six follow as symbol 16 with extra 3, and the
// last is too short a run and goes out plainly.
TEST_F(block_emit, run_coding_cases)
{
    struct Case {
        const char *name;
        std::vector<int> lengths;
        std::vector<RunSymbol> expected;
    } cases[] = {
        {"138 zeros", std::vector<int>(138, 0), {{18, 127}}},
        {"139 zeros", std::vector<int>(139, 0), {{18, 127}, {0, 0}}},
        {"11 zeros", std::vector<int>(11, 0), {{18, 0}}},
        {"10 zeros", std::vector<int>(10, 0), {{17, 7}}},
        {"3 zeros", std::vector<int>(3, 0), {{17, 0}}},
        {"2 zeros", std::vector<int>(2, 0), {{0, 0}, {0, 0}}},
        {"8 equal after another", {5, 8, 8, 8, 8, 8, 8, 8, 8}, {{5, 0}, {8, 0}, {16, 3}, {8, 0}}},
        {"2 equal", {4, 6, 6}, {{4, 0}, {6, 0}, {6, 0}}},
        {"4 equal from the start", {7, 7, 7, 7}, {{7, 0}, {16, 0}}},
        {"3 equal from the start", {7, 7, 7}, {{7, 0}, {7, 0}, {7, 0}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TreeNode tree[573] = {};
        for (size_t i = 0; i < c.lengths.size(); ++i)
            tree[i].parent_or_length = uint16_t(c.lengths[i]);
        int16_t last = int16_t(c.lengths.size() - 1);
        // Counts from the case before would add to this one and spoil the comparison.
        for (TreeNode &n : compressor_state.codelen_tree)
            n.count_or_code = 0;
        count_length_runs(tree, last);
        std::vector<int> counted(19, 0), expected_counts(19, 0);
        for (int s = 0; s < 19; ++s)
            counted[size_t(s)] = compressor_state.codelen_tree[s].count_or_code;
        for (const RunSymbol &r : c.expected)
            ++expected_counts[size_t(r.symbol)];
        EXPECT_EQ(counted, expected_counts);

        // The count and the code share one field, so the counts had to be copied out before this.
        // Codes 0 to 18 leave 31 free for the end mark.
        for (int s = 0; s < 19; ++s)
            compressor_state.codelen_tree[s] = {reverse_bits(uint16_t(s), 5), 5};
        reset_memory_sink();
        reset_bits();
        ASSERT_TRUE(emit_length_runs(tree, last));
        // Five ones end the list. Without them the zero bits that flush_bits adds could be read as
        // symbol 0.
        ASSERT_TRUE(write_bits(0x1F, 5));
        ASSERT_TRUE(flush_bits());
        EXPECT_EQ(read_runs(memory_sink_bytes()), c.expected);
    }
}

TEST_F(block_emit, block_end_requested_at_symbol_32767)
{
    for (int level : {1, 2, 6, 9}) {
        SCOPED_TRACE(level);
        compressor_state.level = uint16_t(level);
        reset_block();
        compressor_state.cursor_pos = 0;
        compressor_state.block_origin = 0;  // no input: the early end never fires
        // A first argument of 0 records a literal. The first 32766 symbols must not ask for an
        // end, and the next one must, at every level tried.
        for (int i = 1; i < 32767; ++i)
            ASSERT_EQ(record_symbol(0, uint16_t(i & 0xFF)), 0) << "symbol " << i;
        EXPECT_EQ(record_symbol(0, 1), 1);
    }
}

TEST_F(block_emit, early_end_only_at_multiples_of_4096_from_level_3)
{
    struct Case {
        const char *name;
        int level;
        bool matches;        // matches instead of literals
        int expected_first;  // first symbol count that asks for an end
    } cases[] = {
        {"level 1 literals", 1, false, 32767},
        {"level 2 literals", 2, false, 32767},
        {"level 3 literals", 3, false, 4096},
        {"level 9 literals", 9, false, 4096},
        {"level 9 matches", 9, true, 32767},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        compressor_state.level = uint16_t(c.level);
        reset_block();
        compressor_state.cursor_pos = 1000;
        // The block seems to have covered 201000 bytes of input for a few thousand symbols, so its
        // estimated size looks very good. What then decides is the level and the share of matches:
        // a block of matches alone runs to 32767.
        compressor_state.block_origin = -200000;  // much more input than the estimate
        int first = 0;
        // Stops at the first request. If none comes, first stays 0 and the comparison fails.
        for (int i = 1; i <= 32767 && first == 0; ++i)
            if (c.matches ? record_symbol(1, 0) : record_symbol(0, 'a'))
                first = i;
        EXPECT_EQ(first, c.expected_first);
    }
}

TEST_F(block_emit, empty_final_block_is_fixed_end_of_block)
{
    // A null pointer means that the input is no longer at hand. The block is 3 header bits, final
    // and type 1, and a 7-bit end-of-block code of zeros, which gives 0x03, 0x00. The count adds 7
    // to these 10 bits to round up, so 17 >> 3 is 2 bytes.
    EXPECT_TRUE(finish_block(nullptr, 0, 1));
    EXPECT_EQ(memory_sink_bytes(), (Bytes{0x03, 0x00}));
    EXPECT_EQ(compressor_state.compressed_bit_count, 17u);  // 2 bytes once shifted
}

TEST_F(block_emit, incompressible_block_is_stored_only_while_in_the_window)
{
    Bytes data = make_sample(SampleKind::random, 3000, 3);
    for (bool in_window : {true, false}) {
        SCOPED_TRACE(in_window ? "in window" : "slid out");
        reset_block();
        reset_memory_sink();
        reset_bits();
        compressor_state.compressed_bit_count = 0;
        for (uint8_t b : data)
            record_symbol(0, b);
        // Random bytes don't shrink, so the stored form wins when finish_block gets a pointer to
        // them. With a null pointer it has nothing to copy and must code the symbols, even though
        // the result is larger.
        ASSERT_TRUE(finish_block(in_window ? data.data() : nullptr, uint32_t(data.size()), 1));
        Decoded d = read_deflate(memory_sink_bytes().data(), memory_sink_bytes().size());
        ASSERT_TRUE(d.ok) << d.error;
        EXPECT_EQ(d.output, data);
        ASSERT_EQ(d.blocks.size(), 1u);
        if (in_window) {
            EXPECT_EQ(d.blocks[0].type, 0);
            // The five extra bytes are the 3 header bits padded to one byte, then LEN and NLEN.
            EXPECT_EQ(memory_sink_bytes().size(), data.size() + 5);
        } else {
            EXPECT_NE(d.blocks[0].type, 0);
        }
        EXPECT_EQ(compressor_state.compressed_bit_count >> 3, memory_sink_bytes().size());
    }
}

TEST_F(block_emit, compressed_bit_count_matches_the_bits_written)
{
    // Blocks of every type in a row, the last one final: the count must
    // equal the bytes written once the final block is padded.
    Bytes random = make_sample(SampleKind::random, 500, 9);
    Bytes text = make_sample(SampleKind::text, 5000, 9);
    for (uint8_t b : random)
        record_symbol(0, b);
    // Each block is steered to one type: random bytes to stored, 20 letters without their input to
    // fixed codes, where a tree description would cost too much, and the long text to dynamic
    // codes. There is no reset_block in between, so finish_block must leave the coder ready for
    // the next block.
    ASSERT_TRUE(finish_block(random.data(), uint32_t(random.size()), 0));
    for (uint8_t b : Bytes(text.begin(), text.begin() + 20))
        record_symbol(0, b);
    ASSERT_TRUE(finish_block(nullptr, 20, 0));
    for (uint8_t b : text)
        record_symbol(0, b);
    ASSERT_TRUE(finish_block(nullptr, uint32_t(text.size()), 1));
    Decoded d = read_deflate(memory_sink_bytes().data(), memory_sink_bytes().size());
    ASSERT_TRUE(d.ok) << d.error;
    ASSERT_EQ(d.blocks.size(), 3u);
    EXPECT_EQ(d.blocks[0].type, 0);
    EXPECT_EQ(d.blocks[1].type, 1);
    EXPECT_EQ(d.blocks[2].type, 2);
    EXPECT_EQ(compressor_state.compressed_bit_count >> 3, memory_sink_bytes().size());
}

// The byte estimates that finish_block will compare for the block recorded
// so far, worked out on a copy of the code arrays, which are restored.
struct Estimates {
    uint32_t dynamic_bytes;
    uint32_t fixed_bytes;
};

// Call this after the last record_symbol and before finish_block. The trees are built in the same
// order as the two bit totals need: literals and distances first, then the code lengths that
// describe them.
Estimates estimate_block()
{
    CompressorState &s = compressor_state;
    CompressorState saved;
    std::memcpy(static_cast<void *>(&saved), &s, sizeof s);
    // Building the trees adds to these totals, so they start from zero.
    s.dynamic_bits = s.fixed_bits = 0;
    build_code_tree(&lit_len_spec);
    build_code_tree(&dist_spec);
    build_codelen_tree();
    // Adds the 3 header bits and 7 more to round up to whole bytes: 17 bits give 27 >> 3, which is
    // 3 bytes.
    Estimates e = {(s.dynamic_bits + 10) >> 3, (s.fixed_bits + 10) >> 3};
    // Building replaces the counts by codes. Without this copy back finish_block would build its
    // trees from the wrong numbers.
    std::memcpy(static_cast<void *>(&s), &saved, sizeof s);
    return e;
}

TEST_F(block_emit, ties_go_to_the_simpler_block)
{
    // Small blocks of a few letters or of random bytes, until both ties
    // have been met: stored when length + 4 equals the best estimate, fixed
    // when the two estimates are equal.
    int stored_ties = 0, fixed_ties = 0;
    for (uint32_t seed = 1; seed < 4000 && (stored_ties < 3 || fixed_ties < 3); ++seed) {
        Bytes data = make_sample(SampleKind::random, 8 + seed % 90, seed);
        // Even seeds use an alphabet of 2 to 8 letters, for example 3 letters for seed 8, and odd
        // seeds keep the random bytes. The lengths run from 8 to 97.
        if (seed % 2 == 0)
            for (uint8_t &b : data)
                b = uint8_t('a' + b % (2 + seed % 7));
        reset_block();
        for (uint8_t b : data)
            record_symbol(0, b);
        Estimates e = estimate_block();
        uint32_t best = std::min(e.fixed_bytes, e.dynamic_bytes);
        bool stored_tie = data.size() + 4 == best;
        // The last condition leaves out blocks for which the stored form is as small or smaller,
        // since the fixed form would not be chosen there.
        bool fixed_tie = e.fixed_bytes == e.dynamic_bytes && data.size() + 4 > best;
        if (!stored_tie && !fixed_tie)
            continue;
        SCOPED_TRACE(seed);
        reset_memory_sink();
        reset_bits();
        compressor_state.compressed_bit_count = 0;
        ASSERT_TRUE(finish_block(data.data(), uint32_t(data.size()), 1));
        Decoded d = read_deflate(memory_sink_bytes().data(), memory_sink_bytes().size());
        ASSERT_TRUE(d.ok) << d.error;
        EXPECT_EQ(d.output, data);
        // On a stored tie type 0 must win, even if the two estimates are equal as well. Otherwise
        // the fixed type must beat the dynamic one.
        EXPECT_EQ(d.blocks.at(0).type, stored_tie ? 0 : 1);
        stored_ties += stored_tie;
        fixed_ties += fixed_tie;
    }
    // Without these checks the test would pass if no tie ever came up.
    EXPECT_GE(stored_ties, 3);
    EXPECT_GE(fixed_ties, 3);
}

TEST_F(block_emit, failed_write_is_reported)
{
    Bytes text = make_sample(SampleKind::text, 2000, 4);
    // The limits put the refusal at the first byte, right after it, and further into the block.
    // The input pointer is null, so the coded form is what fails.
    for (size_t accept : {0u, 1u, 50u, 300u}) {
        SCOPED_TRACE(accept);
        reset_block();
        for (uint8_t b : text)
            record_symbol(0, b);
        reset_memory_sink(accept);
        reset_bits();  // a failed write leaves the accumulator unusable
        error_code = kErrorNone;
        EXPECT_FALSE(finish_block(nullptr, uint32_t(text.size()), 1));
        EXPECT_EQ(error_code, kErrorWrite);
    }
}

// Uses no fixture, because SetUp would already hold the buffers. A countdown of 0 fails the first
// allocation and 1 the second, where the buffer obtained first has to be given back.
TEST(block_emit_memory, each_allocation_failure_holds_nothing)
{
    long before = held_memory_blocks();
    for (long countdown : {0L, 1L}) {
        SCOPED_TRACE(countdown);
        fail_allocation_after(countdown);
        error_code = kErrorNone;
        EXPECT_FALSE(prepare_block_coder());
        EXPECT_EQ(error_code, kErrorNoMemory);
        // Turns the forced failure off again, or it could hit the allocations of later tests.
        fail_allocation_after(-1);
        EXPECT_EQ(held_memory_blocks(), before);
    }
}

}  // namespace
