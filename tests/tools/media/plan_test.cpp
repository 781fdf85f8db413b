// The plan of kspack media, worked out before anything is written: the
// reading of LIST and the collision check (against a model that compares
// every pair of names).
#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>
#include <vector>

#include "tools/media/plan.h"

namespace {

// Checks how list text becomes names with line numbers, how the program is moved to the end, and
// which names collide on the media. Tables fix the outcome for chosen inputs. Random lists then
// compare find_name_collisions with clashing_by_pairs, which intersects the sets that occupied
// builds from upper-cased names. Both results are reduced to strings of the form line N "name", so
// the wording of the messages and of the model must stay in step.
std::string upper(std::string text)
{
    // The cast keeps bytes above 0x7F from reaching toupper as negative values, for which its
    // behaviour is undefined.
    for (char &c : text)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// The media names a listed name may occupy, upper case.
std::set<std::string> occupied(const std::string &name)
{
    // README.TXT yields README.TXT and README.TX_, while a name already ending in an underscore
    // yields just itself. A one-letter name yields a bare underscore as its second form, so A and
    // B clash. The name must not be empty, because back() is called on it.
    std::set<std::string> names = {upper(name)};
    if (name.back() != '_')
        names.insert(upper(name.substr(0, name.size() - 1) + "_"));
    return names;
}

// The names that share a media file with an earlier one, by comparing every pair.
std::set<std::string> clashing_by_pairs(const std::vector<ListedFile> &files)
{
    // A set, so a name that clashes with several earlier ones, or through both of its forms, is
    // entered once. The line number keeps equal names on different lines apart.
    std::set<std::string> clashing;
    for (size_t j = 0; j < files.size(); ++j)
        for (size_t i = 0; i < j; ++i) {
            std::set<std::string> a = occupied(files[i].name), b = occupied(files[j].name);
            for (const std::string &name : a)
                if (b.count(name))
                    clashing.insert("line " + std::to_string(files[j].line) + " \"" + files[j].name + "\"");
        }
    return clashing;
}

}  // namespace

TEST(media_plan, list_lines)
{
    struct Case {
        const char *name;
        std::string text;
        std::vector<std::pair<std::string, size_t>> files;
    } cases[] = {
        {"plain", "A.TXT\nGO.EXE\n", {{"A.TXT", 1}, {"GO.EXE", 2}}},
        {"crlf_and_no_final_line_feed", "A.TXT\r\nGO.EXE", {{"A.TXT", 1}, {"GO.EXE", 2}}},
        {"bom", "\xEF\xBB\xBF" "A.TXT\n", {{"A.TXT", 1}}},
        {"bom_then_comment", "\xEF\xBB\xBF#x\nA.TXT\n", {{"A.TXT", 2}}},
        {"bom_not_at_start_stays", "A\n\xEF\xBB\xBF" "B\n", {{"A", 1}, {"\xEF\xBB\xBF" "B", 2}}},
        {"blank_and_space_lines", "\n \t\nA\n\r\n", {{"A", 3}}},
        {"comment_only_at_line_start", "#x\n #y\nA#\n", {{" #y", 2}, {"A#", 3}}},
        {"spaces_kept", " A B \n", {{" A B ", 1}}},
        {"lone_cr_kept", "A\rB\n", {{"A\rB", 1}}},
        {"empty", "", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<ListedFile> files = parse_media_list(c.text);
        // Must hold before the loop below indexes both vectors with the same i.
        ASSERT_EQ(files.size(), c.files.size());
        for (size_t i = 0; i < files.size(); ++i) {
            EXPECT_EQ(files[i].name, c.files[i].first);
            EXPECT_EQ(files[i].line, c.files[i].second);
        }
    }
}

TEST(media_plan, program_goes_last)
{
    std::vector<ListedFile> files = {{"A", 1}, {"GO.EXE", 2}, {"B", 3}};
    place_program_last(&files, "GO.EXE");
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(files[2].name, "GO.EXE");
    EXPECT_EQ(files[2].line, 2u);
    place_program_last(&files, "NEW.EXE");
    ASSERT_EQ(files.size(), 4u);
    EXPECT_EQ(files[3].name, "NEW.EXE");
    EXPECT_EQ(files[3].line, 0u);
}

TEST(media_plan, collisions_match_a_check_of_every_pair)
{
    struct Case {
        const char *name;
        std::vector<std::string> names;
        // One part per expected message, so an empty list means that no collision may be reported.
        std::vector<std::string> parts;  // in the messages, in order
    } cases[] = {
        {"none", {"A.TXT", "B.TXT", "A.BIN", "DATA_"}, {}},
        {"case", {"a.txt", "B", "A.TXT"}, {"L line 1 \"a.txt\" and line 3 \"A.TXT\" name the same file"}},
        {"compressed_meets_compressed", {"README.TXT", "README.TX1"},
         {"line 1 \"README.TXT\" and line 2 \"README.TX1\" would both be stored as \"README.TX_\""}},
        {"compressed_meets_plain_later", {"README.TXT", "readme.tx_"}, {"stored as \"README.TX_\""}},
        {"plain_meets_compressed_later", {"readme.tx_", "README.TXT"}, {"stored as \"README.TX_\""}},
        {"own_file", {"KSBOOT16.exe", "GO.EXE"}, {"line 1 \"KSBOOT16.exe\" would overwrite the media's own"}},
        {"first_name_kept_for_each", {"X.A", "x.a", "X.A"}, {"line 1 \"X.A\" and line 2", "line 1 \"X.A\" and line 3"}},
        {"distinct", {"a.txt", "b.txt", "setup.exe"}, {}},
        {"empty_names_are_left_to_the_name_check", {"", "a", ""}, {}},
        {"same_compressed_form", {"readme.txt", "readme.tx1"}, {"both be stored as \"README.TX_\""}},
        {"plain_equals_other_compressed", {"setup.exe", "setup.ex_"}, {"both be stored as \"SETUP.EX_\""}},
        {"compressed_form_case_insensitive", {"Readme.TXT", "readme.txz"}, {"both be stored"}},
        {"same_name_other_case", {"A.TXT", "a.txt"}, {"name the same file"}},
        {"same_name_twice", {"data_", "x", "data_"}, {"line 1 \"data_\" and line 3 \"data_\" name the same"}},
        {"short_names", {"x_", "x1"}, {"both be stored as \"X_\""}},
        {"setup_inf_listed", {"SETUP.INF", "go.exe"}, {"overwrite the media's own setup.inf"}},
        {"bootstrapper_listed", {"ksboot16.exe"}, {"overwrite the media's own KSBOOT16.EXE"}},
        {"library_listed", {"KsPack16.Dll", "go.exe"}, {"overwrite the media's own KSPACK16.DLL"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<ListedFile> files;
        for (size_t i = 0; i < c.names.size(); ++i)
            files.push_back({c.names[i], i + 1});
        std::vector<std::string> messages = find_name_collisions(files, "L");
        ASSERT_EQ(messages.size(), c.parts.size());
        for (size_t i = 0; i < messages.size(); ++i)
            EXPECT_NE(messages[i].find(c.parts[i]), std::string::npos) << messages[i];
    }

    // Random lists over a small alphabet, where clashes are common: every
    // name that the pair check finds clashing with an earlier one is named
    // at the end of exactly one message.
    uint32_t seed = 12345;
    // The fixed seed makes each run test the same lists. The unsigned product wraps at 32 bits,
    // and the upper 16 bits are used because the low bits of such a generator repeat after short
    // periods.
    auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 16; };
    for (int round = 0; round < 300; ++round) {
        std::vector<ListedFile> files;
        size_t count = 2 + next() % 12;
        for (size_t i = 0; i < count; ++i) {
            std::string name;
            // One to three characters from this alphabet cannot spell one of the media's own
            // files, which the pair model knows nothing about.
            for (size_t k = 0, length = 1 + next() % 3; k < length; ++k)
                name += "aAbB_"[next() % 5];
            files.push_back({name, i + 1});
        }
        std::multiset<std::string> named;
        for (const std::string &message : find_name_collisions(files, "L")) {
            size_t and_at = message.find(" and ");
            ASSERT_NE(and_at, std::string::npos) << message;
            std::string second = message.substr(and_at + 5);
            named.insert(second.substr(0, second.find('"', second.find('"') + 1) + 1));
        }
        std::set<std::string> expected = clashing_by_pairs(files);
        EXPECT_EQ(std::set<std::string>(named.begin(), named.end()), expected) << "round " << round;
        // The set comparison above hides repeats; the multiset's size exposes a name reported
        // twice.
        EXPECT_EQ(named.size(), expected.size()) << "round " << round;
    }
}
