// The progress line of kspack zip, unzip and media: shown on stderr when it
// is a terminal and the input is large, absent otherwise.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/test_support.h"

namespace {

// Runs command with stderr on a pseudo-terminal, through script(1).
CommandResult run_on_terminal(const std::string &command)
{
    return run_command("script -qec " + shell_quote(command) + " /dev/null");
}

}  // namespace

TEST(progress_cli, shown_on_a_terminal_for_large_inputs_only)
{
    TempDir dir;
    std::string tool = shell_quote(kspack_tool());
    write_file(dir.file("big"), make_sample(SampleKind::random, 6 << 20, 1));
    write_file(dir.file("small"), make_sample(SampleKind::text, 100000, 2));
    std::filesystem::create_directories(dir.file("src"));
    write_file(dir.file("src/big.exe"), make_sample(SampleKind::text, 6 << 20, 3));
    write_text(dir.file("list"), "big.exe\n");
    ASSERT_EQ(run_command(tool + " zip -1 " + shell_quote(dir.file("big"))).exit_code, 0);
    ASSERT_GT(read_file(dir.file("big.gz")).size(), size_t(4 << 20));

    struct Case {
        const char *name;
        std::string arguments;
        const char *label;
        bool large;
    } cases[] = {
        {"zip", "zip -f -1 -o " + shell_quote(dir.file("o1")) + " " + shell_quote(dir.file("big")), "zip ", true},
        {"zip_container", "zip -f --zip -o " + shell_quote(dir.file("o2")) + " " + shell_quote(dir.file("big")),
         "zip ", true},
        {"unzip", "unzip -f -o " + shell_quote(dir.file("o3")) + " " + shell_quote(dir.file("big.gz")), "unzip ",
         true},
        {"media", "media --no-boot -1 " + shell_quote(dir.file("src")) + " " + shell_quote(dir.file("list")) + " " +
                      shell_quote(dir.file("media")),
         "media big.exe (1 of 1): ", true},
        {"small_zip", "zip -f -o " + shell_quote(dir.file("o4")) + " " + shell_quote(dir.file("small")), "zip ", false},
        {"quiet_zip", "zip -q -f -o " + shell_quote(dir.file("o5")) + " " + shell_quote(dir.file("big")), "zip ",
         false},
    };
    bool have_script = have_tool("script");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CommandResult quiet = run_command(tool + " " + c.arguments);
        EXPECT_NE(quiet.exit_code, 2) << quiet.output;
        EXPECT_FALSE(contains(quiet.output, "/s")) << quiet.output;
        if (!have_script)
            continue;
        CommandResult shown = run_on_terminal(kspack_tool() + " " + c.arguments);
        EXPECT_EQ(contains(shown.output, " MiB"), c.large) << shown.output;
        if (c.large) {
            EXPECT_TRUE(contains(shown.output, c.label)) << shown.output;
            // The line is erased once the work is done.
            size_t last = shown.output.rfind(" MiB");
            EXPECT_NE(shown.output.find("\r\033[K", last), std::string::npos) << shown.output;
        }
    }
    if (!have_script)
        GTEST_SKIP() << "no script command to give the runs a terminal";

    // Expanded data shown on the terminal get no line drawn into them; sent
    // on through a pipe they do. (The data are random bytes: the check looks
    // for the whole label, path included.)
    const std::string label = "unzip " + dir.file("big.gz") + ": ";
    CommandResult on_terminal = run_on_terminal(kspack_tool() + " unzip -c " + shell_quote(dir.file("big.gz")));
    EXPECT_EQ(on_terminal.exit_code, 0);
    EXPECT_FALSE(contains(on_terminal.output, label));
    CommandResult to_pipe =
        run_on_terminal(kspack_tool() + " unzip -c " + shell_quote(dir.file("big.gz")) + " | cat > /dev/null");
    EXPECT_EQ(to_pipe.exit_code, 0);
    EXPECT_TRUE(contains(to_pipe.output, label)) << to_pipe.output;
}

// An interrupt erases the line: kspack runs with stderr on a pseudo-terminal
// of its own, is sent SIGINT once its line is there, and the last bytes on
// the terminal must be the erasure after the last reading.
TEST(progress_cli, an_interrupt_erases_the_line)
{
    TempDir dir;
    write_file(dir.file("big"), make_sample(SampleKind::text, 64 << 20, 5));
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
        GTEST_SKIP() << "no pseudo-terminal";
    std::string slave = ptsname(master);
    std::string tool = kspack_tool(), input = dir.file("big"), output = dir.file("big.gz");
    pid_t child = fork();
    if (child == 0) {
        int terminal = open(slave.c_str(), O_RDWR);
        dup2(terminal, 2);
        execl(tool.c_str(), tool.c_str(), "zip", "-9", "-o", output.c_str(), input.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    std::string shown;
    auto read_some = [&](int milliseconds) {
        struct pollfd ready = {master, POLLIN, 0};
        char chunk[4096];
        while (poll(&ready, 1, milliseconds) > 0) {
            ssize_t n = read(master, chunk, sizeof chunk);
            if (n <= 0)
                break;
            shown.append(chunk, size_t(n));
            milliseconds = 50;
        }
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!contains(shown, " MiB") && std::chrono::steady_clock::now() < deadline)
        read_some(100);
    kill(child, SIGINT);
    int status = 0;
    waitpid(child, &status, 0);
    read_some(200);
    close(master);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
    ASSERT_TRUE(contains(shown, "zip " + input + ": ")) << shown;
    size_t last = shown.rfind(" MiB");
    EXPECT_NE(shown.find("\r\033[K", last), std::string::npos) << shown;
    EXPECT_FALSE(file_exists(output));
}
