// The --help texts of kspack and its commands, written from the options
// each command registers: the usage line with "kspack" as the program's
// name, the description, one line per option in gzip's order (by the
// letter of the short name, lower case first, options without one by
// their long name, the level options last), the arguments, and the
// footer. Options in the empty group are left out (-2 .. -8, which the
// level line names).
#pragma once

#include <string>

#include <CLI/CLI.hpp>

// Sets the help of app and of every subcommand under it. Requires: every
// subcommand registered.
void use_kspack_help(CLI::App *app);

// Replaces the usage line of one command (without "Usage: ").
void set_usage(CLI::App *command, const std::string &usage);
