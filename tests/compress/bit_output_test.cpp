// Bit output: field packing, flushing, integers and stored bytes, checked
// byte for byte through the memory sink.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "common/error_code.h"
#include "compress/bit_output.h"
#include "compress/state.h"
#include "support/test_support.h"

using namespace compressor;

namespace {

// Installs the memory sink for one test and removes it afterwards, so that
// no stream seems open to the other tests.
struct SinkFixture : ::testing::Test {
    // Bytes and waiting bits left by an earlier test would shift what this one writes, so both are
    // cleared.
    void SetUp() override
    {
        reset_memory_sink();
        compressor_state.sink = memory_sink;
        reset_bits();
    }
    void TearDown() override { compressor_state.sink = nullptr; }
};

using bit_output = SinkFixture;

// Fields are packed from the low bit up. In the case with sixteen bits over three waiting, 5 |
// 0x8B1F << 3 is 0x458FD, which is 19 bits. The bytes 0xFD and 0x58 go out, and the value 4 stays
// behind in 3 bits.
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
        // At most 7 bits are written here, so no byte reaches the sink yet and the second write
        // meets a partly filled accumulator.
        ASSERT_TRUE(write_bits(c.waiting, int16_t(c.waiting_count)));
        ASSERT_TRUE(write_bits(c.value, int16_t(c.count)));
        EXPECT_EQ(memory_sink_bytes(), c.bytes);
        EXPECT_EQ(compressor_state.bit_accum, c.accum);
        EXPECT_EQ(compressor_state.accum_bits, c.accum_bits);
    }
}

TEST_F(bit_output, flush_writes_only_a_partial_byte)
{
    // With no bits waiting a flush adds no padding byte. Three waiting bits do make a byte, filled
    // up with zeros above them.
    EXPECT_TRUE(flush_bits());
    EXPECT_TRUE(memory_sink_bytes().empty());
    ASSERT_TRUE(write_bits(5, 3));
    EXPECT_TRUE(flush_bits());
    EXPECT_EQ(memory_sink_bytes(), (Bytes{0x05}));
    EXPECT_EQ(compressor_state.accum_bits, 0);
    EXPECT_EQ(compressor_state.bit_accum, 0);
}

TEST_F(bit_output, integers_are_little_endian)
{
    EXPECT_TRUE(write_u16le(0x8B1F));
    EXPECT_TRUE(write_u32le(0x04034B50));
    EXPECT_EQ(memory_sink_bytes(), (Bytes{0x1F, 0x8B, 0x50, 0x4B, 0x03, 0x04}));
}

TEST_F(bit_output, stored_bytes_empty_and_full)
{
    // A null pointer is allowed with length 0. What remains is LEN 0 and its complement 0xFFFF.
    EXPECT_TRUE(write_stored_bytes(nullptr, 0));
    EXPECT_EQ(memory_sink_bytes(), (Bytes{0x00, 0x00, 0xFF, 0xFF}));

    reset_memory_sink();
    Bytes data = make_sample(SampleKind::random, 65535, 7);
    // Makes sure the body holds at least one byte of 0xFF, which must pass as data like the
    // others.
    data[100] = 0xFF;
    ASSERT_TRUE(write_bits(1, 3));  // a partial byte is flushed first
    EXPECT_TRUE(write_stored_bytes(data.data(), 65535));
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
        // For the stored case, 6 is the four bytes of LEN and NLEN plus two of the body, so the
        // refusal falls in the middle of the body.
        size_t accept;  // bytes the sink takes before refusing
        int which;      // 0 write_bits, 1 u16, 2 u32, 3 stored, 4 flush
        size_t written;
    } cases[] = {
        {"write_bits first byte", 0, 0, 0},
        {"write_bits second byte", 1, 0, 1},
        {"u16 first byte", 0, 1, 0},
        {"u16 second byte", 1, 1, 1},
        {"u32 last byte", 3, 2, 3},
        {"stored body", 6, 3, 6},
        {"flush", 0, 4, 0},
    };
    const uint8_t body[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        reset_memory_sink(c.accept);
        reset_bits();
        // Cleared for each case, as the error left by the case before would otherwise satisfy the
        // check below.
        error_code = kErrorNone;
        bool r = true;
        switch (c.which) {
        case 0: r = write_bits(0xFFFF, 16); break;
        case 1: r = write_u16le(0xFFFF); break;
        case 2: r = write_u32le(0xFFFFFFFF); break;
        case 3: r = write_stored_bytes(body, 4); break;
        // Sets one waiting bit by hand, so that the flush has a partial byte to write and the sink
        // can refuse it.
        case 4: compressor_state.bit_accum = 1; compressor_state.accum_bits = 1; r = flush_bits(); break;
        }
        EXPECT_FALSE(r);
        EXPECT_EQ(error_code, kErrorWrite);
        EXPECT_EQ(memory_sink_bytes().size(), c.written);
    }
}

