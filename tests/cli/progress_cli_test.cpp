// The progress line of kspack zip, unzip and media: shown on stderr when it
// is a terminal and the input is large, absent otherwise.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/test_support.h"

namespace {

bool contains(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

// Runs command with stderr on a pseudo-terminal, through script(1).
CommandResult run_on_terminal(const std::string &command)
{
    // The whole command is quoted once more because script takes it as a single argument and hands
    // it to a shell. The e flag passes on the exit code of the command, and /dev/null discards the
    // recording.
    return run_command("script -qec " + shell_quote(command) + " /dev/null");
}

}  // namespace

TEST(progress_cli, shown_on_a_terminal_for_large_inputs_only)
{
    TempDir dir;
    std::string tool = shell_quote(kspack_tool());
    // Random data hardly shrinks, so the compressed copy made below is still large enough to serve
    // as the big input for unzip.
    write_file(dir.file("big"), make_sample(SampleKind::random, 6 << 20, 1));
    write_file(dir.file("small"), make_sample(SampleKind::text, 100000, 2));
    std::filesystem::create_directories(dir.file("src"));
    write_file(dir.file("src/big.exe"), make_sample(SampleKind::text, 6 << 20, 3));
    write_text(dir.file("list"), "big.exe\n");
    ASSERT_EQ(run_command(tool + " zip -1 " + shell_quote(dir.file("big")) + " " + shell_quote(dir.file("big.gz")))
                  .exit_code,
              0);
    // Without this size the unzip case could miss its progress line merely because its input was
    // small.
    ASSERT_GT(read_file(dir.file("big.gz")).size(), size_t(4 << 20));

    struct Case {
        const char *name;
        std::string arguments;
        const char *label;
        // Says whether the terminal run must show a rate. The label is checked only when this is
        // true.
        bool large;
    } cases[] = {
        {"zip", "zip -1 " + shell_quote(dir.file("big")) + " " + shell_quote(dir.file("o1")), "zip ", true},
        {"zip_container", "zip --zip " + shell_quote(dir.file("big")) + " " + shell_quote(dir.file("o2")), "zip ",
         true},
        {"unzip", "unzip " + shell_quote(dir.file("big.gz")) + " " + shell_quote(dir.file("o3")), "unzip ", true},
        {"media", "media --no-boot -1 " + shell_quote(dir.file("src")) + " " + shell_quote(dir.file("list")) + " " +
                      shell_quote(dir.file("media")),
         "media big.exe (1 of 1): ", true},
        {"small_zip", "zip " + shell_quote(dir.file("small")) + " " + shell_quote(dir.file("o4")), "zip ", false},
    };
    bool have_script = have_tool("script");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CommandResult quiet = run_command(tool + " " + c.arguments);
        // A command line rejected for wrong usage would print no rate either, and the check below
        // would then pass without testing anything.
        EXPECT_NE(quiet.exit_code, 2) << quiet.output;
        EXPECT_FALSE(contains(quiet.output, "MB/s")) << quiet.output;
        if (!have_script)
            continue;
        CommandResult shown = run_on_terminal(kspack_tool() + " " + c.arguments);
        // Works in both directions: large inputs must show the rate, and the small one must not,
        // even on a terminal.
        EXPECT_EQ(contains(shown.output, " MB/s"), c.large) << shown.output;
        if (c.large) {
            EXPECT_TRUE(contains(shown.output, c.label)) << shown.output;
        }
    }
    // The skip comes after the loop so that the runs without a terminal are still checked where
    // script is not installed.
    if (!have_script)
        GTEST_SKIP() << "no script command to give the runs a terminal";
}
