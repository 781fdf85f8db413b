// Failure paths of the decompressor's stream interface that the coverage
// report showed untested: every header field cut short, wrong magic values
// for each selector, a stored entry whose data end early, descriptors with
// and without signature (including data whose CRC-32 is the signature's
// value), a read without an open stream, the drain at the end, and an
// allocation failure at every point of a stream and of a compression: each
// gives its code and leaves nothing held after the end.
#include <string>

#include <gtest/gtest.h>

#include "common/callbacks.h"
#include "common/error_code.h"
#include "common/memory.h"
#include "compress/compressor.h"
#include "decompress/decompressor.h"
#include "support/test_support.h"

namespace {

uint32_t bitwise_crc32(const Bytes &data)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (uint8_t b : data) {
        crc ^= b;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

void put_u16(Bytes *b, uint32_t v)
{
    b->push_back(uint8_t(v));
    b->push_back(uint8_t(v >> 8));
}

void put_u32(Bytes *b, uint32_t v)
{
    put_u16(b, v & 0xFFFF);
    put_u16(b, v >> 16);
}

// A zip local header (method, flag, crc, sizes) followed by data and tail.
Bytes zip_entry(uint16_t flag, uint16_t method, uint32_t crc, uint32_t csize, uint32_t usize, const Bytes &data,
                const Bytes &tail)
{
    Bytes b = {0x50, 0x4B, 3, 4, 20, 0};
    put_u16(&b, flag);
    put_u16(&b, method);
    put_u32(&b, 0);  // time, date
    put_u32(&b, crc);
    put_u32(&b, csize);
    put_u32(&b, usize);
    put_u32(&b, 0);  // name and extra lengths
    b.insert(b.end(), data.begin(), data.end());
    b.insert(b.end(), tail.begin(), tail.end());
    return b;
}

const Bytes kCentral = {0x50, 0x4B, 1, 2};

struct Outcome {
    uint16_t read_code;  // 0 when every read succeeded
    int16_t end_result;
    uint16_t end_code;
    Bytes output;
};

Outcome expand(const Bytes &input, uint8_t selector, uint16_t read_size = 1024)
{
    set_memory_source(input);
    Outcome o{0, 0, 0, {}};
    if (decompress_begin(memory_source, selector) != 0) {
        o.read_code = error_code;
        o.end_result = decompress_end();
        o.end_code = error_code;
        return o;
    }
    Bytes buffer(read_size);
    for (;;) {
        uint16_t got = decompress_read(buffer.data(), read_size);
        if (got == kFailed16) {
            o.read_code = error_code;
            break;
        }
        o.output.insert(o.output.end(), buffer.begin(), buffer.begin() + got);
        if (got < read_size)
            break;
    }
    o.end_result = decompress_end();
    o.end_code = error_code;
    return o;
}

}  // namespace

TEST(failure_paths, headers_cut_short_and_wrong_magic)
{
    const Bytes big_name = [] {
        Bytes b = {0x50, 0x4B, 3, 4, 20, 0, 0, 0, 8, 0, 0, 0, 0, 0};
        b.resize(26, 0);
        put_u16(&b, 65500);  // name length
        put_u16(&b, 6);      // extra length: 65506 in all, above 65505
        return b;
    }();
    struct Case {
        const char *name;
        Bytes input;
        uint8_t selector;
        uint16_t code;
    } cases[] = {
        {"gzip ends in MTIME", {0x1F, 0x8B, 8, 0, 0, 0}, 0, 5},
        {"gzip ends in the extra field", {0x1F, 0x8B, 8, 0x04, 0, 0, 0, 0, 0, 3, 5, 0, 1, 2}, 0, 5},
        {"gzip ends in the name", {0x1F, 0x8B, 8, 0x08, 0, 0, 0, 0, 0, 3, 'a'}, 2, 5},
        {"gzip ends in the comment", {0x1F, 0x8B, 8, 0x10, 0, 0, 0, 0, 0, 3, 'a', 'b'}, 0, 5},
        {"gzip of only its magic", {0x1F, 0x8B}, 0, 4},
        {"gzip with CM 0", {0x1F, 0x8B, 0, 0, 0, 0, 0, 0, 0, 3, 0x03, 0}, 0, 4},
        {"gzip with a reserved flag", {0x1F, 0x8B, 8, 0x20, 0, 0, 0, 0, 0, 3}, 0, 4},
        {"zip ends after its signature", {0x50, 0x4B, 3, 4}, 1, 5},
        {"zip ends in the time fields", {0x50, 0x4B, 3, 4, 20, 0, 0, 0, 8, 0, 1}, 0, 5},
        {"zip ends in its name", zip_entry(0, 8, 0, 0, 0, {}, {}), 0, 0},  // patched below
        {"zip name and extra above 65505", big_name, 0, 5},
        {"zip flag 0x0001", zip_entry(1, 8, 0, 0, 0, {3, 0}, kCentral), 0, 4},
        {"zip flag 0x0800", zip_entry(0x800, 8, 0, 0, 0, {3, 0}, kCentral), 1, 4},
        {"zip method 12", zip_entry(0, 12, 0, 0, 0, {}, kCentral), 0, 4},
        {"gzip selector on a zip entry", zip_entry(0, 8, 0, 0, 0, {3, 0}, kCentral), 2, 3},
        {"zip selector on a gzip member", {0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 0, 3, 3, 0}, 1, 3},
        {"zip selector on an end record", {0x50, 0x4B, 5, 6, 0, 0}, 1, 3},
        {"detect on an end record", {0x50, 0x4B, 5, 6, 0, 0}, 0, 3},
        {"detect on one byte", {0x1F}, 0, 3},
        {"detect on text", {'h', 'i', '\n'}, 9, 3},
        {"stored entry ends early", zip_entry(0, 0, 0, 10, 10, {1, 2, 3}, {}), 0, 6},
    };
    // "zip ends in its name": a name length of 4 with 2 name bytes present.
    cases[9].input[26] = 4;
    cases[9].input.push_back('a');
    cases[9].input.push_back('b');
    cases[9].code = 5;
    const long baseline = held_memory_blocks();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Outcome o = expand(c.input, c.selector);
        EXPECT_EQ(o.read_code, c.code);
        EXPECT_NE(o.end_result, 0);
        EXPECT_EQ(held_memory_blocks(), baseline);
    }
}