// Fields of 0..16 bits with values that fill their counts, as the block
// emission writes them: up to four per group and at most 56 bits, so that
// with 7 bits waiting a group fits the 64-bit word; a store after each.
struct FieldGroup {
    uint16_t value[4];
    uint16_t count[4];
    int fields;
};

// A group uses at most 13 noise bytes: one for the number of fields, and three for each of up to
// four fields. That is why groups * 13 bytes are enough for the reads below. The same seed gives
// the same groups.
std::vector<FieldGroup> make_field_groups(size_t groups, uint32_t seed)
{
    Bytes noise = make_sample(SampleKind::random, groups * 13, seed);
    std::vector<FieldGroup> out(groups);
    size_t at = 0;
    for (FieldGroup &g : out) {
        g.fields = 1 + noise[at++] % 4;
        unsigned total = 0;
        for (int f = 0; f < g.fields; ++f) {
            // The cap keeps the group within 56 bits: after three fields of 16 bits, which make
            // 48, the fourth gets at most 8. A count of 0 is possible and worth having.
            g.count[f] = uint16_t(std::min(noise[at++] % 17u, 56 - total));
            total += g.count[f];
            uint16_t v = uint16_t(noise[at] | noise[at + 1] << 8);
            at += 2;
            // Bits above the count are cleared, as they would run into the next field. For a count
            // of 16 the mask is 0xFFFF, since the shift is done in 32 bits.
            g.value[f] = g.count[f] == 0 ? 0 : uint16_t(v & ((1u << g.count[f]) - 1));
        }
    }
    return out;
}

// Writes the groups through a bit writer; false when the sink refused.
bool write_through_bit_writer(const std::vector<FieldGroup> &groups)
{
    // The writer takes over the bits waiting in compressor_state, and closing it puts the leftover
    // bits back there. Between the two calls write_bits must stay out of the way, or the order of
    // the bits is lost.
    BitWriter w = open_bit_writer();
    for (const FieldGroup &g : groups) {
        for (int f = 0; f < g.fields; ++f)
            put_bits(w, g.value[f], g.count[f]);
        store_whole_bytes(w);
        // The room is checked once per group, so the slack in the block has to cover the whole
        // bytes of one group. After a refused drain the writer is given up without being closed.
        if (bit_writer_nearly_full(w) && !drain_bit_writer(w))
            return false;
    }
    return close_bit_writer(w);
}

// The sink is a plain function pointer and this one ignores its context argument, so what it
// receives is kept in globals. Call reset_block_sink before each run.
Bytes block_sink_bytes;
size_t block_sink_accept = SIZE_MAX;  // bytes taken before the sink refuses
size_t block_sink_calls = 0;

int test_block_sink(const uint8_t *bytes, size_t length, void *)
{
    ++block_sink_calls;
    // The inner min keeps the unsigned subtraction from wrapping. With a limit of 100 and 70 bytes
    // held there is room for 30, and at the limit there is room for none.
    size_t room = block_sink_accept - std::min(block_sink_accept, block_sink_bytes.size());
    // Keeps the part of a refused block that still fits, so the size held after a refusal equals
    // the limit exactly and the tests can compare the two.
    block_sink_bytes.insert(block_sink_bytes.end(), bytes, bytes + std::min(room, length));
    return length <= room ? 0 : -1;
}

void reset_block_sink(size_t accept = SIZE_MAX)
{
    block_sink_bytes.clear();
    block_sink_accept = accept;
    block_sink_calls = 0;
}

