// The hash-chain search against a brute-force longest match: with the
// level 9 budget and inputs shorter than it, every earlier position that
// shares the first three bytes is on the chain, so the search must find
// the longest match and, among equally long ones, the nearest.
#include <gtest/gtest.h>

#include <cstring>

#include "compress/match_finder.h"
#include "compress/state.h"
#include "support/test_support.h"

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
