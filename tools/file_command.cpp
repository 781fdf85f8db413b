// The file handling shared by kspack zip and kspack unzip (see
// file_command.h).
#include "tools/file_command.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <cstdio>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>

#if defined(_WIN32)
#include <io.h>
// Runs a compress or expand command over its inputs: it gathers and checks the options, then takes
// the files one at a time through opening, choosing an output, transforming and putting the result
// in place. The transform supplied by the command pulls bytes from InputFile and pushes them to
// OutputTarget through the buffered functions here, whose atomic counters also feed the progress
// line and the size reports. An output file is committed only after the transform succeeded and
// the input's size was checked, and --rm acts only after that. A failing input makes the final
// status 1 but does not stop the ones after it.
#define kspack_isatty _isatty
#define kspack_fileno _fileno
#else
#include <unistd.h>
#define kspack_isatty isatty
#define kspack_fileno fileno
#endif

#include "tools/errors.h"
#include "tools/progress.h"

const char *const kExitStatusHelp =
    "Exit status: 0 success, 1 an error, 2 usage:\n"
    "  0  every file done (a warning, such as trailing garbage, keeps it 0)\n"
    "  1  a file failed (\"kspack: FILE: REASON\" on standard error); the other files are still done\n"
    "  2  a wrong option or argument; nothing done";

