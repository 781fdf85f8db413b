// The bit input: fetching on need only, and bits past the end of the source.
#include <gtest/gtest.h>

#include "decompress/bit_input.h"
#include "support/test_support.h"

using namespace decompressor;

namespace {

TEST(bit_input, take_zero_bits_fetches_nothing)
{
    const Bytes data = {0xAB};
    set_memory_source(data);
    BitCursor c{0, 0, 0, {memory_source, nullptr, nullptr, nullptr, nullptr}};
    EXPECT_EQ(take_bits(&c, 0), 0);
    EXPECT_EQ(memory_source_position(), 0u);
    EXPECT_EQ(c.count, 0u);
}

TEST(bit_input, take_13_with_7_held_fetches_one_byte)
{
    const Bytes data = {0xFF, 0x00};
    set_memory_source(data);
    BitCursor c{0x55, 7, 0, {memory_source, nullptr, nullptr, nullptr, nullptr}};
    EXPECT_EQ(take_bits(&c, 13), 0x55 | (0x3F << 7));
    EXPECT_EQ(memory_source_position(), 1u);
    EXPECT_EQ(c.count, 2u);
    EXPECT_EQ(c.buffer, 0x3u);
}

TEST(bit_input, bits_past_the_end_are_never_used)
{
    const Bytes data = {0x0F};
    set_memory_source(data);
    BitCursor c{0, 0, 0, {memory_source, nullptr, nullptr, nullptr, nullptr}};
    EXPECT_EQ(take_bits(&c, 4), 0xF);
    EXPECT_EQ(take_bits(&c, 6), -1);  // fetching past the end succeeds, consuming does not
    EXPECT_EQ(c.count, 12u);
    EXPECT_EQ(c.overrun, 8u);
    EXPECT_EQ(take_bits(&c, 4), 0);
    EXPECT_EQ(take_bits(&c, 1), -1);
}

}  // namespace
