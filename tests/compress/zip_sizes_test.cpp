// The sizes in the zip and gzip trailers once a stream grows past what 32
// bits hold. The stream's counters are moved near the limits before the
// stream ends (the data written is small), so that the records that a
// 512 MiB or 4 GiB stream would end with can be checked field by field
// without such a stream; tests/robustness/large_zip_test.cpp runs real ones.
#include <gtest/gtest.h>

#include <cstdint>

#include "common/container_constants.h"
#include "common/crc32.h"
#include "compress/compress_helpers.h"
#include "compress/state.h"

using namespace compressor;

namespace {

uint64_t read_le64(const Bytes &b, size_t at)
{
    return uint64_t(read_le(b, at, 4)) | uint64_t(read_le(b, at + 4, 4)) << 32;
}

struct Ending {
    Bytes output;
    uint64_t total;      // compress_end_counting's result
    uint64_t csize;      // the DEFLATE bytes the counters stand for
    uint64_t input;      // the input bytes they stand for
};

// Pushes a few bytes, then lets the counters stand for input_total bytes
// of input and (about) compressed_bytes of DEFLATE data before the end.
Ending end_with_counters(uint16_t container, uint64_t input_total, uint64_t compressed_bytes)
{
    reset_memory_sink();
    EXPECT_EQ(compress_begin(memory_sink, container, 1), 0);
    const uint8_t data[] = "some bytes";
    EXPECT_EQ(compress_write(data, 10), 10);
    compressor_state.input_total = input_total;
    compressor_state.compressed_bit_count = compressed_bytes * 8;
    Ending e;
    e.total = compress_end_counting();
    e.output = memory_sink_bytes();
    e.input = input_total;
    e.csize = compressor_state.compressed_bit_count >> 3;
    return e;
}

}  // namespace

TEST(zip_sizes, classic_records_up_to_the_zip64_mark)
{
    struct Case {
        const char *name;
        uint64_t input, compressed;
    } cases[] = {
        // 2^32 bits: the old count wrapped here.
        {"past_512_MiB_of_output", 600u << 20, (512u << 20) + 12345},
        {"input_just_below_the_mark", 0xFFFFFFFEu, 1000},
        {"output_just_below_the_mark", 0xF0000000u, 0xFFFFFFFEu - 100},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Ending e = end_with_counters(kContainerZip, c.input, c.compressed);
        ASSERT_LT(e.csize, uint64_t(kZip64Mark));
        const Bytes &out = e.output;
        ASSERT_GE(out.size(), 84u);
        size_t end = out.size() - kZipEndRecordSize, central = end - kZipCentralHeaderSize,
               descriptor = central - kZipDescriptorSize;
        EXPECT_EQ(read_le(out, descriptor, 4), kZipDescriptorSignature);
        EXPECT_EQ(read_le(out, descriptor + 8, 4), e.csize);
        EXPECT_EQ(read_le(out, descriptor + 12, 4), c.input);
        EXPECT_EQ(read_le(out, central, 4), kZipCentralHeaderSignature);
        EXPECT_EQ(read_le(out, central + 20, 4), e.csize);
        EXPECT_EQ(read_le(out, central + 24, 4), c.input);
        EXPECT_EQ(read_le(out, central + 30, 2), 0u);  // no extra field
        EXPECT_EQ(read_le(out, end, 4), kZipEndRecordSignature);
        EXPECT_EQ(read_le(out, end + 16, 4), e.csize + 46);
        EXPECT_EQ(e.total, 30 + e.csize + 84);
    }
}