namespace {

constexpr int kUsage = 2;

// The empty first argument leaves out the file name, and the result is 2 in place of
// report_error's 1.
int usage_error(const std::string &text)
{
    report_error("", text + " (see --help)");
    return kUsage;
}

bool stream_is_terminal(FILE *stream)
{
    return kspack_isatty(kspack_fileno(stream)) != 0;
}

// Sets *size only when it returns true, so a caller's starting value survives for pipes, terminals
// and devices; current_size relies on this for its -1.
bool is_regular_stream(FILE *stream, int64_t *size)
{
#if defined(_WIN32)
    struct _stat64 info;
    if (_fstat64(_fileno(stream), &info) != 0 || (info.st_mode & _S_IFMT) != _S_IFREG)
        return false;
#else
    struct stat info;
    if (::fstat(fileno(stream), &info) != 0 || !S_ISREG(info.st_mode))
        return false;
#endif
    *size = int64_t(info.st_size);
    return true;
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
        // The comma drops report_error's 1 and yields false, so each refusal is reported and
        // returned in one statement.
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
    // Type, size, id and attributes are taken from the open stream, not from the path, so they
    // describe the file that is really read even if the path is given to another file later.
    input->is_regular = is_regular_stream(input->stream, &input->size_at_start);
    input->has_id = file_id_of_stream(input->stream, &input->id);
    input->attributes = input->is_stdin ? attributes_for_new_file() : attributes_of_stream(input->stream);
    return true;
}

// May be called twice: the null stream makes the second call do nothing. process_file needs this,
// because --rm closes the input early and InputCloser closes it again. Standard input is left
// open.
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

// Compressing 1000 bytes to 250 gives " 75.0%"; a result that grew from 1000 to 1100 gives
// "-10.0%". An empty larger side gives 0.0 instead of a division by zero.
std::string percent_saved(int64_t smaller_side, int64_t larger_side)
{
    char text[32];
    double saved = larger_side > 0 ? 100.0 * (1.0 - double(smaller_side) / double(larger_side)) : 0.0;
    std::snprintf(text, sizeof text, "%5.1f%%", saved);
    return text;
}

// What -l has listed so far.
struct ListTotals {
    int files = 0;
    int64_t compressed = 0;
    int64_t uncompressed = 0;
    int64_t data = 0;  // compressed data without the containers' records
};

// Borrows everything it points to from run_file_command, which builds one for each input; all
// inputs add to the same totals.
struct FileJob {
    const FileCommand *command;
    const FileCommandOptions *options;
    ListTotals *totals;  // with -l, else null
};

// gzip's listing: compressed and uncompressed sizes, the space saved (as
// gzip counts it: the compressed data against the uncompressed size, the
// header and trailer not counted), the name the expanded file takes.
void print_list_line(int64_t compressed, int64_t uncompressed, int64_t data, const std::string &name)
{
    // With 1000 bytes expanded from 250 bytes of data the ratio is 75.0, whatever the container's
    // records add to the compressed column. Data larger than the result gives a negative ratio.
    const double ratio = uncompressed > 0 ? 100.0 * double(uncompressed - data) / double(uncompressed) : 0.0;
    std::printf("%19lld %19lld %5.1f%% %s\n", static_cast<long long>(compressed),
                static_cast<long long>(uncompressed), ratio, name.c_str());
}

// The name -l shows for an input: the one its output would take.
std::string listed_name(const FileJob &job, const std::string &path, InputFile *input)
{
    if (input->is_stdin)
        return "stdout";
    std::string problem;
    // output_name may change the attributes it is handed, so the listing passes a copy and throws
    // it away.
    FileAttributes ignored = input->attributes;
    std::string name = job.command->output_name(path, input, &ignored, &problem);
    return name.empty() ? path : name;
}

void list_file(const FileJob &job, const std::string &name, InputFile *input, const TransformResult &result)
{
    const int64_t compressed = input->bytes_read.load(), uncompressed = result.written;
    // A negative data_bytes means the transform gave no separate figure; the whole compressed size
    // then stands in for it.
    const int64_t data = result.data_bytes >= 0 ? result.data_bytes : compressed;
    print_list_line(compressed, uncompressed, data, name);
    job.totals->files += 1;
    job.totals->compressed += compressed;
    job.totals->uncompressed += uncompressed;
    job.totals->data += data;
}

// Does one input; 0 or 1.
int process_file(const FileJob &job, const std::string &path)
{
    const FileCommand &command = *job.command;
    const FileCommandOptions &options = *job.options;
    auto input = std::make_unique<InputFile>();
    // Tested before anything is read, since otherwise the command would sit waiting for someone to
    // type compressed data.
    if (path == "-" && command.input_is_compressed && !options.force && stream_is_terminal(stdin))
        return report_error("", "compressed data not read from a terminal (use -f to force)");
    // An input named on the command line whose output name is derived from
    // it must be a regular file, unless -f asks for anything.
    const bool derived_output = !options.test && !options.to_stdout && options.output.empty();
    if (!open_input(path, derived_output && !options.force, input.get()))
        return 1;
    // Closes the input on every return below. It is declared after input and so destroyed before
    // it, which keeps the pointer valid in the destructor.
    struct InputCloser {
        InputFile *input;
        ~InputCloser() { close_input(input); }
    } closer{input.get()};

    // Three ways lead to standard output: -c, -o -, and reading standard input without -o.
    // Standard input with "-o out" still writes a file, and -t overrides them all.
    const bool to_stdout = !options.test && (options.to_stdout || options.output == "-" ||
                                             (input->is_stdin && options.output.empty()));
    std::string destination;
    if (!options.test && !to_stdout) {
        std::string problem;
        // A derived name comes with a chance for output_name to adjust the attributes later given
        // to the output; a name from -o leaves them as read from the input.
        destination =
            options.output.empty() ? command.output_name(path, input.get(), &input->attributes, &problem) : options.output;
        if (destination.empty())
            return report_error(path, problem);
        // open_input judged the path before opening it; this judges the stream that was opened, in
        // case the path changed in between.
        if (!input->is_regular && options.output.empty() && !options.force)
            return report_error(path, kNotRegular);
    }

    OutputTarget target;
    SafeOutput output;
    if (to_stdout) {
        if (command.output_is_compressed && !options.force && stream_is_terminal(stdout))
            return report_error("", "compressed data not written to a terminal (use -f to force)");
        // Writing into the file being read would change the data still to come. The current_size
        // test limits the refusal to regular files, so a terminal or device serving as both ends
        // is accepted.
        FileId out_id;
        if (input->has_id && file_id_of_stream(stdout, &out_id) && same_file_id(out_id, input->id) &&
            current_size(input.get()) >= 0)
            return report_error("stdout", "is the input file itself; not written");
        target.stream = stdout;
        target.name = "stdout";
    } else if (!destination.empty()) {
        // The input's id goes along as a list of one, or of none when it has no id, so that the
        // check can recognise the input among the things not to overwrite.
        std::string problem = check_destination(destination, {&input->id, input->has_id ? 1u : 0u}, options.force);
        if (!problem.empty())
            return report_error(destination, problem);
        int error = 0;
        if (!open_safe_output(&output, destination, &error))
            return report_os_error(destination, error);
        target.stream = output.stream;
        target.name = destination;
    }

    ProgressLine line;
    const std::string label = std::string(command.verb) + " " + input->name;
    InputFile *reading = input.get();
    OutputTarget *writing = &target;
    // Output shown on a terminal gets no progress line: the line would be
    // drawn into the middle of the text.
    const bool output_on_terminal = to_stdout && stream_is_terminal(stdout);
    // Compressed input shows bytes written as well as bytes read, as its size alone does not tell
    // how much comes out. The callbacks hold plain pointers to the input and the target, so both
    // must stay alive until stop_progress.
    if (!output_on_terminal && command.input_is_compressed)
        start_expand_progress(&line, label, input->size_at_start, [reading] { return reading->bytes_read.load(); },
                              [writing] { return writing->written.load(); });
    else if (!output_on_terminal)
        start_progress(&line, label, input->size_at_start, [reading] { return reading->bytes_read.load(); });
    // The name -l shows may come from the header, read before the data.
    const std::string listed = job.totals != nullptr ? listed_name(job, path, input.get()) : "";
    TransformResult result = command.transform(input.get(), &target);
    // Comes before the result is looked at, so the line is ended on failure too and is out of the
    // way of the messages below.
    stop_progress(&line);
    if (!result.ok)
        return 1;  // reported by the transform; the safe output is discarded
    // Listing ends here: the size check, the verbose note and the removal are not reached.
    if (job.totals != nullptr) {
        list_file(job, listed, input.get(), result);
        return 0;
    }

    if (input->is_regular) {
        int64_t now = current_size(input.get());
        int64_t read = input->bytes_read.load();
        // When compressing, every byte must have been read: 1000 at the start and 900 read is a
        // change. Expansion may stop before the end of the file, so only the size counts there:
        // 800 read of 1000 passes while the file is still 1000 long.
        bool changed = now != input->size_at_start || (!command.input_is_compressed && read != input->size_at_start);
        if (changed)
            return report_error(input->name, "changed size while being read (" +
                                                 std::to_string(input->size_at_start) + " bytes at the start, " +
                                                 std::to_string(command.input_is_compressed ? now : read) +
                                                 (command.input_is_compressed ? " now" : " read") +
                                                 "); output not kept");
    }

    std::string written_to;
    if (to_stdout) {
        // Output may still sit in the stdio buffer, so a full disk can show up only at this flush;
        // ferror also catches a write that failed earlier.
        if (std::fflush(stdout) != 0 || std::ferror(stdout))
            return report_os_error("stdout", errno);
        written_to = "written to stdout";
    } else if (!destination.empty()) {
        int error = 0;
        if (!commit_safe_output(&output, &input->attributes, options.force, &error))
            return report_os_error(destination, error);
        written_to = "created " + destination;
    } else {
        written_to = "OK";
    }

    if (report_verbosity() == Verbosity::verbose) {
        int64_t in = input->bytes_read.load(), out = result.written;
        // The compressed side always goes first: 1000 => 250 when compressing and 250 => 1000 when
        // expanding both give 75.0%.
        std::string ratio = command.input_is_compressed ? percent_saved(in, out) : percent_saved(out, in);
        if (options.test)
            report_verbose_note(input->name + ":\t OK (" + std::to_string(in) + " => " + std::to_string(out) +
                                " bytes)");
        else
            report_verbose_note(input->name + ":\t" + ratio + " (" + std::to_string(in) + " => " +
                                std::to_string(out) + " bytes) -- " + written_to);
    }

    if (options.remove_input && !destination.empty() && !input->is_stdin) {
        // Only the file that was read: not one that took its name meanwhile.
        FileId now;
        int error = 0;
        // Closed first because Windows normally does not let an open file be removed.
        close_input(input.get());
        if (!file_id_of_path(path, &now, &error) || !same_file_id(now, input->id))
            return report_error(path, "was replaced while being read; not removed");
        // A failure here still returns 1, although the output is already in place and stays.
        if (std::remove(path.c_str()) != 0)
            return report_os_error(path, errno);
    }
    return 0;
}

}  // namespace