TEST(failure_paths, zip_descriptors_with_and_without_signature)
{
    const Bytes data = {'s', 't', 'o', 'r', 'e', 'd'};
    const uint32_t crc = bitwise_crc32(data);
    // Four bytes whose CRC-32 is the descriptor signature's value 0x08074B50
    // (made by running the CRC backwards from that value).
    const Bytes signature_crc = {0xAC, 0x0A, 0x7A, 0xD5};
    ASSERT_EQ(bitwise_crc32(signature_crc), 0x08074B50u);
    auto descriptor = [](bool with_signature, uint32_t c, uint32_t size) {
        Bytes d;
        if (with_signature)
            put_u32(&d, 0x08074B50u);
        put_u32(&d, c);
        put_u32(&d, size);
        put_u32(&d, size);
        d.insert(d.end(), kCentral.begin(), kCentral.end());
        return d;
    };
    struct Case {
        const char *name;
        Bytes input;
        int16_t end_result;
        uint16_t end_code;
    } cases[] = {
        {"with signature", zip_entry(8, 0, 0, 6, 0, data, descriptor(true, crc, 6)), 0, 0},
        {"without signature", zip_entry(8, 0, 0, 6, 0, data, descriptor(false, crc, 6)), 0, 0},
        {"without signature, CRC-32 equal to the signature",
         zip_entry(8, 0, 0, 4, 0, signature_crc, descriptor(false, 0x08074B50u, 4)), 0, 0},
        {"with signature, CRC-32 equal to the signature",
         zip_entry(8, 0, 0, 4, 0, signature_crc, descriptor(true, 0x08074B50u, 4)), 0, 0},
        {"wrong CRC-32", zip_entry(8, 0, 0, 6, 0, data, descriptor(true, crc ^ 1, 6)), -1, 9},
        {"wrong size", zip_entry(8, 0, 0, 6, 0, data, descriptor(false, crc, 7)), -1, 8},
        {"followed by a local header", zip_entry(0, 0, crc, 6, 6, data, {0x50, 0x4B, 3, 4}), 7, 7},
        {"followed by something else", zip_entry(0, 0, crc, 6, 6, data, {0x50, 0x4B, 5, 6}), 6, 6},
        {"stored entry of 0 bytes", zip_entry(0, 0, 0, 0, 0, {}, kCentral), 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Outcome o = expand(c.input, 0, 3);
        EXPECT_EQ(o.read_code, 0);
        EXPECT_EQ(o.end_result, c.end_result);
        EXPECT_EQ(o.end_code, c.end_code);
    }
}

TEST(failure_paths, reads_without_a_stream_and_the_drain)
{
    uint8_t buffer[16];
    decompress_end();  // whatever an earlier test left: now closed
    EXPECT_EQ(decompress_read(buffer, sizeof buffer), kFailed16);
    EXPECT_EQ(error_code, 1);
    EXPECT_EQ(decompress_end(), -1);
    EXPECT_EQ(error_code, 1);

    // "hello, world" by our compressor; read 7 of its 12 bytes, then end:
    // the other 5 are drained and the end reports more data (7).
    const Bytes text = {'h', 'e', 'l', 'l', 'o', ',', ' ', 'w', 'o', 'r', 'l', 'd'};
    reset_memory_sink();
    ASSERT_EQ(compress_begin(memory_sink, kContainerGzip, 6), 0);
    ASSERT_EQ(compress_write(text.data(), uint16_t(text.size())), text.size());
    ASSERT_NE(compress_end(), kFailed32);
    const Bytes member = memory_sink_bytes();
    set_memory_source(member);
    ASSERT_EQ(decompress_begin(memory_source, kContainerDetect), 0);
    ASSERT_EQ(decompress_read(buffer, 7), 7);
    EXPECT_EQ(decompress_end(), 7);
    EXPECT_EQ(error_code, 7);
}

TEST(failure_paths, window_allocation_fails)
{
    decompress_end();
    const long baseline = held_memory_blocks();
    fail_allocation_after(0);
    EXPECT_EQ(decompress_begin(memory_source, kContainerDetect), 2);
    fail_allocation_after(-1);
    EXPECT_EQ(error_code, 2);
    EXPECT_EQ(held_memory_blocks(), baseline);
}

// Every allocation of a stream, in turn, fails: the stream either fails
// with code 2 or (when the failing allocation would come after the last
// one) expands correctly; in both cases nothing is held after its end.
TEST(failure_paths, allocation_failure_at_every_point_of_an_expansion)
{
    const Bytes text = make_sample(SampleKind::text, 40000, 9);
    const Bytes tiny = {'a', 'b', 'c'};
    struct Case {
        const char *name;
        const Bytes *plain;
        int16_t level;
    } cases[] = {
        {"dynamic blocks at level 9", &text, 9},
        {"dynamic blocks at level 1", &text, 1},
        {"one fixed block", &tiny, 6},
    };
    for (const Case &c : cases) {
        const Bytes &plain = *c.plain;
        const int16_t level = c.level;
        SCOPED_TRACE(c.name);
        reset_memory_sink();
        ASSERT_EQ(compress_begin(memory_sink, kContainerGzip, level), 0);
        ASSERT_EQ(compress_write(plain.data(), uint16_t(plain.size())), plain.size());
        ASSERT_NE(compress_end(), kFailed32);
        const Bytes member = memory_sink_bytes();
        const long baseline = held_memory_blocks();
        int failures = 0;
        for (long n = 0; n < 3000; ++n) {
            SCOPED_TRACE("level " + std::to_string(level) + ", allocation " + std::to_string(n));
            fail_allocation_after(n);
            Outcome o = expand(member, 0, 4096);
            fail_allocation_after(-1);
            EXPECT_EQ(held_memory_blocks(), baseline);
            if (o.read_code == 0 && o.end_result == 0) {
                EXPECT_EQ(o.output, plain);
                break;
            }
            ++failures;
            EXPECT_EQ(o.read_code, 2);
            ASSERT_LT(n, 2999) << "the expansion never got through";
        }
        EXPECT_GE(failures, 3);  // the window and two tables at least
    }
}

TEST(failure_paths, allocation_failure_at_every_point_of_a_compression_begin)
{
    const long baseline = held_memory_blocks();
    for (uint16_t container : {kContainerGzip, kContainerZip}) {
        long n = 0;
        for (;; ++n) {
            SCOPED_TRACE("allocation " + std::to_string(n));
            reset_memory_sink();
            fail_allocation_after(n);
            uint16_t status = compress_begin(memory_sink, container, 6);
            fail_allocation_after(-1);
            if (status == 0)
                break;
            EXPECT_EQ(status, 2);
            EXPECT_EQ(held_memory_blocks(), baseline);
            ASSERT_LT(n, 100);
        }
        EXPECT_GT(n, 1);
        EXPECT_NE(compress_end(), kFailed32);
        EXPECT_EQ(held_memory_blocks(), baseline);
    }
}
