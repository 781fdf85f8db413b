// The kspack cab command run as a user runs it: exit statuses, messages,
// the listing, and cabinets that round-trip through the exports.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tools/cli/cli_support.h"
#include "kspack16.h"
#include "support/test_support.h"

namespace {

// The arguments reach the shell as they stand, so callers quote each path with q and may join
// several words in one string. Listings and error messages are both looked for in the output of
// the result.
CommandResult kspack(const std::string &arguments)
{
    return run_command(shell_quote(kspack_tool()) + " " + arguments);
}

std::string q(const std::string &text)
{
    return shell_quote(text);
}

}  // namespace

TEST(cab_cli, create_list_extract_round_trip)
{
    TempDir dir;
    Bytes a = make_sample(SampleKind::text, 70000, 1), b = make_sample(SampleKind::binary, 5000, 2);
    write_file(dir.file("a.txt"), a);
    write_file(dir.file("b@x.bin"), b);  // an "@" in a file name that is not a slice
    std::string cab = dir.file("t.cab");
    // Three entries go into four slots, so one slot stays empty. The identifiers come in decimal
    // and with both spellings of the hex prefix, and the last entry is a slice of 100 bytes from
    // offset 16.
    CommandResult made = kspack("cab create " + q(cab) + " 4 10=" + q(dir.file("a.txt")) + " 0x20=" +
                                q(dir.file("b@x.bin")) + " 0X30=" + q(dir.file("a.txt") + "@0x10:100"));
    ASSERT_EQ(made.exit_code, 0) << made.output;

    CommandResult listed = kspack("cab list " + q(cab));
    ASSERT_EQ(listed.exit_code, 0) << listed.output;
    // The data starts after a four-byte slot count and eight bytes for each of the four slots, so
    // at 36. The offsets below follow by adding sizes: 36 + 70000 = 70036, + 5000 = 75036, + 100 =
    // 75136. The empty slot shows the offset where the data ends.
    const long data = 4 + 8 * 4;
    // The offset column is ten wide, so the two digits of 36 get eight spaces in front.
    std::string expected_lines[] = {
        "    0  0x0000000a       70000  " + std::string(10 - std::to_string(data).size(), ' ') +
            std::to_string(data) + "\n",
        "    1  0x00000020        5000       70036\n",
        "    2  0x00000030         100       75036\n",
        "    3  0xffffffff           0       75136  empty\n",
    };
    for (const std::string &line : expected_lines)
        EXPECT_NE(listed.output.find(line), std::string::npos) << line << "in\n" << listed.output;

    // Identifiers are looked up as numbers: 48 finds the entry that was created as 0X30. Asking
    // for the identifier of empty slots succeeds with an empty file.
    struct Case {
        const char *name;
        const char *id;
        Bytes want;
    } cases[] = {
        {"decimal", "10", a},
        {"hex", "0x20", b},
        {"slice", "48", Bytes(a.begin() + 16, a.begin() + 116)},
        {"empty_slot", "0xffffffff", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // All cases write to the same file, so from the second one on -f is needed, and a shorter
        // entry must leave nothing of a longer one before it.
        std::string out = dir.file("out");
        CommandResult got = kspack("cab extract -f " + q(cab) + " " + c.id + " " + q(out));
        ASSERT_EQ(got.exit_code, 0) << got.output;
        EXPECT_EQ(read_file(out), c.want);
    }
    write_text(dir.file("appended"), "head:");
    ASSERT_EQ(kspack("cab extract --append " + q(cab) + " 0x20 " + q(dir.file("appended"))).exit_code, 0);
    // The first five bytes are the "head:" written above; the entry has to follow directly after
    // them.
    Bytes appended = read_file(dir.file("appended"));
    EXPECT_EQ(Bytes(appended.begin() + 5, appended.end()), b);

    // The same cabinet read through the library.
    CabinetHandle *cabinet = CABOPEN(cab.c_str(), 0);
    ASSERT_NE(cabinet, nullptr);
    // Reading 0x30 through the export must give the same slice, bytes 16 to 115 of the text, as
    // the command gave.
    EXPECT_EQ(CABREADFILE(cabinet, 0x30, dir.file("lib").c_str(), 0), KSPACK_CAB_OK);
    EXPECT_EQ(CABCLOSE(cabinet), KSPACK_CAB_OK);
    EXPECT_EQ(read_file(dir.file("lib")), Bytes(a.begin() + 16, a.begin() + 116));
}

TEST(cab_cli, errors_name_the_operation_and_the_status)
{
    TempDir dir;
    write_text(dir.file("a"), "abc");
    std::string cab = dir.file("t.cab");
    ASSERT_EQ(kspack("cab create " + q(cab) + " 1 1=" + q(dir.file("a"))).exit_code, 0);
    // Too short for the four-byte slot count that opens a cabinet.
    write_text(dir.file("bad.cab"), "\x01\x20\x00");

    // Status 1 means that the operation failed, status 2 that the command line was refused. An
    // empty message is found in any output, so such rows check only the status. The slice asks for
    // bytes 2 to 6 of a three-byte file. 0xffffffff marks empty slots and so cannot name an entry,
    // and 0x100000000 does not fit in 32 bits.
    struct Case {
        const char *name;
        std::string arguments;
        int exit_code;
        std::string message;
        bool cabinet_left;  // whether the create case leaves new.cab behind
    } cases[] = {
        {"missing_source", "cab create " + q(dir.file("new.cab")) + " 2 1=" + q(dir.file("nope")), 1,
         "kspack: " + dir.file("nope") + ": No such file or directory", false},
        {"slice_past_end", "cab create " + q(dir.file("new.cab")) + " 2 1=" + q(dir.file("a") + "@2:5"), 1,
         "at 2 length 5 as 0x00000001: 2: a file operation failed", false},
        {"too_many_entries", "cab create " + q(dir.file("new.cab")) + " 1 1=" + q(dir.file("a")) + " 2=" +
                                 q(dir.file("a")),
         2, "2 entries do not fit in 1 slots", false},
        {"slots_zero", "cab create " + q(dir.file("new.cab")) + " 0", 2, "SLOTS must be a number from 1 to 8191",
         false},
        {"slots_too_many", "cab create " + q(dir.file("new.cab")) + " 8192", 2, "from 1 to 8191", false},
        {"slots_not_a_number", "cab create " + q(dir.file("new.cab")) + " 3x", 2, "from 1 to 8191", false},
        {"entry_without_id", "cab create " + q(dir.file("new.cab")) + " 2 " + q(dir.file("a")), 2,
         "is not ID=FILE", false},
        {"entry_id_of_empty_slots", "cab create " + q(dir.file("new.cab")) + " 2 0xffffffff=" + q(dir.file("a")),
         2, "is not ID=FILE", false},
        {"entry_id_too_large", "cab create " + q(dir.file("new.cab")) + " 2 0x100000000=" + q(dir.file("a")), 2,
         "is not ID=FILE", false},
        {"good_create", "cab create " + q(dir.file("new.cab")) + " 2 0x7=" + q(dir.file("a")), 0, "", true},
        {"extract_unknown_id", "cab extract " + q(cab) + " 0x99 " + q(dir.file("o")), 1,
         "kspack: cab extract: reading 0x00000099 into " + dir.file("o") + ": 5: no slot carries the identifier",
         true},
        {"extract_into_missing_directory", "cab extract " + q(cab) + " 1 " + q(dir.file("x/y/o")), 1,
         "kspack: " + dir.file("x/y/o") + ": No such file or directory", true},
        {"extract_bad_id", "cab extract " + q(cab) + " -1 " + q(dir.file("o")), 2, "ID must be a number", true},
        {"extract_from_damaged", "cab extract " + q(dir.file("bad.cab")) + " 1 " + q(dir.file("o")), 1,
         "cannot open " + dir.file("bad.cab") + ": missing, unreadable, or not a cabinet", true},
        {"entry_is_the_cabinet", "cab create -f " + q(cab) + " 2 1=" + q(cab), 1,
         "kspack: " + cab + ": is the input file itself; not overwritten", false},
        {"extract_over_the_cabinet", "cab extract -f " + q(cab) + " 1 " + q(cab), 1,
         "kspack: " + cab + ": is the input file itself; not overwritten", true},
        {"list_missing", "cab list " + q(dir.file("none.cab")), 1, "kspack: cab list: cannot open", true},
        {"no_operation", "cab", 2, "", true},
        {"unknown_operation", "cab unpack " + q(cab), 2, "", true},
    };
    // The cases share one directory and run in order. good_create leaves new.cab behind, so the
    // cases that expect it to be absent have to come before it.
    Bytes original = read_file(cab);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CommandResult got = kspack(c.arguments);
        EXPECT_EQ(got.exit_code, c.exit_code) << got.output;
        EXPECT_NE(got.output.find(c.message), std::string::npos) << got.output;
        // Only commands that create new.cab match this text; for the other rows cabinet_left is
        // not looked at.
        if (c.arguments.find("create " + q(dir.file("new.cab"))) != std::string::npos) {
            EXPECT_EQ(file_exists(dir.file("new.cab")), c.cabinet_left);
        }
        EXPECT_EQ(read_file(cab), original);  // no case may damage the cabinet
    }
}