// Replaces the whole buffer, so it may be called only when next equals end, as read_input and
// peek_input ensure. False means the end or a failure, and read_error tells which; at_end keeps
// later calls from reading the stream again.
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
    // A load followed by a store loses no counts only while a single thread reads the input; other
    // threads may just look at the counter. It counts bytes taken into the buffer, which can be
    // more than the transform has used.
    input->bytes_read.store(input->bytes_read.load(std::memory_order_relaxed) + int64_t(count),
                            std::memory_order_relaxed);
    return true;
}

// Carries on across refills: with 10 bytes buffered and 25 wanted, it copies 10, refills and
// copies up to 15 more. A result below size means the input ended or failed.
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
    // Cleared so that a value left by an earlier call is not blamed on this write; if fwrite sets
    // none, EIO stands in.
    errno = 0;
    if (std::fwrite(bytes, 1, count, target->stream) != count) {
        target->write_error = errno != 0 ? errno : EIO;
        return false;
    }
    target->written.store(target->written.load(std::memory_order_relaxed) + int64_t(count),
                          std::memory_order_relaxed);
    return true;
}

// Does not move next, so the same bytes are returned until they are consumed. The pointer holds
// only until the next refill, and a count of 0 means the end or a failure.
const uint8_t *peek_input(InputFile *input, size_t *count)
{
    if (input->next == input->end)
        refill_input(input);
    *count = size_t(input->end - input->next);
    return input->next;
}

