// The command's messages: the reasons found for a failed library call by
// looking at the files again, and expansion failures in the user's words.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>

#include <sys/mount.h>
#include <unistd.h>

#include "support/test_support.h"
#include "tools/base/os.h"
#include "tools/base/report.h"

namespace fs = std::filesystem;

namespace {

std::vector<std::string> temporaries_in(const std::string &dir)
{
    std::vector<std::string> names;
    for (const fs::directory_entry &entry : fs::directory_iterator(dir))
        if (entry.path().filename().string().find(".kspack-") != std::string::npos)
            names.push_back(entry.path().filename().string());
    return names;
}

TEST(errors, reasons_found_after_a_library_call)
{
    TempDir dir;
    write_text(dir.file("file"), "x");
    fs::create_directory(dir.file("sub"));
    EXPECT_EQ(find_input_problem(dir.file("missing")), "No such file or directory");
    EXPECT_EQ(find_input_problem(dir.file("sub")), "is a directory");
    EXPECT_EQ(find_input_problem(dir.file("file")), "");
    EXPECT_EQ(find_output_problem(dir.file("sub"), 0), "is a directory");
    EXPECT_EQ(find_output_problem(dir.file("no/such/out"), 0), "No such file or directory");
    EXPECT_EQ(find_output_problem(dir.file("file/out"), 0), "Not a directory");
    EXPECT_EQ(find_output_problem(dir.file("out"), 0), "");
    EXPECT_EQ(find_output_problem(dir.file("out"), EIO), os_error_text(EIO));
    EXPECT_TRUE(temporaries_in(dir.path).empty());
    EXPECT_FALSE(file_exists(dir.file("out")));
    // A file system without room left.
    fs::create_directory(dir.file("mnt"));
    if (geteuid() == 0 && mount("tmpfs", dir.file("mnt").c_str(), "tmpfs", 0, "size=64k") == 0) {
        FILE *fill = std::fopen(dir.file("mnt/fill").c_str(), "wb");
        ASSERT_NE(fill, nullptr);
        Bytes block(4096, 0x55);
        while (std::fwrite(block.data(), 1, block.size(), fill) == block.size() && std::fflush(fill) == 0) {
        }
        std::fclose(fill);
        EXPECT_EQ(find_output_problem(dir.file("mnt/out"), 0), "No space left on device");
        umount(dir.file("mnt").c_str());
    }
}

TEST(errors, expansion_failures_in_the_users_words)
{
    struct Case {
        uint16_t status;
        bool truncated;
        const char *reason;
    } cases[] = {
        {3, false, "not in gzip or zip format"},     {4, false, "unsupported compression method or flags"},
        {5, false, "unexpected end of file"},        {6, false, "corrupt compressed data"},
        {7, false, "corrupt compressed data"},       {8, false, "corrupt compressed data"},
        {9, false, "corrupt compressed data"},       {9, true, "unexpected end of file"},
        {6, true, "unexpected end of file"},         {3, true, "not in gzip or zip format"},
        {2, false, "out of memory"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.status << (c.truncated ? " truncated" : ""));
        EXPECT_EQ(expand_failure_reason(c.status, c.truncated), c.reason);
    }
}

}  // namespace
