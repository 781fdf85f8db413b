// kspack zip: compresses files, as gzip and zstd do.
//
//   kspack zip [-1..-9] [--zip] [-c | -o PATH] [-f] [-k | --rm] [-q | -v] [FILE...]
//
// Each FILE becomes FILE.gz (FILE.zip with --zip) beside it; the input is
// kept unless --rm is given. "-" or no FILE compresses standard input to
// standard output. The level defaults to 6; the last level flag given wins.
// The command drives the compressor's stream interface itself, reading the
// input through its own buffer and writing through a buffered sink, so that
// it knows which call failed and with which OS error; the gzip member it
// writes is byte for byte the one the ZIP export writes. The zip container
// holds one entry with an empty name, as the kit always writes it.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "common/callbacks.h"
#include "common/error_code.h"
#include "common/library_lock.h"
#include "compress/compressor.h"
#include "compress/parallel.h"
#include "compress/state.h"
#include "tools/commands.h"
#include "tools/errors.h"
#include "tools/file_command.h"

namespace {

struct ZipOptions {
    FileCommandOptions files;
    int level = 6;
    bool zip_container = false;
    unsigned threads = 0;  // 0: the number of cores for inputs of 16 MB or more, else 1
};

// The compressor's block sink: bytes gathered into blocks for write_output.
struct SinkBuffer {
    OutputTarget *target;
    bool failed;
    size_t used;
    uint8_t bytes[64 * 1024];
};

SinkBuffer sink_buffer;

bool flush_sink()
{
    SinkBuffer &sink = sink_buffer;
    if (sink.failed)
        return false;
    size_t used = sink.used;
    sink.used = 0;
    if (used > 0 && !write_output(sink.target, sink.bytes, used))
        sink.failed = true;
    return !sink.failed;
}

// Takes the bytes into the buffer, writing it out each time it is full;
// -1 when such a write fails.
int buffered_sink(const uint8_t *bytes, size_t length)
{
    SinkBuffer &sink = sink_buffer;
    while (length > 0) {
        if (sink.used == sizeof sink.bytes && !flush_sink())
            return -1;
        size_t room = sizeof sink.bytes - sink.used;
        size_t n = length < room ? length : room;
        std::memcpy(sink.bytes + sink.used, bytes, n);
        sink.used += n;
        bytes += n;
        length -= n;
    }
    return 0;
}

TransformResult compression_failed(const InputFile *input, const OutputTarget *output, uint16_t status)
{
    if (sink_buffer.failed)
        report_os_error(output->name, output->write_error);
    else if (input->read_error != 0)
        report_os_error(input->name, input->read_error);
    else if (status == kErrorNoMemory)
        report_engine_error(input->name, "out of memory", status);
    else
        report_engine_error(input->name, "internal error of the compression", status);
    return {false, 0};
}

#if defined(KSPACK_ENGINE_PER_THREAD)
size_t read_for_engine(void *context, uint8_t *buffer, size_t capacity)
{
    InputFile *input = static_cast<InputFile *>(context);
    size_t n = read_input(input, buffer, capacity);
    return n == 0 && input->read_error != 0 ? compressor::kInputFailed : n;
}

constexpr int64_t kManyCoreInput = 16 * 1000 * 1000;
#endif

// The threads to compress with: those asked for, else every core for a
// large regular file. Windows builds have one.
unsigned threads_for(const InputFile *input, unsigned asked)
{
#if defined(KSPACK_ENGINE_PER_THREAD)
    if (asked != 0)
        return asked;
    if (input->size_at_start < kManyCoreInput)
        return 1;
    unsigned cores = std::thread::hardware_concurrency();
    return cores != 0 ? cores : 1;
#else
    (void)input;
    (void)asked;
    return 1;
#endif
}

TransformResult compress_input(InputFile *input, OutputTarget *output, const ZipOptions &options)
{
    EngineLock lock;
    const unsigned threads = threads_for(input, options.threads);
#if defined(KSPACK_ENGINE_PER_THREAD)
    if (threads > 1) {
        sink_buffer.target = output;
        sink_buffer.failed = false;
        sink_buffer.used = 0;
        uint8_t container = options.zip_container ? kContainerZip : kContainerGzip;
        uint64_t total = compressor::compress_parallel(read_for_engine, input, buffered_sink, container,
                                                       int16_t(options.level), threads);
        if (total == kFailed64)
            return compression_failed(input, output, input->read_error != 0 ? kErrorGeneric : error_code);
        if (!flush_sink())
            return compression_failed(input, output, kErrorWrite);
        return {true, output->written.load()};
    }
#endif
    sink_buffer.target = output;
    sink_buffer.failed = false;
    sink_buffer.used = 0;
    uint8_t container = options.zip_container ? kContainerZip : kContainerGzip;
    uint16_t status = compress_begin_blocks(buffered_sink, container, int16_t(options.level));
    if (status != 0) {
        if (status == kErrorWrite)
            compress_end();  // releases what the failed begin holds
        return compression_failed(input, output, status);
    }
    static uint8_t chunk[32768];
    while (size_t count = read_input(input, chunk, sizeof chunk)) {
        if (compress_write(chunk, uint16_t(count)) != count) {
            status = error_code;
            compress_end();
            return compression_failed(input, output, status);
        }
    }
    if (input->read_error != 0) {
        compress_end();
        return compression_failed(input, output, kErrorGeneric);
    }
    if (compress_end() == kFailed32)
        return compression_failed(input, output, error_code);
    if (!flush_sink())
        return compression_failed(input, output, kErrorWrite);
    return {true, output->written.load()};
}

}  // namespace

void add_zip_command(CLI::App &app)
{
    auto options = std::make_shared<ZipOptions>();
    CLI::App *zip = app.add_subcommand("zip", "Compress files into gzip files (FILE.gz), or zip files with --zip");
    zip->footer(kExitStatusHelp);
    zip->add_flag("--zip", options->zip_container, "Write a zip file of one entry (FILE.zip) instead of a gzip file");
    for (int level = 1; level <= 9; ++level) {
        std::string name = "-" + std::to_string(level);
        std::string help = level == 1 ? "Fastest" : level == 9 ? "Smallest" : "Compression level " + std::to_string(level);
        zip->add_flag_callback(name, [options, level] { options->level = level; }, help + (level == 6 ? " (default)" : ""));
    }
    zip->add_option("-T,--threads", options->threads,
                    "Threads to compress with (default: every core for inputs of 16 MB or more, else 1); "
                    "the output is the same for every count")
        ->check(CLI::Range(1u, 256u));
    add_file_options(zip, &options->files);
    zip->add_option("FILE", options->files.files, "Files to compress (\"-\" or none: standard input to standard output)");
    zip->callback([options] {
        const FileCommandOptions &files = options->files;
        if (options->zip_container && files.files.size() > 1 && (files.to_stdout || files.output == "-")) {
            report_error("", "--zip writes one archive per input: with -c it takes one FILE (see --help)");
            command_status = 2;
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
