// The file handling shared by kspack zip and kspack unzip (see
// file_command.h).
#include "tools/files/file_command.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include "tools/base/os.h"
#include "tools/commands.h"
#include "tools/base/report.h"
#include "tools/base/progress.h"
#include "tools/base/text.h"

std::string file_command_exit_help()
{
    return exit_status_help() +
           " What each means:\n"
           "  0  every file done (a warning, such as trailing garbage, keeps it 0)\n"
           "  1  a file failed (\"kspack: FILE: REASON\" on standard error); the other files are still done\n"
           "  2  a wrong option or argument; nothing done";
}

namespace {

int usage_error(const std::string &text)
{
    report_error("", text + " (see --help)");
    return kExitUsage;
}

const char *const kNotRegular = "not a regular file; not done (-f does it, -c writes to standard output)";

// Opens the input; false when it was reported as failing. With
// only_regular, anything but a regular file or a directory is refused
// before it is opened: opening a FIFO waits for a writer, and a device
// may never end.
bool open_input(const std::string &path, bool only_regular, InputFile *input)
{
    if (path == "-") {
        input->name = "stdin";
        input->stream = stdin;
        input->is_stdin = true;
    } else {
        input->name = path;
        int error = 0;
        PathKind kind = kind_of_path(path, &error);
        if (kind == PathKind::none)
            return report_os_error(path, error), false;
        if (kind == PathKind::directory)
            return report_error(path, "is a directory"), false;
        if (kind != PathKind::regular && only_regular)
            return report_error(path, kNotRegular), false;
        input->stream = std::fopen(path.c_str(), "rb");
        if (input->stream == nullptr)
            return report_os_error(path, errno), false;
    }
    input->is_regular = is_regular_stream(input->stream, &input->size_at_start);
    input->has_id = file_id_of_stream(input->stream, &input->id);
    input->attributes = input->is_stdin ? attributes_for_new_file() : attributes_of_stream(input->stream);
    return true;
}

void close_input(InputFile *input)
{
    if (input->stream != nullptr && !input->is_stdin)
        std::fclose(input->stream);
    input->stream = nullptr;
}

// The size of the input now, or -1.
int64_t current_size(const InputFile *input)
{
    int64_t size = -1;
    return input->stream != nullptr && is_regular_stream(input->stream, &size) ? size : -1;
}

// What -l has listed so far.
struct ListTotals {
    int files = 0;
    int64_t compressed = 0;
    int64_t uncompressed = 0;
    int64_t data = 0;  // compressed data without the containers' records
};

struct FileJob {
    const FileCommand *command;
    const FileCommandOptions *options;
    ListTotals *totals;  // with -l, else null
};

// One input on its way through the command, step by step (process_file).
struct FileRun {
    const FileCommand *command;
    const FileCommandOptions *options;
    std::string path;                    // as the user named it; "-" for standard input
    std::unique_ptr<InputFile> input;
    bool to_stdout = false;              // the output goes to standard output
    std::string destination;             // the output file; empty for standard output and -t
    OutputTarget target;
    SafeOutput output;                   // on destination
    TransformResult result{false, 0};
    std::string written_to;              // for the verbose note
};

// Closes the input when the run ends, whichever step ends it.
struct InputCloser {
    InputFile *input;
    ~InputCloser() { close_input(input); }
};

// Opens the input; false (reported) when it cannot be read. An input named
// on the command line whose output name is derived from it must be a
// regular file, unless -f asks for anything.
bool open_run_input(FileRun *run)
{
    const FileCommandOptions &options = *run->options;
    if (run->path == "-" && run->command->input_is_compressed && !options.force && os_is_terminal(stdin))
        return report_error("", "compressed data not read from a terminal (use -f to force)"), false;
    const bool derived_output = !options.test && !options.to_stdout && options.output.empty();
    run->input = std::make_unique<InputFile>();
    return open_input(run->path, derived_output && !options.force, run->input.get());
}

// Where the output goes: standard output, a file (named by -o or derived
// from the input), or nowhere (-t). False (reported) when it cannot be
// named.
bool choose_output(FileRun *run)
{
    const FileCommandOptions &options = *run->options;
    run->to_stdout = !options.test && (options.to_stdout || options.output == "-" ||
                                       (run->input->is_stdin && options.output.empty()));
    if (options.test || run->to_stdout)
        return true;
    std::string problem;
    run->destination = options.output.empty() ? run->command->output_name(run->path, run->input.get(),
                                                                          &run->input->attributes, &problem)
                                              : options.output;
    if (run->destination.empty())
        return report_error(run->path, problem), false;
    if (!run->input->is_regular && options.output.empty() && !options.force)
        return report_error(run->path, kNotRegular), false;
    return true;
}

// Opens the output chosen; false (reported) when it may not or cannot be
// written.
bool open_output(FileRun *run)
{
    const FileCommandOptions &options = *run->options;
    const InputFile &input = *run->input;
    if (run->to_stdout) {
        if (run->command->output_is_compressed && !options.force && os_is_terminal(stdout))
            return report_error("", "compressed data not written to a terminal (use -f to force)"), false;
        FileId out_id;
        if (input.has_id && file_id_of_stream(stdout, &out_id) && same_file_id(out_id, input.id) &&
            current_size(&input) >= 0)
            return report_error("stdout", "is the input file itself; not written"), false;
        run->target.stream = stdout;
        run->target.name = "stdout";
        return true;
    }
    if (run->destination.empty())
        return true;
    std::string problem = check_destination(run->destination, {&input.id, input.has_id ? 1u : 0u}, options.force);
    if (!problem.empty())
        return report_error(run->destination, problem), false;
    int error = 0;
    if (!open_safe_output(&run->output, run->destination, &error))
        return report_os_error(run->destination, error), false;
    run->target.stream = run->output.stream;
    run->target.name = run->destination;
    return true;
}

// Runs the command's transformation, with a progress line unless the
// output is shown on a terminal (the line would be drawn into the middle
// of the text). False when it failed (reported by the transformation).
bool transform_input(FileRun *run)
{
    ProgressLine line;
    const std::string label = std::string(run->command->verb) + " " + run->input->name;
    InputFile *reading = run->input.get();
    OutputTarget *writing = &run->target;
    const bool output_on_terminal = run->to_stdout && os_is_terminal(stdout);
    if (!output_on_terminal && run->command->input_is_compressed)
        start_expand_progress(&line, label, reading->size_at_start, [reading] { return reading->bytes_read.load(); },
                              [writing] { return writing->written.load(); });
    else if (!output_on_terminal)
        start_progress(&line, label, reading->size_at_start, [reading] { return reading->bytes_read.load(); });
    run->result = run->command->transform(reading, writing);
    stop_progress(&line);
    return run->result.ok;  // on failure the safe output is discarded with the run
}

// False (reported) when a regular input changed its size while it was read.
bool check_input_unchanged(const FileRun *run)
{
    const InputFile &input = *run->input;
    const bool compressed = run->command->input_is_compressed;
    if (!input.is_regular)
        return true;
    int64_t now = current_size(&input);
    int64_t read = input.bytes_read.load();
    if (now == input.size_at_start && (compressed || read == input.size_at_start))
        return true;
    report_error(input.name, "changed size while being read (" + std::to_string(input.size_at_start) +
                                 " bytes at the start, " + std::to_string(compressed ? now : read) +
                                 (compressed ? " now" : " read") + "); output not kept");
    return false;
}

// Puts the output in place (or flushes standard output); false (reported)
// when that fails.
bool finish_output(FileRun *run)
{
    if (run->to_stdout) {
        if (std::fflush(stdout) != 0 || std::ferror(stdout))
            return report_os_error("stdout", errno), false;
        run->written_to = "written to stdout";
        return true;
    }
    if (run->destination.empty()) {
        run->written_to = "OK";
        return true;
    }
    int error = 0;
    if (!commit_safe_output(&run->output, &run->input->attributes, run->options->force, &error))
        return report_os_error(run->destination, error), false;
    run->written_to = "created " + run->destination;
    return true;
}

// The verbose line of a file done: sizes and ratio, as gzip -v prints it.
void note_sizes(const FileRun *run)
{
    if (report_verbosity() != Verbosity::verbose)
        return;
    const InputFile &input = *run->input;
    int64_t in = input.bytes_read.load(), out = run->result.written;
    std::string ratio = run->command->input_is_compressed ? percent_saved(in, out) : percent_saved(out, in);
    if (run->options->test)
        report_verbose_note(input.name + ":\t OK (" + std::to_string(in) + " => " + std::to_string(out) + " bytes)");
    else
        report_verbose_note(input.name + ":\t" + ratio + " (" + std::to_string(in) + " => " + std::to_string(out) +
                            " bytes) -- " + run->written_to);
}

// With --rm, removes the input once its output is in place: only the file
// that was read, not one that took its name meanwhile. 0, or 1 (reported).
int remove_input(FileRun *run)
{
    if (!run->options->remove_input || run->destination.empty() || run->input->is_stdin)
        return 0;
    FileId now;
    int error = 0;
    close_input(run->input.get());
    if (!file_id_of_path(run->path, &now, &error) || !same_file_id(now, run->input->id))
        return report_error(run->path, "was replaced while being read; not removed");
    if (std::remove(run->path.c_str()) != 0)
        return report_os_error(run->path, errno);
    return 0;
}

// gzip's listing: compressed and uncompressed sizes, the space saved (as
// gzip counts it: the compressed data against the uncompressed size, the
// header and trailer not counted), the name the expanded file takes.
void print_list_line(int64_t compressed, int64_t uncompressed, int64_t data, const std::string &name)
{
    const double ratio = uncompressed > 0 ? 100.0 * double(uncompressed - data) / double(uncompressed) : 0.0;
    std::printf("%19lld %19lld %5.1f%% %s\n", static_cast<long long>(compressed),
                static_cast<long long>(uncompressed), ratio, name.c_str());
}

// The name -l shows for an input: the one its output would take (read
// from the header, so before the data are taken).
std::string listed_name(const FileRun *run)
{
    if (run->input->is_stdin)
        return "stdout";
    std::string problem;
    FileAttributes ignored = run->input->attributes;
    std::string name = run->command->output_name(run->path, run->input.get(), &ignored, &problem);
    return name.empty() ? run->path : name;
}

void list_file(const FileJob &job, const FileRun *run, const std::string &name)
{
    const int64_t compressed = run->input->bytes_read.load(), uncompressed = run->result.written;
    const int64_t data = run->result.data_bytes >= 0 ? run->result.data_bytes : compressed;
    print_list_line(compressed, uncompressed, data, name);
    job.totals->files += 1;
    job.totals->compressed += compressed;
    job.totals->uncompressed += uncompressed;
    job.totals->data += data;
}

// With -l: the input expanded without output, and its line printed; 0 or 1.
int list_input(const FileJob &job, FileRun *run)
{
    const std::string name = listed_name(run);
    if (!transform_input(run))
        return 1;
    list_file(job, run, name);
    return 0;
}

// Does one input; 0 or 1.
int process_file(const FileJob &job, const std::string &path)
{
    FileRun run{job.command, job.options, path};
    if (!open_run_input(&run))
        return 1;
    InputCloser closer{run.input.get()};
    if (job.totals != nullptr)
        return list_input(job, &run);
    if (!choose_output(&run) || !open_output(&run) || !transform_input(&run) || !check_input_unchanged(&run) ||
        !finish_output(&run))
        return 1;
    note_sizes(&run);
    return remove_input(&run);
}

// The regular files inside dir at any depth, in name order; links are not
// followed. A directory that cannot be read is reported.
void add_files_inside(const FileCommand &command, const std::string &dir, std::vector<std::string> *files)
{
    namespace fs = std::filesystem;
    std::error_code error;
    std::vector<std::string> found;
    fs::recursive_directory_iterator it(dir, fs::directory_options::none, error), end;
    for (; !error && it != end; it.increment(error)) {
        std::error_code status_error;
        if (it->symlink_status(status_error).type() != fs::file_type::regular)
            continue;
        std::string path = it->path().string();
        if (!command.takes_from_directory || command.takes_from_directory(path))
            found.push_back(path);
    }
    if (error)
        report_error(dir, error.message());
    std::sort(found.begin(), found.end());
    files->insert(files->end(), found.begin(), found.end());
}

// The inputs: the FILE arguments, each directory replaced by the files
// inside it under -r.
std::vector<std::string> inputs_of(const FileCommand &command, const FileCommandOptions &options)
{
    std::vector<std::string> files;
    for (const std::string &file : options.files) {
        if (options.recursive && file != "-" && kind_of_path(file) == PathKind::directory)
            add_files_inside(command, file, &files);
        else
            files.push_back(file);
    }
    if (options.files.empty())
        files.push_back("-");
    return files;
}

// A FILE argument that is a level flag the parser took for a name (a
// negative number, "-0"), or "".
std::string level_problem(const FileCommandOptions &options)
{
    for (const std::string &file : options.files) {
        if (file.size() < 2 || file[0] != '-' || file.find_first_not_of("0123456789", 1) != std::string::npos)
            continue;
        if (file == "-0")
            return "-0 is not a level: the levels are -1 (fastest) to -9 (smallest); kspack always compresses";
        return file + " is not an option (the levels are -1 to -9)";
    }
    return "";
}

// Usage errors of the options together; "" when they go together.
std::string usage_problem(const FileCommandOptions &options, size_t inputs)
{
    if (options.quiet && options.verbose)
        return "-q and -v exclude each other";
    if (options.keep && options.remove_input)
        return "-k and --rm exclude each other";
    if (!options.output.empty() && inputs > 1)
        return "-o names the output of one input, and " + std::to_string(inputs) + " are given";
    if (options.list && (options.to_stdout || !options.output.empty() || options.remove_input || options.test))
        return "-l writes nothing: it takes none of -c, -o, -t and --rm";
    if (options.test && (options.to_stdout || !options.output.empty() || options.remove_input))
        return "-t writes nothing: it takes none of -c, -o and --rm";
    if (options.remove_input && (options.to_stdout || options.output == "-"))
        return "--rm needs an output file: with -c the input is kept";
    return level_problem(options);
}

}  // namespace

