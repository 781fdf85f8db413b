// Helpers shared by the kspack subcommands.
#pragma once

#include <cstdint>
#include <string>

// Prints "kspack: STATUS: MESSAGE" for an engine status (1..11) on stderr
// and returns 1; returns 0 and prints nothing for status 0.
int report_engine_status(uint16_t status);

// Prints "kspack: TEXT" on stderr and returns 1.
int report_failure(const std::string &text);
