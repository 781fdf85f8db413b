// kspack zip and unzip used as gzip and zstd are used: output names beside
// the input, the suffix rules, -c/-t/-k/--rm/-f/-q/-v, standard input and
// output, several files at once, multi-member files, the input's mode and
// time on the output, terminals, and an input that changes while read.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

#include "tools/cli/cli_support.h"

namespace fs = std::filesystem;

namespace {

std::string q(const std::string &path)
{
    return shell_quote(path);
}

std::string as_text(const Bytes &bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

TEST(file_habits, zip_writes_beside_the_input_and_unzip_takes_the_suffix_off)
{
    TempDir dir;
    const Bytes data = make_sample(SampleKind::text, 50000, 1);
    struct Case {
        const char *compressed;  // the name given to unzip
        const char *expanded;    // the output it must write, or "" when refused
    } cases[] = {
        {"a.gz", "a"},       {"b.z", "b"},           {"c-gz", "c"},       {"d.tgz", "d.tar"},
        {"e.zip", "e"},      {"F.GZ", "F"},          {"G.TGZ", "G.TAR"},  {"h.txt.gz", "h.txt"},
        {"i.txt", ""},       {".gz", ""},            {"j.gz.bak", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.compressed);
        write_file(dir.file("plain"), data);
        ASSERT_EQ(run_kspack("zip -f -o " + q(dir.file(c.compressed)) + " " + q(dir.file("plain"))).exit_code, 0);
        KspackRun r = run_kspack("unzip " + q(dir.file(c.compressed)));
        if (*c.expanded == '\0') {
            EXPECT_EQ(r.exit_code, 1);
            EXPECT_TRUE(contains(r.err, "unknown suffix")) << r.err;
            // -o names the output of any name.
            EXPECT_EQ(run_kspack("unzip -f -o " + q(dir.file("named")) + " " + q(dir.file(c.compressed))).exit_code, 0);
            EXPECT_TRUE(read_file(dir.file("named")) == data);
        } else {
            EXPECT_EQ(r.exit_code, 0) << r.err;
            EXPECT_TRUE(read_file(dir.file(c.expanded)) == data);
            EXPECT_TRUE(file_exists(dir.file(c.compressed)));  // the input is kept
            fs::remove(dir.file(c.expanded));
        }
        fs::remove(dir.file(c.compressed));
    }

    // zip: FILE.gz, FILE.zip with --zip; several files at once, each kept.
    write_file(dir.file("x"), data);
    write_file(dir.file("y"), make_sample(SampleKind::binary, 30000, 2));
    KspackRun zipped = run_kspack("zip " + q(dir.file("x")) + " " + q(dir.file("y")));
    EXPECT_EQ(zipped.exit_code, 0) << zipped.err;
    EXPECT_EQ(zipped.out + zipped.err, "");
    EXPECT_TRUE(file_exists(dir.file("x")) && file_exists(dir.file("x.gz")) && file_exists(dir.file("y.gz")));
    EXPECT_EQ(run_kspack("zip --zip " + q(dir.file("x"))).exit_code, 0);
    EXPECT_EQ(run_kspack("unzip -c " + q(dir.file("x.zip"))).out, as_text(data));
    // One failing file does not stop the others; the status says it failed.
    fs::remove(dir.file("y.gz"));
    KspackRun mixed = run_kspack("zip " + q(dir.file("x")) + " " + q(dir.file("y")));
    EXPECT_EQ(mixed.exit_code, 1);
    EXPECT_TRUE(contains(mixed.err, "x.gz: already exists")) << mixed.err;
    EXPECT_TRUE(file_exists(dir.file("y.gz")));
}

TEST(file_habits, streams_test_keep_remove_force_quiet_verbose)
{
    TempDir dir;
    const Bytes data = make_sample(SampleKind::text, 80000, 3);
    write_file(dir.file("f"), data);

    // Standard input to standard output, "-" or no FILE.
    KspackRun piped = run_kspack("zip < " + q(dir.file("f")) + " | " + q(kspack_tool()) + " unzip -");
    EXPECT_EQ(piped.exit_code, 0) << piped.err;
    EXPECT_EQ(piped.out, as_text(data));
    EXPECT_EQ(run_kspack("zip -9 - < " + q(dir.file("f")) + " > " + q(dir.file("s.gz"))).exit_code, 0);
    EXPECT_EQ(run_kspack("unzip < " + q(dir.file("s.gz"))).out, as_text(data));
    if (have_tool("gzip")) {
        EXPECT_EQ(run_command("gzip -dc < " + q(dir.file("s.gz"))).output, as_text(data));
    }

    // -c writes to standard output and keeps the input; -t writes nothing.
    KspackRun to_stdout = run_kspack("zip -c " + q(dir.file("f")));
    EXPECT_EQ(to_stdout.exit_code, 0);
    EXPECT_FALSE(file_exists(dir.file("f.gz")));
    write_file(dir.file("c.gz"), Bytes(to_stdout.out.begin(), to_stdout.out.end()));
    KspackRun tested = run_kspack("unzip -t " + q(dir.file("c.gz")));
    EXPECT_EQ(tested.exit_code, 0) << tested.err;
    EXPECT_EQ(tested.out + tested.err, "");
    EXPECT_FALSE(file_exists(dir.file("c")));
    KspackRun tested_verbose = run_kspack("unzip -tv " + q(dir.file("c.gz")));
    EXPECT_TRUE(contains(tested_verbose.err, "c.gz:\t OK (")) << tested_verbose.err;
    Bytes damaged = read_file(dir.file("c.gz"));
    damaged[damaged.size() - 6] ^= 1;  // inside the CRC-32
    write_file(dir.file("d.gz"), damaged);
    KspackRun bad = run_kspack("unzip -t " + q(dir.file("d.gz")));
    EXPECT_EQ(bad.exit_code, 1);
    EXPECT_EQ(bad.err, "kspack: " + dir.file("d.gz") + ": corrupt compressed data\n");
    KspackRun bad_verbose = run_kspack("unzip -t -v " + q(dir.file("d.gz")));
    EXPECT_TRUE(contains(bad_verbose.err, "(status 9: bad CRC)")) << bad_verbose.err;

    // -v: sizes and the ratio, as gzip -v prints them.
    KspackRun verbose = run_kspack("zip -v " + q(dir.file("f")));
    EXPECT_EQ(verbose.exit_code, 0);
    EXPECT_TRUE(contains(verbose.err, dir.file("f") + ":\t")) << verbose.err;
    EXPECT_TRUE(contains(verbose.err, "% (80000 => ")) << verbose.err;
    EXPECT_TRUE(contains(verbose.err, "-- created " + dir.file("f.gz"))) << verbose.err;

    // -k is the default; --rm removes the input once the output is there;
    // -f replaces an existing output.
    EXPECT_EQ(run_kspack("zip -k " + q(dir.file("f"))).exit_code, 1);  // f.gz exists
    EXPECT_EQ(run_kspack("zip -k -f " + q(dir.file("f"))).exit_code, 0);
    EXPECT_TRUE(file_exists(dir.file("f")));
    EXPECT_EQ(run_kspack("unzip --rm -f " + q(dir.file("f.gz"))).exit_code, 0);
    EXPECT_FALSE(file_exists(dir.file("f.gz")));
    EXPECT_TRUE(read_file(dir.file("f")) == data);
    EXPECT_EQ(run_kspack("zip --rm " + q(dir.file("f"))).exit_code, 0);
    EXPECT_FALSE(file_exists(dir.file("f")));
    EXPECT_TRUE(file_exists(dir.file("f.gz")));

    // -q leaves out warnings (trailing garbage here), not errors.
    Bytes garbage = read_file(dir.file("c.gz"));
    for (char c : std::string("junk after the member"))
        garbage.push_back(uint8_t(c));
    write_file(dir.file("g.gz"), garbage);
    KspackRun warned = run_kspack("unzip -c " + q(dir.file("g.gz")));
    EXPECT_EQ(warned.exit_code, 0);
    EXPECT_EQ(warned.out, as_text(data));
    EXPECT_EQ(warned.err, "kspack: " + dir.file("g.gz") + ": trailing garbage ignored (after 1 gzip member)\n");
    EXPECT_EQ(run_kspack("unzip -q -c " + q(dir.file("g.gz"))).err, "");
    EXPECT_NE(run_kspack("unzip -q " + q(dir.file("nope.gz"))).err, "");

    // Usage errors: status 2.
    struct Usage {
        const char *arguments;
        const char *message;
    } usages[] = {
        {"zip -o a a b", "-o names the output of one input"},
        {"zip -k --rm a", "-k and --rm exclude each other"},
        {"zip -q -v a", "-q and -v exclude each other"},
        {"zip -c --rm a", "--rm needs an output file"},
        {"unzip -t -c a.gz", "-t writes nothing"},
        {"zip --zip -c a b", "--zip writes one archive per input"},
        {"zip --no-such-option a", ""},
    };
    for (const Usage &u : usages) {
        SCOPED_TRACE(u.arguments);
        KspackRun r = run_kspack(u.arguments, dir.path);
        EXPECT_EQ(r.exit_code, 2) << r.err;
        EXPECT_TRUE(contains(r.err, u.message)) << r.err;
    }
}

TEST(file_habits, version_and_help_list_the_exit_statuses)
{
    KspackRun version = run_kspack("--version");
    EXPECT_EQ(version.exit_code, 0);
    EXPECT_EQ(version.out.rfind("kspack ", 0), 0u) << version.out;
    EXPECT_EQ(run_kspack("zip --version").out, version.out);
    EXPECT_EQ(run_kspack("unzip --version").out, version.out);
    for (const char *command : {"zip", "unzip", "cab", "media", ""}) {
        SCOPED_TRACE(command);
        KspackRun help = run_kspack(std::string(command) + " --help");
        EXPECT_EQ(help.exit_code, 0);
        EXPECT_TRUE(contains(help.out, "0 success")) << help.out;
        EXPECT_TRUE(contains(help.out, "2 usage")) << help.out;
    }
}

TEST(file_habits, every_member_of_a_multi_member_file_is_expanded)
{
    TempDir dir;
    const Bytes a = make_sample(SampleKind::text, 70000, 4), b = make_sample(SampleKind::binary, 40000, 5);
    write_file(dir.file("a"), a);
    write_file(dir.file("b"), b);
    write_file(dir.file("empty"), {});
    // Members from kspack, and from gzip when it is there, one after the other.
    ASSERT_EQ(run_kspack("zip -c " + q(dir.file("a")) + " " + q(dir.file("empty")) + " " + q(dir.file("b")) +
                         " > " + q(dir.file("all.gz")))
                  .exit_code,
              0);
    std::string expected = as_text(a) + as_text(b);
    if (have_tool("gzip")) {
        ASSERT_EQ(run_command("gzip -c " + q(dir.file("a")) + " >> " + q(dir.file("all.gz"))).exit_code, 0);
        expected += as_text(a);
        CommandResult theirs = run_command("gzip -dc " + q(dir.file("all.gz")));
        EXPECT_EQ(theirs.output, expected);
    }
    KspackRun ours = run_kspack("unzip -c " + q(dir.file("all.gz")));
    EXPECT_EQ(ours.exit_code, 0) << ours.err;
    EXPECT_TRUE(ours.out == expected);
    EXPECT_EQ(ours.err, "");

    // A damaged later member fails the file; nothing is written.
    Bytes all = read_file(dir.file("all.gz"));
    all[all.size() - 100] ^= 0x55;
    write_file(dir.file("bad.gz"), all);
    KspackRun bad = run_kspack("unzip " + q(dir.file("bad.gz")));
    EXPECT_EQ(bad.exit_code, 1);
    EXPECT_TRUE(contains(bad.err, "corrupt compressed data") || contains(bad.err, "unexpected end of file"))
        << bad.err;
    EXPECT_FALSE(file_exists(dir.file("bad")));
}

TEST(file_habits, output_takes_the_input_mode_and_time)
{
    TempDir dir;
    write_file(dir.file("f"), make_sample(SampleKind::text, 20000, 6));
    struct Case {
        const char *name;
        mode_t mode;
        int64_t mtime;
    } cases[] = {
        {"private", 0600, 1000000000},
        {"group readable", 0640, 1234567890},
        {"read-only", 0444, 1600000000},
        {"executable", 0755, 1700000000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(dir.file("f.gz"));
        ASSERT_EQ(chmod(dir.file("f").c_str(), c.mode), 0);
        ASSERT_EQ(run_command("touch -d @" + std::to_string(c.mtime) + " " + q(dir.file("f"))).exit_code, 0);
        ASSERT_EQ(run_kspack("zip " + q(dir.file("f"))).exit_code, 0);
        struct stat packed;
        ASSERT_EQ(stat(dir.file("f.gz").c_str(), &packed), 0);
        EXPECT_EQ(packed.st_mode & 07777, c.mode);
        EXPECT_EQ(packed.st_mtime, c.mtime);
        // And back: unzip gives the .gz file's mode and time to its output.
        ASSERT_EQ(run_kspack("unzip -f -o " + q(dir.file("back")) + " " + q(dir.file("f.gz"))).exit_code, 0);
        struct stat back;
        ASSERT_EQ(stat(dir.file("back").c_str(), &back), 0);
        EXPECT_EQ(back.st_mode & 07777, c.mode);
        EXPECT_EQ(back.st_mtime, c.mtime);
        chmod(dir.file("back").c_str(), 0600);
    }
    // From standard input: the mode a new file gets (0666 less the umask).
    ASSERT_EQ(run_kspack("zip -o " + q(dir.file("s.gz")) + " < " + q(dir.file("f"))).exit_code, 0);
    struct stat from_stdin;
    ASSERT_EQ(stat(dir.file("s.gz").c_str(), &from_stdin), 0);
    mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(from_stdin.st_mode & 0777, 0666 & ~mask);
}

TEST(file_habits, terminals_are_refused_for_compressed_data)
{
    if (!have_tool("script"))
        GTEST_SKIP() << "no script command to give the runs a terminal";
    TempDir dir;
    write_file(dir.file("f"), make_sample(SampleKind::text, 2000, 7));
    std::string tool = kspack_tool();
    CommandResult out = run_command("script -qec " + q(tool + " zip -c " + q(dir.file("f"))) + " /dev/null");
    EXPECT_TRUE(contains(out.output, "kspack: compressed data not written to a terminal (use -f to force)"))
        << out.output;
    CommandResult in = run_command("script -qec " + q(tool + " unzip") + " /dev/null < /dev/null");
    EXPECT_TRUE(contains(in.output, "kspack: compressed data not read from a terminal")) << in.output;
    // Expanded data may go to a terminal.
    ASSERT_EQ(run_kspack("zip " + q(dir.file("f"))).exit_code, 0);
    CommandResult shown = run_command("script -qec " + q(tool + " unzip -c " + q(dir.file("f.gz"))) + " /dev/null");
    EXPECT_FALSE(contains(shown.output, "terminal")) << shown.output;
}

TEST(file_habits, an_input_that_grows_while_read_is_reported)
{
    TempDir dir;
    std::string path = dir.file("growing");
    write_file(path, make_sample(SampleKind::text, 16 << 20, 8));
    // Append once the command has created its output, that is while it
    // reads: 16 MiB at level 9 take far longer than the append.
    std::thread appender([&] {
        for (int i = 0; i < 4000 && leftover_temporaries(dir.path).empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        FILE *f = std::fopen(path.c_str(), "ab");
        std::fputs("one more line\n", f);
        std::fclose(f);
    });
    KspackRun r = run_kspack("zip -9 " + q(path));
    appender.join();
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(contains(r.err, "kspack: " + path + ": changed size while being read")) << r.err;
    EXPECT_FALSE(file_exists(path + ".gz"));
    EXPECT_TRUE(leftover_temporaries(dir.path).empty());
}

// Inputs that are not regular files: refused without being opened when the
// output name would be derived from them (opening a FIFO waits for a
// writer; a device such as /dev/zero never ends), read when -c or -f asks.
// Each run has a time limit, so a command that blocks fails the test.
TEST(file_habits, inputs_that_are_not_regular_files)
{
    if (!have_tool("timeout") || !file_exists("/dev/zero"))
        GTEST_SKIP() << "needs timeout and /dev/zero";
    TempDir dir;
    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo(dir.file("fifo.gz").c_str(), 0600), 0);
    const std::string limited = "timeout 20 " + q(kspack_tool()) + " ";
    struct Case {
        std::string arguments;
        std::string refused;  // the input named in the error
    } cases[] = {
        {"zip " + q(dir.file("fifo")), dir.file("fifo")},
        {"unzip " + q(dir.file("fifo.gz")), dir.file("fifo.gz")},
        {"zip /dev/zero", "/dev/zero"},
        {"zip --rm /dev/zero", "/dev/zero"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.arguments);
        CommandResult r = run_command(limited + c.arguments + " 2>&1");
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.output, "kspack: " + c.refused +
                                ": not a regular file; not done (-f does it, -c writes to standard output)\n");
    }
    EXPECT_FALSE(file_exists(dir.file("fifo.gz.gz")) || file_exists("/dev/zero.gz"));
    EXPECT_TRUE(leftover_temporaries(dir.path).empty());

    // -c reads a device; a FIFO with a writer is read to its end.
    CommandResult null_input = run_command(limited + "zip -c /dev/null | " + q(kspack_tool()) + " unzip | wc -c");
    EXPECT_EQ(null_input.exit_code, 0);
    EXPECT_EQ(null_input.output, "0\n");
    const Bytes data = make_sample(SampleKind::text, 30000, 9);
    write_file(dir.file("plain"), data);
    fs::remove(dir.file("fifo.gz"));
    CommandResult from_fifo = run_command("cat " + q(dir.file("plain")) + " > " + q(dir.file("fifo")) + " & " +
                                          limited + "zip -f " + q(dir.file("fifo")) + "; wait");
    EXPECT_EQ(from_fifo.exit_code, 0) << from_fifo.output;
    EXPECT_EQ(run_kspack("unzip -c " + q(dir.file("fifo.gz"))).out, as_text(data));
}

}  // namespace
