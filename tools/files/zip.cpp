// kspack zip: compresses files, as gzip and zstd do.
//
//   kspack zip [-1..-9 | --fast | --best] [--zip] [-c | -o PATH] [-f] [-k | --rm] [-N] [-r] [-S SUF]
//              [-q | -v] [FILE...]
//   kspack zip -d | -t | -l ...   as kspack unzip
//
// Each FILE becomes FILE.gz (FILE.zip with --zip, FILE SUF with -S) beside
// it; the input is kept unless --rm is given. A FILE that has a compressed
// suffix already is left unchanged unless -f. "-" or no FILE compresses
// standard input to standard output. The level defaults to 6; the last
// level flag given wins. -T N compresses on N threads into the same bytes
// (by default every core for an input of 16 MB or more). The library's compress_whole_stream does the
// compression, reading the input through the command's own buffer and
// writing through its output, so that the command knows which side failed
// and with which OS error. Without -N the gzip member it writes is byte for
// byte the one the ZIP export writes (gzip -n's but for the OS byte); with
// -N it records the input's name and modification time. The zip entry always
// takes the input's name ("-" for standard input) and modification time,
// so that every zip tool extracts it.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/callbacks.h"
#include "common/error_code.h"
#include "exports/compress_stream.h"
#include "tools/commands.h"
#include "tools/base/os.h"
#include "tools/base/report.h"
#include "tools/base/text.h"
#include "tools/files/file_command.h"

