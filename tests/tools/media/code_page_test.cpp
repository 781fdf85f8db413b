// The conversion of the header texts of kspack media to Windows-1252: every
// character that has a byte, the ones that have none, and malformed UTF-8.
#include <gtest/gtest.h>

#include <string>

#include "tools/media/code_page.h"

// Drives convert_to_windows_1252 from a table of short texts. The function returns its reason as a
// string, empty on success, and hands the bytes back through its second argument. A row whose
// problem is empty has both results compared exactly; any other row only has its problem looked up
// inside the returned reason.
TEST(media_plan, windows_1252_conversion)
{
    struct Case {
        const char *name;
        std::string text;
        std::string converted;  // when accepted
        // Positions count from 1 in two units. An unmappable character is placed by characters:
        // after two two-byte letters and an x, U+20B9 is character 4 although it starts at byte 6.
        // Malformed input is placed by bytes, so a bad sequence after one ASCII letter is at byte
        // 2.
        const char *problem;    // part of the reason, "" when accepted
    } cases[] = {
        {"empty", "", "", ""},
        {"ascii_and_controls_pass", "Setup\t1", "Setup\t1", ""},
        {"latin_1_range", "\xC2\xA0\xC3\xBF\xC3\x80", "\xA0\xFF\xC0", ""},
        {"every_special", "\xE2\x82\xAC\xE2\x80\x9A\xC6\x92\xE2\x80\x9E\xE2\x80\xA6\xE2\x80\xA0\xE2\x80\xA1\xCB\x86"
                          "\xE2\x80\xB0\xC5\xA0\xE2\x80\xB9\xC5\x92\xC5\xBD\xE2\x80\x98\xE2\x80\x99\xE2\x80\x9C"
                          "\xE2\x80\x9D\xE2\x80\xA2\xE2\x80\x93\xE2\x80\x94\xCB\x9C\xE2\x84\xA2\xC5\xA1\xE2\x80\xBA"
                          "\xC5\x93\xC5\xBE\xC5\xB8",
         "\x80\x82\x83\x84\x85\x86\x87\x88\x89\x8A\x8B\x8C\x8E\x91\x92\x93\x94\x95\x96\x97\x98\x99\x9A\x9B\x9C\x9E\x9F",
         ""},
        {"unassigned_byte_character", "\xC2\x8D", "", "U+008D"},
        {"outside", "\xC4\x80", "", "U+0100 (character 1)"},
        {"position_counts_characters", "\xC3\xA9\xC3\xA9x\xE2\x82\xB9", "", "U+20B9 (character 4)"},
        {"surrogate", "\xED\xA0\x80", "", "is not valid UTF-8 (at byte 1)"},
        {"beyond_unicode", "\xF4\x90\x80\x80", "", "is not valid UTF-8"},
        {"overlong_slash", "a\xE0\x80\xAF", "", "is not valid UTF-8 (at byte 2)"},
        {"stray_continuation", "\x80", "", "is not valid UTF-8 (at byte 1)"},
        {"cut_at_the_end", "\xC3", "", "is not valid UTF-8 (at byte 1)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string converted;
        std::string why = convert_to_windows_1252(c.text, &converted);
        if (std::string(c.problem).empty()) {
            EXPECT_EQ(why, "");
            EXPECT_EQ(converted, c.converted);
        } else {
            EXPECT_NE(why.find(c.problem), std::string::npos) << why;
        }
    }
}
