// The setup.inf format shared by the bootstrapper and kspack media: the
// line reader (against a model of text-mode reading), the name rules of
// both sides, and the writer's helpers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "boot/setup_inf.h"
#include "support/test_support.h"

namespace {

// The bootstrapper's reading of setup.inf: text mode (a CR before an LF is
// dropped, Ctrl-Z ends the file), then reads of at most 259 characters up
// to and including a line feed, one trailing line feed removed.
std::vector<std::string> read_like_the_bootstrapper(const std::string &bytes)
{
    // Translates the whole text first and splits it second, so a CR dropped before an LF does not
    // count towards the 259 characters of a read.
    std::string text;
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\x1a')
            break;
        // Looks at the very next byte only: in "a\r\r\n" the first CR is followed by another CR
        // and stays, which makes the line "a\r".
        if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n')
            continue;
        text += bytes[i];
    }
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        std::string line;
        // The line feed counts as one of the 259, so 258 characters and their line feed fit in one
        // read. A line of 259 fills the read, and its line feed is left behind to become an empty
        // line.
        while (at < text.size() && line.size() < 259) {
            line += text[at++];
            if (line.back() == '\n')
                break;
        }
        if (!line.empty() && line.back() == '\n')
            line.pop_back();
        lines.push_back(line);
    }
    // Empty lines are kept, but a line feed at the very end adds none, because the loop stops once
    // the text is used up.
    return lines;
}

}  // namespace

// Runs check_media_name over names to accept and names to refuse. The lengths walk along two
// limits: 247 passes, 248 and 258 are refused over the path, and 259 is refused over the line,
// each with a message of its own. Several refused names sit next to an accepted near miss, such as
// "com1" beside "com10" or "CON" beside "console.txt".
TEST(setup_inf, names_the_bootstrapper_can_stage)
{
    struct Case {
        const char *name;
        std::string file;
        const char *problem;  // a part of the message, or "" when accepted
    } cases[] = {
        {"plain", "setup.exe", ""},
        {"upper_case", "README.TXT", ""},
        {"ends_in_underscore", "data_", ""},
        {"space_inside", "read me.txt", ""},
        {"leading_dot", ".profile", ""},
        {"device_prefix_only", "console.txt", ""},
        {"com10_is_no_device", "com10", ""},
        {"clock_without_dollar", "clock.txt", ""},
        {"program_with_space", "my setup.exe", ""},
        {"longest_that_fits", std::string(247, 'a'), ""},
        {"empty", "", "is empty"},
        {"carriage_return", "a.txt\r", "control character"},
        {"ctrl_z", "a\x1a.txt", "control character"},
        {"tab", "a\tb", "control character"},
        {"non_ascii", "caf\xc3\xa9.txt", "non-ASCII"},
        {"one_past_the_line", std::string(259, 'a'), "at most 258"},
        {"fills_the_line_but_not_the_path", std::string(258, 'a'), "overflow its 259-character paths"},
        {"one_past_the_path", std::string(248, 'a'), "at most 247"},
        {"absolute_slash", "/etc/passwd", "is absolute"},
        {"absolute_backslash", "\\windows\\win.ini", "is absolute"},
        {"drive", "c:setup.exe", "\":\""},
        {"stream", "setup.exe:hidden", "\":\""},
        {"wildcard", "setup?.exe", "does not allow"},
        {"pipe", "a|b", "does not allow"},
        {"dot_dot", "..", "\"..\" component"},
        {"dot_dot_first", "../setup.exe", "\"..\" component"},
        {"dot_dot_inside", "a\\..\\b", "\"..\" component"},
        {"trailing_dot", "setup.", "ending in a dot or a space"},
        {"trailing_space", "setup.exe ", "ending in a dot or a space"},
        {"directory_trailing_dot", "dir./a", "ending in a dot or a space"},
        {"con", "CON", "device \"CON\""},
        {"con_lower_with_extension", "con.txt", "device \"con\""},
        {"nul_double_extension", "Nul.tar.gz", "device"},
        {"prn", "prn", "device"},
        {"aux", "AUX.DAT", "device"},
        {"com1", "com1", "device"},
        {"com9_extension", "COM9.LOG", "device"},
        {"lpt1", "lpt1", "device"},
        {"lpt9_mixed", "LpT9.x", "device"},
        {"device_space_before_dot", "CON .txt", "device"},
        {"device_in_directory", "sub/aux", "device"},
        {"in_a_folder", "sub\\setup.exe", ""},
        {"two_folders_deep", "DATA\\SUB\\CONFIG.INI", ""},
        {"compressed_form_in_a_folder", "DATA\\CONFIG.IN_", ""},
        {"folder_with_space", "my data\\a.txt", ""},
        {"slash_separator", "sub/setup.exe", "folders are separated by \"\\\" in setup.inf"},
        {"two_backslashes", "DATA\\\\A.TXT", "empty component"},
        {"trailing_backslash", "DATA\\", "empty component"},
        {"device_folder", "con\\a.txt", "device \"con\""},
        {"folder_with_trailing_dot", "data.\\a.txt", "ending in a dot or a space"},
        {"folder_leaving_upwards", "DATA\\..\\..\\x.txt", "\"..\" component"},
        {"folder_absolute", "\\DATA\\a.txt", "is absolute"},
        {"com0", "COM0", "device \"COM0\""},
        {"lpt0_extension", "LPT0.txt", "device \"LPT0\""},
        {"conin", "conin$", "device \"conin$\""},
        {"conout_extension", "CONOUT$.log", "device"},
        {"clock", "Clock$", "device"},
    };
    // The trace puts the row's name into any failure message, which is what identifies the row,
    // since all of them share the same checks.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string problem = check_media_name(c.file);
        // Acceptance needs its own branch: searching a message for "" succeeds at position 0, so a
        // wrongly refused name would slip past the find below.
        if (std::string(c.problem).empty())
            EXPECT_EQ(problem, "");
        else
            EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
    }
}

