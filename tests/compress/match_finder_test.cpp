// The matcher (match_finder.cpp), seen two ways: its parser, by decoding
// the produced streams back into literals and matches with the test-side
// reader; and its hash-chain search against a brute-force longest match:
// with the level 9 budget and inputs shorter than it, every earlier
// position that shares the first three bytes is on the chain, so the
// search must find the longest match and, among equally long ones, the
// nearest.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "compress/compress_helpers.h"
#include "compress/deflate_reader.h"
#include "compress/match_finder.h"
#include "compress/state.h"
#include "support/test_support.h"

namespace {

Decoded compress_and_read(const Bytes &data, int16_t level, size_t chunk = 1024)
{
    Bytes out = compress_stream(data, level, kContainerGzip, chunk);
    Decoded d = read_gzip_member(out);
    EXPECT_TRUE(d.ok) << d.error;
    EXPECT_EQ(d.output, data);
    return d;
}

TEST(parser, run_starts_with_two_literals_and_a_distance_1_match)
{
    for (size_t size : {5u, 100u, 260u, 1000u}) {
        for (int16_t level = 1; level <= 9; ++level) {
            SCOPED_TRACE(testing::Message() << "size " << size << " level " << level);
            Decoded d = compress_and_read(Bytes(size, 'z'), level);
            ASSERT_GE(d.tokens.size(), 3u);
            EXPECT_EQ(d.tokens[0].length, 0);
            EXPECT_EQ(d.tokens[1].length, 0);
            EXPECT_EQ(d.tokens[2].position, 2u);
            EXPECT_EQ(d.tokens[2].distance, 1);
            if (level == 1) {
                EXPECT_EQ(d.tokens[2].length, std::min<size_t>(258, size - 2));
            }
        }
    }
}

TEST(parser, distances_stay_within_32506)
{
    // Every 32,700 bytes the same random stretch comes back, so the only
    // long matches lie beyond the limit; nearer copies of its pieces exist
    // at 32,000.
    Bytes base = make_sample(SampleKind::random, 33000, 5);
    Bytes data;
    for (int i = 0; i < 4; ++i) {
        data.insert(data.end(), base.begin(), base.begin() + 32000);
        data.insert(data.end(), base.begin() + 32000 - 700, base.begin() + 32000);
    }
    for (int16_t level = 1; level <= 9; ++level) {
        SCOPED_TRACE(level);
        Decoded d = compress_and_read(data, level);
        size_t matches = 0;
        for (const Token &t : d.tokens) {
            if (t.length == 0)
                continue;
            ++matches;
            EXPECT_LE(t.distance, 32506) << "at " << t.position;
        }
        EXPECT_GT(matches, 0u);
    }
}

TEST(parser, far_length_3_matches_only_at_levels_1_to_3)
{
    // Random letters of a 64-symbol alphabet: Huffman coding pays, and most
    // three-byte repeats lie far back.
    Bytes data = make_sample(SampleKind::random, 300000, 11);
    for (uint8_t &b : data)
        b = uint8_t('0' + (b & 63));
    for (int16_t level = 1; level <= 9; ++level) {
        SCOPED_TRACE(level);
        Decoded d = compress_and_read(data, level);
        size_t far3 = 0;
        for (const Token &t : d.tokens)
            if (t.length == 3 && t.distance > 4096)
                ++far3;
        if (level <= 3) {
            EXPECT_GT(far3, 0u);
        } else {
            EXPECT_EQ(far3, 0u);
        }
    }
}

TEST(parser, sizes_around_the_edges_at_every_level)
{
    // Lengths around the reserve, whole kilobytes, and sizes that put the
    // cursor near the first slide when the closing parse runs.
    const size_t sizes[] = {0, 1, 2, 3, 261, 262, 263, 1024, 4096, 65273, 65274, 65275, 65535,
                            65536, 65537, 65535 + 261, 65274 + 261, 65274 + 262, 98304};
    const SampleKind kinds[] = {SampleKind::text, SampleKind::runs};
    for (SampleKind kind : kinds) {
        for (size_t size : sizes) {
            Bytes data = make_sample(kind, size, uint32_t(size));
            data.resize(size);
            for (int16_t level = 1; level <= 9; ++level) {
                SCOPED_TRACE(testing::Message() << "size " << size << " level " << level);
                Decoded d = compress_and_read(data, level);
                if (size == 0) {
                    EXPECT_TRUE(d.tokens.empty());
                }
                for (const Token &t : d.tokens)
                    ASSERT_LE(t.position + std::max<size_t>(t.length, 1), size);
            }
        }
    }
}

TEST(parser, level_1_steps_over_matches_longer_than_4)
{
    // A word occurs at 10 and again at 100, where it is matched. At 200 its
    // bytes 1 to 3 come back: if the positions inside the match at 100 were
    // inserted, the nearest candidate is 101 (distance 99), else 11 (189).
    struct Case {
        const char *name;
        const char *word;
        int16_t level;
        uint16_t distance;
    } cases[] = {
        {"5 bytes at level 1", "pqrst", 1, 189},
        {"4 bytes at level 1", "pqrs", 1, 99},
        {"5 bytes at level 2", "pqrst", 2, 99},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Bytes data(400);
        for (size_t i = 0; i < data.size(); ++i)
            data[i] = uint8_t(128 + i * 7 % 127);
        size_t len = std::strlen(c.word);
        std::memcpy(&data[10], c.word, len);
        std::memcpy(&data[100], c.word, len);
        data[10 + len] = '0';
        data[100 + len] = '1';
        std::memcpy(&data[200], "qrsZ", 4);
        Decoded d = compress_and_read(data, c.level);
        auto at = std::find_if(d.tokens.begin(), d.tokens.end(), [](const Token &t) { return t.position == 200; });
        ASSERT_NE(at, d.tokens.end());
        EXPECT_EQ(at->length, 3);
        EXPECT_EQ(at->distance, c.distance);
        auto word = std::find_if(d.tokens.begin(), d.tokens.end(), [](const Token &t) { return t.position == 100; });
        ASSERT_NE(word, d.tokens.end());
        EXPECT_EQ(word->length, len);
    }
}

TEST(parser, large_inputs_and_large_writes)
{
    Bytes data = make_sample(SampleKind::text, 1 << 20, 21);
    Bytes tail = make_sample(SampleKind::binary, 1 << 20, 22);
    data.insert(data.end(), tail.begin(), tail.end());
    struct Case {
        int16_t level;
        size_t chunk;
    } cases[] = {{1, 1024}, {3, 65534}, {4, 777}, {6, 65534}, {9, 1024}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "level " << c.level << " chunk " << c.chunk);
        compress_and_read(data, c.level, c.chunk);
    }
}

