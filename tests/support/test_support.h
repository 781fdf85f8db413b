// Helpers shared by the test suites: files and temporary directories,
// running commands, deterministic sample data, and in-memory byte callbacks
// for driving the engines without files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <cstdio>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

Bytes read_file(const std::string &path);            // fails the test if unreadable
void write_file(const std::string &path, std::span<const uint8_t> data);
void write_text(const std::string &path, const std::string &text);
bool file_exists(const std::string &path);

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes away.
struct TempDir {
    std::string path;
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    std::string file(const std::string &name) const { return path + "/" + name; }
};

struct CommandResult {
    int exit_code;       // the command's exit status, or -1 if it did not run
    std::string output;  // standard output and standard error, interleaved
};

// Runs command through the shell and captures its output.
CommandResult run_command(const std::string &command);

// Everything that stream gives until its end (the output of a popen pipe).
std::string read_all(FILE *stream);

// True when name is found on PATH (always false in the Windows build, whose
// tests run under Wine where the host's tools cannot be started).
bool have_tool(const std::string &name);

// Quotes text for the shell.
std::string shell_quote(const std::string &text);

// Path of the built kspack command.
std::string kspack_tool();

// Runs the built kspack command with arguments (already quoted for the
// shell) and captures its output.
CommandResult kspack_command(const std::string &arguments);

// True when part occurs in text.
bool contains(const std::string &text, const std::string &part);

enum class SampleKind {
    text,    // English-like words and punctuation, many repeats
    random,  // incompressible bytes
    runs,    // long runs of equal bytes of random lengths
    binary,  // structured binary: small integers, tables, some noise
};

// Deterministic sample data of the given kind and size.
Bytes make_sample(SampleKind kind, size_t size, uint32_t seed = 1);

// Damage helpers for corruption fixtures.
Bytes flip_bit(Bytes data, size_t bit_index);
Bytes truncate_at(Bytes data, size_t length);

// In-memory ByteSource: memory_source returns the bytes given to
// set_memory_source in order, then -1 for ever. memory_source_position
// tells how many bytes were taken.
void set_memory_source(std::span<const uint8_t> data);
int memory_source();
size_t memory_source_position();

// In-memory ByteSink: stores the low 8 bits of each argument; after
// fail_after bytes it refuses every byte with -1.
void reset_memory_sink(size_t fail_after = SIZE_MAX);
int memory_sink(uint16_t byte);
const Bytes &memory_sink_bytes();
