// kspack media --single-file and --verify of a one-file setup, run as a
// user runs them, with a fake program (support/fake_program.h) as the stub
// KSSTUB16.EXE: the setup verifies against its source, an existing file is
// replaced only when it is an earlier one-file setup (or with -f), a stub
// that already carries something is refused, and damage is reported.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/fake_program.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

namespace {

// Puts text in shell quotes, so a path with a space or a quote in it reaches kspack as one
// argument.
std::string q(const std::string &text)
{
    return shell_quote(text);
}

// The members are initialised in the order they are declared, and each path is built from dir, so
// dir has to stay first. A test or a case that needs an untouched source, boot directory and list
// makes a fixture of its own.
struct SingleFileFixture {
    TempDir dir;
    std::string source = dir.file("source");
    std::string boot = dir.file("boot");
    std::string list = dir.file("files.lst");
    std::string setup = dir.file("dist/SETUP.EXE");

    SingleFileFixture()
    {
        fs::create_directories(source);
        fs::create_directories(boot);
        // dist starts out empty, and the tests rely on it: an entry found there later can only
        // come from a kspack run or from the test itself.
        fs::create_directories(dir.file("dist"));
        write_file(boot + "/KSSTUB16.EXE", make_fake_program({true, 3, 5}));
        write_file(source + "/README.TXT", make_sample(SampleKind::text, 20000, 1));
        write_file(source + "/DATA.BIN", make_sample(SampleKind::random, 3000, 2));
        // This SETUP.EXE is the program packed into the setup. The setup being written has the
        // same file name but lies in dist, so the two never collide.
        write_file(source + "/SETUP.EXE", make_sample(SampleKind::binary, 9000, 3));
        write_text(list, "README.TXT\nDATA.BIN\nSETUP.EXE\n");
    }

    // The options go in unquoted after the operands, so a caller may pass several words at once.
    CommandResult write(const std::string &options = "") const
    {
        return kspack_command("media --single-file " + q(setup) + " --boot-dir " + q(boot) + " " + q(source) + " " + q(list) +
                      " " + options);
    }

