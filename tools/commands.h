// The subcommands of the kspack tool. Each add_*_command registers one
// subcommand on app; its callback stores the process exit status in
// command_status (0 success, 1 failure, 2 usage).
#pragma once

#include <CLI/CLI.hpp>

extern int command_status;

void add_cab_command(CLI::App &app);
void add_unzip_command(CLI::App &app);
void add_zip_command(CLI::App &app);
void add_media_command(CLI::App &app);

struct FileCommandOptions;

// kspack unzip over options (kspack zip -d, -t and -l too); the exit status.
int run_unzip(const FileCommandOptions &options);
