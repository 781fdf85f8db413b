// Conversion of the texts that the bootstrapper shows (the header lines of
// setup.inf) into Windows-1252, the code page in which it draws them.
//
// The command takes its texts as UTF-8 (on Windows: in the process's ANSI
// code page, as the C run-time passes the arguments). Every character must
// have a Windows-1252 byte; a text with one that has none is refused rather
// than shown garbled or replaced by "?".
#pragma once

#include <string>

// Converts text to Windows-1252 into *converted. Returns "" on success, else
// why it cannot be converted (the first character that has no byte, with its
// position, or a byte sequence that is not valid UTF-8); *converted is then
// unspecified.
std::string convert_to_windows_1252(const std::string &text, std::string *converted);
