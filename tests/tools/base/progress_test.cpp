// The progress line's text, and when it is shown.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "support/test_support.h"
#include "tools/base/progress.h"

TEST(progress, line_text)
{
    const int64_t mib = 1 << 20;
    struct Case {
        const char *name;
        int64_t done, total;
        double seconds;
        const char *text;
    } cases[] = {
        {"start: no rate and no ETA yet", 0, 40 * mib, 0.0, "zip a: 0.0 / 40.0 MiB (0%)"},
        {"fast first reading: still no rate", 8 * mib, 40 * mib, 0.01, "zip a: 8.0 / 40.0 MiB (20%)"},
        {"middle", 10 * mib, 40 * mib, 2.0, "zip a: 10.0 / 40.0 MiB (25%), 5.0 MiB/s, ETA 0:06"},
        {"long ETA", 1 * mib, 40 * mib, 100.0, "zip a: 1.0 / 40.0 MiB (2%), 0.0 MiB/s, ETA 1:05:00"},
        {"done beyond total is capped", 50 * mib, 40 * mib, 4.0, "zip a: 40.0 / 40.0 MiB (100%), 10.0 MiB/s"},
        {"large totals in GiB", int64_t(5) << 30, int64_t(20) << 30, 10.0,
         "zip a: 5.0 / 20.0 GiB (25%), 0.5 GiB/s, ETA 0:30"},
        {"empty total", 0, 0, 1.0, "zip a: 0.0 / 0.0 MiB (100%), 0.0 MiB/s"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(format_progress("zip a", c.done, c.total, c.seconds), c.text);
    }
}

TEST(progress, expansion_line_counts_output_and_input_share)
{
    const int64_t mib = 1 << 20;
    struct Case {
        const char *name;
        int64_t written, input_done, total;
        double seconds;
        const char *text;
    } cases[] = {
        {"start", 0, 0, 8 * mib, 0.0, "unzip a.gz: 0.0 MiB written, 0% of input read"},
        {"rate of the output, ETA of the input", 30 * mib, 2 * mib, 8 * mib, 2.0,
         "unzip a.gz: 30.0 MiB written, 15.0 MiB/s, 25% of input read, ETA 0:06"},
        {"input read completely", 60 * mib, 8 * mib, 8 * mib, 3.0,
         "unzip a.gz: 60.0 MiB written, 20.0 MiB/s, 100% of input read"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(format_expand_progress("unzip a.gz", c.written, c.input_done, c.total, c.seconds), c.text);
    }
}

TEST(progress, quiet_below_the_threshold_or_off_a_terminal)
{
    EXPECT_FALSE(progress_wanted(kProgressThreshold - 1));
    ProgressLine line;
    int calls = 0;
    start_progress(&line, "x", kProgressThreshold - 1, [&calls] { return int64_t(++calls); });
    EXPECT_FALSE(line.watcher.joinable());
    stop_progress(&line);
    EXPECT_EQ(calls, 0);
}