// The parser keeps references into *options and fills them while parsing, so the struct must
// outlive the parse.
void add_file_options(CLI::App *command, FileCommandOptions *options)
{
    command->add_flag("-c,--stdout", options->to_stdout, "Write on standard output; keep the input");
    command->add_option("-o,--output", options->output, "Write the output of the one input to PATH (\"-\": standard output)")
        ->type_name("PATH");
    command->add_flag("-f,--force", options->force,
                      "Replace an existing output; accept a terminal and names with a suffix already");
    // Keeping is what happens anyway; the flag is recorded so that usage_problem can refuse it
    // together with --rm.
    command->add_flag("-k,--keep", options->keep, "Keep the input (the default)");
    command->add_flag("--rm", options->remove_input, "Remove the input once its output is complete");
    command->add_flag("-l,--list", options->list, "List compressed size, uncompressed size, ratio and name");
    // Clears the field that -N sets, which takes a callback because a bound bool can only be
    // switched on.
    command->add_flag("-n,--no-name", [options](int64_t) { options->name = false; },
                      "Do not save or restore the original name and time (the default)");
    command->add_flag("-N,--name", options->name, "Save or restore the original name and time");
    command->add_flag("-q,--quiet", options->quiet, "Print no warnings and no progress line");
    command->add_flag("-r,--recursive", options->recursive, "Do the files inside each directory given, at any depth");
    // The check returns the error text, and "" accepts the value.
    command->add_option("-S,--suffix", options->suffix, "Use suffix SUF on compressed files")
        ->type_name("SUF")
        ->check([](const std::string &suffix) { return suffix.empty() ? std::string("the suffix is empty") : ""; });
    command->add_flag("-v,--verbose", options->verbose, "Print sizes and ratio of each file; status numbers in errors");
}

