// The kspack media command run as a user runs it: the media it writes
// expand back through UNZIP (and the standard gzip) to the source bytes,
// setup.inf holds the header and the file lines in order, unsafe or
// colliding names are refused before anything is written.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "kspack16.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

namespace {

// The tool path is quoted here, but the arguments reach the shell as they are, so callers must
// quote each path with q. This also lets a test pass ready-made shell text such as --title
// 'Installing Demo'.
CommandResult kspack(const std::string &arguments)
{
    return run_command(shell_quote(kspack_tool()) + " " + arguments);
}

std::string q(const std::string &text)
{
    return shell_quote(text);
}

bool contains(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

// Swaps the last character for an underscore, so setup.exe gives setup.ex_ and data_ gives data_
// again. The name must not be empty, because back() on an empty string is undefined. The parameter
// is a copy, so the caller's name stays as it was.
std::string packed_name(std::string name)
{
    name.back() = '_';
    return name;
}

struct SourceFile {
    const char *name;
    Bytes data;
    bool compressed;  // the form expected on the media
};

// A source tree, a list naming its files, and an empty media directory.
struct MediaFixture {
    // Must stay the first member: members are initialised in the order they are declared, and the
    // paths below are built by calling dir.file.
    TempDir dir;
    std::string source = dir.file("source");
    // Only a path. The constructor creates source and boot but not this directory, so the refusal
    // test can read its absence as a sign that nothing was written.
    std::string media = dir.file("media");
    std::string list = dir.file("files.lst");
    std::string boot = dir.file("boot");

    // Writes each file and adds its name to the list in the same order, which is the order
    // setup.inf is later expected to show. The last name is followed by line_end too, and a test
    // can pass another line_end to feed the command a list with Windows line ends.
    MediaFixture(const std::vector<SourceFile> &files, const std::string &line_end = "\n")
    {
        fs::create_directories(source);
        fs::create_directories(boot);
        std::string text;
        for (const SourceFile &file : files) {
            write_file(source + "/" + file.name, file.data);
            text += std::string(file.name) + line_end;
        }
        write_text(list, text);
    }

    CommandResult run(const std::string &options = "") const
    {
        return kspack("media " + q(source) + " " + q(list) + " " + q(media) + " " + options);
    }
};

}  // namespace

TEST(media_cli, media_expand_back_to_the_source_files)
{
    // Covers three grounds for a plain copy: random data does not shrink, an empty file has
    // nothing to shrink, and a name ending in an underscore has no separate compressed form.
    // Putting install.exe at the end makes it the program reported as starting last.
    std::vector<SourceFile> files = {
        {"setup.exe", make_sample(SampleKind::text, 200000, 1), true},
        {"random.bin", make_sample(SampleKind::random, 5000, 2), false},
        {"empty.txt", {}, false},
        {"data_", make_sample(SampleKind::text, 9000, 3), false},  // its compressed name is its own
        {"read me.txt", make_sample(SampleKind::text, 3000, 4), true},
        {"install.exe", make_sample(SampleKind::binary, 30000, 5), true},
    };
    MediaFixture fixture(files, "\r\n");
    write_text(fixture.boot + "/KSBOOT16.EXE", "boot program");
    write_text(fixture.boot + "/KSPACK16.DLL", "library");
    CommandResult result = fixture.run("--title 'Installing Demo' --boot-dir " + q(fixture.boot));
    ASSERT_EQ(result.exit_code, 0) << result.output;

    Bytes inf = read_file(fixture.media + "/setup.inf");
    // Compares the whole file, so header order, file order and line ends are all pinned. The
    // second and third lines are the texts used when --no-space and --copy-failed are not given.
    // Files appear under their source names, setup.exe and not setup.ex_.
    EXPECT_EQ(std::string(inf.begin(), inf.end()),
              "Installing Demo\r\nNot enough disk space to prepare setup.\r\nSetup files could not be copied.\r\n"
              "setup.exe\r\nrandom.bin\r\nempty.txt\r\ndata_\r\nread me.txt\r\ninstall.exe\r\n");
    for (const SourceFile &file : files) {
        SCOPED_TRACE(file.name);
        std::string plain = fixture.media + "/" + file.name;
        std::string packed = fixture.media + "/" + packed_name(file.name);
        if (file.compressed) {
            ASSERT_TRUE(file_exists(packed));
            EXPECT_FALSE(file_exists(plain));
            EXPECT_LT(read_file(packed).size(), file.data.size());
            // One output path serves each compressed file in turn, and gzip writes to it again
            // below, so every expansion has to replace what the one before left there.
            std::string expanded = fixture.dir.file("expanded");
            ASSERT_EQ(UNZIP(packed.c_str(), expanded.c_str()), 0);
            EXPECT_EQ(read_file(expanded), file.data);
            if (have_tool("gzip")) {
                // A second decoder shows that the media do not depend on UNZIP alone. Feeding gzip
                // through standard input keeps it from rejecting the file for its unknown suffix.
                CommandResult gzip = run_command("gzip -dc < " + q(packed) + " > " + q(expanded));
                EXPECT_EQ(gzip.exit_code, 0) << gzip.output;
                EXPECT_EQ(read_file(expanded), file.data);
            }
            EXPECT_TRUE(contains(result.output, packed_name(file.name) + " ")) << result.output;
        } else {
            ASSERT_TRUE(file_exists(plain));
            EXPECT_EQ(read_file(plain), file.data);
            // For data_ both paths name the same file, which was just required to exist, so
            // demanding that the packed form be absent would contradict that.
            if (std::string(file.name) != packed_name(file.name)) {
                EXPECT_FALSE(file_exists(packed));
            }
        }
    }
    EXPECT_EQ(read_file(fixture.media + "/KSBOOT16.EXE"), Bytes({'b', 'o', 'o', 't', ' ', 'p', 'r', 'o', 'g',
                                                                 'r', 'a', 'm'}));
    EXPECT_TRUE(file_exists(fixture.media + "/KSPACK16.DLL"));
    // Only the source size is pinned here, since the packed size depends on the compressor. A
    // plain copy has a known ratio, 5000 of 5000 bytes or 100.0%, while an empty file shows a dash
    // because 0 of 0 gives no ratio.
    EXPECT_TRUE(contains(result.output, "setup.ex_    compressed        200000")) << result.output;
    EXPECT_TRUE(contains(result.output, "random.bin   plain               5000          5000  100.0%"))
        << result.output;
    EXPECT_TRUE(contains(result.output, "empty.txt    plain                  0             0       -"))
        << result.output;
    EXPECT_TRUE(contains(result.output, "install.exe starts last")) << result.output;
}

TEST(media_cli, levels_and_header_options)
{
    Bytes text = make_sample(SampleKind::text, 100000, 6);
    MediaFixture fixture({{"go.exe", text, true}});
    struct Case {
        const char *name;
        std::string options;
    } cases[] = {
        {"fastest", "-1 --no-space 'Disk full' --copy-failed 'Copy failed'"},
        {"default_is_9", "--no-space 'Disk full' --copy-failed 'Copy failed'"},
        {"level_9", "-9 --no-space 'Disk full' --copy-failed 'Copy failed'"},
    };
    // Filled in the order of the cases: index 0 is -1, index 1 the default and index 2 is -9. The
    // comparisons after the loop depend on that order.
    std::vector<size_t> sizes;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CommandResult result = fixture.run(c.options + " --boot-dir " + q(fixture.boot));
        EXPECT_EQ(result.exit_code, 1) << result.output;  // the boot directory is empty
        EXPECT_TRUE(contains(result.output, "KSBOOT16.EXE is not built (looked in " + fixture.boot))
            << result.output;
        // Although the command exits with 1 for the absent boot program, setup.inf and go.ex_ must
        // still be complete. A refused list is different: it leaves no media directory at all.
        Bytes inf = read_file(fixture.media + "/setup.inf");
        EXPECT_EQ(std::string(inf.begin(), inf.end()),
                  "Preparing setup, please wait...\r\nDisk full\r\nCopy failed\r\ngo.exe\r\n");
        std::string expanded = fixture.dir.file("expanded");
        ASSERT_EQ(UNZIP((fixture.media + "/go.ex_").c_str(), expanded.c_str()), 0);
        EXPECT_EQ(read_file(expanded), text);
        sizes.push_back(read_file(fixture.media + "/go.ex_").size());
    }
    EXPECT_EQ(sizes[1], sizes[2]);
    // The fastest level may not beat level 9 on this sample, but equal sizes are accepted.
    EXPECT_GE(sizes[0], sizes[2]);