bool refill_input(InputFile *input)
{
    if (input->at_end)
        return false;
    size_t count = std::fread(input->buffer, 1, InputFile::kBufferSize, input->stream);
    if (count == 0) {
        input->at_end = true;
        if (std::ferror(input->stream))
            input->read_error = errno != 0 ? errno : EIO;
        return false;
    }
    input->next = input->buffer;
    input->end = input->buffer + count;
    input->bytes_read.store(input->bytes_read.load(std::memory_order_relaxed) + int64_t(count),
                            std::memory_order_relaxed);
    return true;
}

size_t read_input(InputFile *input, uint8_t *bytes, size_t size)
{
    size_t done = 0;
    while (done < size) {
        if (input->next == input->end && !refill_input(input))
            break;
        size_t take = std::min(size - done, size_t(input->end - input->next));
        std::memcpy(bytes + done, input->next, take);
        input->next += take;
        done += take;
    }
    return done;
}

bool write_output(OutputTarget *target, const uint8_t *bytes, size_t count)
{
    if (target->stream == nullptr) {
        target->written.store(target->written.load(std::memory_order_relaxed) + int64_t(count),
                              std::memory_order_relaxed);
        return true;  // test mode: nothing is kept
    }
    errno = 0;
    if (std::fwrite(bytes, 1, count, target->stream) != count) {
        target->write_error = errno != 0 ? errno : EIO;
        return false;
    }
    target->written.store(target->written.load(std::memory_order_relaxed) + int64_t(count),
                          std::memory_order_relaxed);
    return true;
}

