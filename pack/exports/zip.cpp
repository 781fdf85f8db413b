// ZIP: compresses one file into a gzip file through the compressor's stream
// interface. It runs inside run_file_call, which owns the recovery point and
// the two module streams: every failure, including a write error met by
// file_byte_sink deep inside the compressor, ends the call there with its
// status, and both streams are closed on every path. On a failure the
// compressor's stream is abandoned without compress_end: its buffers stay
// held and the next compress_begin reuses them.
//
// Both files are used through their low-level handles, in large blocks: the
// source is read kReadBlock bytes at a time until a read reports the end
// (a shorter read, as a pipe gives, is not the end), and the bytes that the
// compressor hands file_byte_sink are gathered into blocks of kWriteBlock
// bytes. Every path writes what has been gathered before the call returns,
// so the destination holds what it would hold with a write per byte; a
// write error is seen when a whole block is written.
#include <cstdint>
#include <cstdio>

#include "common/callbacks.h"
#include "common/error_code.h"
#include "compress/compressor.h"
#include "exports/module_state.h"
#include "kspack16.h"

namespace {

constexpr unsigned kReadBlock = 32768;   // at most what one compress_write takes
constexpr unsigned kWriteBlock = 65536;

struct ZipArgs {
    const char *source;
    const char *destination;
    int16_t level;
};

// Compressed bytes waiting to be written to the destination. A static
// record, since file_byte_sink takes no argument; the engine lock taken by
// run_file_call makes it exclusive to the running call.
struct PendingOutput {
    uint8_t bytes[kWriteBlock];
    unsigned used;
};

PendingOutput pending_output;

// Writes the gathered bytes and empties the record, also when the write
// fails: bytes that a failing destination refused are not offered again.
// Returns false when not all of them were written.
bool write_pending_output()
{
    PendingOutput &out = pending_output;
    unsigned length = out.used;
    out.used = 0;
    return write_all_low_level(module_state.output_stream, out.bytes, length);
}

// Appends the low 8 bits of byte to the destination; a block that cannot
// be written ends the call with 11. Never returns -1.
int file_byte_sink(uint16_t byte)
{
    PendingOutput &out = pending_output;
    if (out.used == kWriteBlock && !write_pending_output())
        recover_to_entry(kErrorGeneric);
    out.bytes[out.used++] = uint8_t(byte);
    return 0;
}

void compress_source()
{
    static uint8_t block[kReadBlock];
    for (;;) {
        long count = read_low_level(module_state.input_stream, block, kReadBlock);
        if (count < 0)
            recover_to_entry(kErrorGeneric);
        if (count == 0)
            return;
        if (compress_write(block, uint16_t(count)) != count)
            recover_to_entry(error_code);
    }
}

// Writes out what was compressed before a failure.
void keep_pending_output()
{
    write_pending_output();
}

void compress_file(const void *raw)
{
    const ZipArgs *args = static_cast<const ZipArgs *>(raw);
    pending_output.used = 0;
    module_state.input_stream = open_stream_or_recover(args->source, "rb");
    module_state.output_stream = open_stream_or_recover(args->destination, "wb");
    module_state.keep_on_failure = keep_pending_output;
    if (compress_begin(file_byte_sink, kContainerGzip, args->level) != 0)
        recover_to_entry(error_code);
    compress_source();
    if (compress_end() == kFailed32)
        recover_to_entry(error_code);
    module_state.keep_on_failure = nullptr;
    if (!write_pending_output())
        recover_to_entry(kErrorGeneric);
}

}  // namespace

extern "C" KSPACK_API uint16_t KSPACK_CALL ZIP(const char *source, const char *destination, int16_t level)
{
    const ZipArgs args = {source, destination, level};
    return run_file_call(compress_file, &args);
}
