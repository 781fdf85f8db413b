// kspack unzip as a user runs it: exit statuses, the one-line failure
// message with the status and its text, and the help texts.
#include <gtest/gtest.h>

#include "support/test_support.h"

namespace {

// Only builds the command line. The caller runs it, and adds a redirection of its own where the
// messages matter.
std::string kspack(const std::string &arguments)
{
    return shell_quote(kspack_tool()) + " " + arguments;
}

TEST(unzip_cli, expands_a_gzip_file)
{
    TempDir dir;
    Bytes plain = make_sample(SampleKind::text, 50000, 3);
    write_file(dir.file("a"), plain);
    // The system's gzip makes the input, so unzip is tested on a file that kspack's own compressor
    // did not write.
    ASSERT_EQ(run_command("gzip -c " + shell_quote(dir.file("a")) + " > " + shell_quote(dir.file("a.gz"))).exit_code, 0);
    CommandResult r = run_command(kspack("unzip -o " + shell_quote(dir.file("b")) + " " + shell_quote(dir.file("a.gz"))));
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_EQ(read_file(dir.file("b")), plain);
}

TEST(unzip_cli, failures_print_the_file_and_the_reason)
{
    TempDir dir;
    write_text(dir.file("plain.gz"), "not compressed at all");
    struct Case {
        const char *name;
        std::string source;
        std::string options;
        std::string message;
    } cases[] = {
        {"bad_magic", dir.file("plain.gz"), "", "kspack: " + dir.file("plain.gz") + ": not in gzip or zip format\n"},
        {"bad_magic_verbose", dir.file("plain.gz"), "-v ",
         "kspack: " + dir.file("plain.gz") + ": not in gzip or zip format (status 3: bad magic header)\n"},
        {"missing_source", dir.file("absent.gz"), "", "kspack: " + dir.file("absent.gz") + ": No such file or directory\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The redirection stands outside the quoted arguments, so the shell acts on it and the
        // message on stderr lands in r.output.
        CommandResult r = run_command(kspack("unzip " + c.options + shell_quote(c.source)) + " 2>&1");
        EXPECT_EQ(r.exit_code, 1);
        // The whole output is compared, so an extra line or a missing newline fails as well.
        EXPECT_EQ(r.output, c.message);
    }
    // plain is plain.gz without its suffix; a refused input must not leave a file of that name.
    EXPECT_FALSE(file_exists(dir.file("plain")));
}

TEST(unzip_cli, usage_and_help)
{
    CommandResult help = run_command(kspack("--help"));
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_NE(help.output.find("unzip"), std::string::npos);
    CommandResult unzip_help = run_command(kspack("unzip --help"));
    EXPECT_EQ(unzip_help.exit_code, 0);
    EXPECT_NE(unzip_help.output.find("FILE"), std::string::npos);
    EXPECT_NE(unzip_help.output.find("Exit status: 0 success, 1 an error"), std::string::npos);
    // Two inputs cannot share one -o name. The status is 2 for wrong usage, not the 1 that a
    // missing source gives, although neither file is created here.
    EXPECT_EQ(run_command(kspack("unzip -o x a.gz b.gz")).exit_code, 2);
    EXPECT_EQ(run_command(kspack("unzip --no-such-option a.gz")).exit_code, 2);
}

}  // namespace