TEST(cab_cli, list_marks_damaged_slots)
{
    TempDir dir;
    // 2 slots: a 3-byte entry, then one whose size lies beyond 2^31 - 1.
    Bytes image = {2, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0x80, 'a', 'b', 'c'};
    write_file(dir.file("d.cab"), image);
    CommandResult listed = kspack("cab list " + q(dir.file("d.cab")));
    // Damage in one slot does not make the listing fail: the status is 0 and the row itself tells
    // of it. The damaged slot has a dash for its offset.
    ASSERT_EQ(listed.exit_code, 0) << listed.output;
    EXPECT_NE(listed.output.find("    0  0x00000001           3          20\n"), std::string::npos) << listed.output;
    EXPECT_NE(listed.output.find("    1  0x00000002  2147483648           -  damaged\n"), std::string::npos)
        << listed.output;
    // The listing tolerates the bad slot but extraction from it does not, and the failed
    // extraction must not leave an output file either.
    CommandResult got = kspack("cab extract " + q(dir.file("d.cab")) + " 2 " + q(dir.file("o")));
    EXPECT_EQ(got.exit_code, 1);
    EXPECT_NE(got.output.find("2: a file operation failed"), std::string::npos) << got.output;
    EXPECT_FALSE(file_exists(dir.file("o")));
}