// Folders are expected outermost first, each as the full prefix of the name, so creating them in
// this order makes parents before children. Separators and spaces stay exactly as written in the
// name.
TEST(setup_inf, folders_of_names)
{
    struct Case {
        const char *name;
        std::string file;
        std::vector<std::string> folders;
    } cases[] = {
        {"no_folder", "SETUP.EXE", {}},
        {"one", "DATA\\CONFIG.INI", {"DATA"}},
        {"two", "DATA\\SUB\\A.TXT", {"DATA", "DATA\\SUB"}},
        {"slash_too", "DATA/SUB\\A.TXT", {"DATA", "DATA/SUB"}},
        {"spaces_kept", "my data\\a b.txt", {"my data"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(folders_of(c.file), c.folders);
    }
    // Three conversions between spellings: a list entry gets backslashes for setup.inf, a media
    // name gets slashes for the host, and the compressed form has its last character replaced by
    // an underscore.
    EXPECT_EQ(media_name_from_list("data/sub/a.txt"), "data\\sub\\a.txt");
    EXPECT_EQ(host_relative_path("DATA\\SUB\\A.TXT"), "DATA/SUB/A.TXT");
    EXPECT_EQ(compressed_name("DATA\\CONFIG.INI"), "DATA\\CONFIG.IN_");
}

// The limit of 258 is that of the line reader, where the line feed takes the last place of a
// 259-character read. Line ends and Ctrl-Z are refused because they would split or cut off the
// file. Unlike a file name, a header text may be empty.
TEST(setup_inf, header_texts)
{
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
        // Only emptiness of the message is compared, so its wording may change freely here.
        EXPECT_EQ(check_header_text(c.text).empty(), c.accepted);
    }
}

TEST(setup_inf, compressed_forms)
{
    EXPECT_EQ(compressed_name("SETUP.EXE"), "SETUP.EX_");
    // The edges of replacing the last character: a single letter turns into the underscore alone,
    // and an empty name stays empty instead of gaining one.
    EXPECT_EQ(compressed_name("a"), "_");
    EXPECT_EQ(compressed_name(""), "");
    // A name that already ends in an underscore would be its own compressed form, so the two could
    // not be told apart by name.
    EXPECT_TRUE(must_stay_plain("data_"));
    EXPECT_FALSE(must_stay_plain("data"));
}

// Writes a file with format_setup_inf and reads it back through both the model and the real
// reader, so writer, reader and model have to agree. Title and second name have the greatest
// lengths that are allowed.
TEST(setup_inf, setup_inf_reads_back_line_for_line)
{
    std::vector<std::string> names = {"first.dll", std::string(247, 'n'), "read me.txt", "setup.exe"};
    std::string title(258, 't');  // the longest header line still read as one
    std::string bytes = format_setup_inf(title, "No space.", "", names);
    // The title fills bytes 0 to 257, so the line end has to sit at 258.
    EXPECT_EQ(bytes.substr(258, 2), "\r\n");
    // Eleven bytes are the nine of "setup.exe" and its CR and LF: the last line is ended like the
    // others.
    EXPECT_EQ(bytes.substr(bytes.size() - 11), "setup.exe\r\n");
    // Three header lines come first, the empty one included, since the names are told from the
    // header by position alone.
    std::vector<std::string> expected = {title, "No space.", ""};
    expected.insert(expected.end(), names.begin(), names.end());
    EXPECT_EQ(read_like_the_bootstrapper(bytes), expected);
    EXPECT_EQ(read_setup_lines(bytes), expected);

    // The model does split a line one character longer, so the limit above
    // is the real one.
    std::vector<std::string> split = read_like_the_bootstrapper(format_setup_inf(title + "t", "a", "b", {"c"}));
    // Four lines were written. The title of 259 characters fills one read and leaves its line feed
    // to form an empty line, which makes five and would push every later line out of place.
    EXPECT_EQ(split.size(), 5u);
    EXPECT_EQ(read_setup_lines(format_setup_inf(title + "t", "a", "b", {"c"})).size(), 5u);
}

// Checks the kind of fault and where it was found. An empty name passes check_name_safety but is
// refused by check_media_name, so the media rules are the stricter ones, and the agreement tested
// at the end runs in one direction.
TEST(setup_inf, safety_rules_of_the_bootstrapper)
{
    struct Case {
        const char *name;
        std::string file;
        NameFault fault;
        // Counted in UTF-16 units. Absolute and colon faults cover the whole name, as in "d:x"
        // with 0 and 3, while the others point at one component: "sub/PRN" gives 4 and 3. A
        // device's extension is included, so "NUL.txt" gives length 7. An empty component has
        // length 0 at the place where it should begin, 5 in "DATA\\A.TXT" with its two
        // backslashes.
        size_t start, length;  // the component found (for faults in components)
    } cases[] = {
        {"plain", "SETUP.EXE", NameFault::none, 0, 0},
        {"empty_is_left_to_staging", "", NameFault::none, 0, 0},
        {"directory_part_allowed", "sub\\setup.exe", NameFault::none, 0, 0},
        {"dots_inside", "a..b.txt", NameFault::none, 0, 0},
        {"space_inside", "read me.txt", NameFault::none, 0, 0},
        {"device_prefix", "COM10.txt", NameFault::none, 0, 0},
        {"dollar_name", "CON$", NameFault::none, 0, 0},
        {"leading_backslash", "\\win.ini", NameFault::absolute, 0, 8},
        {"leading_slash", "/win.ini", NameFault::absolute, 0, 8},
        {"unc", "\\\\server\\share\\x", NameFault::absolute, 0, 16},
        {"drive_absolute", "c:\\autoexec.bat", NameFault::colon, 0, 15},
        {"drive_relative", "d:x", NameFault::colon, 0, 3},
        {"stream", "setup.exe:$DATA", NameFault::colon, 0, 15},
        {"parent_alone", "..", NameFault::parent, 0, 2},
        {"parent_backslash", "sub\\..\\..\\x", NameFault::parent, 4, 2},
        {"parent_slash", "sub/../x", NameFault::parent, 4, 2},
        {"parent_last", "a\\..", NameFault::parent, 2, 2},
        {"current_directory", ".\\x", NameFault::trailing_dot_or_space, 0, 1},
        {"three_dots", "...", NameFault::trailing_dot_or_space, 0, 3},
        {"trailing_dot", "setup.", NameFault::trailing_dot_or_space, 0, 6},
        {"trailing_space_in_directory", "sub \\x", NameFault::trailing_dot_or_space, 0, 4},
        {"con", "con", NameFault::device, 0, 3},
        {"nul_extension", "NUL.txt", NameFault::device, 0, 7},
        {"aux_spaces_before_dot", "Aux  .dat", NameFault::device, 0, 9},
        {"prn_in_directory", "sub/PRN", NameFault::device, 4, 3},
        {"com0", "com0", NameFault::device, 0, 4},
        {"com9", "COM9.x", NameFault::device, 0, 6},
        {"lpt0", "Lpt0", NameFault::device, 0, 4},
        {"lpt9", "lpt9.log", NameFault::device, 0, 8},
        {"conin", "CONIN$", NameFault::device, 0, 6},
        {"conout_extension", "conout$.txt", NameFault::device, 0, 11},
        {"clock", "clock$", NameFault::device, 0, 6},
        {"two_separators", "DATA\\\\A.TXT", NameFault::empty_component, 5, 0},
        {"separator_at_the_end", "DATA\\", NameFault::empty_component, 5, 0},
        {"slash_then_backslash", "DATA/\\A", NameFault::empty_component, 5, 0},
        {"nested_folders", "A\\B\\C\\D.TXT", NameFault::none, 0, 0},
        // Windows takes the superscripts one to three as port digits.
        {"com_superscript_one", "COM\u00b9", NameFault::device, 0, 4},
        {"lpt_superscript_three_extension", "LPT\u00b3.txt", NameFault::device, 0, 8},
        {"com_superscript_two_in_directory", "sub\\com\u00b2", NameFault::device, 4, 4},
        {"superscript_four_is_no_port", "COM\u2074", NameFault::none, 0, 0},
        {"fullwidth_letters_are_no_device", "\uff23\uff2f\uff2e", NameFault::none, 0, 0},
        {"cyrillic_name", "\u0443\u0441\u0442\u0430\u043d\u043e\u0432\u043a\u0430.exe", NameFault::none, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The offsets in the table hold for the converted text: "COM" with a superscript one is 4
        // units here but 5 bytes in UTF-8.
        std::u16string wide = utf8_to_text(c.file);
        NameCheck check = check_name_safety(wide.c_str());
        EXPECT_EQ(check.fault, c.fault);
        // Ties the yes-or-no form to the detailed one, so that the two cannot drift apart.
        EXPECT_EQ(is_safe_name(wide.c_str()), c.fault == NameFault::none);
        // Position and length are compared for faults only; the zeros in accepted rows carry no
        // expectation.
        if (c.fault != NameFault::none) {
            EXPECT_EQ(check.start, c.start);
            EXPECT_EQ(check.length, c.length);
            EXPECT_STRNE(describe_name_fault(check.fault), "");
            // kspack media refuses every name the bootstrapper refuses.
            EXPECT_NE(check_media_name(c.file), "");
        }
    }
}

namespace {

// Hands out the bytes of a string a few at a time (sizes cycling through
// 1, 2, 3 ...), then fails or ends, so that the reader's buffer boundaries
// fall everywhere.
struct TrickleSource {
    std::string bytes;
    size_t position = 0;
    // Counts the reads made so far; its remainder by 3 picks the size of the next one.
    size_t step = 0;
    // The default is the largest size_t, which no position reaches, so a source does not fail
    // unless a test sets this.
    size_t fail_after = std::string::npos;  // a read at or past this offset fails
};

long read_trickle(void *source, void *buffer, size_t size)
{
    auto *trickle = static_cast<TrickleSource *>(source);
    // Tested at the start of a read only, so a read that begins before the offset may hand out
    // bytes beyond it.
    if (trickle->position >= trickle->fail_after)
        return -1;
    // At the end of the bytes the third limit is 0, and the returned 0 is what tells the reader
    // the file is over. The same limit keeps position from passing the end.
    size_t count = std::min({size, trickle->step++ % 3 + 1, trickle->bytes.size() - trickle->position});
    std::memcpy(buffer, trickle->bytes.data() + trickle->position, count);
    trickle->position += count;
    return long(count);
}

// Reads the same bytes as read_setup_lines, but in tiny pieces, so tests that compare both catch
// errors where a CR and LF, an encoding mark or a multi-byte sequence is split between two reads.
std::vector<std::string> read_trickled(const std::string &bytes)
{
    TrickleSource source{bytes};
    SetupReader reader;
    begin_setup_reader(&reader, read_trickle, &source);
    std::vector<std::string> lines;
    char16_t line[kSetupBufferSize];
    long length;
    // The returned length is used for the conversion rather than the terminator, because a line
    // may contain a NUL.
    while ((length = read_setup_line(&reader, line, kSetupBufferSize)) >= 0)
        lines.push_back(text_to_utf8(line, size_t(length)));
    // The loop ends on -1 both at the end of the file and after an error, and this flag tells
    // which it was.
    EXPECT_FALSE(reader.failed);
    return lines;
}

}  // namespace

// Puts each row through the whole-text reader, the trickled reader and, where the row holds no
// NUL, the model. With 260 characters the first read takes 259 and the second takes the last one
// with its line feed, so no empty line appears, in contrast to the row with 259.
TEST(setup_inf, line_rule)
{
    const std::string a258(258, 'a'), b259(259, 'b'), c260(260, 'c');
    // The row with a NUL builds its strings with explicit lengths, since a plain literal would end
    // at the NUL.
    struct Case {
        const char *name;
        std::string bytes;
        std::vector<std::string> lines;
    } cases[] = {
        {"empty_file", "", {}},
        {"crlf", "one\r\ntwo\r\n", {"one", "two"}},
        {"lf_only", "one\ntwo\n", {"one", "two"}},
        {"lone_cr_kept", "a\rb\r\n", {"a\rb"}},
        {"cr_at_end_kept", "a\r", {"a\r"}},
        {"cr_cr_lf", "a\r\r\n", {"a\r"}},
        {"ctrl_z_ends_the_file", "one\r\ntw\x1ao\r\nthree\r\n", {"one", "tw"}},
        {"ctrl_z_first", "\x1a" "one\n", {}},
        {"ctrl_z_after_cr", "a\r\x1a\n", {"a\r"}},
        {"line_of_258", a258 + "\r\nnext\r\n", {a258, "next"}},
        {"line_of_259", b259 + "\r\nnext\r\n", {b259, "", "next"}},
        {"line_of_260", c260 + "\r\nnext\r\n", {std::string(259, 'c'), "c", "next"}},
        {"empty_lines", "\r\n\r\nx\r\n\r\n", {"", "", "x", ""}},
        {"last_line_without_lf", "one\r\ntwo", {"one", "two"}},
        {"spaces_and_tabs_kept", " a b \t\r\n", {" a b \t"}},
        {"nul_inside", std::string("a\0b\n", 4), {std::string("a\0b", 3)}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(read_setup_lines(c.bytes), c.lines);
        EXPECT_EQ(read_trickled(c.bytes), c.lines);
        if (c.bytes.find('\0') == std::string::npos) {
            EXPECT_EQ(read_like_the_bootstrapper(c.bytes), c.lines);  // the model agrees
        }
    }
}

TEST(setup_inf, reader_edges)
{
    // At the end of the file the line keeps what it held.
    std::string bytes = "only\n";
    // Steps through the reader by hand, because read_trickled shows neither the buffer after the
    // end nor the state after an error.
    TrickleSource source{bytes};
    SetupReader reader;
    begin_setup_reader(&reader, read_trickle, &source);
    char16_t line[kSetupBufferSize];
    ASSERT_EQ(read_setup_line(&reader, line, kSetupBufferSize), 4);
    EXPECT_EQ(std::u16string(line), u"only");
    EXPECT_EQ(read_setup_line(&reader, line, kSetupBufferSize), -1);
    // Still the text of the last line: the call that returned -1 must not have cleared or
    // overwritten the buffer.
    EXPECT_EQ(std::u16string(line), u"only");
    EXPECT_FALSE(reader.failed);

    // A read error is no end of file.
    TrickleSource failing{"one\ntwo\nthree\n"};
    // The reads take 1, 2 and 3 bytes and so arrive exactly at offset 6, having delivered "one",
    // its line feed and "tw". The next read fails.
    failing.fail_after = 6;
    begin_setup_reader(&reader, read_trickle, &failing);
    EXPECT_EQ(read_setup_line(&reader, line, kSetupBufferSize), 3);
    // The "tw" already received is not handed out as a line, for it may be only part of one.
    EXPECT_EQ(read_setup_line(&reader, line, kSetupBufferSize), -1);
    EXPECT_TRUE(reader.failed);
    // The error sticks: another call gives -1 again and does not resume in the middle of a line.
    EXPECT_EQ(read_setup_line(&reader, line, kSetupBufferSize), -1);

    // A smaller buffer takes fewer characters per read.
    TrickleSource small{"abcdef\n"};
    // Starting anew on a reader that has just failed also shows that begin_setup_reader clears the
    // old state.
    begin_setup_reader(&reader, read_trickle, &small);
    char16_t four[4];
    // Four units hold three characters and the terminator, so "abcdef" arrives as "abc" and "def".
    EXPECT_EQ(read_setup_line(&reader, four, 4), 3);
    EXPECT_EQ(std::u16string(four), u"abc");
    EXPECT_EQ(read_setup_line(&reader, four, 4), 3);
    // The line feed was still waiting after "def" and now forms a line of length 0, which is
    // distinct from the -1 of the end.
    EXPECT_EQ(read_setup_line(&reader, four, 4), 0);
    EXPECT_EQ(std::u16string(four), u"");
}

TEST(setup_inf, whole_files)
{
    TempDir dir;
    write_text(dir.file("setup.inf"), "Title\r\nNo space\r\nFailed\r\nA.DLL\r\nGO.EXE");
    // The stale entry proves that the result replaces what the vector held instead of being added
    // to it.
    std::vector<std::string> lines = {"stale"};
    ASSERT_TRUE(read_setup_file(dir.file("setup.inf"), &lines));
    EXPECT_EQ(lines, (std::vector<std::string>{"Title", "No space", "Failed", "A.DLL", "GO.EXE"}));
    EXPECT_FALSE(read_setup_file(dir.file("missing.inf"), &lines));
    // Failure empties the vector too, so a caller cannot mistake the five lines read before for
    // the contents of the missing file.
    EXPECT_TRUE(lines.empty());
    EXPECT_FALSE(read_setup_file(dir.path, &lines)) << "a directory is no list";
}

namespace {

// Writes the low byte first by arithmetic, whatever the host's byte order: U+5B89 becomes 89 5B.
// No mark is added, so callers put FF FE in front themselves.
std::string utf16le(const std::u16string &text)
{
    std::string bytes;
    for (char16_t unit : text) {
        bytes += char(unit & 0xFF);
        bytes += char(unit >> 8);
    }
    return bytes;
}

}  // namespace

// The three encodings: the mark tells which, is no part of line 1, and
// every character arrives as UTF-16 where the line is read; the line rule
// counts UTF-16 units.
TEST(setup_inf, encodings)
{
    const std::string utf8_mark = "\xEF\xBB\xBF", utf16_mark = "\xFF\xFE";
    const std::u16string cjk = u"\u5b89\u88c5", cyrillic = u"\u0423\u0441\u0442", emoji = u"\U0001F4E6";
    // In the ill-formed row each bad byte gives one replacement character: C3 without its
    // continuation one, FF one, the surrogate ED A0 80 three and the overlong C0 AF two, while the
    // "(" after C3 survives. The Ctrl-Z literal is split from "after" because a hex escape would
    // otherwise swallow the letters a and f.
    struct Case {
        const char *name;
        std::string bytes;
        std::vector<std::u16string> lines;
    } cases[] = {
        {"windows_1252_high_bytes", "caf\xE9 \x80\x99\r\nx\x81\r\n", {u"caf\u00e9 \u20ac\u2122", u"x\u0081"}},
        {"windows_1252_ampersand_and_superscripts", "A&B\r\nCOM\xB9\r\n", {u"A&B", u"COM\u00b9"}},
        {"utf8_mark_dropped", utf8_mark + "T\xC3\xAFtle\r\n\xE5\xAE\x89\xE8\xA3\x85\n", {u"T\u00eftle", cjk}},
        {"utf8_four_bytes_to_a_pair", utf8_mark + "\xF0\x9F\x93\xA6\r\n", {emoji}},
        {"utf8_ill_formed_to_replacement", utf8_mark + "a\xC3(\xFF\xED\xA0\x80\xC0\xAF\n",
         {u"a\ufffd(\ufffd\ufffd\ufffd\ufffd\ufffd\ufffd"}},
        {"utf8_truncated_at_the_end", utf8_mark + "ab\xE5\xAE", {u"ab\ufffd\ufffd"}},
        {"utf8_without_mark_is_1252", "\xC3\xA9\r\n", {u"\u00c3\u00a9"}},
        {"utf8_mark_alone", utf8_mark, {}},
        {"utf8_mark_cut_short_is_1252", "\xEF\xBB", {u"\u00ef\u00bb"}},
        {"utf16_mark_dropped", utf16_mark + utf16le(cyrillic + u"\r\n" + cjk + u"\r\n"), {cyrillic, cjk}},
        {"utf16_pair_and_ctrl_z", utf16_mark + utf16le(emoji + u"\n\x1a" u"after\n"), {emoji}},
        {"utf16_lone_cr_kept", utf16_mark + utf16le(u"a\rb\r\n"), {u"a\rb"}},
        {"utf16_odd_last_byte", utf16_mark + utf16le(u"ab") + "c", {u"ab\ufffd"}},
        {"utf16_mark_alone", utf16_mark, {}},
        {"fe_ff_is_no_mark", "\xFE\xFFx\n", {u"\u00fe\u00ffx"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(read_setup_texts(c.bytes), c.lines);
        std::vector<std::string> utf8_lines;
        // Expectations are kept in UTF-16 and converted here, since read_setup_lines and
        // read_trickled deliver UTF-8.
        for (const std::u16string &line : c.lines)
            utf8_lines.push_back(text_to_utf8(line));
        EXPECT_EQ(read_setup_lines(c.bytes), utf8_lines);
        EXPECT_EQ(read_trickled(c.bytes), utf8_lines) << "the mark and sequences split across reads";
    }
}

// Tells units from bytes and from characters: 258 of these characters take 774 bytes in UTF-8 yet
// are one line, and an emoji is one character but counts as two units.
TEST(setup_inf, line_limit_counts_utf16_units)
{
    const std::u16string cjk258(258, u'\u5b89'), cjk259(259, u'\u5b89');
    std::string utf8_258, utf8_259;
    // Built in a loop because the repeating string constructor takes a single char, and this
    // character has three.
    for (int i = 0; i < 258; ++i)
        utf8_258 += "\xE5\xAE\x89";
    utf8_259 = utf8_258 + "\xE5\xAE\x89";
    const std::string mark = "\xEF\xBB\xBF";
    // 258 three-byte characters are one line; 259 fill a read of their own.
    EXPECT_EQ(read_setup_texts(mark + utf8_258 + "\nnext\n"), (std::vector<std::u16string>{cjk258, u"next"}));
    // The 259 units fill the read, so the line feed is left over and yields the empty line, just
    // as with plain letters.
    EXPECT_EQ(read_setup_texts(mark + utf8_259 + "\nnext\n"), (std::vector<std::u16string>{cjk259, u"", u"next"}));
    EXPECT_EQ(read_setup_texts("\xFF\xFE" + utf16le(cjk258 + u"\nnext\n")),
              (std::vector<std::u16string>{cjk258, u"next"}));
    // A pair that would straddle the 259th unit starts the next read whole.
    std::u16string a258(258, u'a');
    // After 258 letters one unit is free but the pair needs two, so the first read stops one short
    // of its limit and the pair opens the next line, followed by the z.
    std::vector<std::u16string> split = read_setup_texts("\xFF\xFE" + utf16le(a258 + u"\U0001F4E6z\n"));
    EXPECT_EQ(split, (std::vector<std::u16string>{a258, u"\U0001F4E6z"}));
    // Here 257 letters and the pair make exactly 259 units. The pair stays with its line, and the
    // line feed left behind gives the empty second line.
    std::u16string a257(257, u'a');
    EXPECT_EQ(read_setup_texts(mark + text_to_utf8(a257) + "\xF0\x9F\x93\xA6\n"),
              (std::vector<std::u16string>{a257 + u"\U0001F4E6", u""}))
        << "a pair that fits exactly is kept";
}
