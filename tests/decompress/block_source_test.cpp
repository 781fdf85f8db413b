// The block source beside the per-byte source: whatever the sizes of the
// blocks handed over and of the reads, the engine delivers the same bytes
// with the same statuses as through a ByteSource giving the same data, at
// every edge of its fast loop (a block ending inside a symbol, a read's
// room ending inside a match, the stream ending where the fast loop would
// still be running).
#include <gtest/gtest.h>

#include "common/error_code.h"
#include "compress/compress_helpers.h"
#include "decompress/decompressor.h"
#include "decompress/stream_builder.h"

namespace {

Bytes gzip_of(const Bytes &plain, int16_t level)
{
    return compress_stream(plain, level);
}

void expect_same(const Expansion &a, const Expansion &b)
{
    EXPECT_EQ(a.begin, b.begin);
    EXPECT_EQ(a.read_failed, b.read_failed);
    EXPECT_EQ(a.read_error, b.read_error);
    EXPECT_EQ(a.end, b.end);
    EXPECT_EQ(a.end_error, b.end_error);
    EXPECT_EQ(a.output.size(), b.output.size());
    EXPECT_TRUE(a.output == b.output);
}

// Mixed samples: stored blocks (random data), long matches (runs), many
// short matches and literals (text, binary), and a stream with matches
// that reach across the window's end.
std::vector<Bytes> sample_streams()
{
    Bytes mixed;
    for (SampleKind kind : {SampleKind::text, SampleKind::random, SampleKind::runs, SampleKind::binary}) {
        Bytes part = make_sample(kind, 30000, 7);
        mixed.insert(mixed.end(), part.begin(), part.end());
    }
    Bytes long_text = make_sample(SampleKind::text, 200000, 3);
    return {gzip_of(mixed, 6), gzip_of(mixed, 1), gzip_of(long_text, 9),
            make_gzip(fixed_deflate(make_sample(SampleKind::binary, 5000, 4)), make_sample(SampleKind::binary, 5000, 4))};
}

const size_t one[] = {1};
const size_t seven[] = {7};
const size_t eight[] = {8};
const size_t sixteen[] = {16};
const size_t seventeen[] = {17};
const size_t odd_mix[] = {5, 64, 1, 300, 9, 4096, 2};
const size_t large[] = {65536};

struct BlockCase {
    const char *name;
    std::span<const size_t> sizes;
};
const BlockCase block_cases[] = {
    {"blocks of 1", one},          {"blocks of 7", seven},        {"blocks of 8", eight},
    {"blocks of 16", sixteen},     {"blocks of 17", seventeen},   {"mixed sizes", odd_mix},
    {"blocks of 64 KB", large},
};

TEST(block_source, gives_what_the_byte_source_gives)
{
    const std::vector<Bytes> streams = sample_streams();
    for (size_t k = 0; k < streams.size(); ++k) {
        SCOPED_TRACE(k);
        for (uint16_t chunk : {uint16_t(1024), uint16_t(1), uint16_t(259), uint16_t(65534)}) {
            SCOPED_TRACE(chunk);
            const Expansion reference = expand_memory(streams[k], chunk);
            EXPECT_FALSE(reference.read_failed);
            EXPECT_EQ(reference.end, 0);
            for (const BlockCase &c : block_cases) {
                SCOPED_TRACE(c.name);
                expect_same(expand_memory_in_blocks(streams[k], c.sizes, chunk), reference);
            }
        }
    }
}

// Every read size from 1 to 300 ends a read's room at every offset of a
// match and of a literal run; the bytes and the end stay those of the
// byte source.
TEST(block_source, resumes_at_every_byte_of_a_reads_room)
{
    const Bytes plain = make_sample(SampleKind::text, 20000, 11);
    const Bytes gz = gzip_of(plain, 6);
    for (uint16_t chunk = 1; chunk <= 300; ++chunk) {
        SCOPED_TRACE(chunk);
        const Expansion e = expand_memory_in_blocks(gz, large, chunk);
        EXPECT_FALSE(e.read_failed);
        EXPECT_EQ(e.end, 0);
        EXPECT_TRUE(e.output == plain);
        if (HasFailure())
            return;
    }
}

// Streams cut at every length near their end and here and there before,
// and streams with a bit flipped: the statuses and the bytes delivered are
// those of the byte source whatever the blocks.
TEST(block_source, damaged_streams_fail_as_through_the_byte_source)
{
    const Bytes plain = make_sample(SampleKind::binary, 40000, 5);
    const Bytes gz = gzip_of(plain, 6);
    std::vector<Bytes> damaged;
    for (size_t length = 0; length < gz.size(); length += (gz.size() - length < 80 ? 1 : 997))
        damaged.push_back(truncate_at(gz, length));
    for (size_t bit = 80; bit < gz.size() * 8; bit += 4999)
        damaged.push_back(flip_bit(gz, bit));
    for (size_t k = 0; k < damaged.size(); ++k) {
        SCOPED_TRACE(k);
        for (bool end_after_failure : {true, false}) {
            const Expansion reference = expand_memory(damaged[k], 1024, 0, end_after_failure);
            for (const BlockCase &c : block_cases) {
                SCOPED_TRACE(c.name);
                expect_same(expand_memory_in_blocks(damaged[k], c.sizes, 1024, 0, end_after_failure), reference);
            }
        }
        if (HasFailure())
            return;
    }
}

// A stream whose end lies within the fast loop's reach of the last block:
// the trailer is read from the bytes the bit input holds, and a zip entry's
// next record after it.
TEST(block_source, trailer_taken_from_the_held_bits)
{
    const Bytes plain = make_sample(SampleKind::text, 3000, 2);
    const Bytes deflated = fixed_deflate(plain);
    const Bytes streams[] = {make_gzip(deflated, plain), make_zip(deflated, plain, {}),
                             make_zip(deflated, plain, ZipOptions{8, 0x0008, true, 1, 0, 0x02014B50}),
                             make_zip(deflated, plain, ZipOptions{8, 0x0008, false, 1, 0, 0x04034B50})};
    for (const Bytes &stream : streams) {
        const Expansion reference = expand_memory(stream);
        for (const BlockCase &c : block_cases) {
            SCOPED_TRACE(c.name);
            expect_same(expand_memory_in_blocks(stream, c.sizes), reference);
        }
    }
}

}  // namespace
