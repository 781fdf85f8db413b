// The helpers shared by the kspack subcommands.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/base/text.h"

TEST(cli_common, list_lines)
{
    struct Case {
        const char *name;
        std::string text;
        std::vector<std::string> lines;
    } cases[] = {
        {"empty", "", {}},
        {"one_without_line_feed", "a.exe", {"a.exe"}},
        {"one_with_line_feed", "a.exe\n", {"a.exe"}},
        {"crlf", "a.dll\r\nb.exe\r\n", {"a.dll", "b.exe"}},
        {"crlf_last_without_lf", "a.dll\r\nb.exe\r", {"a.dll", "b.exe"}},
        {"blank_inside", "a\n\nb\n", {"a", "", "b"}},
        {"blank_at_end", "a\n\n", {"a", ""}},
        {"spaces_kept", " a \n", {" a "}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(split_list_lines(c.text), c.lines);
    }
}
