// The progress line's text, and the read position it polls.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "support/test_support.h"
#include "tools/progress.h"

TEST(progress, line_text)
{
    // An MB here is 1 << 20 bytes, and the rate is the amount shown divided by the seconds. In the
    // capped case 50 MB becomes 40.0 before the division, so 4 seconds give 10.0 MB/s and not
    // 12.5. A total of zero counts as 100%, with no division by it.
    struct Case {
        const char *name;
        int64_t done, total;
        double seconds;
        const char *text;
    } cases[] = {
        {"start", 0, 40 << 20, 0.0, "zip a: 0.0 of 40.0 MB (0%), 0.0 MB/s"},
        {"middle", 10 << 20, 40 << 20, 2.0, "zip a: 10.0 of 40.0 MB (25%), 5.0 MB/s"},
        {"done_beyond_total_is_capped", 50 << 20, 40 << 20, 4.0, "zip a: 40.0 of 40.0 MB (100%), 10.0 MB/s"},
        {"empty_total", 0, 0, 1.0, "zip a: 0.0 of 0.0 MB (100%), 0.0 MB/s"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(format_progress("zip a", c.done, c.total, c.seconds), c.text);
    }
}

TEST(progress, read_position_of_an_open_file)
{
    TempDir dir;
    std::string path = dir.file("data");
    write_file(path, make_sample(SampleKind::random, 100000, 1));
    EXPECT_EQ(open_file_position(path), -1);  // not open
    FILE *file = std::fopen(path.c_str(), "rb");
    ASSERT_NE(file, nullptr);
#if defined(__linux__)
    std::fseek(file, 12345, SEEK_SET);
    char byte;
    ASSERT_EQ(std::fread(&byte, 1, 1, file), 1u);  // the stream reads ahead a buffer's worth
    int64_t position = open_file_position(path);
    // The position is the file's own, beyond the one byte the caller has taken, because stdio
    // fills its buffer first. How far ahead depends on the buffer, so just the bounds are checked.
    EXPECT_GT(position, 12345);
    EXPECT_LE(position, 100000);
#else
    EXPECT_EQ(open_file_position(path), -1);
#endif
    std::fclose(file);
    EXPECT_EQ(file_size_or_minus_one(path), 100000);
    EXPECT_EQ(file_size_or_minus_one(dir.file("missing")), -1);
}

TEST(progress, quiet_below_the_threshold_or_off_a_terminal)
{
    EXPECT_FALSE(progress_wanted(kProgressThreshold - 1));
    ProgressLine line;
    int calls = 0;
    // The callback counts its calls. One byte below the threshold no thread starts, so it stays at
    // zero, and stop_progress has to accept a line without a running watcher.
    start_progress(&line, "x", kProgressThreshold - 1, [&calls] { return int64_t(++calls); });
    EXPECT_FALSE(line.watcher.joinable());
    stop_progress(&line);
    EXPECT_EQ(calls, 0);
}
