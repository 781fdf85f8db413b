// kspack unzip: expands gzip files and single-entry zip files, as gzip -d
// does (kspack zip -d, -t and -l come here too).
//
//   kspack unzip [-t | -l] [-c | -o PATH] [-f] [-k | --rm] [-N] [-r] [-S SUF] [-q | -v] [FILE...]
//
// Each FILE is expanded beside it. A zip entry gives a file of the entry's
// own name (its last path component); with -N a gzip member gives the name
// its header records, and the output takes the recorded time. Otherwise,
// and when the recorded name is not one to create a file by, the output is
// FILE without its suffix (.gz, .z, -gz, .zip, the -S suffix; .tgz becomes
// .tar); a name without one of these suffixes is refused unless -o names
// the output. "-" or no FILE expands standard input to standard output.
// Every member of a multi-member gzip file is expanded, one after the
// other, through the library's expand_all_members, which here also reads
// the forms other tools write (a gzip header CRC, zip UTF-8 names, Zip64
// sizes); for a zip file that can be read from its end, the central
// directory gives the sizes its local header leaves out. A zip archive of
// more than one entry is refused (kspack reads single-entry archives).
// -t expands and verifies without writing anything; -l lists.
#include <cctype>
#include <cstdio>
#include <memory>
#include <string>

#include "exports/expand_stream.h"
#include "tools/base/os.h"
#include "tools/base/report.h"
#include "tools/commands.h"
#include "tools/files/entry_name.h"
#include "tools/files/file_command.h"

