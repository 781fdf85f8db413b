// Texts that the kspack commands print and read: JSON strings, the ratio
// and percentage figures of the tables, identifiers in hex, numbers given on
// the command line, and the lines of a list file. Pure functions: no I/O,
// no state.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Splits a list file into its lines: one trailing line feed is removed from
// each, and a carriage return before it or at the very end; a final line
// without a line feed counts, an empty one after the last line feed does not.
std::vector<std::string> split_list_lines(const std::string &text);

// text as a JSON string, quotes included: quotes, backslashes and control
// characters escaped (\u00XX); other bytes (UTF-8 names) as they are.
std::string json_string(const std::string &text);

// The share that smaller_side saves of larger_side, as gzip -v prints it:
// "%5.1f%%", rounded ("  0.0%" when larger_side is 0).
std::string percent_saved(int64_t smaller_side, int64_t larger_side);

// part as a share of whole with one decimal, cut (not rounded): "22.6%";
// "-" when whole is 0 or part is unknown (negative).
std::string ratio_text(int64_t part, int64_t whole);

// The characters as UTF-8 (values past U+10FFFF and surrogates as U+FFFD).
std::string utf8_of(const std::vector<char32_t> &characters);

// An identifier as 0x and eight hex digits: "0x0000002a".
std::string hex_id(uint32_t id);

// Parses a decimal or 0x-hex number no larger than limit into *value; false
// for anything else (a sign, other characters, an empty text, too large).
bool parse_number(const std::string &text, uint64_t limit, uint64_t *value);
