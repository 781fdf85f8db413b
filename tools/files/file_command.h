// What kspack zip and kspack unzip share: the gzip-style handling of a list
// of files. For each input the command opens it (or standard input for "-"),
// picks the output (a name derived from the input beside it, the -o path,
// or standard output), refuses an output that is the input or that already
// exists (unless -f), writes through a safe output (safe_output.h), gives
// the output the input's permission bits and times, reports an input that
// changed size while it was read, and with --rm removes the input once its
// output is in place. The progress line (progress.h) is left out when the
// output goes to standard output on a terminal. A failure of one file is reported and the next file
// is done; the exit status is 1 when any file failed.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "tools/base/safe_output.h"

struct FileCommandOptions {
    std::vector<std::string> files;  // none, or "-": standard input
    std::string output;              // -o: the output of the one input ("-": standard output)
    bool to_stdout = false;          // -c
    bool force = false;              // -f
    bool keep = false;               // -k (the default; excludes --rm)
    bool remove_input = false;       // --rm
    bool quiet = false;              // -q
    bool verbose = false;            // -v
    bool test = false;               // -t (unzip): check only, write nothing
    bool list = false;               // -l: list sizes, ratio and name of each input; write nothing
    bool recursive = false;          // -r: the files inside each directory given, at any depth
    bool name = false;               // -N: zip stores, unzip restores the original name and time
    std::string suffix;              // -S: the suffix of compressed files; "" = the command's own
    int threads = 0;                 // -T: compression threads, 1..256; 0 (not given): every core for 16 MB or more, else one
};

// An input being read, through a buffer the command fills itself so that
// it knows the OS error of a failed read and how far it has read.
struct InputFile {
    std::string name;            // as the user gave it; "stdin" for standard input
    FILE *stream = nullptr;
    bool is_stdin = false;
    bool is_regular = false;
    FileId id{};                 // valid when has_id
    bool has_id = false;
    int64_t size_at_start = -1;  // of a regular file
    FileAttributes attributes;   // what the output takes over
    std::atomic<int64_t> bytes_read{0};
    int read_error = 0;          // errno of a failed read, 0 when none
    bool at_end = false;         // the input has ended (or failed)
    static constexpr size_t kBufferSize = 64 * 1024;
    uint8_t buffer[kBufferSize];
    const uint8_t *next = buffer;
    const uint8_t *end = buffer;
};

// Reads into input->buffer; false at the end of the input or on an error
// (read_error set).
bool refill_input(InputFile *input);

// Reads up to size bytes; the count, 0 at the end or on an error.
size_t read_input(InputFile *input, uint8_t *bytes, size_t size);

// The first bytes of an input that nothing has been taken from yet (up to
// InputFile::kBufferSize; fewer when the input is shorter), left in place
// for the reading that follows. *count is 0 for an empty input.
const uint8_t *peek_input(InputFile *input, size_t *count);

// Where an output goes.
struct OutputTarget {
    FILE *stream = nullptr;  // the safe output's stream, or stdout; null in test mode
    std::string name;        // for messages: the path, or "stdout"
    int write_error = 0;     // errno of the first failed write, set by write_output
    std::atomic<int64_t> written{0};  // bytes written so far (counted in test mode too)
};

// Writes bytes to target->stream; false on a failure (write_error set).
bool write_output(OutputTarget *target, const uint8_t *bytes, size_t count);

// What a transformation (the compression or expansion of one input) says.
struct TransformResult {
    bool ok;                   // false: it has reported its failure already
    int64_t written;           // bytes given to the output
    int64_t data_bytes = -1;   // expanding: the compressed data without the container's records, -1 unknown
};

using Transform = std::function<TransformResult(InputFile *input, OutputTarget *output)>;

// How one command names its outputs and what it does to each file.
struct FileCommand {
    const char *verb;  // "zip" or "unzip", for the progress line
    // The output name for an input path, or "" with *problem set (an
    // unknown suffix, ...). input is the opened input, whose first bytes
    // the naming may look at (peek_input); *attributes are what the
    // output takes over, which it may change (a time the header records).
    std::function<std::string(const std::string &path, InputFile *input, FileAttributes *attributes,
                              std::string *problem)>
        output_name;
    // Whether a file found inside a directory (-r) is one to do; null: all.
    std::function<bool(const std::string &path)> takes_from_directory;
    bool output_is_compressed;  // refuse a terminal as standard output
    bool input_is_compressed;   // refuse a terminal as standard input
    Transform transform;
};

// Adds the options both commands share to command: -c, -o, -f, -k, --rm,
// -l, -r, -S, -N, -n, -q, -v.
void add_file_options(CLI::App *command, FileCommandOptions *options);

// Adds -T/--threads N (1 to 256; without it, every core for an input of
// 16 MB or more, else one) to a command that compresses.
void add_threads_option(CLI::App *command, int *threads);

// Adds the FILE arguments; help says what they are.
void add_file_arguments(CLI::App *command, FileCommandOptions *options, const std::string &help);

// The footer of the help of kspack zip and kspack unzip: the exit statuses
// and what each means.
std::string file_command_exit_help();

// Runs command over every file of options (with -r, over the files inside
// each directory given); with -l, prints gzip's listing instead of
// writing anything. Returns the exit status (0, 1 or 2).
int run_file_command(const FileCommand &command, const FileCommandOptions &options);