TEST(parser, blocks_longer_than_the_window_are_never_stored)
{
    // Random data slides the window with the block still open: the first
    // blocks must not be stored, since their start has left the window.
    Bytes data = make_sample(SampleKind::random, 200000, 13);
    for (int16_t level : {1, 6}) {
        SCOPED_TRACE(level);
        Decoded d = compress_and_read(data, level);
        for (const Block &b : d.blocks)
            if (b.type == 0) {
                EXPECT_LE(b.size, 65535u);
            }
    }
}

}  // namespace

// ---- the hash-chain search

using namespace compressor;

namespace {

struct Reference {
    uint16_t length;  // 2 when nothing longer exists
    uint16_t origin;
};

// Longest run of equal bytes between position cur and an earlier p >= 1,
// at most 258; the nearest p wins a tie.
Reference brute_force_match(const uint8_t *w, uint16_t cur)
{
    Reference best{2, 0};
    for (int p = int(cur) - 1; p >= 1; --p) {
        uint16_t len = 0;
        while (len < 258 && w[p + len] == w[cur + len])
            ++len;
        if (len > best.length)
            best = {len, uint16_t(p)};
    }
    return best;
}

TEST(match_search, finds_the_longest_and_nearest_match)
{
    struct Case {
        const char *name;
        SampleKind kind;
        size_t size;
        int alphabet;  // bytes reduced modulo this, 0 = as made
    } cases[] = {
        {"text", SampleKind::text, 3000, 0},
        {"runs", SampleKind::runs, 3000, 0},
        {"four letters", SampleKind::random, 2500, 4},
        {"binary", SampleKind::binary, 3000, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Bytes data = make_sample(c.kind, c.size, 17);
        data.resize(c.size);
        if (c.alphabet != 0)
            for (uint8_t &b : data)
                b = uint8_t('a' + b % c.alphabet);
        compressor_state.level = 9;
        ASSERT_TRUE(prepare_matcher());
        CompressorState &s = compressor_state;
        std::memcpy(s.window_data, data.data(), data.size());
        s.bytes_ahead = uint32_t(data.size());
        seed_hash();
        size_t checked = 0, found = 0;
        for (uint16_t cur = 0; size_t(cur) + 258 + 8 < data.size(); ++cur) {
            s.cursor_pos = cur;
            uint16_t candidate = insert_position(cur);
            Reference want = brute_force_match(s.window_data, cur);
            if (candidate == 0) {
                ASSERT_EQ(want.length, 2) << "at " << cur;
                continue;
            }
            s.prior_len = 2;
            uint16_t got = search_chain(candidate);
            ASSERT_EQ(got, want.length) << "at " << cur;
            if (want.length > 2) {
                ASSERT_EQ(s.match_origin, want.origin) << "at " << cur;
                ++found;
            }
            ++checked;
        }
        EXPECT_GT(found, checked / 4);
        release_matcher_buffers();
    }
}

TEST(match_search, budget_and_stop_length_of_the_level)
{
    // Many candidates that share three bytes, the longest (8 bytes) the
    // farthest: level 1 examines only the 4 nearest, level 9 all of them.
    Bytes data = {'q', 'q', 'q', 'q', 'q'};
    for (int i = 1; i < 50; ++i) {
        Bytes piece = {'x', 'y', 'z', uint8_t('A' + i % 26), uint8_t('a' + i / 26)};
        if (i == 1)
            piece = {'x', 'y', 'z', 'A', 'a'};
        data.insert(data.end(), piece.begin(), piece.end());
    }
    Bytes tail = {'x', 'y', 'z', 'A', 'a', 'x', 'y', 'z'};
    size_t cur = data.size();
    data.insert(data.end(), tail.begin(), tail.end());
    data.resize(data.size() + 300, 0);
    struct Case {
        int16_t level;
        uint16_t length;
    } cases[] = {{1, 3}, {9, 8}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.level);
        compressor_state.level = uint16_t(c.level);
        ASSERT_TRUE(prepare_matcher());
        CompressorState &s = compressor_state;
        std::memcpy(s.window_data, data.data(), data.size());
        s.bytes_ahead = uint32_t(data.size());
        seed_hash();
        uint16_t candidate = 0;
        for (uint16_t p = 0; p <= cur; ++p)
            candidate = insert_position(p);
        s.cursor_pos = uint16_t(cur);
        s.prior_len = 2;
        EXPECT_EQ(search_chain(candidate), c.length);
        release_matcher_buffers();
    }
}

}  // namespace
