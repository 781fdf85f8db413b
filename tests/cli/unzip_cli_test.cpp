// kspack unzip as a user runs it: exit statuses, the one-line failure
// message with the status and its text, and the help texts.
#include <gtest/gtest.h>

#include "support/test_support.h"

namespace {

// Quotes the tool's path but joins the arguments as they are, so a caller must quote each path it
// puts in them.
std::string kspack(const std::string &arguments)
{
    return shell_quote(kspack_tool()) + " " + arguments;
}

TEST(unzip_cli, expands_a_gzip_file)
{
    TempDir dir;
    Bytes plain = make_sample(SampleKind::text, 50000, 3);
    write_file(dir.file("a"), plain);
    // With -c gzip writes to standard output and keeps the source file. The shell makes the .gz
    // file, so this test needs a gzip program on the PATH.
    ASSERT_EQ(run_command("gzip -c " + shell_quote(dir.file("a")) + " > " + shell_quote(dir.file("a.gz"))).exit_code, 0);
    CommandResult r = run_command(kspack("unzip " + shell_quote(dir.file("a.gz")) + " " + shell_quote(dir.file("b"))));
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_EQ(read_file(dir.file("b")), plain);
}

TEST(unzip_cli, failures_print_the_status_and_its_text)
{
    TempDir dir;
    write_text(dir.file("plain"), "not compressed at all");
    struct Case {
        const char *name;
        std::string source;
        // Compared with the whole output, so one extra line or a missing newline fails the case.
        // The number in the text is the error code, while the exit status is 1 for both cases.
        const char *message;
    } cases[] = {
        {"bad_magic", dir.file("plain"), "kspack: 3: bad magic header\n"},
        {"missing_source", dir.file("absent"), "kspack: 11: generic/internal error\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CommandResult r = run_command(kspack("unzip " + shell_quote(c.source) + " " + shell_quote(dir.file("out"))));
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.output, c.message);
    }
}

TEST(unzip_cli, usage_and_help)
{
    CommandResult help = run_command(kspack("--help"));
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_NE(help.output.find("unzip"), std::string::npos);
    CommandResult unzip_help = run_command(kspack("unzip --help"));
    EXPECT_EQ(unzip_help.exit_code, 0);
    EXPECT_NE(unzip_help.output.find("SOURCE"), std::string::npos);
    EXPECT_NE(unzip_help.output.find("DESTINATION"), std::string::npos);
    // A missing DESTINATION is a usage error and exits with 2, which scripts can tell from the 1
    // of a failed expansion.
    EXPECT_EQ(run_command(kspack("unzip only-one-argument")).exit_code, 2);
}

}  // namespace