    // Without --boot-dir the command looks beside the project's build and
    // says what it found either way.
    CommandResult result = fixture.run();
    EXPECT_TRUE(contains(result.output, "KSBOOT16.EXE is not built") ||
                contains(result.output, "KSBOOT16.EXE copied from"))
        << result.output;
}

TEST(media_cli, a_second_run_removes_the_stale_form)
{
    MediaFixture fixture({{"a.txt", make_sample(SampleKind::text, 50000, 7), true}, {"go.exe", {1, 2, 3}, false}});
    // No boot directory is named in this test, so the exit code can depend on what lies beside the
    // build. Only 2, the code for wrong usage, is ruled out, and the file checks show whether the
    // media were written.
    ASSERT_NE(fixture.run().exit_code, 2);
    ASSERT_TRUE(file_exists(fixture.media + "/a.tx_"));
    // The name and length stay the same, but random bytes do not shrink, so the file moves to the
    // plain form. If a.tx_ from the first run stayed, the media would hold two forms of a.txt with
    // different contents.
    Bytes now_random = make_sample(SampleKind::random, 50000, 8);
    write_file(fixture.source + "/a.txt", now_random);
    ASSERT_NE(fixture.run().exit_code, 2);
    EXPECT_FALSE(file_exists(fixture.media + "/a.tx_"));
    EXPECT_EQ(read_file(fixture.media + "/a.txt"), now_random);

    write_file(fixture.source + "/a.txt", make_sample(SampleKind::text, 50000, 9));
    ASSERT_NE(fixture.run().exit_code, 2);
    EXPECT_TRUE(file_exists(fixture.media + "/a.tx_"));
    EXPECT_FALSE(file_exists(fixture.media + "/a.txt"));
    ASSERT_TRUE(file_exists(fixture.media + "/setup.inf"));

    // A run that fails half-way (here: the compressed form cannot be
    // written) leaves no setup.inf that would describe the old media.
    fs::remove(fixture.media + "/a.tx_");
    // A directory now sits where the compressed file has to go, so writing that file fails. The
    // regular file had to be removed first, because create_directories cannot put a directory in
    // its place.
    fs::create_directories(fixture.media + "/a.tx_");
    CommandResult failed = fixture.run();
    EXPECT_EQ(failed.exit_code, 1) << failed.output;
    EXPECT_TRUE(contains(failed.output, "kspack: media: compressing " + fixture.source + "/a.txt failed"))
        << failed.output;
    EXPECT_FALSE(file_exists(fixture.media + "/setup.inf"));
}

