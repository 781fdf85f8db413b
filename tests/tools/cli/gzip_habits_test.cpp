// The command lines that gzip, pigz and zstd users type, as one table:
// each runs in a fresh directory holding the same few files, and states
// its exit status, what standard output and standard error must hold, and
// which files must then exist or not. Where gzip itself gives the answer
// (the listing, the header of -n and -N), the case compares with gzip's
// own output in the same run.
#include <gtest/gtest.h>

#include <functional>

#include <sys/stat.h>

#include "tools/cli/cli_support.h"

namespace {

const std::string kHello = "hello hello hello, a line that repeats; hello hello hello\n";

std::string q(const std::string &path)
{
    return shell_quote(path);
}

void sh(const std::string &command)
{
    CommandResult r = run_command(command + " 2>&1");
    ASSERT_EQ(r.exit_code, 0) << command << "\n" << r.output;
}

// The files every case starts with: a.txt (plain), hello.gz and s.kz
// (kHello compressed by gzip -n), named.gz (gzip -N of orig.txt, whose
// time is 2021-06-07 08:09:10 UTC), t.gz (hello.gz followed by junk),
// sub/ with plain and compressed files two levels down.
void prepare(const TempDir &dir)
{
    write_text(dir.file("a.txt"), kHello + kHello);
    write_text(dir.file("hello"), kHello);
    write_text(dir.file("orig.txt"), kHello);
    const std::string d = q(dir.path);
    sh("cd " + d + " && touch -d '2021-06-07 08:09:10 UTC' orig.txt a.txt && gzip -n -c hello > hello.gz && "
       "cp hello.gz s.kz && gzip -N -c orig.txt > named.gz && rm hello orig.txt && "
       "cat hello.gz > t.gz && echo junk >> t.gz && mkdir -p sub/deeper && cp a.txt sub/b.txt && "
       "cp a.txt sub/deeper/c.txt && cp hello.gz sub/deeper/h.gz");
}

struct HabitCase {
    const char *name;
    std::string arguments;            // for kspack, run in the directory
    int exit_code;
    std::string out;                  // standard output exactly; "*" at the start: a part of it
    std::string err;                  // a part of standard error; "" when it must be empty
    std::vector<std::string> exist;   // files that must exist afterwards
    std::vector<std::string> absent;  // and that must not
    std::function<void(const TempDir &dir, const KspackRun &run)> also;  // further checks, or empty
};

Bytes bytes_of(const std::string &text)
{
    return Bytes(text.begin(), text.end());
}

int64_t mtime_of(const std::string &path)
{
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return int64_t(info.st_mtime);
}

// gzip's own output for arguments, in the directory.
std::string gzip_says(const TempDir &dir, const std::string &arguments)
{
    return run_command("cd " + q(dir.path) + " && gzip " + arguments).output;
}

const int64_t kOrigTime = 1623053350;  // 2021-06-07 08:09:10 UTC

std::vector<HabitCase> habit_cases()
{
    return {
        {"d is unzip", "zip -d hello.gz", 0, "", "", {"hello", "hello.gz"}, {},
         [](const TempDir &dir, const KspackRun &) { EXPECT_TRUE(read_file(dir.file("hello")) == bytes_of(kHello)); }},
        {"decompress to stdout", "zip --decompress -c hello.gz", 0, kHello, "", {}, {"hello"}, {}},
        {"dc combined", "zip -dc hello.gz", 0, kHello, "", {}, {"hello"}, {}},
        {"t of zip tests", "zip -t hello.gz", 0, "", "", {}, {"hello"}, {}},
        // The lines of the files as gzip's; the totals count each file's own
        // header (gzip counts the last file's header for all of them).
        {"l lists as gzip does", "zip -l hello.gz named.gz", 0,
         "*                119                 116  36.2% (totals)\n", "", {}, {"hello", "named"},
         [](const TempDir &dir, const KspackRun &run) {
             const std::string theirs = gzip_says(dir, "-l hello.gz named.gz");
             const size_t files_end = theirs.rfind("\n", theirs.size() - 2) + 1;  // before the totals
             EXPECT_EQ(run.out.substr(0, files_end), theirs.substr(0, files_end));
         }},
        {"list of one file", "unzip --list hello.gz", 0, "*hello\n", "", {}, {},
         [](const TempDir &dir, const KspackRun &run) { EXPECT_EQ(run.out, gzip_says(dir, "-l hello.gz")); }},
        {"l names a zip entry", "zip -l packed.zip", 0, "*inner.txt\n", "", {}, {}, {}},
        {"l takes no c", "unzip -lc hello.gz", 2, "", "-l writes nothing", {}, {}, {}},
        {"l of a plain file", "unzip -l a.txt", 1, "*uncompressed_name", "kspack: a.txt: not in gzip or zip format",
         {}, {}, {}},
        {"r compresses a tree", "zip -r sub", 0, "", "", {"sub/b.txt.gz", "sub/deeper/c.txt.gz", "sub/b.txt"},
         {"sub/deeper/h.gz.gz"}, {}},
        {"r expands a tree", "unzip --recursive sub", 0, "", "", {"sub/deeper/h", "sub/deeper/h.gz"}, {"sub/b"}, {}},
        {"directory without r", "zip sub", 1, "", "kspack: sub: is a directory", {}, {"sub.gz"}, {}},
        {"S names the suffix", "zip -S .kz a.txt", 0, "", "", {"a.txt.kz"}, {"a.txt.gz"}, {}},
        {"S on expanding", "unzip --suffix .kz s.kz", 0, "", "", {"s"}, {}, {}},
        {"empty S", "zip -S '' a.txt", 2, "", "suffix", {"a.txt"}, {"a.txt.gz"}, {}},
        {"fast is level 1", "zip --fast -c a.txt", 0, "*", "", {}, {},
         [](const TempDir &, const KspackRun &run) { EXPECT_EQ(uint8_t(run.out.at(8)), 0x04); }},
        {"best is level 9", "zip --best -c a.txt", 0, "*", "", {}, {},
         [](const TempDir &, const KspackRun &run) { EXPECT_EQ(uint8_t(run.out.at(8)), 0x02); }},
        {"level and c combined", "zip -9c a.txt", 0, "*", "", {}, {"a.txt.gz"},
         [](const TempDir &, const KspackRun &run) { EXPECT_EQ(uint8_t(run.out.at(8)), 0x02); }},
        {"k and v combined", "zip -kv a.txt", 0, "", "a.txt:", {"a.txt", "a.txt.gz"}, {}, {}},
        {"0 refused", "zip -0 a.txt", 2, "", "kspack: -0 is not a level: the levels are -1 (fastest) to -9", {},
         {"a.txt.gz", "-0.gz"}, {}},
        {"gz suffix unchanged", "zip hello.gz", 1, "", "kspack: hello.gz: already has .gz suffix -- unchanged", {},
         {"hello.gz.gz"}, {}},
        {"zip suffix unchanged", "zip --zip packed.zip", 1, "", "kspack: packed.zip: already has .zip suffix -- unchanged",
         {}, {"packed.zip.zip"}, {}},
        {"f compresses it anyway", "zip -f hello.gz", 0, "", "", {"hello.gz.gz"}, {}, {}},
        {"default n: gzip -n header", "zip a.txt", 0, "", "", {"a.txt.gz"}, {},
         [](const TempDir &dir, const KspackRun &) {
             Bytes ours = read_file(dir.file("a.txt.gz"));
             std::string theirs = run_command("gzip -n -c " + q(dir.file("a.txt"))).output;
             ASSERT_GE(ours.size(), 10u);
             ours[9] = uint8_t(theirs.at(9));  // the OS byte: 0 here, 3 (Unix) in gzip's
             EXPECT_TRUE(Bytes(ours.begin(), ours.begin() + 10) == bytes_of(theirs.substr(0, 10)));
         }},
        {"N stores name and time as gzip -N", "zip -N a.txt", 0, "", "", {"a.txt.gz"}, {},
         [](const TempDir &dir, const KspackRun &) {
             Bytes ours = read_file(dir.file("a.txt.gz"));
             std::string theirs = run_command("cd " + q(dir.path) + " && gzip -N -c a.txt").output;
             ASSERT_GE(ours.size(), 16u);
             ours[9] = uint8_t(theirs.at(9));
             EXPECT_TRUE(Bytes(ours.begin(), ours.begin() + 16) == bytes_of(theirs.substr(0, 16)));
         }},
        {"N restores name and time", "unzip -N named.gz", 0, "", "", {"orig.txt"}, {"named"},
         [](const TempDir &dir, const KspackRun &) { EXPECT_EQ(mtime_of(dir.file("orig.txt")), kOrigTime); }},
        {"without N the file's name", "unzip named.gz", 0, "", "", {"named"}, {"orig.txt"}, {}},
        {"a zip entry's own name", "unzip packed.zip", 0, "", "", {"inner.txt"}, {"packed"}, {}},
        {"o wins over the entry's name", "unzip -o chosen packed.zip", 0, "", "", {"chosen"}, {"inner.txt"}, {}},
        {"trailing garbage warns", "unzip t.gz", 0, "", "kspack: t.gz: trailing garbage ignored (after 1 gzip member)",
         {"t"}, {}, {}},
        {"t says trailing garbage", "unzip -t t.gz", 0, "", "kspack: t.gz: trailing garbage ignored", {}, {"t"}, {}},
        {"q keeps it quiet", "unzip -tq t.gz", 0, "", "", {}, {}, {}},
        {"threads accepted", "zip -T 4 -c a.txt", 0, "*", "", {}, {}, {}},
        {"threads long form", "zip --threads 2 a.txt", 0, "", "", {"a.txt.gz"}, {}, {}},
        {"threads zero", "zip -T 0 a.txt", 2, "", "--threads", {}, {"a.txt.gz"}, {}},
        {"threads not a number", "zip -T x a.txt", 2, "", "--threads", {}, {"a.txt.gz"}, {}},
        {"threads out of range", "zip -T 5000 a.txt", 2, "", "--threads", {}, {"a.txt.gz"}, {}},
        {"unknown suffix", "unzip a.txt", 1, "", "kspack: a.txt: unknown suffix", {}, {}, {}},
        {"unknown option", "zip --no-such-option a.txt", 2, "", "", {}, {"a.txt.gz"}, {}},
    };
}

void check_habit(const HabitCase &c)
{
    SCOPED_TRACE(c.name);
    TempDir dir;
    prepare(dir);
    sh("cd " + q(dir.path) + " && cp a.txt inner.txt && zip -q packed.zip inner.txt && rm inner.txt");
    KspackRun run = run_kspack(c.arguments, dir.path);
    EXPECT_EQ(run.exit_code, c.exit_code) << run.err;
    if (!c.out.empty() && c.out[0] == '*') {
        EXPECT_TRUE(contains(run.out, c.out.substr(1))) << run.out;
    } else {
        EXPECT_EQ(run.out, c.out);
    }
    if (c.err.empty() && c.exit_code == 0) {
        EXPECT_EQ(run.err, "");
    } else {
        EXPECT_TRUE(contains(run.err, c.err)) << run.err;
    }
    for (const std::string &f : c.exist)
        EXPECT_TRUE(file_exists(dir.file(f))) << f << " missing";
    for (const std::string &f : c.absent)
        EXPECT_FALSE(file_exists(dir.file(f))) << f << " exists";
    if (c.also)
        c.also(dir, run);
}

TEST(gzip_habits, command_lines_and_what_they_give)
{
    if (!have_tool("gzip") || !have_tool("zip"))
        GTEST_SKIP() << "gzip or zip missing";
    for (const HabitCase &c : habit_cases())
        check_habit(c);
}

// Every --help: "kspack" as the program, one line per option, nothing of
// the parser's notation, and what each exit status means.
TEST(gzip_habits, help_texts_are_plain)
{
    for (const char *command : {"", "zip", "unzip", "cab", "cab create", "cab list", "cab extract", "media"}) {
        SCOPED_TRACE(command);
        KspackRun help = run_kspack(std::string(command) + " --help");
        EXPECT_EQ(help.exit_code, 0);
        EXPECT_EQ(help.out.rfind("Usage: kspack", 0), 0u) << help.out;
        for (const char *leftover : {" TEXT", " INT", "(1x)", "REQUIRED", "Excludes", "./", "[OPTIONS]", ":INT"})
            EXPECT_FALSE(contains(help.out, leftover)) << leftover << " in\n" << help.out;
        EXPECT_TRUE(contains(help.out, "0 success")) << help.out;
    }
    KspackRun zip = run_kspack("zip --help");
    for (const char *line : {"  -1, --fast ", "  -9, --best ", "  -d, --decompress ", "  -l, --list ", "  -N, --name ",
                             "  -n, --no-name ", "  -r, --recursive ", "  -S, --suffix SUF ", "  -T, --threads N ",
                             "  2  a wrong option or argument"})
        EXPECT_TRUE(contains(zip.out, line)) << line << " not in\n" << zip.out;
    EXPECT_FALSE(contains(zip.out, "  -5")) << "levels 2 to 8 are named by the -1 line";
}

}  // namespace
