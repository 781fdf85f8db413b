// The rules for names on installation media and the setup.inf they go
// into, checked against a model of how the bootstrapper reads the file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/media_names.h"

namespace {

// The bootstrapper's reading of setup.inf: text mode (a CR before an LF is
// dropped, Ctrl-Z ends the file), then reads of at most 259 characters up
// to and including a line feed, one trailing line feed removed.
std::vector<std::string> read_like_the_bootstrapper(const std::string &bytes)
{
    // First pass: applies the text mode rules, so the line lengths counted below no longer include
    // the carriage returns of CR LF pairs. A carriage return without a line feed after it is kept.
    std::string text;
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\x1a')
            break;
        if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n')
            continue;
        text += bytes[i];
    }
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        std::string line;
        // The line feed counts towards the 259 characters, so at most 258 visible ones fit in a
        // line that is read whole. A longer line stops here without its line feed, and the rest
        // becomes the next entry.
        while (at < text.size() && line.size() < 259) {
            line += text[at++];
            if (line.back() == '\n')
                break;
        }
        if (!line.empty() && line.back() == '\n')
            line.pop_back();
        // Blank lines are stored as empty strings, because a line's position decides its meaning:
        // three header lines come first, then the files.
        lines.push_back(line);
    }
    return lines;
}

}  // namespace