TEST(media_cli, unsafe_or_colliding_lists_are_refused_before_writing)
{
    // The messages are parts of the output that must all appear. The long names tell two limits
    // apart: 300 characters exceed the 258 of a setup.inf line, while 250 fit the line but exceed
    // the 247 that the paths allow.
    struct Case {
        const char *name;
        std::string list;
        std::string options;
        std::vector<std::string> messages;
    } cases[] = {
        {"blank_line", "a.txt\n\ngo.exe\n", "", {"line 2 \"\": is empty"}},
        {"parent_directory", "../a.txt\ngo.exe\n", "", {"line 1 \"../a.txt\": has a \"..\" component"}},
        {"absolute", "/etc/passwd\ngo.exe\n", "", {"is absolute"}},
        {"drive", "c:a.txt\ngo.exe\n", "", {"contains a \":\""}},
        {"device", "a.txt\nCon.txt\ngo.exe\n", "", {"line 2 \"Con.txt\": names the Windows device"}},
        {"lpt_device", "lpt1\ngo.exe\n", "", {"device \"lpt1\""}},
        {"trailing_space", "a.txt \ngo.exe\n", "", {"ending in a dot or a space"}},
        {"directory_part", "sub/a.txt\ngo.exe\n", "", {"creates no directories"}},
        {"too_long", std::string(300, 'x') + "\ngo.exe\n", "", {"at most 258"}},
        {"overflows_paths", std::string(250, 'x') + "\ngo.exe\n", "", {"at most 247"}},
        {"collision", "readme.txt\nREADME.TX1\ngo.exe\n", "",
         {"line 1 \"readme.txt\" and line 2 \"README.TX1\" would both be stored as \"README.TX_\""}},
        {"same_file_by_case", "a.txt\nA.TXT\ngo.exe\n", "", {"name the same file on Windows"}},
        {"missing_file", "b.txt\ngo.exe\n", "", {"line 1 \"b.txt\": no such file in"}},
        {"com0_device", "COM0.log\ngo.exe\n", "", {"device \"COM0\""}},
        {"console_device", "a.txt\nconout$\n", "", {"device \"conout$\""}},
        {"empty_list", "", "", {"names no file"}},
        {"setup_inf_listed", "setup.inf\ngo.exe\n", "", {"overwrite the media's own setup.inf"}},
        {"title_too_long", "go.exe\n", "--title " + std::string(259, 't'), {"the text of --title is 259"}},
        {"every_problem_reported", "con\n../x\n\ngo.exe\n", "",
         {"line 1 \"con\"", "line 2 \"../x\"", "line 3 \"\"", "nothing written (3 problems)"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new fixture for each case means no media directory can be left over from an earlier
        // one.
        MediaFixture fixture({{"a.txt", {'a'}, false}, {"go.exe", {'g'}, false}});
        // These extra files exist so that the collision cases are refused for their names and not
        // because a listed file is missing.
        write_text(fixture.source + "/readme.txt", "r");
        write_text(fixture.source + "/README.TX1", "R");
        write_text(fixture.source + "/A.TXT", "A");
        write_text(fixture.source + "/read me.txt", "m");
        write_text(fixture.list, c.list);
        CommandResult result = fixture.run(c.options);
        EXPECT_EQ(result.exit_code, 1) << result.output;
        EXPECT_TRUE(contains(result.output, "kspack: media: ")) << result.output;
        for (const std::string &message : c.messages)
            EXPECT_TRUE(contains(result.output, message)) << message << " not in\n" << result.output;
        EXPECT_FALSE(file_exists(fixture.media)) << "media written although refused";
    }

    MediaFixture same({{"go.exe", {'g'}, false}});
    CommandResult result = kspack("media " + q(same.source) + " " + q(same.list) + " " + q(same.source));
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_TRUE(contains(result.output, "MEDIA_DIR is SOURCE_DIR")) << result.output;
    // Leaving out the media directory is a usage error with code 2, whereas a complete command
    // whose list file does not exist fails with 1.
    EXPECT_EQ(kspack("media " + q(same.source) + " " + q(same.list)).exit_code, 2);
    EXPECT_EQ(kspack("media " + q(same.source) + " " + q(same.dir.file("no list")) + " " + q(same.media)).exit_code,
              1);
}
