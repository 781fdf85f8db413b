// decompress_read_direct, the expansion into the engine's own window: the
// same bytes, statuses and trailer verification as decompress_read gives
// through the ring, in pieces of 256 KB read in place, across the moves of
// the history to the window's start (matches that straddle a piece's end,
// distances that reach the oldest byte kept, stored blocks and stored zip
// entries), and refused on a stream already read the other way.
#include <gtest/gtest.h>

#include "common/error_code.h"
#include "common/memory.h"
#include "compress/compress_helpers.h"
#include "decompress/blocks.h"
#include "decompress/decompressor.h"
#include "decompress/state.h"
#include "decompress/stream_builder.h"

namespace {

constexpr size_t kPiece = 256 * 1024;

// What a whole stream gave through decompress_read_direct.
struct DirectExpansion {
    Expansion result;             // the fields of an ordinary expansion
    std::vector<size_t> pieces;  // the length of every piece handed over
};

struct HandedBlock {
    std::span<const uint8_t> data;
    size_t block;  // size of each block handed over
    size_t at;
};
HandedBlock handed;

size_t hand_block(const uint8_t **bytes, void *)
{
    const size_t n = std::min(handed.block, handed.data.size() - handed.at);
    *bytes = handed.data.data() + handed.at;
    handed.at += n;
    return n;
}

DirectExpansion expand_direct(std::span<const uint8_t> data, size_t block)
{
    DirectExpansion d{};
    handed = HandedBlock{data, block, 0};
    d.result.begin = decompress_begin_blocks(hand_block, nullptr, 0);
    if (d.result.begin != 0)
        return d;
    for (;;) {
        const uint8_t *bytes = nullptr;
        const int32_t n = decompress_read_direct(&bytes);
        if (n < 0) {
            d.result.read_failed = true;
            d.result.read_error = error_code;
            EXPECT_EQ(bytes, nullptr);
            break;
        }
        if (n == 0)
            break;
        d.pieces.push_back(size_t(n));
        d.result.output.insert(d.result.output.end(), bytes, bytes + n);
    }
    d.result.end = decompress_end();
    d.result.end_error = error_code;
    return d;
}

void expect_same(const Expansion &a, const Expansion &b)
{
    EXPECT_EQ(a.read_failed, b.read_failed);
    EXPECT_EQ(a.read_error, b.read_error);
    EXPECT_EQ(a.end, b.end);
    EXPECT_EQ(a.end_error, b.end_error);
    EXPECT_EQ(a.output.size(), b.output.size());
    EXPECT_TRUE(a.output == b.output);
}

// Every piece but the last is a whole 256 KB; the last one is not empty.
void expect_whole_pieces(const DirectExpansion &d)
{
    for (size_t k = 0; k + 1 < d.pieces.size(); ++k)
        EXPECT_EQ(d.pieces[k], kPiece) << "piece " << k;
    if (!d.pieces.empty()) {
        EXPECT_GT(d.pieces.back(), 0u);
        EXPECT_LE(d.pieces.back(), kPiece);
    }
}

// A fixed-code block of 32768 random literals and then matches of length
// 258 at distance 32768 for about a megabyte: every match copies the
// oldest byte a distance may reach, also right after the history moved.
Bytes distance_32768_stream(Bytes *plain)
{
    const Bytes start = make_sample(SampleKind::random, 32768, 11);
    BitWriter w;
    w.bits(1, 1);
    w.bits(1, 2);
    for (uint8_t b : start)
        w.fixed_literal(b);
    *plain = start;
    while (plain->size() < 1000000) {
        w.fixed_match(258, 32768);
        for (int k = 0; k < 258; ++k)
            plain->push_back((*plain)[plain->size() - 32768]);
    }
    w.fixed_literal(256);
    return make_gzip(w.finish(), *plain);
}

struct StreamCase {
    const char *name;
    Bytes data;
};

std::vector<StreamCase> stream_cases()
{
    const Bytes text = make_sample(SampleKind::text, 3 * kPiece + 777, 3);
    const Bytes runs = make_sample(SampleKind::runs, 2 * kPiece + 5, 4);
    const Bytes random = make_sample(SampleKind::random, kPiece + 40000, 5);
    const Bytes binary = make_sample(SampleKind::binary, kPiece - 1, 6);
    Bytes far_plain;
    Bytes far = distance_32768_stream(&far_plain);
    Bytes stored_entry = make_zip(random, random, ZipOptions{0});
    return {
        {"text over several pieces", compress_stream(text, 6)},
        {"long runs: matches across every piece's end", compress_stream(runs, 9)},
        {"random: stored blocks across a piece's end", compress_stream(random, 6)},
        {"binary just under a piece", compress_stream(binary, 1)},
        {"a whole piece exactly", compress_stream(Bytes(text.begin(), text.begin() + long(kPiece)), 6)},
        {"distance 32768 after every move", far},
        {"a stored zip entry", stored_entry},
        {"empty", compress_stream(Bytes{}, 6)},
    };
}

TEST(direct_read, gives_what_the_reads_through_the_ring_give)
{
    const long held_before = held_memory_blocks();
    for (const StreamCase &c : stream_cases()) {
        SCOPED_TRACE(c.name);
        const Expansion ring = expand_memory(c.data);
        ASSERT_FALSE(ring.read_failed);
        ASSERT_EQ(ring.end, 0);
        for (size_t block : {size_t(65536), size_t(13)}) {
            SCOPED_TRACE(block);
            const DirectExpansion direct = expand_direct(c.data, block);
            expect_same(direct.result, ring);
            expect_whole_pieces(direct);
        }
    }
    EXPECT_EQ(held_memory_blocks(), held_before);
}

// The fast loop's form for any CPU (on a CPU with BMI2 the other form runs
// by default) gives the same bytes and statuses, through the ring and in
// place, as the default form through the ring. The source hands over
// blocks, so that the fast loop runs (it never does on a per-byte source).
TEST(direct_read, the_loop_for_any_cpu_gives_the_same_results)
{
    std::vector<StreamCase> cases = stream_cases();
    Bytes damaged = compress_stream(make_sample(SampleKind::text, kPiece + 999, 9), 6);
    damaged[damaged.size() / 2] ^= 0x5A;
    cases.push_back({"damaged data", damaged});
    const size_t blocks[] = {65536, 4093};
    for (const StreamCase &c : cases) {
        SCOPED_TRACE(c.name);
        const Expansion fastest = expand_memory_in_blocks(c.data, blocks);
        decompressor::choose_fast_loop_form(decompressor::FastLoopForm::any_cpu);
        const Expansion ring = expand_memory_in_blocks(c.data, blocks);
        const DirectExpansion direct = expand_direct(c.data, 65536);
        decompressor::choose_fast_loop_form(decompressor::FastLoopForm::fastest);
        expect_same(ring, fastest);
        EXPECT_EQ(direct.result.read_failed, fastest.read_failed);
        EXPECT_EQ(direct.result.read_error, fastest.read_error);
        if (!fastest.read_failed)
            expect_same(direct.result, fastest);
    }
}

// Bytes of 64 values with a short marker every 1024 bytes: blocks of long
// runs of 6-bit literal codes and a few matches, whose codes make the fast
// loop take the literals in groups.
Bytes few_valued_noise(size_t size, uint32_t seed)
{
    Bytes data = make_sample(SampleKind::random, size, seed);
    for (size_t k = 0; k < data.size(); ++k)
        data[k] = k % 1024 < 3 ? uint8_t("ROW"[k % 1024]) : uint8_t(data[k] & 0xF3);
    return data;
}

// How the first dynamic block of data takes its literals by its own
// codes: in groups, and in groups through the pair table.
struct BlockGroups {
    bool groups;
    bool pairs;
};

BlockGroups first_block_groups(const Bytes &data)
{
    handed = HandedBlock{data, 65536, 0};
    EXPECT_EQ(decompress_begin_blocks(hand_block, nullptr, 0), 0);
    uint8_t chunk[1024];
    EXPECT_EQ(decompress_read(chunk, sizeof chunk), int32_t(sizeof chunk));
    const BlockGroups groups{decompressor::decompressor_state.mostly_literals,
                             decompressor::decompressor_state.short_literals};
    decompress_end();
    return groups;
}

// Literals taken in groups (as in the blocks of mostly literals, through
// the pair table where their codes are short), never, in every block, or
// through the pair table in every block give the same bytes and statuses,
// through the ring in reads of 1024 bytes and of 5 (where the room ends
// inside a group's reach) and in place, in both forms of the loop; also
// where the data are damaged inside a run of literals or end in one.
TEST(direct_read, literal_groups_give_the_same_results_as_single_literals)
{
    const Bytes noise = few_valued_noise(2 * kPiece + 4321, 7);
    const Bytes noise_gz = compress_stream(noise, 6);
    const BlockGroups noise_groups = first_block_groups(noise_gz);
    ASSERT_TRUE(noise_groups.groups);
    ASSERT_TRUE(noise_groups.pairs);
    Bytes wider_noise = make_sample(SampleKind::random, kPiece, 3);
    for (uint8_t &byte : wider_noise)
        byte &= 0xFE;  // 128 values: literal codes of 7 bits, two of which do not fit in a pair lookup
    const BlockGroups wider_groups = first_block_groups(compress_stream(wider_noise, 6));
    ASSERT_TRUE(wider_groups.groups);
    ASSERT_FALSE(wider_groups.pairs);
    ASSERT_FALSE(first_block_groups(compress_stream(make_sample(SampleKind::text, kPiece, 3), 6)).groups);
    std::vector<StreamCase> cases = stream_cases();
    Bytes damaged = noise_gz;
    damaged[damaged.size() / 2] ^= 0x10;
    cases.push_back({"few-valued noise", noise_gz});
    cases.push_back({"few-valued noise at level 1", compress_stream(noise, 1)});
    cases.push_back({"damaged few-valued noise", damaged});
    cases.push_back({"few-valued noise that ends early", Bytes(noise_gz.begin(), noise_gz.end() - 5000)});
    using decompressor::FastLoopForm;
    using decompressor::LiteralGroups;
    const size_t blocks[] = {65536, 4093};
    for (const StreamCase &c : cases) {
        SCOPED_TRACE(c.name);
        decompressor::choose_literal_groups(LiteralGroups::never);
        const Expansion single = expand_memory_in_blocks(c.data, blocks);
        const Expansion single_small = expand_memory_in_blocks(c.data, blocks, 5);
        for (LiteralGroups groups : {LiteralGroups::by_block, LiteralGroups::always, LiteralGroups::pairs})
            for (FastLoopForm form : {FastLoopForm::fastest, FastLoopForm::any_cpu}) {
                SCOPED_TRACE(groups == LiteralGroups::always  ? "always"
                             : groups == LiteralGroups::pairs ? "pairs always"
                                                              : "by block");
                SCOPED_TRACE(form == FastLoopForm::any_cpu ? "loop for any CPU" : "fastest loop");
                decompressor::choose_literal_groups(groups);
                decompressor::choose_fast_loop_form(form);
                expect_same(expand_memory_in_blocks(c.data, blocks), single);
                expect_same(expand_memory_in_blocks(c.data, blocks, 5), single_small);
                const DirectExpansion direct = expand_direct(c.data, 65536);
                EXPECT_EQ(direct.result.read_failed, single.read_failed);
                EXPECT_EQ(direct.result.read_error, single.read_error);
                if (!single.read_failed)
                    expect_same(direct.result, single);
            }
        decompressor::choose_literal_groups(LiteralGroups::by_block);
        decompressor::choose_fast_loop_form(FastLoopForm::fastest);
    }
}

TEST(direct_read, damaged_streams_fail_as_through_the_ring)
{
    const Bytes text = make_sample(SampleKind::text, 2 * kPiece, 8);
    const Bytes gz = compress_stream(text, 6);
    Bytes flipped = gz;
    flipped[gz.size() / 2] ^= 0x5A;  // a code or a distance goes wrong
    Bytes bad_crc = gz;
    bad_crc[gz.size() - 6] ^= 1;  // the trailer's CRC-32
    const std::string words = "plain text, not a gzip member";
    const StreamCase cases[] = {
        {"damaged data", flipped},
        {"bad CRC-32", bad_crc},
        {"source ends in the data", Bytes(gz.begin(), gz.begin() + long(gz.size() * 2 / 3))},
        {"not gzip", Bytes(words.begin(), words.end())},
    };
    for (const StreamCase &c : cases) {
        SCOPED_TRACE(c.name);
        const Expansion ring = expand_memory(c.data);
        const DirectExpansion direct = expand_direct(c.data, 65536);
        EXPECT_EQ(direct.result.read_failed, ring.read_failed);
        EXPECT_EQ(direct.result.read_error, ring.read_error);
        EXPECT_EQ(direct.result.end, ring.end);
        EXPECT_EQ(direct.result.end_error, ring.end_error);
        // Both are the start of the data; before a failing read only whole
        // pieces were handed over.
        const Bytes &shorter = direct.result.output.size() < ring.output.size() ? direct.result.output : ring.output;
        const Bytes &longer = &shorter == &ring.output ? direct.result.output : ring.output;
        EXPECT_TRUE(std::equal(shorter.begin(), shorter.end(), longer.begin()));
        if (direct.result.read_failed) {
            EXPECT_EQ(direct.result.output.size() % kPiece, 0u);
        }
    }
}

// A read that ends inside a match (at a piece's end), a next read that
// finishes the match and then meets an invalid code, and the end's drain:
// the drain must not take up the finished match again (its source index
// lies before the moved history).
TEST(direct_read, drain_after_a_failure_that_followed_a_match_across_a_piece)
{
    BitWriter w;
    w.bits(1, 1);  // BFINAL
    w.bits(1, 2);  // fixed code
    Bytes plain;
    for (size_t k = 0; k < kPiece - 10; ++k) {
        w.fixed_literal('a' + k % 7);
        plain.push_back(uint8_t('a' + k % 7));
    }
    w.fixed_match(258, 1);  // across the first piece's end
    for (int k = 0; k < 100000; ++k)  // past the moved history's length
        w.fixed_literal('z');
    w.fixed_literal(286);  // invalid
    w.fixed_literal(256);
    const Bytes gz = make_gzip(w.finish(), plain);
    const long held_before = held_memory_blocks();
    const DirectExpansion direct = expand_direct(gz, 65536);
    EXPECT_TRUE(direct.result.read_failed);
    EXPECT_EQ(direct.result.read_error, kErrorBadData);
    EXPECT_EQ(direct.result.output.size(), kPiece);
    EXPECT_EQ(held_memory_blocks(), held_before);
    const Expansion ring = expand_memory(gz);
    EXPECT_EQ(ring.read_error, kErrorBadData);
}

TEST(direct_read, refused_on_a_stream_read_through_the_ring)
{
    const Bytes plain = make_sample(SampleKind::text, 5000, 9);
    const Bytes gz = compress_stream(plain, 6);
    handed = HandedBlock{gz, 65536, 0};
    ASSERT_EQ(decompress_begin_blocks(hand_block, nullptr, 0), 0);
    uint8_t chunk[100];
    ASSERT_EQ(decompress_read(chunk, sizeof chunk), sizeof chunk);
    const uint8_t *bytes = chunk;
    EXPECT_EQ(decompress_read_direct(&bytes), -1);
    EXPECT_EQ(error_code, kErrorUninitialized);
    EXPECT_EQ(bytes, nullptr);
    decompress_end();

    // Without an open stream.
    EXPECT_EQ(decompress_read_direct(&bytes), -1);
    EXPECT_EQ(error_code, kErrorUninitialized);
}

TEST(direct_read, window_that_cannot_be_obtained)
{
    const Bytes gz = compress_stream(make_sample(SampleKind::text, 5000, 9), 6);
    const long held_before = held_memory_blocks();
    handed = HandedBlock{gz, 65536, 0};
    ASSERT_EQ(decompress_begin_blocks(hand_block, nullptr, 0), 0);
    fail_allocation_after(0);  // the larger window
    const uint8_t *bytes = nullptr;
    EXPECT_EQ(decompress_read_direct(&bytes), -1);
    fail_allocation_after(-1);
    EXPECT_EQ(error_code, kErrorNoMemory);
    decompress_end();
    EXPECT_EQ(held_memory_blocks(), held_before);
}

}  // namespace