TEST_F(bit_output, bit_writer_hands_over_what_write_bits_writes)
{
    // Enough groups to fill out_block several times; waiting bits before
    // and after the run.
    std::vector<FieldGroup> groups = make_field_groups(40000, 11);
    // Runs with 0, 3 and 6 waiting bits, all set to ones, so a writer that drops or shifts them
    // changes the first byte.
    for (uint16_t waiting = 0; waiting < 8; waiting += 3) {
        SCOPED_TRACE(waiting);
        reset_memory_sink();
        reset_bits();
        ASSERT_TRUE(write_bits(uint16_t((1u << waiting) - 1), int16_t(waiting)));
        for (const FieldGroup &g : groups)
            for (int f = 0; f < g.fields; ++f)
                ASSERT_TRUE(write_bits(g.value[f], int16_t(g.count[f])));
        // A copy, because the sink is emptied before the next run. This output of write_bits is
        // the reference for both runs of the bit writer.
        const Bytes expected = memory_sink_bytes();
        const uint16_t expected_accum = compressor_state.bit_accum;
        const int16_t expected_bits = compressor_state.accum_bits;

        reset_memory_sink();
        reset_bits();
        ASSERT_TRUE(write_bits(uint16_t((1u << waiting) - 1), int16_t(waiting)));
        ASSERT_TRUE(write_through_bit_writer(groups));
        EXPECT_TRUE(memory_sink_bytes() == expected);
        EXPECT_EQ(compressor_state.bit_accum, expected_accum);
        EXPECT_EQ(compressor_state.accum_bits, expected_bits);

        reset_memory_sink();
        reset_bits();
        reset_block_sink();
        compressor_state.block_sink = test_block_sink;
        ASSERT_TRUE(write_bits(uint16_t((1u << waiting) - 1), int16_t(waiting)));
        bool written = write_through_bit_writer(groups);
        // Removed before the assertion, which would leave the function on failure. TearDown clears
        // the byte sink alone, so later tests would still see this block sink.
        compressor_state.block_sink = nullptr;
        ASSERT_TRUE(written);
        // Whatever went to the byte sink came before the writer's blocks, so the two are joined in
        // that order.
        Bytes joined = memory_sink_bytes();
        joined.insert(joined.end(), block_sink_bytes.begin(), block_sink_bytes.end());
        EXPECT_TRUE(joined == expected);
        // More than one call shows that the output block was reused. Fewer than one call per 1000
        // bytes shows that bytes are handed over in blocks and not singly.
        EXPECT_GT(block_sink_calls, 1u);
        EXPECT_LT(block_sink_calls, expected.size() / 1000);
    }
}

TEST_F(bit_output, bit_writer_stops_at_the_refused_byte)
{
    std::vector<FieldGroup> groups = make_field_groups(30000, 12);
    reset_memory_sink();
    ASSERT_TRUE(write_through_bit_writer(groups));
    const Bytes all = memory_sink_bytes();
    // Without this much output the limits below would not fall into different hand-overs.
    ASSERT_GT(all.size(), 3 * size_t(kOutBlockSize));
    // Refusals in the first hand-over, at its last byte, in a later one
    // and in the one made when the writer is closed.
    for (size_t accept : {size_t(0), size_t(kOutBlockSize) - kOutBlockSlack - 1, size_t(kOutBlockSize) + 5,
                          all.size() - 1}) {
        SCOPED_TRACE(accept);
        reset_memory_sink(accept);
        reset_bits();
        // Both sinks must end with exactly the accepted bytes. With the byte sink these are also
        // compared with the start of the full output, so nothing is skipped or repeated before the
        // refusal.
        EXPECT_FALSE(write_through_bit_writer(groups));
        EXPECT_EQ(memory_sink_bytes().size(), accept);
        EXPECT_TRUE(std::equal(memory_sink_bytes().begin(), memory_sink_bytes().end(), all.begin()));

        reset_bits();
        reset_block_sink(accept);
        compressor_state.block_sink = test_block_sink;
        bool written = write_through_bit_writer(groups);
        compressor_state.block_sink = nullptr;
        EXPECT_FALSE(written);
        EXPECT_EQ(block_sink_bytes.size(), accept);
    }
}

TEST_F(bit_output, stored_bytes_through_a_block_sink)
{
    Bytes data = make_sample(SampleKind::random, 5000, 8);
    ASSERT_TRUE(write_bits(1, 3));
    reset_block_sink();
    compressor_state.block_sink = test_block_sink;
    // The length 5000 is 0x1388, so LEN goes out as 0x88, 0x13 and its complement 0xEC77 as 0x77,
    // 0xEC.
    bool r = write_stored_bytes(data.data(), uint16_t(data.size()));
    compressor_state.block_sink = nullptr;
    EXPECT_TRUE(r);
    // The flushed byte and LEN, NLEN go to the byte sink, the body in one block.
    EXPECT_EQ(memory_sink_bytes(), (Bytes{0x01, 0x88, 0x13, 0x77, 0xEC}));
    EXPECT_EQ(block_sink_calls, 1u);
    EXPECT_TRUE(block_sink_bytes == data);

    // The byte sink still has no limit, so the header passes and the failure comes from the block
    // sink, which takes 100 of the 5000 bytes.
    reset_block_sink(100);
    compressor_state.block_sink = test_block_sink;
    error_code = kErrorNone;
    r = write_stored_bytes(data.data(), uint16_t(data.size()));
    compressor_state.block_sink = nullptr;
    EXPECT_FALSE(r);
    EXPECT_EQ(error_code, kErrorWrite);
}

}  // namespace