const uint8_t *peek_input(InputFile *input, size_t *count)
{
    if (input->next == input->end)
        refill_input(input);
    *count = size_t(input->end - input->next);
    return input->next;
}

void add_file_options(CLI::App *command, FileCommandOptions *options)
{
    command->add_flag("-c,--stdout", options->to_stdout, "Write on standard output; keep the input");
    command->add_option("-o,--output", options->output, "Write the output of the one input to PATH (\"-\": standard output)")
        ->type_name("PATH");
    command->add_flag("-f,--force", options->force,
                      "Replace an existing output; accept a terminal and names with a suffix already");
    command->add_flag("-k,--keep", options->keep, "Keep the input (the default)");
    command->add_flag("--rm", options->remove_input, "Remove the input once its output is complete");
    command->add_flag("-l,--list", options->list, "List compressed size, uncompressed size, ratio and name");
    command->add_flag("-n,--no-name", [options](int64_t) { options->name = false; },
                      "Do not save or restore the original name and time (the default)");
    command->add_flag("-N,--name", options->name, "Save or restore the original name and time");
    command->add_flag("-q,--quiet", options->quiet, "Print no warnings and no progress line");
    command->add_flag("-r,--recursive", options->recursive, "Do the files inside each directory given, at any depth");
    command->add_option("-S,--suffix", options->suffix, "Use suffix SUF on compressed files")
        ->type_name("SUF")
        ->check([](const std::string &suffix) { return suffix.empty() ? std::string("the suffix is empty") : ""; });
    command->add_flag("-v,--verbose", options->verbose, "Print sizes and ratio of each file; status numbers in errors");
}

