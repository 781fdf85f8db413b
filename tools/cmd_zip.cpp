// kspack zip: compresses one file.
//
//   kspack zip [-1..-9] SOURCE DESTINATION        a gzip file, through ZIP
//   kspack zip --zip [-1..-9] SOURCE DESTINATION  a zip file of one entry
//
// The level defaults to 6; the last level flag given wins. The gzip form is
// exactly the exported ZIP call. The zip form drives the compressor's stream
// interface with a sink on the destination's stream; its entry has an empty
// name, as the kit always writes it. Failures are reported as
// "kspack: STATUS: MESSAGE" with the engine's status, as for unzip.
#include <cstdio>
#include <memory>
#include <string>

#include "common/callbacks.h"
#include "common/error_code.h"
#include "compress/compressor.h"
#include "kspack16.h"
#include "tools/cli_common.h"
#include "tools/commands.h"
#include "tools/progress.h"

namespace {

struct ZipOptions {
    std::string source;
    std::string destination;
    int level = 6;
    bool zip_container = false;
};

struct FileCloser {
    void operator()(FILE *f) const { std::fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

FILE *sink_stream = nullptr;

int stream_byte_sink(uint16_t byte)
{
#if defined(_WIN32)
    std::fputc(byte & 0xFF, sink_stream);
    return std::ferror(sink_stream) ? -1 : 0;
#else
    putc_unlocked(byte & 0xFF, sink_stream);
    return ferror_unlocked(sink_stream) ? -1 : 0;
#endif
}

// The zip form; returns the engine status (0, or 1..11).
uint16_t write_zip_file(const ZipOptions &options)
{
    File in(std::fopen(options.source.c_str(), "rb"));
    if (!in)
        return kErrorGeneric;
    File out(std::fopen(options.destination.c_str(), "wb"));
    if (!out)
        return kErrorGeneric;
    sink_stream = out.get();
    uint16_t status = compress_begin(stream_byte_sink, kContainerZip, int16_t(options.level));
    if (status != 0) {
        if (status == kErrorWrite)
            compress_end();  // releases what the failed begin holds
        return status;
    }
    static uint8_t chunk[32768];
    size_t count;
    while ((count = std::fread(chunk, 1, sizeof chunk, in.get())) > 0) {
        if (compress_write(chunk, uint16_t(count)) != count) {
            status = error_code;
            compress_end();
            return status;
        }
    }
    if (std::ferror(in.get())) {
        compress_end();
        return kErrorGeneric;
    }
    if (compress_end() == kFailed32)
        return error_code;
    sink_stream = nullptr;
    if (std::fclose(out.release()) != 0)
        return kErrorGeneric;
    return 0;
}

void run_zip(const ZipOptions &options)
{
    uint16_t status = run_with_progress("zip " + options.source, options.source, [&] {
        if (options.zip_container)
            return write_zip_file(options);
        return ZIP(options.source.c_str(), options.destination.c_str(), int16_t(options.level));
    });
    command_status = report_engine_status(status);
}

}  // namespace

void add_zip_command(CLI::App &app)
{
    auto options = std::make_shared<ZipOptions>();
    CLI::App *zip = app.add_subcommand("zip", "Compress a file into a gzip file (or, with --zip, a zip file)");
    zip->add_flag("--zip", options->zip_container, "Write a zip file of one entry instead of a gzip file");
    for (int level = 1; level <= 9; ++level) {
        std::string name = "-" + std::to_string(level);
        std::string help = level == 1 ? "Fastest" : level == 9 ? "Smallest" : "Compression level " + std::to_string(level);
        zip->add_flag_callback(name, [options, level] { options->level = level; }, help + (level == 6 ? " (default)" : ""));
    }
    zip->add_option("SOURCE", options->source, "File to compress")->required();
    zip->add_option("DESTINATION", options->destination, "File to write")->required();
    zip->callback([options] { run_zip(*options); });
}
