// Helpers shared by the kspack subcommands.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Prints "kspack: STATUS: MESSAGE" for an engine status (1..11) on stderr
// and returns 1; returns 0 and prints nothing for status 0.
int report_engine_status(uint16_t status);

// Prints "kspack: TEXT" on stderr and returns 1.
int report_failure(const std::string &text);

// Splits a list file into its lines: one trailing line feed is removed from
// each, and a carriage return before it or at the very end; a final line
// without a line feed counts, an empty one after the last line feed does not.
std::vector<std::string> split_list_lines(const std::string &text);