void add_threads_option(CLI::App *command, int *threads)
{
    command->add_option("-T,--threads", *threads,
                        "Compress on N threads, the same bytes for every N (default: every core for 16 MB or more)")
        ->type_name("N")
        ->check(CLI::Range(1, 256));
}

void add_file_arguments(CLI::App *command, FileCommandOptions *options, const std::string &help)
{
    command->add_option("FILE", options->files, help);
}

int run_file_command(const FileCommand &command, const FileCommandOptions &given)
{
    FileCommandOptions options = given;
    set_report_verbosity(options.quiet ? Verbosity::quiet : options.verbose ? Verbosity::verbose : Verbosity::normal);
    const std::vector<std::string> files = inputs_of(command, options);
    const std::string problem = usage_problem(options, files.size());
    if (!problem.empty())
        return usage_error(problem);
    ListTotals totals;
    if (options.list) {
        options.test = true;  // nothing is written
        std::printf("%19s %19s  ratio uncompressed_name\n", "compressed", "uncompressed");
    }
    os_set_binary(stdin);
    os_set_binary(stdout);
    int status = kExitOk;
    for (const std::string &file : files) {
        if (process_file(FileJob{&command, &options, options.list ? &totals : nullptr}, file) != 0)
            status = kExitFailure;
    }
    if (totals.files > 1)
        print_list_line(totals.compressed, totals.uncompressed, totals.data, "(totals)");
    return status;
}
