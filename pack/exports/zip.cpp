// ZIP: compresses one file into a gzip file through the compressor's stream
// interface. It runs inside run_file_call, which owns the recovery point and
// the two module streams: every failure, including a write error met by
// file_byte_sink deep inside the compressor, ends the call there with its
// status, and both streams are closed on every path. The source is read in
// 1024-byte chunks from its low-level handle; the destination is written
// byte by byte through its stream buffer. On a failure the compressor's
// stream is abandoned without compress_end: its buffers stay held and the
// next compress_begin reuses them.
#include <cstdint>
#include <cstdio>

#include "common/callbacks.h"
#include "common/error_code.h"
#include "compress/compressor.h"
#include "exports/module_state.h"
#include "kspack16.h"

namespace {

constexpr unsigned kChunkSize = 1024;

struct ZipArgs {
    const char *source;
    const char *destination;
    int16_t level;
};

#if defined(_WIN32) || !defined(_POSIX_C_SOURCE)
inline int put_byte(int c, FILE *f) { return std::fputc(c, f); }
inline int stream_failed(FILE *f) { return std::ferror(f); }
#else
inline int put_byte(int c, FILE *f) { return putc_unlocked(c, f); }
inline int stream_failed(FILE *f) { return ferror_unlocked(f); }
#endif

// Appends the low 8 bits of byte to the destination; a stream whose error
// indicator is set ends the call with 11. Never returns -1.
int file_byte_sink(uint16_t byte)
{
    FILE *out = module_state.output_stream;
    put_byte(byte & 0xFF, out);
    if (stream_failed(out))
        recover_to_entry(kErrorGeneric);
    return 0;
}

void compress_file(const void *raw)
{
    const ZipArgs *args = static_cast<const ZipArgs *>(raw);
    module_state.input_stream = open_stream_or_recover(args->source, "rb");
    module_state.output_stream = open_stream_or_recover(args->destination, "wb");
    if (compress_begin(file_byte_sink, kContainerGzip, args->level) != 0)
        recover_to_entry(error_code);
    static uint8_t chunk[kChunkSize];
    long count;
    do {
        count = read_low_level(module_state.input_stream, chunk, kChunkSize);
        if (count < 0)
            recover_to_entry(kErrorGeneric);
        if (count > 0 && compress_write(chunk, uint16_t(count)) != count)
            recover_to_entry(error_code);
    } while (count == long(kChunkSize));
    if (compress_end() == kFailed32)
        recover_to_entry(error_code);
}

}  // namespace

extern "C" KSPACK_API uint16_t KSPACK_CALL ZIP(const char *source, const char *destination, int16_t level)
{
    const ZipArgs args = {source, destination, level};
    return run_file_call(compress_file, &args);
}
