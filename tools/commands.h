// The subcommands of the kspack tool and the exit statuses they end with.
// Each add_*_command registers one subcommand on app; its callback stores
// the process exit status in command_status, which main returns.
#pragma once

#include <string>

#include <CLI/CLI.hpp>

// The exit statuses of every kspack command (the report functions return
// kExitFailure, so that a failure can be reported and returned at once).
enum ExitStatus : int {
    kExitOk = 0,       // everything done
    kExitFailure = 1,  // an error, reported on stderr
    kExitUsage = 2,    // the command line is wrong; nothing done
};

// The status of the command that ran; kExitOk until a callback sets it.
extern int command_status;

// The last line of a command's --help: "Exit status: 0 success, 1 an
// error, 2 usage.", with detail (" (...)") said of the errors.
inline std::string exit_status_help(const std::string &detail = "")
{
    return "Exit status: 0 success, 1 an error" + detail + ", 2 usage.";
}

void add_cab_command(CLI::App &app);
void add_unzip_command(CLI::App &app);
void add_zip_command(CLI::App &app);
void add_media_command(CLI::App &app);

struct FileCommandOptions;

// kspack unzip over options (kspack zip -d, -t and -l too); the exit status.
int run_unzip(const FileCommandOptions &options);
