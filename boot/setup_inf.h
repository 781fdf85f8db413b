// The format of setup.inf and the rules for the names it lists, owned once
// for both sides: the bootstrapper, which reads the file from the media and
// stages the names, and `kspack media`, which writes the file and refuses
// names the bootstrapper could not stage safely (see doc/setup-inf.md).
//
// setup.inf is read as text in one of three encodings, told by its first
// bytes: UTF-8 after the mark EF BB BF, UTF-16 little-endian after FF FE,
// Windows-1252 otherwise (what kspack media writes); the mark is no part of
// line 1. Every character becomes UTF-16 (BootChar, text.h) as it is read,
// and the line rule then works on UTF-16 code units: a carriage return
// before a line feed is dropped (a lone one is kept), a Ctrl-Z ends the
// file, and each read takes at most kSetupReadLimit units up to and
// including the next line feed, one trailing line feed removed and nothing
// else trimmed. A surrogate pair is never split: when only its first unit
// would fit, the read ends before it. Lines 1 to 3 are
// the header texts, every later line names one file; the last one is the
// program that is started. A name is relative to the media directory on the
// source side and to the staging directory on the destination side; the
// media may hold it in compressed form instead, under compressed_name().
//
// The first part (limits, the line reader, the name rules) is plain code
// over caller buffers that the bootstrapper runs; the second part, after it,
// builds on the first with std::string for the command.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "boot/text.h"

// ---- Limits

// Units (BootChar) of each of the bootstrapper's text and path buffers: 259
// UTF-16 code units and a terminating NUL.
inline constexpr size_t kSetupBufferSize = 260;
inline constexpr size_t kSetupPathLimit = kSetupBufferSize - 1;

// Characters one read of setup.inf takes at most, its line feed included.
inline constexpr size_t kSetupReadLimit = 259;

// The longest line (before its line feed) that is read as one line; a
// longer one is read as two or more and shifts every line after it.
inline constexpr size_t kSetupLineLimit = kSetupReadLimit - 1;

// Header lines before the first file line.
inline constexpr int kSetupHeaderLines = 3;

// The staging directory's name, inside TEMP or in the root of a fallback
// drive (first tried on C:): "ks" and six random letters and digits.
inline constexpr size_t kStagingNameRandom = 6;

// The shortest staging directory the bootstrapper uses, with the backslash
// it appends: the fallback on a drive's root.
inline constexpr const char *kShortestStagingDir = "c:\\ksXXXXXX\\";

// The longest name that fits in a 259-character path beside that directory.
inline constexpr size_t kMediaNameLimit = kSetupPathLimit - 12;

// The names of the files that every media hold beside the listed ones:
// setup.inf itself, and the bootstrapper and its library (the boot files),
// defined here once for the bootstrapper and the command that writes media.
inline constexpr const char *kSetupFileName = "setup.inf";
inline constexpr const BootChar *kSetupFileNameText = u"setup.inf";  // the same, as the bootstrapper's text
inline constexpr const char *kBootProgramName = "KSBOOT16.EXE";
inline constexpr const char *kBootLibraryName = "KSPACK16.DLL";
inline constexpr const char *kBootFileNames[] = {kBootProgramName, kBootLibraryName};

// Files that the media keep beside the listed ones.
inline constexpr const char *kMediaOwnFiles[] = {kSetupFileName, kBootProgramName, kBootLibraryName};

// ---- Compressed forms

// The character that replaces the last one of a name in its compressed form.
inline constexpr char kCompressedMark = '_';

// Replaces the last unit of the NUL-terminated text by kCompressedMark
// ("SETUP.EXE" becomes "SETUP.EX_"); an empty text stays empty.
void make_compressed_name(BootChar *text);

// ---- The line reader

// Fills buffer with up to size bytes of the file, in order. Returns the count
// read, 0 at its end, -1 on a read error.
using SetupReadFunction = long (*)(void *source, void *buffer, size_t size);

// How the bytes of setup.inf are read; unknown until its first bytes are seen.
enum class SetupEncoding { unknown, windows_1252, utf8, utf16le };

// A setup.inf being read. Invariants: chunk_position <= chunk_length <=
// sizeof chunk; once bytes_ended is set no further byte is taken from read;
// held_count <= 3 units decoded and not yet taken; ended is set once no
// unit is left (the end of the bytes, a Ctrl-Z or a read error).
struct SetupReader {
    SetupReadFunction read;       // where the bytes come from
    void *source;                 // handed to read, owned by the caller
    unsigned char chunk[512];     // bytes read and not yet taken
    size_t chunk_length;          // bytes valid in chunk
    size_t chunk_position;        // next byte of chunk to take
    unsigned char lead[8];        // bytes to take before chunk: the first ones, looked at
                                  // for a mark, and those given back by the UTF-8 decoder
    size_t lead_length;           // bytes valid in lead
    size_t lead_position;         // next byte of lead to take
    SetupEncoding encoding;       // told by the first bytes
    BootChar held[3];             // units decoded and not yet taken
    size_t held_count;            // units in held
    bool bytes_ended;             // read delivered its last byte (or failed)
    bool ended;                   // the end of the text was met
    bool failed;                  // a read error was met
};

