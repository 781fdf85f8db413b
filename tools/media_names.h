// The rules a file name must follow to be staged by the bootstrapper from
// installation media, and the layout of the setup.inf that lists them
// (see doc/setup-inf.md).
//
// The bootstrapper reads setup.inf in text mode, 259 characters per read
// including the line feed, copies each named file from the media directory
// into a fresh staging directory (creating no directories), and opens the
// compressed form, the name with its last character replaced by "_", when
// the plain file is absent. Its paths hold 259 characters. These checks
// refuse every name it could not stage, or not safely, before any file of
// the media is written. All comparisons of names are case-insensitive, as
// on Windows.
#pragma once

#include <string>
#include <vector>

// Characters of one setup.inf line before its line feed.
inline constexpr size_t kSetupLineLimit = 258;

// The bootstrapper's shortest staging directory, the fallback "c:\ksXXXXXX",
// with the backslash it appends.
inline constexpr const char *kShortestStagingDir = "c:\\ksXXXXXX\\";

// The longest name that fits in a 259-character path beside that directory.
inline constexpr size_t kMediaNameLimit = 259 - 12;

// The bootstrapper's slots for staged files; more files may not be cleaned up.
inline constexpr size_t kStagedFileSlots = 50;

// Files that the media keep beside the listed ones.
inline constexpr const char *kMediaOwnFiles[] = {"setup.inf", "KSBOOT16.EXE", "KSPACK16.DLL"};

// The name the compressed form of name is stored under: its last character
// replaced by "_"; an empty name stays empty.
std::string compressed_name(const std::string &name);

// True when name already ends in "_": its compressed form would carry the
// same name, so the file can only be stored plain.
bool must_stay_plain(const std::string &name);

// Why name cannot be a file line of setup.inf, or "" when it can. is_program
// marks the last line, the program that is started.
std::string check_media_name(const std::string &name, bool is_program);

// Why text cannot be a header line of setup.inf, or "" when it can.
std::string check_header_text(const std::string &text);

// One message per pair of names that would occupy the same file on the
// media (plain or compressed form, case-insensitively), and per name that
// would overwrite a file the media keep for themselves. Line numbers are
// the index in names plus first_line.
std::vector<std::string> find_media_collisions(const std::vector<std::string> &names, size_t first_line);

// The bytes of setup.inf: the three header lines and one line per name,
// each ending in CR LF.
std::string format_setup_inf(const std::string &title, const std::string &no_space,
                             const std::string &copy_failed, const std::vector<std::string> &names);

// Splits a list file into its lines: one trailing line feed is removed from
// each, and a carriage return before it or at the very end; a final line without a line feed
// counts, an empty one after the last line feed does not.
std::vector<std::string> split_list_lines(const std::string &text);
