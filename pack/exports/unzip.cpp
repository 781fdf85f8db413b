// UNZIP: file-to-file expansion of a gzip member or a single zip entry.
//
// The source is handed to the decompressor a block at a time: each block is
// read from the source file's low-level handle when the engine has taken
// every byte of the previous one, and a failed read leaves through the
// recovery point with 11, at the same byte of the source at which a reader
// taking one byte at a time through a buffer of the same size would fail.
// The decompressor is asked for 1024 bytes at a time until a read returns
// less; the chunks are written straight to the destination's low-level
// handle, gathered into blocks of 64 KB so that a large file does not cost
// a system call per kilobyte (what the destination holds on every path is
// the same). The engine is begun with selector 0 (detect). Only a failed
// read passes the decompressor's code on; a failed begin or end is 11. Both
// files are closed on every path by run_file_call; the destination keeps
// what was written before a failure.
#include <cerrno>
#include <cstdio>

#include "common/error_code.h"
#include "decompress/decompressor.h"
#include "exports/module_state.h"
#include "kspack16.h"

namespace {

constexpr uint16_t kChunkSize = 1024;
constexpr unsigned kOutputBlock = 64 * 1024;
constexpr unsigned kInputBlock = 64 * 1024;

struct UnzipArgs {
    const char *source;
    const char *destination;
};

// The block of the source file that the decompressor is taking bytes from.
struct InputBlock {
    uint8_t bytes[kInputBlock];
};

// The BlockSource over module_state.input_stream: reads the next block of
// the file into the running call's InputBlock (the context); 0 at its end.
// A failed read ends the call with 11.
size_t file_block_source(const uint8_t **bytes, void *context)
{
    auto *input = static_cast<InputBlock *>(context);
    long n;
    do {
        n = read_low_level(module_state.input_stream, input->bytes, kInputBlock);
    } while (n < 0 && errno == EINTR);
    if (n < 0)
        recover_to_entry(kErrorGeneric);
    *bytes = input->bytes;
    return size_t(n);
}

// Expanded bytes waiting to be written: the 1024-byte chunks that the
// decompressor returns are gathered here and written through the
// low-level handle in blocks of kOutputBlock bytes. Every path writes what
// has been gathered before the call returns, so the destination holds
// exactly the bytes it would hold with one write per chunk.
struct PendingOutput {
    uint8_t bytes[kOutputBlock];
    unsigned used;
};

// Writes the gathered bytes; false on a short write.
bool write_pending(PendingOutput *out)
{
    unsigned n = out->used;
    out->used = 0;
    return n == 0 || write_low_level(module_state.output_stream, out->bytes, n) == long(n);
}

void expand_into(PendingOutput *out)
{
    uint16_t count;
    do {
        if (out->used + kChunkSize > kOutputBlock && !write_pending(out))
            recover_to_entry(kErrorGeneric);
        count = decompress_read(out->bytes + out->used, kChunkSize);
        if (count == kFailed16) {
            uint16_t code = error_code != kErrorNone ? error_code : kErrorGeneric;
            recover_to_entry(write_pending(out) ? code : kErrorGeneric);
        }
        out->used += count;
    } while (count == kChunkSize);
    if (!write_pending(out))
        recover_to_entry(kErrorGeneric);
}

void run_unzip(const void *raw)
{
    const auto *args = static_cast<const UnzipArgs *>(raw);
    module_state.input_stream = open_stream_or_recover(args->source, "rb");
    module_state.output_stream = open_stream_or_recover(args->destination, "wb");
    InputBlock input;
    if (decompress_begin_blocks(file_block_source, &input, kContainerDetect) != 0)
        recover_to_entry(kErrorGeneric);
    PendingOutput out;
    out.used = 0;
    try {
        expand_into(&out);
    } catch (const RecoveryJump &) {
        write_pending(&out);  // a source failure: keep what was expanded before it
        throw;
    }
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
