// kspack zip: compresses files, as gzip and zstd do.
//
//   kspack zip [-1..-9] [--zip] [-c | -o PATH] [-f] [-k | --rm] [-q | -v] [FILE...]
//
// Each FILE becomes FILE.gz (FILE.zip with --zip) beside it; the input is
// kept unless --rm is given. "-" or no FILE compresses standard input to
// standard output. The level defaults to 6; the last level flag given wins.
// -T N compresses on N threads into the same bytes (by default every core
// for an input of 16 MB or more).
// The library's compress_whole_stream does the compression, reading the
// input through the command's own buffer and writing through its output, so
// that the command knows which side failed and with which OS error; the
// gzip member it writes is byte for byte the one the ZIP export writes. The zip container
// holds one entry with an empty name, as the kit always writes it.
#include <cstdio>
#include <memory>
#include <string>

#include "common/callbacks.h"
#include "common/error_code.h"
#include "exports/compress_stream.h"
#include "tools/commands.h"
#include "tools/base/os.h"
#include "tools/base/report.h"
#include "tools/files/file_command.h"

namespace {

struct ZipOptions {
    FileCommandOptions files;
    int level = 6;
    bool zip_container = false;
    unsigned threads = 0;  // 0: every core for an input of 16 MB or more, else 1
};

// From this input size on the default is every core.
constexpr int64_t kManyCoreInput = 16 * 1000 * 1000;

unsigned threads_for(const InputFile *input, unsigned asked)
{
    if (asked != 0)
        return asked;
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
    compress_whole_stream(read_for_compression, input, write_compressed, output, container, int16_t(options.level),
                          &outcome, threads_for(input, options.threads));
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

}  // namespace

void add_zip_command(CLI::App &app)
{
    auto options = std::make_shared<ZipOptions>();
    CLI::App *zip = app.add_subcommand("zip", "Compress files into gzip files (FILE.gz), or zip files with --zip");
    zip->footer(file_command_exit_help());
    zip->add_flag("--zip", options->zip_container, "Write a zip file of one entry (FILE.zip) instead of a gzip file");
    for (int level = 1; level <= 9; ++level) {
        std::string name = "-" + std::to_string(level);
        std::string help = level == 1 ? "Fastest" : level == 9 ? "Smallest" : "Compression level " + std::to_string(level);
        zip->add_flag_callback(name, [options, level] { options->level = level; }, help + (level == 6 ? " (default)" : ""));
    }
    add_file_options(zip, &options->files);
    zip->add_option("-T,--threads", options->threads,
                    "Threads to compress with (default: every core for inputs of 16 MB or more, else 1); "
                    "the output is the same for every count")
        ->check(CLI::Range(1u, 256u));
    zip->add_option("FILE", options->files.files, "Files to compress (\"-\" or none: standard input to standard output)");
    zip->callback([options] {
        const FileCommandOptions &files = options->files;
        if (options->zip_container && files.files.size() > 1 && (files.to_stdout || files.output == "-")) {
            report_error("", "--zip writes one archive per input: with -c it takes one FILE (see --help)");
            command_status = kExitUsage;
            return;
        }
        FileCommand command;
        command.verb = "zip";
        command.output_is_compressed = true;
        command.input_is_compressed = false;
        const char *suffix = options->zip_container ? ".zip" : ".gz";
        command.output_name = [suffix](const std::string &input, std::string *) { return input + suffix; };
        command.transform = [options](InputFile *input, OutputTarget *output) {
            return compress_input(input, output, *options);
        };
        command_status = run_file_command(command, options->files);
    });
}