namespace {

struct SuffixRule {
    const char *suffix;       // compared without regard to case
    const char *replacement;  // what takes its place
};

constexpr SuffixRule kSuffixRules[] = {
    {".tgz", ".tar"}, {".gz", ""}, {"-gz", ""}, {".z", ""}, {".zip", ""},
};

bool ends_with_ignoring_case(const std::string &text, const std::string &suffix)
{
    if (text.size() < suffix.size())
        return false;
    for (size_t i = 0; i < suffix.size(); ++i) {
        unsigned char a = text[text.size() - suffix.size() + i], b = suffix[i];
        if (std::tolower(a) != std::tolower(b))
            return false;
    }
    return true;
}

std::string file_part(const std::string &path)
{
    size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string directory_part(const std::string &path)
{
    size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

// FILE without its suffix, or "" when it has none of the known ones (nor
// extra, the -S suffix).
std::string name_without_suffix(const std::string &input, const std::string &extra)
{
    const std::string file = file_part(input);
    if (!extra.empty() && file.size() > extra.size() && ends_with_ignoring_case(file, extra))
        return input.substr(0, input.size() - extra.size());
    for (const SuffixRule &rule : kSuffixRules) {
        std::string suffix = rule.suffix;
        if (file.size() > suffix.size() && ends_with_ignoring_case(file, suffix)) {
            std::string replacement = rule.replacement;
            // A.TGZ becomes A.TAR: the replacement follows the suffix's case.
            if (!replacement.empty() && std::isupper(static_cast<unsigned char>(file[file.size() - 1])))
                for (char &c : replacement)
                    c = char(std::toupper(static_cast<unsigned char>(c)));
            return input.substr(0, input.size() - suffix.size()) + replacement;
        }
    }
    return "";
}

// The header at the start of the input, read without taking anything.
bool peek_input_header(InputFile *input, HeaderRecord *record)
{
    size_t count = 0;
    const uint8_t *bytes = peek_input(input, &count);
    return peek_header(bytes, count, true, record) || record->filled;
}

std::string expanded_name(const FileCommandOptions &options, const std::string &path, InputFile *input,
                          FileAttributes *attributes, std::string *problem)
{
    auto record = std::make_unique<HeaderRecord>();
    const bool read = input != nullptr && peek_input_header(input, record.get());
    const bool own_name = read && (record->container == kContainerZip || options.name);
    const std::string entry = own_name ? safe_entry_name(*record) : "";
    int64_t seconds = 0;
    if (read && options.name && recorded_time(*record, &seconds)) {
        attributes->has_times = true;
        attributes->modify_seconds = seconds;
        attributes->modify_nanoseconds = 0;
    }
    if (!entry.empty())
        return directory_part(path) + entry;
    std::string name = name_without_suffix(path, options.suffix);
    if (name.empty())
        *problem = "unknown suffix (not .gz, .z, -gz, .tgz or .zip); not expanded (-o names the output)";
    return name;
}

// What the expansion needs besides the bytes: the input for the block
// source, the central directory's entry of a zip file that can seek.
struct Expansion {
    InputFile *input;
    bool peeked_whole;      // peeked holds a whole header
    HeaderRecord peeked;    // the header at the start, read before the expansion
    bool has_central;
    ZipCentralEntry central;
    HeaderRecord header;    // the first header, as the expansion read it
};

// The input's buffer (the context), handed to the engine a whole buffer at
// a time.
size_t input_block_source(const uint8_t **bytes, void *context)
{
    auto *input = static_cast<InputFile *>(context);
    if (input->next == input->end && !refill_input(input))
        return 0;
    *bytes = input->next;
    const size_t n = size_t(input->end - input->next);
    input->next = input->end;
    return n;
}

bool write_expanded(const uint8_t *bytes, size_t count, void *context)
{
    return write_output(static_cast<OutputTarget *>(context), bytes, count);
}

size_t read_file_at(uint64_t offset, uint8_t *to, size_t count, void *context)
{
    return read_stream_at(static_cast<FILE *>(context), offset, to, count);
}

// The central directory of a zip file that is a regular file, read from a
// second handle of its own, so that the reading of the input is not moved.
void read_central_directory(Expansion *e)
{
    e->has_central = false;
    if (!e->input->is_regular || e->input->is_stdin || !e->peeked.filled || e->peeked.container != kContainerZip)
        return;
    FILE *file = std::fopen(e->input->name.c_str(), "rb");
    if (file == nullptr)
        return;
    const uint64_t size = uint64_t(e->input->size_at_start);
    e->has_central = read_zip_central_entry(read_file_at, file, size, &e->central) == CentralFound::found;
    std::fclose(file);
}

std::string plural(uint64_t count, const char *one, const char *more)
{
    return std::to_string(count) + " " + (count == 1 ? one : more);
}

// Why the expansion failed, in the user's words, from what the header said.
std::string failure_reason(const Expansion &e, const ExpandOutcome &outcome)
{
    switch (header_problem(e.header, outcome.status, e.has_central)) {
    case HeaderProblem::header_crc_bad:
        return "gzip header CRC does not match (the header is damaged)";
    case HeaderProblem::encrypted:
        return "zip entry is encrypted; kspack does not decrypt";
    case HeaderProblem::unsupported_method:
        return "zip entry uses compression method " + std::to_string(e.header.method) +
               "; kspack reads stored and deflated entries";
    case HeaderProblem::stored_size_unknown:
        return "stored zip entry whose size only the central directory gives; kspack reads it from a file, "
               "not from a pipe";
    case HeaderProblem::unknown:
        break;
    }
    return expand_failure_reason(outcome.status, e.input->at_end);
}

// The compressed data without the container's records, for -l: gzip's
// count (the file less the first member's header and its trailer), or
// what the zip central directory gives; -1 when not known.
int64_t compressed_data_bytes(const Expansion &e)
{
    const int64_t in = e.input->bytes_read.load();
    if (e.peeked_whole && e.peeked.container == kContainerGzip)
        return in - int64_t(e.peeked.header_size) - 8;
    return e.has_central ? int64_t(e.central.compressed_size) : -1;
}

std::string several_entries(const Expansion &e)
{
    const std::string count = e.has_central ? plural(e.central.entries, "entry", "entries") : "more than one entry";
    return "is a zip archive of " + count + "; kspack reads single-entry archives only";
}

TransformResult expand_input(InputFile *input, OutputTarget *output)
{
    auto e = std::make_unique<Expansion>();
    e->input = input;
    size_t count = 0;
    const uint8_t *start = peek_input(input, &count);
    e->peeked_whole = peek_header(start, count, true, &e->peeked);
    read_central_directory(e.get());
    ExpandOptions options;
    options.other_writers = true;
    options.central = e->has_central ? &e->central : nullptr;
    options.first_header = &e->header;
    ExpandOutcome outcome;
    expand_all_members_in_blocks(input_block_source, input, write_expanded, output, &outcome, options);
    switch (outcome.stop) {
    case ExpandStop::complete:
        break;
    case ExpandStop::trailing_garbage:
        report_warning(input->name, "trailing garbage ignored (after " + plural(outcome.members, "gzip member)", "gzip members)"));
        break;
    case ExpandStop::write_failed:
        report_os_error(output->name, output->write_error);
        return {false, 0};
    case ExpandStop::multiple_entries:
        report_engine_error(input->name, several_entries(*e), outcome.status);
        return {false, 0};
    case ExpandStop::failed:
        if (input->read_error != 0)
            report_os_error(input->name, input->read_error);
        else
            report_engine_error(input->name, failure_reason(*e, outcome), outcome.status);
        return {false, 0};
    }
    return {true, int64_t(outcome.output_bytes), compressed_data_bytes(*e)};
}

}  // namespace

int run_unzip(const FileCommandOptions &options)
{
    FileCommand command;
    command.verb = "unzip";
    command.output_is_compressed = false;
    command.input_is_compressed = true;
    command.output_name = [&options](const std::string &path, InputFile *input, FileAttributes *attributes,
                                     std::string *problem) {
        return expanded_name(options, path, input, attributes, problem);
    };
    // In a directory, only the files with a compressed suffix are expanded.
    command.takes_from_directory = [&options](const std::string &path) {
        return !name_without_suffix(path, options.suffix).empty();
    };
    command.transform = expand_input;
    return run_file_command(command, options);
}

void add_unzip_command(CLI::App &app)
{
    auto options = std::make_shared<FileCommandOptions>();
    CLI::App *unzip = app.add_subcommand("unzip", "Expand gzip files (all members) and single-entry zip files");
    unzip->footer(file_command_exit_help());
    unzip->add_flag_callback("-d,--decompress", [] {}, "Expand (what this command always does; as kspack zip -d)");
    unzip->add_flag("-t,--test", options->test, "Check that each FILE expands and verifies; write nothing");
    add_file_options(unzip, options.get());
    add_file_arguments(unzip, options.get(), "Files to expand (\"-\" or none: standard input to standard output)");
    unzip->callback([options] { command_status = run_unzip(*options); });
}
