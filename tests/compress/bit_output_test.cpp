// Bit output: field packing, flushing, integers and stored bytes, checked
// byte for byte through the memory sink.
#include <gtest/gtest.h>

#include "common/error_code.h"
#include "compress/bit_output.h"
#include "compress/state.h"
#include "support/test_support.h"

using namespace compressor;

namespace {

// Installs the memory sink for one test and removes it afterwards, so that
// no stream seems open to the other tests.
struct SinkFixture : ::testing::Test {
    void SetUp() override
    {
        reset_memory_sink();
        compressor_state.sink = memory_sink;
        reset_bits();
    }
    void TearDown() override { compressor_state.sink = nullptr; }
};

using bit_output = SinkFixture;

TEST_F(bit_output, write_bits_cases)
{
    struct Case {
        const char *name;
        uint16_t waiting, waiting_count;  // written first
        uint16_t value, count;
        Bytes bytes;                       // all bytes written
        uint16_t accum;
        int16_t accum_bits;
    } cases[] = {
        {"zero count changes nothing", 5, 3, 0, 0, {}, 5, 3},
        {"fills the byte exactly", 5, 3, 0x1F, 5, {0xFD}, 0, 0},
        {"sixteen bits over three waiting", 5, 3, 0x8B1F, 16, {0xFD, 0x58}, 4, 3},
        {"sixteen bits at a boundary", 0, 0, 0xABCD, 16, {0xCD, 0xAB}, 0, 0},
        {"seven waiting plus one", 0x7F, 7, 1, 1, {0xFF}, 0, 0},
        {"seven waiting plus sixteen", 0x7F, 7, 0xFFFF, 16, {0xFF, 0xFF}, 0x7F, 7},
        {"short field stays waiting", 1, 1, 2, 2, {}, 5, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        reset_memory_sink();
        reset_bits();
        ASSERT_EQ(write_bits(c.waiting, int16_t(c.waiting_count)), 0);
        ASSERT_EQ(write_bits(c.value, int16_t(c.count)), 0);
        EXPECT_EQ(memory_sink_bytes(), c.bytes);
        EXPECT_EQ(compressor_state.bit_accum, c.accum);
        EXPECT_EQ(compressor_state.accum_bits, c.accum_bits);
    }
}

TEST_F(bit_output, flush_writes_only_a_partial_byte)
{
    EXPECT_EQ(flush_bits(), 0);
    EXPECT_TRUE(memory_sink_bytes().empty());
    ASSERT_EQ(write_bits(5, 3), 0);
    EXPECT_EQ(flush_bits(), 0);
    EXPECT_EQ(memory_sink_bytes(), (Bytes{0x05}));
    EXPECT_EQ(compressor_state.accum_bits, 0);
    EXPECT_EQ(compressor_state.bit_accum, 0);
}

TEST_F(bit_output, integers_are_little_endian)
{
    EXPECT_EQ(write_u16le(0x8B1F), 0);
    EXPECT_EQ(write_u32le(0x04034B50), 0);
    EXPECT_EQ(memory_sink_bytes(), (Bytes{0x1F, 0x8B, 0x50, 0x4B, 0x03, 0x04}));
}

TEST_F(bit_output, stored_bytes_empty_and_full)
{
    EXPECT_EQ(write_stored_bytes(nullptr, 0), 0);
    EXPECT_EQ(memory_sink_bytes(), (Bytes{0x00, 0x00, 0xFF, 0xFF}));

    reset_memory_sink();
    Bytes data = make_sample(SampleKind::random, 65535, 7);
    data[100] = 0xFF;
    ASSERT_EQ(write_bits(1, 3), 0);  // a partial byte is flushed first
    EXPECT_EQ(write_stored_bytes(data.data(), 65535), 0);
    const Bytes &out = memory_sink_bytes();
    ASSERT_EQ(out.size(), 1 + 4 + 65535u);
    EXPECT_EQ(out[0], 0x01);
    EXPECT_EQ(Bytes(out.begin() + 1, out.begin() + 5), (Bytes{0xFF, 0xFF, 0x00, 0x00}));
    EXPECT_TRUE(std::equal(data.begin(), data.end(), out.begin() + 5));
}

TEST_F(bit_output, sink_refusal_is_the_only_failure)
{
    struct Case {
        const char *name;
        size_t accept;  // bytes the sink takes before refusing
        int which;      // 0 write_bits, 1 u16, 2 u32, 3 stored, 4 flush
        int16_t expected;
        size_t written;
    } cases[] = {
        {"write_bits first byte", 0, 0, -1, 0},
        {"write_bits second byte", 1, 0, -1, 1},
        {"u16 first byte", 0, 1, -1, 0},
        {"u16 second byte", 1, 1, -1, 1},
        {"u32 gives the write error code", 3, 2, int16_t(kErrorWrite), 3},
        {"stored body", 6, 3, -1, 6},
        {"flush", 0, 4, -1, 0},
    };
    const uint8_t body[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        reset_memory_sink(c.accept);
        reset_bits();
        int16_t r = 0;
        switch (c.which) {
        case 0: r = write_bits(0xFFFF, 16); break;
        case 1: r = write_u16le(0xFFFF); break;
        case 2: r = write_u32le(0xFFFFFFFF); break;
        case 3: r = write_stored_bytes(body, 4); break;
        case 4: compressor_state.bit_accum = 1; compressor_state.accum_bits = 1; r = flush_bits(); break;
        }
        EXPECT_EQ(r, c.expected);
        EXPECT_EQ(memory_sink_bytes().size(), c.written);
    }
}

}  // namespace