TEST(zip_sizes, zip64_records_from_the_mark_on)
{
    struct Case {
        const char *name;
        uint64_t input, compressed;
        bool offset_in_end_record;  // the central directory starts below the mark
    } cases[] = {
        {"input_at_the_mark", 0xFFFFFFFFu, 5000, true},
        {"input_of_4_5_GiB_compressed_small", 4832000000u, 4700000, true},
        {"output_at_the_mark", 0xFFFFFFF0u, 0xFFFFFFFFu, false},
        {"both_beyond", 6000000000u, 5000000000u, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Ending e = end_with_counters(kContainerZip, c.input, c.compressed);
        const Bytes &out = e.output;
        const uint32_t crc = crc_final();
        ASSERT_GE(out.size(), 30u + 188u);
        // From the end: end record, locator, Zip64 end record, central
        // directory file header with its extra field, 24-byte descriptor.
        size_t end = out.size() - 22, locator = end - 20, end64 = locator - 56, central = end64 - 66,
               descriptor = central - 24;
        const uint64_t central_offset = 30 + e.csize + 24;

        EXPECT_EQ(read_le(out, descriptor, 4), kZipDescriptorSignature);
        EXPECT_EQ(read_le(out, descriptor + 4, 4), crc);
        EXPECT_EQ(read_le64(out, descriptor + 8), e.csize);
        EXPECT_EQ(read_le64(out, descriptor + 16), c.input);

        EXPECT_EQ(read_le(out, central, 4), kZipCentralHeaderSignature);
        EXPECT_EQ(read_le(out, central + 4, 2), 45u);  // version made by
        EXPECT_EQ(read_le(out, central + 6, 2), 45u);  // version needed
        EXPECT_EQ(read_le(out, central + 16, 4), crc);
        EXPECT_EQ(read_le(out, central + 20, 4), 0xFFFFFFFFu);
        EXPECT_EQ(read_le(out, central + 24, 4), 0xFFFFFFFFu);
        EXPECT_EQ(read_le(out, central + 30, 2), 20u);  // extra field length
        EXPECT_EQ(read_le(out, central + 42, 4), 0u);   // the local header at 0
        EXPECT_EQ(read_le(out, central + 46, 2), 1u);   // Zip64 extended information
        EXPECT_EQ(read_le(out, central + 48, 2), 16u);
        EXPECT_EQ(read_le64(out, central + 50), c.input);  // uncompressed size first
        EXPECT_EQ(read_le64(out, central + 58), e.csize);

        EXPECT_EQ(read_le(out, end64, 4), kZip64EndRecordSignature);
        EXPECT_EQ(read_le64(out, end64 + 4), 44u);
        EXPECT_EQ(read_le(out, end64 + 12, 2), 45u);
        EXPECT_EQ(read_le(out, end64 + 14, 2), 45u);
        EXPECT_EQ(read_le64(out, end64 + 24), 1u);
        EXPECT_EQ(read_le64(out, end64 + 32), 1u);
        EXPECT_EQ(read_le64(out, end64 + 40), 66u);
        EXPECT_EQ(read_le64(out, end64 + 48), central_offset);

        EXPECT_EQ(read_le(out, locator, 4), kZip64EndLocatorSignature);
        EXPECT_EQ(read_le64(out, locator + 8), central_offset + 66);
        EXPECT_EQ(read_le(out, locator + 16, 4), 1u);

        EXPECT_EQ(read_le(out, end, 4), kZipEndRecordSignature);
        EXPECT_EQ(read_le(out, end + 8, 2), 1u);
        EXPECT_EQ(read_le(out, end + 12, 4), 66u);
        EXPECT_EQ(read_le(out, end + 16, 4), c.offset_in_end_record ? central_offset : 0xFFFFFFFFu);

        EXPECT_EQ(e.total, 30 + e.csize + 24 + 66 + 56 + 20 + 22);
    }
}

TEST(zip_sizes, gzip_keeps_the_size_modulo_2_32_and_the_32_bit_total_never_reads_as_failure)
{
    Ending e = end_with_counters(kContainerGzip, 0x123456789ull, 5000);
    ASSERT_GE(e.output.size(), 8u);
    EXPECT_EQ(read_le(e.output, e.output.size() - 4, 4), 0x23456789u);  // ISIZE
    EXPECT_EQ(e.total, 10 + e.csize + 8);

    // A total past 4 GiB: compress_end reports the largest count, not kFailed32.
    reset_memory_sink();
    ASSERT_EQ(compress_begin(memory_sink, kContainerGzip, 1), 0);
    compressor_state.compressed_bit_count = uint64_t(0xFFFFFFFFu - 18) * 8;
    EXPECT_EQ(compress_end(), kLargestByteCount32);
    reset_memory_sink();
    ASSERT_EQ(compress_begin(memory_sink, kContainerZip, 1), 0);
    compressor_state.compressed_bit_count = uint64_t(5) << 35;
    EXPECT_EQ(compress_end(), kLargestByteCount32);
}