namespace {

// The regular files inside dir at any depth, in name order; links are not
// followed. A directory that cannot be read is reported.
void add_files_inside(const FileCommand &command, const std::string &dir, std::vector<std::string> *files)
{
    namespace fs = std::filesystem;
    std::error_code error;
    std::vector<std::string> found;
    // Without skip_permission_denied an unreadable directory sets error, which ends the walk and
    // is reported below; the files found before it are still added.
    fs::recursive_directory_iterator it(dir, fs::directory_options::none, error), end;
    for (; !error && it != end; it.increment(error)) {
        // Kept apart from error, so an entry whose type cannot be read is passed over without
        // ending the walk.
        std::error_code status_error;
        if (it->symlink_status(status_error).type() != fs::file_type::regular)
            continue;
        std::string path = it->path().string();
        if (!command.takes_from_directory || command.takes_from_directory(path))
            found.push_back(path);
    }
    if (error)
        report_error(dir, error.message());
    // The file system gives entries in no fixed order. Only this directory's files are sorted, so
    // the order of the arguments themselves is kept.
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
    // Tests the arguments, not the list built: a directory without usable files under -r yields no
    // inputs instead of waiting on standard input.
    if (options.files.empty())
        files.push_back("-");
    return files;
}

// Usage errors of the options together; "" when they go together.
std::string usage_problem(const FileCommandOptions &options, size_t inputs)
{
    if (options.quiet && options.verbose)
        return "-q and -v exclude each other";
    if (options.keep && options.remove_input)
        return "-k and --rm exclude each other";
    // Counts inputs after directories were expanded, so -r with -o is refused for a directory of
    // three files but accepted for one holding a single file.
    if (!options.output.empty() && inputs > 1)
        return "-o names the output of one input, and " + std::to_string(inputs) + " are given";
    if (options.list && (options.to_stdout || !options.output.empty() || options.remove_input || options.test))
        return "-l writes nothing: it takes none of -c, -o, -t and --rm";
    if (options.test && (options.to_stdout || !options.output.empty() || options.remove_input))
        return "-t writes nothing: it takes none of -c, -o and --rm";
    if (options.remove_input && (options.to_stdout || options.output == "-"))
        return "--rm needs an output file: with -c the input is kept";
    // The parser can take a dash followed by digits for a negative number and so for a FILE. "-12"
    // is caught here, while "-" is too short and "-5a" has a letter.
    for (const std::string &file : options.files)
        if (file.size() >= 2 && file[0] == '-' && file.find_first_not_of("0123456789", 1) == std::string::npos)
            return file == "-0" ? "-0 is not a level: the levels are -1 (fastest) to -9 (smallest); kspack always compresses"
                                : file + " is not an option (levels are -1 to -9)";
    return "";
}

}  // namespace

void add_threads_option(CLI::App *command, int *threads)
{
    command->add_option("-T,--threads", *threads, "Use N compression threads (0: one per core)")
        ->type_name("N")
        ->check(CLI::Range(0, 1024));
}

void add_file_arguments(CLI::App *command, FileCommandOptions *options, const std::string &help)
{
    command->add_option("FILE", options->files, help);
}

int run_file_command(const FileCommand &command, const FileCommandOptions &given)
{
    // Copied because -l switches test on below, and the caller's options must stay as given.
    FileCommandOptions options = given;
    // Set before inputs_of, which may already report an unreadable directory.
    set_report_verbosity(options.quiet ? Verbosity::quiet : options.verbose ? Verbosity::verbose : Verbosity::normal);
    const std::vector<std::string> files = inputs_of(command, options);
    const std::string problem = usage_problem(options, files.size());
    if (!problem.empty())
        return usage_error(problem);
    ListTotals totals;
    if (options.list) {
        // Must follow usage_problem, which refuses -l together with -t and would otherwise reject
        // every listing.
        options.test = true;  // nothing is written
        std::printf("%19s %19s  ratio uncompressed_name\n", "compressed", "uncompressed");
    }
#if defined(_WIN32)
    // In text mode Windows translates line ends and treats Ctrl-Z as the end of input, which would
    // damage binary data.
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    int status = 0;
    for (const std::string &file : files) {
        if (process_file(FileJob{&command, &options, options.list ? &totals : nullptr}, file) != 0)
            status = 1;
    }
    // Only inputs listed successfully are counted, so two arguments of which one failed get no
    // totals line. The ratio is worked out from the sums, not averaged over the files.
    if (totals.files > 1)
        print_list_line(totals.compressed, totals.uncompressed, totals.data, "(totals)");
    return status;
}
