// The operating system seam: what the functions find out about files that
// this process has open.
#include <gtest/gtest.h>

#include <cstdio>

#include "support/test_support.h"
#include "tools/base/os.h"

namespace {

TEST(os, read_position_of_an_open_file)
{
    TempDir dir;
    std::string path = dir.file("data");
    write_file(path, make_sample(SampleKind::random, 100000, 1));
    EXPECT_EQ(open_file_position(os_process_id(), path), -1);  // not open
    FILE *file = std::fopen(path.c_str(), "rb");
    ASSERT_NE(file, nullptr);
#if defined(__linux__)
    std::fseek(file, 12345, SEEK_SET);
    char byte;
    ASSERT_EQ(std::fread(&byte, 1, 1, file), 1u);  // the stream reads ahead a buffer's worth
    int64_t position = open_file_position(os_process_id(), path);
    EXPECT_GT(position, 12345);
    EXPECT_LE(position, 100000);
#else
    EXPECT_EQ(open_file_position(os_process_id(), path), -1);
#endif
    std::fclose(file);
    EXPECT_EQ(file_size_or_minus_one(path), 100000);
    EXPECT_EQ(file_size_or_minus_one(dir.file("missing")), -1);
}

}  // namespace
