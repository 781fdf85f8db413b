// Helpers for the tests that run the kspack command as a real process:
// running it with separate output streams, interrupting it mid-file, and a
// table of data-loss cases, each of which states which files must hold
// exactly the bytes they held before the command ran.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "support/test_support.h"

// The result of one kspack run, with its two output streams apart.
struct KspackRun {
    int exit_code;       // the exit status; 128 + N when ended by signal N
    std::string out;     // standard output
    std::string err;     // standard error
};

// Runs `kspack ARGUMENTS` through the shell, in directory cwd when given;
// arguments may hold redirections ("< in", "> /dev/full").
KspackRun run_kspack(const std::string &arguments, const std::string &cwd = "");

// Runs `kspack ARGUMENTS` with standard input on a pipe: writes first_part,
// waits until a file whose name holds ".kspack-" (the command's temporary
// output) appears in watch_dir, then sends signal_number and waits for the
// end. The pipe stays open until then, so the command is mid-file for sure.
KspackRun interrupt_kspack(const std::string &arguments, const std::vector<uint8_t> &first_part,
                           const std::string &watch_dir, int signal_number);

// The names in dir (not recursive) that hold ".kspack-": temporary files
// left behind.
std::vector<std::string> leftover_temporaries(const std::string &dir);

// One data-loss case. prepare makes the files in the case's own directory;
// run runs the command (usually through run_kspack, with paths in the
// directory) and returns its result. Afterwards each file named in kept
// must hold the bytes it held after prepare, each name in absent must not
// exist, no temporary file may be left in the directory, the exit status
// must be exit_code and standard error must contain message ("{dir}" in it
// stands for the directory's path).
struct DataLossCase {
    std::string name;
    std::function<void(const TempDir &dir)> prepare;
    std::function<KspackRun(const TempDir &dir)> run;
    int exit_code;
    std::string message;
    std::vector<std::string> kept;
    std::vector<std::string> absent;
    std::function<void(const TempDir &dir)> also;  // further checks, or empty
};

// Runs one case in a fresh directory and checks it (gtest expectations);
// traces its name.
void check_data_loss_case(const DataLossCase &c);
