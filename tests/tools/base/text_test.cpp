// The texts of the kspack commands: list lines, JSON strings, the figures
// of the tables, identifiers and numbers from the command line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/base/text.h"

// A line feed ends a line and does not separate two, so "a\n" is one line while "a\n\n" is "a" and
// an empty one. A carriage return at the end of a line goes, even when no line feed follows it;
// spaces stay.
TEST(text, list_lines)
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

TEST(text, json_strings)
{
    EXPECT_EQ(json_string(""), "\"\"");
    EXPECT_EQ(json_string("a\"b\\c"), "\"a\\\"b\\\\c\"");
    EXPECT_EQ(json_string(std::string("\n\x01\x1f ", 4)), "\"\\u000a\\u0001\\u001f \"");
    EXPECT_EQ(json_string("caf\xc3\xa9\x7f"), "\"caf\xc3\xa9\x7f\"");  // UTF-8 and DEL as they are
}

TEST(text, figures_of_the_tables)
{
    // The last digit is cut: 2269 of 10000 is 22.69 percent and gives 22.6%. A part above the
    // whole is allowed, but an empty whole or a negative part gives a dash.
    struct Ratio {
        int64_t part, whole;
        const char *text;
    } ratios[] = {
        {2718661, 12000000, "22.6%"}, {5, 5, "100.0%"}, {1999, 1000, "199.9%"},
        {2269, 10000, "22.6%"},  // cut, not rounded
        {0, 0, "-"}, {-1, 100, "-"},
    };
    for (const Ratio &r : ratios)
        EXPECT_EQ(ratio_text(r.part, r.whole), r.text) << r.part << "/" << r.whole;
    // The number is padded to five places before the percent sign so that columns line up; -100.0
    // needs six and widens its column. Output twice the size of the input, 200 for 100, counts as
    // -100.
    EXPECT_EQ(percent_saved(2718661, 12000000), " 77.3%");
    EXPECT_EQ(percent_saved(1, 1000), " 99.9%");
    EXPECT_EQ(percent_saved(0, 0), "  0.0%");
    EXPECT_EQ(percent_saved(200, 100), "-100.0%");
    EXPECT_EQ(hex_id(0x2a), "0x0000002a");
    EXPECT_EQ(hex_id(0xFFFFFFFF), "0xffffffff");
}

TEST(text, numbers_from_the_command_line)
{
    // The limit itself is accepted: 8191 passes with limit 8191 and 8192 does not. The last row is
    // 2 to the 64th, which must be refused and not wrap round to 0.
    struct Case {
        const char *text;
        uint64_t limit;
        bool ok;
        uint64_t value;
    } cases[] = {
        {"0", 10, true, 0},          {"8191", 8191, true, 8191}, {"8192", 8191, false, 0},
        {"0x1F", 100, true, 31},     {"0X1f", 100, true, 31},    {"0x", 100, false, 0},
        {"", 100, false, 0},         {"-1", 100, false, 0},      {"+1", 100, false, 0},
        {"12a", 100, false, 0},      {" 1", 100, false, 0},      {"0x-1", 100, false, 0},
        {"18446744073709551616", UINT64_MAX, false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        uint64_t value = 0;
        EXPECT_EQ(parse_number(c.text, c.limit, &value), c.ok);
        // Only a successful parse promises a value.
        if (c.ok)
            EXPECT_EQ(value, c.value);
    }
}

TEST(text, utf8_of_characters)
{
    // 0xE9 splits into its top bits 00011 and its low six bits 101001, giving C3 A9. Surrogates
    // and values above 0x10FFFF have no UTF-8 form and become U+FFFD, which is EF BF BD.
    struct Case {
        const char *name;
        std::vector<char32_t> characters;
        const char *utf8;
    } cases[] = {
        {"ascii", {'a', 'b'}, "ab"},
        {"two bytes", {0xE9}, "\xc3\xa9"},
        {"three bytes", {0x20AC}, "\xe2\x82\xac"},
        {"four bytes", {0x1F600}, "\xf0\x9f\x98\x80"},
        {"a surrogate", {0xD800}, "\xef\xbf\xbd"},
        {"past the last", {0x110000}, "\xef\xbf\xbd"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(utf8_of(c.characters), c.utf8);
    }
}