    // With no argument the setup is checked on its own. With a directory its files are compared
    // with the ones there too.
    CommandResult verify(const std::string &against = "") const
    {
        return kspack_command("media --verify " + q(setup) + (against.empty() ? "" : " " + q(against)));
    }
};

TEST(single_file_cli, written_from_a_list_or_a_program_and_verified)
{
    SingleFileFixture f;
    CommandResult written = f.write();
    ASSERT_EQ(written.exit_code, 0) << written.output;
    EXPECT_TRUE(contains(written.output, "one-file setup of 3 files")) << written.output;
    EXPECT_TRUE(contains(written.output, "README.TX_  compressed")) << written.output;
    // The stub's bytes come first, unchanged; nothing else is left in dist.
    Bytes stub = read_file(f.boot + "/KSSTUB16.EXE"), whole = read_file(f.setup);
    // This must be an ASSERT: the std::equal below reads stub.size() bytes from whole, and would
    // run past its end if whole were shorter.
    ASSERT_GT(whole.size(), stub.size());
    EXPECT_TRUE(std::equal(stub.begin(), stub.end(), whole.begin()));
    // The distance to a default-constructed iterator is the number of entries. The one allowed is
    // SETUP.EXE; a leftover temporary file would make it 2.
    EXPECT_EQ(std::distance(fs::directory_iterator(f.dir.file("dist")), fs::directory_iterator{}), 1);
    CommandResult verified = f.verify(f.source);
    EXPECT_EQ(verified.exit_code, 0) << verified.output;
    EXPECT_TRUE(contains(verified.output, "3 listed files verified against")) << verified.output;

    // --program without LIST: every file, sorted, the program last.
    CommandResult program = kspack_command("media --single-file " + q(f.setup) + " --program SETUP.EXE --boot-dir " +
                                   q(f.boot) + " " + q(f.source));
    // The setup from the first run is still in place, so this run also replaces an earlier setup
    // without -f.
    ASSERT_EQ(program.exit_code, 0) << program.output;
    CommandResult json = kspack_command("media --verify --json " + q(f.setup));
    EXPECT_EQ(json.exit_code, 0) << json.output;
    // The offsets of the quoted names in the JSON text stand for the order of the files.
    size_t data = json.output.find("\"DATA.BIN\""), readme = json.output.find("\"README.TXT\""),
           last = json.output.find("\"SETUP.EXE\"");
    EXPECT_LT(data, readme);
    EXPECT_LT(readme, last);
    // npos is the largest size_t, so a missing SETUP.EXE would still pass the comparison above. A
    // missing DATA.BIN or README.TXT already fails one of the two comparisons.
    EXPECT_NE(last, std::string::npos) << json.output;
}

TEST(single_file_cli, an_existing_file_is_replaced_only_when_it_is_a_setup)
{
    SingleFileFixture f;
    write_text(f.setup, "the user's own file");
    CommandResult refused = f.write();
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_TRUE(contains(refused.output, "is no earlier one-file setup; -f replaces it")) << refused.output;
    Bytes kept = read_file(f.setup);
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "the user's own file");
    // Besides testing -f, this leaves a real setup at the path, which the next step needs; hence
    // the ASSERT.
    ASSERT_EQ(f.write("-f").exit_code, 0);
    // An earlier one-file setup is replaced without -f.
    write_file(f.source + "/DATA.BIN", make_sample(SampleKind::random, 100, 9));
    ASSERT_EQ(f.write().exit_code, 0);
    // DATA.BIN has shrunk from 3000 to 100 bytes since the last run, so this passes only if the
    // setup was really written anew.
    EXPECT_EQ(f.verify(f.source).exit_code, 0);
    // A directory is never replaced.
    fs::remove(f.setup);
    // The file has to go first, since create_directories fails where a regular file holds the
    // path.
    fs::create_directories(f.setup);
    CommandResult directory = f.write("-f");
    EXPECT_EQ(directory.exit_code, 1);
    EXPECT_TRUE(contains(directory.output, "is a directory")) << directory.output;
}

