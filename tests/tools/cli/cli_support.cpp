/*
 * Runs the kspack tool through the shell and gives back its exit status, output and error text
 * apart from each other. One way waits for the tool to end; the other feeds it part of its input,
 * waits until a temporary file shows that output has begun, and then sends a signal. On top of
 * these stands the data-loss check: it prepares a directory, records the files to be kept, runs
 * the case, and compares bytes, absent names and leftover temporaries afterwards.
 */
#include "tools/cli/cli_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <thread>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// A file that cannot be opened reads as an empty string.
std::string read_text(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A file for one stream of a run, removed when the object goes.
struct CaptureFile {
    std::string path;
    CaptureFile()
    {
        std::string pattern = (fs::temp_directory_path() / "kspack-capture-XXXXXX").string();
        // mkstemp puts the chosen name into the pattern itself, so the path can be taken from it
        // only after the call.
        int fd = mkstemp(pattern.data());
        EXPECT_GE(fd, 0);
        // Only the name is needed from here on; the shell opens the file again for its
        // redirection.
        if (fd >= 0)
            close(fd);
        path = pattern;
    }
    ~CaptureFile() { std::remove(path.c_str()); }
};

// Death by a signal is given as 128 plus its number, as shells do: SIGINT, number 2, becomes 130.
int exit_code_of(int status)
{
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return -1;
}

// The search goes on behind the inserted text, so a replacement that contains the searched text
// does not loop for ever.
std::string replace_all(std::string text, const std::string &from, const std::string &to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

}  // namespace

KspackRun run_kspack(const std::string &arguments, const std::string &cwd)
{
    CaptureFile err;
    // The && keeps the tool from running in the wrong directory when cd fails. The errors go to a
    // file and only the output through the pipe, so there are no two pipes to drain at once.
    std::string command = (cwd.empty() ? "" : "cd " + shell_quote(cwd) + " && ") + shell_quote(kspack_tool()) +
                          " " + arguments + " 2>" + shell_quote(err.path);
    FILE *pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return {-1, "", ""};
    std::string out = read_all(pipe);
    // pclose waits for the command to end, so the error file is complete when it is read below.
    int status = pclose(pipe);
    return {exit_code_of(status), out, read_text(err.path)};
}

KspackRun interrupt_kspack(const std::string &arguments, const std::vector<uint8_t> &first_part,
                           const std::string &watch_dir, int signal_number)
{
    CaptureFile out, err;
    int input[2];
    if (pipe(input) != 0)
        return {-1, "", "no pipe"};
    // exec puts the tool in the place of the shell, so the pid from fork is the tool's own and the
    // signal reaches it directly.
    std::string command = "exec " + shell_quote(kspack_tool()) + " " + arguments + " >" + shell_quote(out.path) +
                          " 2>" + shell_quote(err.path);
    pid_t child = fork();
    if (child == 0) {
        dup2(input[0], 0);
        close(input[0]);
        // If the child kept this end open, its standard input would never come to an end.
        close(input[1]);
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    close(input[0]);
    // The command may end early (that is a failure the caller sees): a
    // write to its closed pipe must not end the test with SIGPIPE.
    auto previous = std::signal(SIGPIPE, SIG_IGN);
    size_t written = 0;
    // A write to a pipe may take only part of the data, so the rest is sent again from where it
    // stopped.
    while (written < first_part.size()) {
        ssize_t n = write(input[1], first_part.data() + written, first_part.size() - written);
        if (n <= 0)
            break;
        written += size_t(n);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The input stays open all this time, so a command that reads to the end of it is still
    // waiting when the signal comes. After 20 seconds the signal is sent in any case.
    while (leftover_temporaries(watch_dir).empty() && std::chrono::steady_clock::now() < deadline) {
        int status;
        if (waitpid(child, &status, WNOHANG) == child) {
            close(input[1]);
            std::signal(SIGPIPE, previous);
            return {exit_code_of(status), read_text(out.path), read_text(err.path) + "\n(ended before the signal)"};
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Give the command a moment to write some of the output too.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    kill(child, signal_number);
    int status = 0;
    waitpid(child, &status, 0);
    // Closed only after the wait: an earlier end of input could let the command finish normally.
    close(input[1]);
    std::signal(SIGPIPE, previous);
    return {exit_code_of(status), read_text(out.path), read_text(err.path)};
}

std::vector<std::string> leftover_temporaries(const std::string &dir)
{
    std::vector<std::string> names;
    std::error_code error;
    // With the error code a directory that cannot be opened gives an empty list and no exception.
    for (const fs::directory_entry &entry : fs::directory_iterator(dir, error)) {
        std::string name = entry.path().filename().string();
        if (name.find(".kspack-") != std::string::npos)
            names.push_back(name);
    }
    return names;
}

void check_data_loss_case(const DataLossCase &c)
{
    SCOPED_TRACE(c.name);
    TempDir dir;
    c.prepare(dir);
    // Recorded after the preparation and before the run, so only changes made by the command
    // count.
    std::map<std::string, Bytes> before;
    for (const std::string &name : c.kept)
        before[name] = read_file(dir.file(name));
    KspackRun result = c.run(dir);
    EXPECT_EQ(result.exit_code, c.exit_code) << result.err;
    std::string message = replace_all(c.message, "{dir}", dir.path);
    EXPECT_NE(result.err.find(message), std::string::npos) << "expected: " << message << "\nstderr: " << result.err;
    for (const std::string &name : c.kept) {
        EXPECT_TRUE(read_file(dir.file(name)) == before[name]) << name << " changed";
    }
    for (const std::string &name : c.absent) {
        std::error_code error;
        // symlink_status does not follow links, so even a dangling link at this name counts as
        // existing.
        EXPECT_FALSE(fs::exists(fs::symlink_status(dir.file(name), error))) << name << " exists";
    }
    std::vector<std::string> left = leftover_temporaries(dir.path);
    EXPECT_TRUE(left.empty()) << "left behind: " << (left.empty() ? "" : left.front());
    if (c.also)
        c.also(dir);
}