TEST(cab_cli, duplicate_identifiers_are_refused_at_create)
{
    TempDir dir;
    write_text(dir.file("a"), "first");
    write_text(dir.file("b"), "second");
    // Identifiers are compared by value, not by spelling: 16 and 0x10 are the same one, even with
    // another entry between them. Naming the same source file twice does not excuse the
    // repetition.
    struct Case {
        const char *name;
        std::string entries;
    } cases[] = {
        {"same_number", "1=" + q(dir.file("a")) + " 1=" + q(dir.file("b"))},
        {"decimal_and_hex", "16=" + q(dir.file("a")) + " 2=" + q(dir.file("b")) + " 0x10=" + q(dir.file("b"))},
        {"same_file_twice", "7=" + q(dir.file("a")) + " 7=" + q(dir.file("a") + "@0:2")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CommandResult got = kspack("cab create " + q(dir.file("c.cab")) + " 4 " + c.entries);
        // A repeated identifier counts as a wrong command line, hence 2, and it is refused without
        // leaving a cabinet.
        EXPECT_EQ(got.exit_code, 2) << got.output;
        EXPECT_NE(got.output.find("is given twice"), std::string::npos) << got.output;
        EXPECT_FALSE(file_exists(dir.file("c.cab")));
    }
}

TEST(cab_cli, list_as_json)
{
    TempDir dir;
    write_text(dir.file("a"), "abc");
    // Entry, damaged slot (size beyond 2^31 - 1) and, in the created one, empty slots.
    Bytes damaged = {2, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0x80, 'a', 'b', 'c'};
    // The quotes in the name have to be escaped in the JSON, and the space has to survive the
    // shell.
    write_file(dir.file("d \"x\".cab"), damaged);
    // 0xfffffffe is the highest identifier an entry can have, one below the mark of empty slots.
    // It must be printed unsigned, as 4294967294.
    ASSERT_EQ(kspack("cab create " + q(dir.file("c.cab")) + " 3 0xfffffffe=" + q(dir.file("a"))).exit_code, 0);
    // A slot count of zero and nothing more is a valid cabinet, and its entries are an empty array
    // on one line.
    write_file(dir.file("none.cab"), Bytes{0, 0, 0, 0});
    // The created cabinet has its data at 4 + 3 * 8 = 28, and three bytes later both empty slots
    // show 31. A damaged slot has null for its offset, not a number. The member slots is the count
    // that the Python reader prints, with its line feed.
    struct Case {
        const char *name;
        std::string cabinet;
        std::string json;
        const char *slots;
    } cases[] = {
        {"created", dir.file("c.cab"),
         "{\"cabinet\": \"" + dir.file("c.cab") + "\", \"slots\": 3, \"entries\": [\n"
         "  {\"slot\": 0, \"id\": 4294967294, \"size\": 3, \"offset\": 28, \"state\": \"entry\"},\n"
         "  {\"slot\": 1, \"id\": 4294967295, \"size\": 0, \"offset\": 31, \"state\": \"empty\"},\n"
         "  {\"slot\": 2, \"id\": 4294967295, \"size\": 0, \"offset\": 31, \"state\": \"empty\"}\n"
         "]}\n",
         "3\n"},
        {"damaged_and_quoted_name", dir.file("d \"x\".cab"),
         "{\"cabinet\": \"" + dir.file("d \\\"x\\\".cab") + "\", \"slots\": 2, \"entries\": [\n"
         "  {\"slot\": 0, \"id\": 1, \"size\": 3, \"offset\": 20, \"state\": \"entry\"},\n"
         "  {\"slot\": 1, \"id\": 2, \"size\": 2147483648, \"offset\": null, \"state\": \"damaged\"}\n"
         "]}\n",
         "2\n"},
        {"without_slots", dir.file("none.cab"),
         "{\"cabinet\": \"" + dir.file("none.cab") + "\", \"slots\": 0, \"entries\": []}\n", "0\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CommandResult got = kspack("cab list --json " + q(c.cabinet));
        EXPECT_EQ(got.exit_code, 0) << got.output;
        // The whole output is compared, so a stray message beside the JSON would fail the case as
        // well.
        EXPECT_EQ(got.output, c.json);
        // Without python3 this second check is left out and the exact comparison above stands
        // alone.
        if (have_tool("python3")) {  // and a JSON reader takes it
            CommandResult parsed =
                run_command(shell_quote(kspack_tool()) + " cab list --json " + q(c.cabinet) +
                            " | python3 -c 'import json, sys; print(len(json.load(sys.stdin)[\"entries\"]))'");
            // The status of a pipeline is that of its last command, so this is the verdict of the
            // JSON reader.
            EXPECT_EQ(parsed.exit_code, 0) << parsed.output;
            EXPECT_EQ(parsed.output, c.slots);
        }
    }
}

TEST(cab_cli, extract_to_standard_output)
{
    TempDir dir;
    Bytes a = make_sample(SampleKind::binary, 40000, 3);
    write_file(dir.file("a"), a);
    std::string cab = dir.file("c.cab");
    // Two entries in three slots leave an empty slot for the 0xffffffff case to find.
    ASSERT_EQ(kspack("cab create " + q(cab) + " 3 1=" + q(dir.file("a")) + " 2=" + q(dir.file("a") + "@5:7"))
                  .exit_code,
              0);
    // The slice @5:7 covers bytes 5 to 11, so its end iterator is 12. An unknown identifier fails
    // and writes no bytes.
    struct Case {
        const char *name;
        const char *id;
        Bytes want;
        int exit_code;
    } cases[] = {
        {"whole_file", "1", a, 0},
        {"slice", "2", Bytes(a.begin() + 5, a.begin() + 12), 0},
        {"empty_slot", "0xffffffff", {}, 0},
        {"unknown_identifier", "9", {}, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The parentheses bind the redirection to this command alone, so the extracted bytes go to
        // the file and do not come back in got.output.
        CommandResult got = run_command("(" + shell_quote(kspack_tool()) + " cab extract " + q(cab) + " " + c.id +
                                        " - > " + q(dir.file("out")) + ")");
        EXPECT_EQ(got.exit_code, c.exit_code) << got.output;
        // The shell creates the file before the tool starts, so it exists even for the failing
        // case and must then be empty: the message may not end up among the data.
        EXPECT_EQ(read_file(dir.file("out")), c.want);
        EXPECT_FALSE(file_exists(dir.file("-")));
    }
}

// The ways a cab command could lose data, in the table form of the other
// commands' data-loss cases (tests/tools/cli/data_loss_test.cpp): each names the
// files that must keep their bytes and those that must not appear.
TEST(cab_cli, data_is_never_lost)
{
    const Bytes entry = make_sample(SampleKind::binary, 30000, 5);
    // A good cabinet (entry under 1), a text the user cares about, and the
    // entry's source.
    auto prepare = [entry](const TempDir &dir) {
        write_file(dir.file("e.bin"), entry);
        write_text(dir.file("notes.txt"), "notes the user keeps\n");
        ASSERT_EQ(run_kspack("cab create " + q(dir.file("good.cab")) + " 2 1=" + q(dir.file("e.bin"))).exit_code, 0);
    };
    auto with_link = [prepare](const TempDir &dir) {
        prepare(dir);
        // The target is relative, so the link leads to the cabinet beside it in whichever
        // directory the case is given.
        std::filesystem::create_symlink("good.cab", dir.file("link.cab"));
    };
    // The directory of a case does not exist yet when the table is built, so the arguments keep
    // {dir} as a placeholder and the returned function fills it in when it runs. It captures the
    // text by value because it outlives this call.
    auto kspack_in = [](const std::string &arguments) {
        return [arguments](const TempDir &dir) {
            std::string expanded = arguments;
            // Replaces until no placeholder is left. The path goes in without quotes, so it must
            // hold no spaces or other characters that mean something to the shell, and it must not
            // contain {dir} itself.
            for (size_t at; (at = expanded.find("{dir}")) != std::string::npos;)
                expanded.replace(at, 5, dir.path);
            return run_kspack(expanded);
        };
    };
    // After the status and the message come the files that must keep their bytes, those that must
    // not exist and an optional extra check. In the first case e.bin has 30000 bytes and the slice
    // from 29990 wants 100, so the second insertion fails when the first has already been made.
    std::vector<DataLossCase> cases = {
        {"failed_create_over_an_existing_cabinet_with_force", prepare,
         kspack_in("cab create -f {dir}/good.cab 3 1={dir}/e.bin 2={dir}/e.bin@29990:100"), 1,
         "inserting {dir}/e.bin at 29990 length 100 as 0x00000002: 2: a file operation failed",
         {"good.cab", "e.bin"}, {}, {}},
        {"create_over_an_existing_cabinet", prepare, kspack_in("cab create {dir}/good.cab 1 1={dir}/e.bin"), 1,
         "{dir}/good.cab: already exists; not overwritten (-f replaces it)", {"good.cab"}, {}, {}},
        {"create_over_a_text_file", prepare, kspack_in("cab create {dir}/notes.txt 1 1={dir}/e.bin"), 1,
         "already exists", {"notes.txt"}, {}, {}},
        {"create_with_the_cabinet_as_entry_through_a_link", with_link,
         kspack_in("cab create -f {dir}/good.cab 2 1={dir}/link.cab"), 1, "is the input file itself",
         {"good.cab"}, {}, {}},
        {"create_with_a_missing_entry", prepare, kspack_in("cab create -f {dir}/good.cab 2 1={dir}/missing"), 1,
         "{dir}/missing: No such file or directory", {"good.cab"}, {}, {}},
        {"extract_over_an_existing_file", prepare, kspack_in("cab extract {dir}/good.cab 1 {dir}/notes.txt"), 1,
         "{dir}/notes.txt: already exists; not overwritten (-f replaces it)", {"notes.txt", "good.cab"}, {}, {}},
        {"failed_extract_over_an_existing_file_with_force", prepare,
         kspack_in("cab extract -f {dir}/good.cab 9 {dir}/notes.txt"), 1, "5: no slot carries the identifier",
         {"notes.txt", "good.cab"}, {}, {}},
        {"extract_onto_the_cabinet_through_a_link", with_link,
         kspack_in("cab extract -f {dir}/good.cab 1 {dir}/link.cab"), 1, "is the input file itself",
         {"good.cab"}, {}, {}},
        {"extract_of_a_missing_identifier", prepare, kspack_in("cab extract {dir}/good.cab 9 {dir}/out"), 1,
         "no slot carries the identifier", {"good.cab"}, {"out"}, {}},
        {"failed_append_keeps_the_old_contents", prepare,
         kspack_in("cab extract --append {dir}/good.cab 9 {dir}/notes.txt"), 1, "no slot carries the identifier",
         {"notes.txt"}, {}, {}},
    };
    // A device node standing where the cabinet goes: the old command removed
    // it after a failed create (as root, even /dev/full). A node of our own,
    // made only as root, stands in for it.
    if (run_command("test \"$(id -u)\" = 0").exit_code == 0)
        cases.push_back({"failed_create_onto_a_device_node",
                         [prepare](const TempDir &dir) {
                             // The good cabinet is made here too, so the case can also check that
                             // it is left alone.
                             prepare(dir);
                             // Character device 1, 7 is the number of /dev/full on Linux: opening
                             // it works, and each write fails with "No space left on device".
                             ASSERT_EQ(run_command("mknod " + q(dir.file("full")) + " c 1 7").exit_code, 0);
                         },
                         kspack_in("cab create {dir}/full 2 1={dir}/e.bin"), 1, "kspack: {dir}/full: No space left on device",
                         {"good.cab"}, {},
                         [](const TempDir &dir) {
                             // The failed create must leave the node itself, neither removed nor
                             // replaced by a regular file.
                             EXPECT_TRUE(std::filesystem::is_character_file(dir.file("full")));
                         }});
    // Each case is given a fresh directory, so their order does not matter.
    for (const DataLossCase &c : cases)
        check_data_loss_case(c);
}

// A real full disk: a small tmpfs, mounted only as root where mounts are
// allowed. The old cabinet there stays, and nothing is left on the disk.
TEST(cab_cli, full_file_system_keeps_the_old_cabinet)
{
    // The mount is tried on a directory of its own first, because the test can only be skipped
    // here, before the case begins.
    TempDir probe;
    std::filesystem::create_directory(probe.file("mnt"));
    if (run_command("mount -t tmpfs -o size=256k tmpfs " + q(probe.file("mnt"))).exit_code != 0)
        GTEST_SKIP() << "cannot mount a small tmpfs here";
    // The trial mount has to go before probe is destroyed, since a mount point that is in use
    // cannot be removed.
    run_command("umount " + q(probe.file("mnt")));
    // One MiB, four times the size of the tmpfs, so the new cabinet cannot fit however little the
    // old one takes.
    const Bytes big = make_sample(SampleKind::random, 1 << 20, 8);
    DataLossCase c = {
        "create_-f_onto_a_full_tmpfs_over_a_cabinet",
        [big](const TempDir &dir) {
            // The real mount is made inside the preparation because the directory of the case
            // exists only from then on.
            std::filesystem::create_directory(dir.file("mnt"));
            ASSERT_EQ(run_command("mount -t tmpfs -o size=256k tmpfs " + q(dir.file("mnt"))).exit_code, 0);
            // The large source lies outside the mount; only the cabinets compete for the 256k.
            write_file(dir.file("big"), big);
            write_text(dir.file("small"), "small entry");
            // The old cabinet holds only a few bytes, so it fits, and the later failure is due to
            // the new one alone.
            ASSERT_EQ(run_kspack("cab create " + q(dir.file("mnt/old.cab")) + " 1 1=" + q(dir.file("small"))).exit_code,
                      0);
        },
        [](const TempDir &dir) {
            // With -f the old cabinet may be replaced, but only by a finished one. Here the disk
            // fills up first, so the old bytes must still be there.
            return run_kspack("cab create -f " + q(dir.file("mnt/old.cab")) + " 2 1=" + q(dir.file("big")));
        },
        1,
        "kspack: {dir}/mnt/old.cab: No space left on device",
        {"mnt/old.cab", "big"},
        {},
        [](const TempDir &dir) {
            // The general check looks only at the top directory of the case and does not descend
            // into the mount, so the tmpfs is searched here.
            std::vector<std::string> left = leftover_temporaries(dir.file("mnt"));
            EXPECT_TRUE(left.empty()) << "left on the full disk: " << (left.empty() ? "" : left.front());
            // This runs after the kept files have been compared, which needs the mount, and before
            // the temporary directory is removed, which the mount would prevent.
            EXPECT_EQ(run_command("umount " + q(dir.file("mnt"))).exit_code, 0);
        }};
    check_data_loss_case(c);
}