// Starts reading the file that read delivers from its current position.
void begin_setup_reader(SetupReader *reader, SetupReadFunction read, void *source);

// Reads the next line by the line rule into line (size units; at most
// min(size - 1, kSetupReadLimit) units, NUL-terminated, the trailing line
// feed removed). Returns the number of units stored. Returns -1 when the
// file has no more characters, leaving line as it was, and -1 on a read
// error, with reader->failed set and line's contents undefined. A line may
// contain NUL units; a C-string reader of it sees only what precedes the
// first. Requires: size >= 2.
long read_setup_line(SetupReader *reader, BootChar *line, size_t size);

// ---- Name rules

// Why a name could write outside the staging directory or onto a device.
enum class NameFault {
    none,
    absolute,                // starts with "\" or "/"
    colon,                   // contains ":" (a drive or an alternate data stream)
    parent,                  // has a ".." component ("\" and "/" both separate)
    trailing_dot_or_space,   // a component ends in "." or " ", which Windows drops
    device,                  // a component is a reserved device name
    empty_component,         // two separators in a row, or one at the end
};

// The first fault of a name and the component that has it (offset and
// length in name; the whole name for absolute and colon).
struct NameCheck {
    NameFault fault;
    size_t start;
    size_t length;
};

// Checks the NUL-terminated name against the rules that keep staging inside
// the staging directory and off devices. Device names are CON, PRN, AUX,
// NUL, COM0 to COM9, LPT0 to LPT9 (the digit also one of the superscripts
// ¹ ² ³, which Windows takes as the digit), CONIN$, CONOUT$ and CLOCK$, in
// any case, with or without an extension and with spaces before it. The
// empty name passes (it names the directory itself and cannot be opened as
// a file); any other name with an empty component (two backslashes in a
// row, or one at the end) does not. Offsets and lengths count UTF-16 units.
NameCheck check_name_safety(const BootChar *name);

// True when check_name_safety finds no fault.
bool is_safe_name(const BootChar *name);

// A short English description of fault ("" for none).
const char *describe_name_fault(NameFault fault);

// ---- The writer's side (kspack media) and whole-file reading

// name with its last character replaced by kCompressedMark; "" stays "".
std::string compressed_name(const std::string &name);

// True when name already ends in kCompressedMark: its compressed form would
// carry the same name, so the file can only be stored plain.
bool must_stay_plain(const std::string &name);

// Why name cannot be a file line written by kspack media, or "" when it
// can: every fault of check_name_safety, and beyond them what the
// bootstrapper could not stage (empty, control or non-ASCII characters, too
// long for a line or for a path beside kShortestStagingDir, characters
// Windows refuses, a "/": folders are separated by "\" in setup.inf).
std::string check_media_name(const std::string &name);

// The setup.inf name of a LIST line: "/" (a folder separator on the
// writer's system) becomes "\".
std::string media_name_from_list(std::string line);

// The name as a relative path on the writer's system: "\" becomes "/"
// ("DATA\CONFIG.INI" is DATA/CONFIG.INI below the source or the media).
std::string host_relative_path(std::string name);

// The folders a name lies in, outermost first: "A\B\C.TXT" gives "A" and
// "A\B" ("/" separates too); none for a name without a folder.
std::vector<std::string> folders_of(const std::string &name);

// Why text cannot be a header line of setup.inf, or "" when it can.
std::string check_header_text(const std::string &text);

// The bytes of setup.inf: the three header lines and one line per name,
// each ending in CR LF.
std::string format_setup_inf(const std::string &title, const std::string &no_space,
                             const std::string &copy_failed, const std::vector<std::string> &names);

// Every line of the setup.inf bytes, by the reader above (header lines
// included, each as read: a line may hold NUL characters), in UTF-8.
std::vector<std::string> read_setup_lines(const std::string &bytes);

// The same lines as UTF-16, as the bootstrapper holds them.
std::vector<std::u16string> read_setup_texts(const std::string &bytes);

// Every line of the setup.inf file at path, by the reader above, opened in
// binary, in UTF-8. Returns false, lines emptied, when it cannot be opened
// or read.
bool read_setup_file(const std::string &path, std::vector<std::string> *lines);
