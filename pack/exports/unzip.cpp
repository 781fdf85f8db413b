// UNZIP: file-to-file expansion of a gzip member or a single zip entry.
//
// The source is pulled byte by byte through file_byte_source, which reads
// the buffered input stream and leaves through the recovery point with 11
// as soon as the stream's error indicator is set. The destination is
// written in chunks of 1024 bytes straight to its low-level handle. The
// engine is begun with selector 0 (detect). Only a failed read passes the
// decompressor's code on; a failed begin or end is 11. Both files are
// closed on every path by run_file_call; the destination keeps what was
// written before a failure.
#include <cstdio>

#include "common/error_code.h"
#include "decompress/decompressor.h"
#include "exports/module_state.h"
#include "kspack16.h"

namespace {

constexpr uint16_t kChunkSize = 1024;

struct UnzipArgs {
    const char *source;
    const char *destination;
};

// The lock taken by run_file_call makes the stream exclusive to this call,
// so the unlocked stream calls are safe where the C library has them.
int file_byte_source()
{
    FILE *stream = module_state.input_stream;
#if defined(_WIN32)
    int byte = std::getc(stream);
    if (std::ferror(stream))
        recover_to_entry(kErrorGeneric);
#else
    int byte = getc_unlocked(stream);
    if (ferror_unlocked(stream))
        recover_to_entry(kErrorGeneric);
#endif
    return byte == EOF ? -1 : byte;
}

void run_unzip(const void *raw)
{
    const auto *args = static_cast<const UnzipArgs *>(raw);
    module_state.input_stream = open_stream_or_recover(args->source, "rb");
    module_state.output_stream = open_stream_or_recover(args->destination, "wb");
    if (decompress_begin(file_byte_source, kContainerDetect) != 0)
        recover_to_entry(kErrorGeneric);
    uint8_t chunk[kChunkSize];
    uint16_t count;
    do {
        count = decompress_read(chunk, kChunkSize);
        if (count == kFailed16)
            recover_to_entry(error_code != kErrorNone ? error_code : kErrorGeneric);
        if (count > 0 && write_low_level(module_state.output_stream, chunk, count) != long(count))
            recover_to_entry(kErrorGeneric);
    } while (count == kChunkSize);
    if (decompress_end() != 0)
        recover_to_entry(kErrorGeneric);
}

}  // namespace

extern "C" KSPACK_API uint16_t KSPACK_CALL UNZIP(const char *source, const char *destination)
{
    if (source == nullptr || destination == nullptr)
        return kErrorGeneric;
    try {
        UnzipArgs args{source, destination};
        return run_file_call(run_unzip, &args);
    } catch (...) {
        return kErrorGeneric;
    }
}