namespace {

struct ZipOptions {
    FileCommandOptions files;
    int level = 6;
    bool zip_container = false;
    bool decompress = false;  // -d: the command is kspack unzip
};

// The suffixes of compressed files, which kspack zip leaves alone.
constexpr const char *kCompressedSuffixes[] = {".gz", ".z", "-gz", ".tgz", ".zip"};

// The suffix of a compressed file that name ends with (case ignored), or "".
std::string compressed_suffix_of(const std::string &name, const std::string &extra)
{
    auto ends_with = [&name](const std::string &suffix) {
        if (suffix.empty() || name.size() <= suffix.size())
            return false;
        for (size_t i = 0; i < suffix.size(); ++i)
            if (std::tolower(static_cast<unsigned char>(name[name.size() - suffix.size() + i])) !=
                std::tolower(static_cast<unsigned char>(suffix[i])))
                return false;
        return true;
    };
    if (ends_with(extra))
        return extra;
    for (const char *suffix : kCompressedSuffixes)
        if (ends_with(suffix))
            return name.substr(name.size() - std::strlen(suffix));
    return "";
}

std::string base_name(const std::string &path)
{
    size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// What the container records about the input: the zip entry always takes
// its name and time, the gzip member only with -N (and not for standard
// input, which has neither).
struct EntryFields {
    std::string name;
    EntryHeader header;
};

// The name as the container records it: UTF-8 (where the arguments come
// in the system's ANSI code page, decoded from it; a name that does not
// decode stays as it came).
std::string recorded_name(const std::string &name)
{
    std::vector<char32_t> characters;
    size_t bad_at = 0;
    if (os_arguments_are_utf8() || !os_decode_ansi_text(name, &characters, &bad_at))
        return name;
    return utf8_of(characters);
}

void describe_entry(const InputFile *input, const ZipOptions &options, EntryFields *fields)
{
    fields->header = EntryHeader{nullptr, false, 0};
    if (!options.zip_container && (!options.files.name || input->is_stdin))
        return;
    fields->name = input->is_stdin ? "-" : recorded_name(base_name(input->name));
    fields->header.name = fields->name.c_str();
    fields->header.has_time = input->attributes.has_times && !input->is_stdin;
    fields->header.modified_seconds = input->attributes.modify_seconds;
}

// From this input size on the default is every core.
constexpr int64_t kManyCoreInput = 16 * 1000 * 1000;

// The threads to compress with: as asked (-T), or by default (0) every core
// for an input of 16 MB or more, else one.
unsigned threads_for(const InputFile *input, int asked)
{
    if (asked > 0)
        return unsigned(asked);
    return input->size_at_start >= kManyCoreInput ? unsigned(os_processor_count()) : 1;
}

// The reader over the input's buffer.
int64_t read_for_compression(uint8_t *bytes, size_t room, void *context)
{
    auto *input = static_cast<InputFile *>(context);
    size_t count = read_input(input, bytes, room);
    return count == 0 && input->read_error != 0 ? kCompressReadFailed : int64_t(count);
}

bool write_compressed(const uint8_t *bytes, size_t count, void *context)
{
    return write_output(static_cast<OutputTarget *>(context), bytes, count);
}

TransformResult compress_input(InputFile *input, OutputTarget *output, const ZipOptions &options)
{
    CompressOutcome outcome;
    uint8_t container = options.zip_container ? kContainerZip : kContainerGzip;
    EntryFields entry;
    describe_entry(input, options, &entry);
    compress_whole_stream(read_for_compression, input, write_compressed, output, container, int16_t(options.level),
                          &outcome, threads_for(input, options.files.threads), &entry.header);
    switch (outcome.stop) {
    case CompressStop::complete:
        return {true, output->written.load()};
    case CompressStop::write_failed:
        report_os_error(output->name, output->write_error);
        break;
    case CompressStop::read_failed:
        report_os_error(input->name, input->read_error);
        break;
    case CompressStop::failed:
        if (outcome.status == kErrorNoMemory)
            report_engine_error(input->name, "out of memory", outcome.status);
        else
            report_engine_error(input->name, "internal error of the compression", outcome.status);
        break;
    }
    return {false, 0};
}

std::string compressed_name(const ZipOptions &options, const std::string &path, std::string *problem)
{
    const std::string suffix = !options.files.suffix.empty() ? options.files.suffix : options.zip_container ? ".zip" : ".gz";
    const std::string has = compressed_suffix_of(base_name(path), options.files.suffix);
    if (!has.empty() && !options.files.force) {
        *problem = "already has " + has + " suffix -- unchanged";
        return "";
    }
    return path + suffix;
}

int run_zip(const ZipOptions &options)
{
    const FileCommandOptions &files = options.files;
    if (options.zip_container && files.files.size() > 1 && (files.to_stdout || files.output == "-")) {
        report_error("", "--zip writes one archive per input: with -c it takes one FILE (see --help)");
        return kExitUsage;
    }
    FileCommand command;
    command.verb = "zip";
    command.output_is_compressed = true;
    command.input_is_compressed = false;
    command.output_name = [&options](const std::string &path, InputFile *, FileAttributes *, std::string *problem) {
        return compressed_name(options, path, problem);
    };
    // In a directory, the files compressed already are left alone.
    command.takes_from_directory = [&options](const std::string &path) {
        return compressed_suffix_of(base_name(path), options.files.suffix).empty();
    };
    command.transform = [&options](InputFile *input, OutputTarget *output) {
        return compress_input(input, output, options);
    };
    return run_file_command(command, options.files);
}

void add_level_options(CLI::App *zip, ZipOptions *options)
{
    for (int level = 1; level <= 9; ++level) {
        const std::string name = level == 1 ? "-1,--fast" : level == 9 ? "-9,--best" : "-" + std::to_string(level);
        const char *help = level == 1   ? "Compress faster (levels -1 to -9; -6 is the default)"
                           : level == 9 ? "Compress better (the smallest output)"
                                        : "";
        CLI::Option *flag = zip->add_flag_callback(name, [options, level] { options->level = level; }, help);
        if (level != 1 && level != 9)
            flag->group("");  // named by the -1 line
    }
}

}  // namespace

void add_zip_command(CLI::App &app)
{
    auto options = std::make_shared<ZipOptions>();
    CLI::App *zip = app.add_subcommand("zip", "Compress files into gzip files (FILE.gz), or zip files with --zip");
    zip->footer(file_command_exit_help());
    zip->add_flag("--zip", options->zip_container, "Write a zip file of one entry (FILE.zip) instead of gzip");
    zip->add_flag("-d,--decompress", options->decompress, "Expand instead (kspack unzip)");
    zip->add_flag("-t,--test", options->files.test, "Check that each compressed FILE expands and verifies");
    add_level_options(zip, options.get());
    add_file_options(zip, &options->files);
    add_threads_option(zip, &options->files.threads);
    add_file_arguments(zip, &options->files, "Files to compress (\"-\" or none: standard input to standard output)");
    zip->callback([options] {
        const FileCommandOptions &files = options->files;
        const bool expand = options->decompress || files.test || files.list;
        command_status = expand ? run_unzip(files) : run_zip(*options);
    });
}
