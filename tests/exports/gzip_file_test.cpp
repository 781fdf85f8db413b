// read_gzip_recorded_size: the trailer's count of a member ZIP wrote, the
// count modulo 2^32, and files too short or missing.
#include <gtest/gtest.h>

#include <cstdint>

#include "exports/gzip_file.h"
#include "kspack16.h"
#include "support/test_support.h"

namespace {

TEST(gzip_file, recorded_size_of_a_member_and_of_short_files)
{
    TempDir dir;
    Bytes data = make_sample(SampleKind::text, 123457, 8);
    write_file(dir.file("in"), data);
    ASSERT_EQ(ZIP(dir.file("in").c_str(), dir.file("in.gz").c_str(), 6), 0);
    uint32_t size = 0;
    EXPECT_TRUE(read_gzip_recorded_size(dir.file("in.gz").c_str(), &size));
    EXPECT_EQ(size, 123457u);
    // Only the last four bytes count, little-endian.
    write_file(dir.file("tail"), Bytes{0xAA, 0x01, 0x02, 0x03, 0x84});
    EXPECT_TRUE(read_gzip_recorded_size(dir.file("tail").c_str(), &size));
    EXPECT_EQ(size, 0x84030201u);
    size = 7;
    write_file(dir.file("short"), Bytes{1, 2, 3});
    EXPECT_FALSE(read_gzip_recorded_size(dir.file("short").c_str(), &size));
    EXPECT_FALSE(read_gzip_recorded_size(dir.file("missing").c_str(), &size));
    EXPECT_EQ(size, 7u);
}

}  // namespace