TEST(media_names, names_the_bootstrapper_can_stage)
{
    // The program flag goes to check_media_name as its second argument and adds a stricter rule:
    // "read me.txt" passes as an ordinary file, but "my setup.exe" is refused as a program. The
    // lengths step over both limits: 247 passes, 248 and 258 are too long for the paths, and 259
    // is too long for the line as well.
    struct Case {
        const char *name;
        std::string file;
        bool program;
        const char *problem;  // a part of the message, or "" when accepted
    } cases[] = {
        {"plain", "setup.exe", true, ""},
        {"upper_case", "README.TXT", false, ""},
        {"ends_in_underscore", "data_", false, ""},
        {"space_inside", "read me.txt", false, ""},
        {"leading_dot", ".profile", false, ""},
        {"device_prefix_only", "console.txt", false, ""},
        {"com10_is_no_device", "com10", false, ""},
        {"lpt0_is_no_device", "LPT0.txt", false, ""},
        {"longest_that_fits", std::string(247, 'a'), true, ""},
        {"empty", "", false, "is empty"},
        {"carriage_return", "a.txt\r", false, "control character"},
        {"ctrl_z", "a\x1a.txt", false, "control character"},
        {"tab", "a\tb", false, "control character"},
        {"non_ascii", "caf\xc3\xa9.txt", false, "non-ASCII"},
        {"one_past_the_line", std::string(259, 'a'), false, "at most 258"},
        {"fills_the_line_but_not_the_path", std::string(258, 'a'), false, "overflow its 259-character paths"},
        {"one_past_the_path", std::string(248, 'a'), false, "at most 247"},
        {"absolute_slash", "/etc/passwd", false, "is absolute"},
        {"absolute_backslash", "\\windows\\win.ini", false, "is absolute"},
        {"drive", "c:setup.exe", false, "\":\""},
        {"stream", "setup.exe:hidden", false, "\":\""},
        {"wildcard", "setup?.exe", false, "does not allow"},
        {"pipe", "a|b", false, "does not allow"},
        {"dot_dot", "..", false, "\"..\" component"},
        {"dot_dot_first", "../setup.exe", false, "\"..\" component"},
        {"dot_dot_inside", "a\\..\\b", false, "\"..\" component"},
        {"trailing_dot", "setup.", false, "ending in a dot or a space"},
        {"trailing_space", "setup.exe ", false, "ending in a dot or a space"},
        {"directory_trailing_dot", "dir./a", false, "ending in a dot or a space"},
        {"con", "CON", false, "device \"CON\""},
        {"con_lower_with_extension", "con.txt", false, "device \"con\""},
        {"nul_double_extension", "Nul.tar.gz", false, "device"},
        {"prn", "prn", false, "device"},
        {"aux", "AUX.DAT", false, "device"},
        {"com1", "com1", false, "device"},
        {"com9_extension", "COM9.LOG", false, "device"},
        {"lpt1", "lpt1", false, "device"},
        {"lpt9_mixed", "LpT9.x", false, "device"},
        {"device_space_before_dot", "CON .txt", false, "device"},
        {"device_in_directory", "sub/aux", false, "device"},
        {"directory_part", "sub/setup.exe", false, "creates no directories"},
        {"directory_part_backslash", "sub\\setup.exe", false, "creates no directories"},
        {"program_with_space", "my setup.exe", true, "command line would be cut"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string problem = check_media_name(c.file, c.program);
        // An accepted name must give exactly the empty string. For a refused one only a part of
        // the message is compared, so the rest of the wording may change.
        if (std::string(c.problem).empty())
            EXPECT_EQ(problem, "");
        else
            EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
    }
}

TEST(media_names, header_texts)
{
    // The limit follows from the 259-character read: 258 characters and a line feed fill it
    // exactly. An empty text is allowed, but characters that would break the line or end the file
    // early are not.
    struct Case {
        const char *name;
        std::string text;
        bool accepted;
    } cases[] = {
        {"default", "Preparing setup, please wait...", true},
        {"empty", "", true},
        {"longest", std::string(258, 'x'), true},
        {"too_long", std::string(259, 'x'), false},
        {"line_feed", "two\nlines", false},
        {"carriage_return", "a\rb", false},
        {"ctrl_z", "end\x1a", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(check_header_text(c.text).empty(), c.accepted);
    }
}

TEST(media_names, compressed_forms_and_collisions)
{
    EXPECT_EQ(compressed_name("SETUP.EXE"), "SETUP.EX_");
    // The last character is replaced even when it is the only one, and an empty name comes back
    // unchanged.
    EXPECT_EQ(compressed_name("a"), "_");
    EXPECT_EQ(compressed_name(""), "");
    // A name that already ends in an underscore equals its own compressed name, so the two forms
    // could not be told apart on the media.
    EXPECT_TRUE(must_stay_plain("data_"));
    EXPECT_FALSE(must_stay_plain("data"));

    // Collisions are found without regard to case, on both forms a file may take. For example,
    // setup.exe could be stored as SETUP.EX_, which is also the plain name of setup.ex_.
    struct Case {
        const char *name;
        std::vector<std::string> names;
        const char *message;  // a part of the one expected message, or "" for none
    } cases[] = {
        {"distinct", {"a.txt", "b.txt", "setup.exe"}, ""},
        {"empty_names_are_left_to_the_name_check", {"", "a"}, ""},
        {"same_compressed_form", {"readme.txt", "readme.tx1"}, "both be stored as \"README.TX_\""},
        {"plain_equals_other_compressed", {"setup.exe", "setup.ex_"}, "both be stored as \"SETUP.EX_\""},
        {"compressed_form_case_insensitive", {"Readme.TXT", "readme.txz"}, "both be stored"},
        {"same_name_other_case", {"A.TXT", "a.txt"}, "name the same file"},
        {"same_name_twice", {"data_", "x", "data_"}, "line 1 \"data_\" and line 3 \"data_\" name the same"},
        {"short_names", {"x_", "x1"}, "both be stored as \"X_\""},
        {"setup_inf_listed", {"SETUP.INF", "go.exe"}, "overwrite the media's own setup.inf"},
        {"bootstrapper_listed", {"ksboot16.exe"}, "overwrite the media's own KSBOOT16.EXE"},
        {"library_listed", {"KsPack16.Dll", "go.exe"}, "overwrite the media's own KSPACK16.DLL"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> messages = find_media_collisions(c.names, 1);
        if (std::string(c.message).empty()) {
            EXPECT_TRUE(messages.empty());
        } else {
            // A pair must be reported once only. A.TXT and a.txt share their plain name and their
            // compressed name, yet one message is expected.
            ASSERT_EQ(messages.size(), 1u);
            EXPECT_NE(messages[0].find(c.message), std::string::npos) << messages[0];
        }
    }
}

TEST(media_names, setup_inf_reads_back_line_for_line)
{
    std::vector<std::string> names = {"first.dll", std::string(247, 'n'), "read me.txt", "setup.exe"};
    std::string title(258, 't');  // the longest header line still read as one
    std::string bytes = format_setup_inf(title, "No space.", "", names);
    // The title fills positions 0 to 257, so its line end must start at 258. The check below takes
    // the last 11 characters, nine for setup.exe and two for its line end.
    EXPECT_EQ(bytes.substr(258, 2), "\r\n");
    EXPECT_EQ(bytes.substr(bytes.size() - 11), "setup.exe\r\n");
    // The empty third header text must still take up a line, or the first file name would be read
    // as a header text.
    std::vector<std::string> expected = {title, "No space.", ""};
    expected.insert(expected.end(), names.begin(), names.end());
    EXPECT_EQ(read_like_the_bootstrapper(bytes), expected);

    // The model does split a line one character longer, so the limit above
    // is the real one.
    std::vector<std::string> split = read_like_the_bootstrapper(format_setup_inf(title + "t", "a", "b", {"c"}));
    EXPECT_EQ(split.size(), 5u);
}

TEST(media_names, list_lines)
{
    // A line end closes a line and does not open another, so "a\n\n" gives two entries, not three.
    // Blank lines are kept so that later names hold their line numbers in messages, and spaces are
    // kept so that the name check can refuse them.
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