TEST(single_file_cli, refusals_write_nothing)
{
    struct Case {
        const char *name;
        // Each lambda captures nothing, so it converts to this plain function pointer. It spoils
        // one thing in a fixture that is otherwise good.
        void (*prepare)(SingleFileFixture &f);
        const char *message;
    } cases[] = {
        {"no_stub", [](SingleFileFixture &f) { fs::remove(f.boot + "/KSSTUB16.EXE"); }, "KSSTUB16.EXE not found"},
        {"stub_with_something_after_it",
         [](SingleFileFixture &f) {
             Bytes stub = make_fake_program();
             // A single byte past the program is enough to be refused, even a zero that could pass
             // for padding.
             stub.push_back(0);
             write_file(f.boot + "/KSSTUB16.EXE", stub);
         },
         "carries something after its program image"},
        {"stub_no_program", [](SingleFileFixture &f) { write_text(f.boot + "/KSSTUB16.EXE", "text"); },
         "is not a Windows program"},
        {"listed_file_missing", [](SingleFileFixture &f) { fs::remove(f.source + "/DATA.BIN"); }, "DATA.BIN"},
        {"unsafe_name", [](SingleFileFixture &f) { write_text(f.list, "..\\EVIL.EXE\nSETUP.EXE\n"); }, "EVIL"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new fixture for each case keeps the damage of one from reaching the next.
        SingleFileFixture f;
        c.prepare(f);
        CommandResult result = f.write();
        EXPECT_EQ(result.exit_code, 1) << result.output;
        EXPECT_TRUE(contains(result.output, c.message)) << result.output;
        EXPECT_TRUE(contains(result.output, "nothing written")) << result.output;
        // An empty dist shows that neither a partial setup nor a temporary file stays behind after
        // a refusal.
        EXPECT_TRUE(fs::is_empty(f.dir.file("dist")));
    }
    SingleFileFixture f;
    // A dry run succeeds on good input, yet it too must leave dist empty.
    CommandResult dry = f.write("--dry-run");
    EXPECT_EQ(dry.exit_code, 0) << dry.output;
    EXPECT_TRUE(fs::is_empty(f.dir.file("dist")));
}

TEST(single_file_cli, verify_reports_damage_and_differences)
{
    SingleFileFixture f;
    ASSERT_EQ(f.write().exit_code, 0);
    Bytes whole = read_file(f.setup);
    // All the damaged files are made from the one good setup before the loop starts, so no case
    // builds on what an earlier one wrote. The cut drops the last 10 bytes; the doubled file has a
    // complete second copy behind the first.
    struct Case {
        const char *name;
        Bytes file;
        const char *message;
    } cases[] = {
        {"cut", truncate_at(whole, whole.size() - 10), "is cut short"},
        {"flipped", flip_bit(whole, 8 * (whole.size() - 10)), "has a damaged payload"},
        {"appended", [&] { Bytes b = whole; b.insert(b.end(), whole.begin(), whole.end()); return b; }(),
         "has bytes after its payload"},
        {"stub_alone", read_file(f.boot + "/KSSTUB16.EXE"), "carries no setup payload"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        write_file(f.setup, c.file);
        // No source is given, so the damage has to be found from the setup alone.
        CommandResult result = f.verify();
        EXPECT_EQ(result.exit_code, 1) << result.output;
        EXPECT_TRUE(contains(result.output, c.message)) << result.output;
    }
    // The last case left the bare stub here, so the good setup is put back before the source is
    // changed.
    write_file(f.setup, whole);
    // The length stays at 3000 bytes and only the seed differs, so a comparison of sizes would not
    // notice the change.
    write_file(f.source + "/DATA.BIN", make_sample(SampleKind::random, 3000, 7));
    CommandResult differs = f.verify(f.source);
    EXPECT_EQ(differs.exit_code, 1);
    EXPECT_TRUE(contains(differs.output, "\"DATA.BIN\": differs from")) << differs.output;
}

}  // namespace

namespace {

// Without Wine, --try names the packages to install and fails with 3. The
// search path holds only the shell and the tools the check needs, and the
// directory Wine is looked for in last does not exist.
TEST(try_cli, without_wine_it_names_the_packages)
{
    TempDir dir;
    fs::create_directories(dir.file("bin"));
    // A symbolic link may point at a file that does not exist, so a tool absent from /usr/bin does
    // not stop the test here.
    for (const char *tool : {"sh", "bash", "realpath", "dirname", "od", "tr", "head", "iconv"})
        fs::create_symlink(fs::path("/usr/bin") / tool, dir.file(std::string("bin/") + tool));
    fs::create_directories(dir.file("media"));
    write_text(dir.file("media/setup.inf"), "title\r\nno space\r\ncopy failed\r\nSETUP.EXE\r\n");
    write_text(dir.file("media/KSBOOT16.EXE"), "MZ");
    // The shell still finds env on the ordinary search path; the narrow PATH holds only for what
    // env starts.
    CommandResult result = run_command("env PATH=" + q(dir.file("bin")) + " KSPACK_WINE_LIBDIR=" +
                                       q(dir.file("no wine here")) + " " + q(kspack_tool()) + " media --try " +
                                       q(dir.file("media")));
    // Status 3 keeps a missing Wine apart from status 1, which the next test expects for a file
    // that is no setup.
    EXPECT_EQ(result.exit_code, 3) << result.output;
    EXPECT_TRUE(contains(result.output, "--try needs Wine, which is not installed")) << result.output;
    EXPECT_TRUE(contains(result.output, "apt-get install --no-install-recommends wine64 xvfb imagemagick"))
        << result.output;
}

TEST(try_cli, refuses_what_is_no_setup)
{
    TempDir dir;
    write_text(dir.file("notes.txt"), "not a program");
    // The test neither looks for Wine nor skips without it, so the file has to be refused with
    // status 1 either way.
    CommandResult result = kspack_command("media --try " + q(dir.file("notes.txt")));
    EXPECT_EQ(result.exit_code, 1) << result.output;
    EXPECT_TRUE(contains(result.output, "is not a Windows program")) << result.output;
}

}  // namespace
