// compress_whole_stream (see compress_stream.h): the compressor's stream
// interface driven over a reader and a writer, with the output gathered
// into blocks before it goes to the writer.
//
// The buffers are the module's own: the engine lock that the call holds
// makes them exclusive to it.
#include "exports/compress_stream.h"

#include <algorithm>
#include <cstring>

#include "common/callbacks.h"
#include "common/error_code.h"
#include "common/library_lock.h"
#include "compress/compressor.h"
#include "compress/state.h"
#include "kspack16.h"
#if defined(KSPACK_ENGINE_PER_THREAD)
#include "compress/parallel.h"
#endif

namespace {

constexpr size_t kInputChunk = 32768;
constexpr size_t kOutputBlock = 64 * 1024;

// The compressor's block sink: bytes gathered into blocks for the writer.
struct OutputBlocks {
    ExpandWriter write;
    void *context;
    bool failed;  // the writer refused a block
    size_t used;
    uint64_t handed;  // bytes given to the writer
    uint8_t bytes[kOutputBlock];
};

OutputBlocks output_blocks;
uint8_t input_chunk[kInputChunk];

bool flush_blocks(OutputBlocks *out)
{
    if (out->failed)
        return false;
    size_t used = out->used;
    out->used = 0;
    if (used > 0 && !out->write(out->bytes, used, out->context))
        out->failed = true;
    out->handed += out->failed ? 0 : used;
    return !out->failed;
}

// Takes the bytes into the block, handing it to the writer each time it is
// full; -1 when the writer refuses one.
int gather_output(const uint8_t *bytes, size_t length, void *context)
{
    auto *out = static_cast<OutputBlocks *>(context);
    while (length > 0) {
        if (out->used == kOutputBlock && !flush_blocks(out))
            return -1;
        size_t n = std::min(length, kOutputBlock - out->used);
        std::memcpy(out->bytes + out->used, bytes, n);
        out->used += n;
        bytes += n;
        length -= n;
    }
    return 0;
}

// Feeds the compressor until the reader ends; false on a failure (the
// stream is ended then), *read_failed set when the reader failed.
bool feed_input(CompressReader read, void *context, CompressOutcome *outcome, bool *read_failed)
{
    for (;;) {
        int64_t count = read(input_chunk, kInputChunk, context);
        if (count == 0)
            return true;
        if (count < 0) {
            *read_failed = true;
            compress_end();
            return false;
        }
        outcome->input_bytes += uint64_t(count);
        if (compress_write(input_chunk, uint16_t(count)) != count) {
            outcome->status = error_code;
            compress_end();
            return false;
        }
    }
}

// Fills in how the call ended, the writer's refusal first.
void finish(CompressOutcome *outcome, bool read_failed, uint16_t status)
{
    outcome->output_bytes = output_blocks.handed;
    outcome->status = status;
    if (output_blocks.failed)
        outcome->stop = CompressStop::write_failed;
    else if (read_failed)
        outcome->stop = CompressStop::read_failed;
    else
        outcome->stop = status == 0 ? CompressStop::complete : CompressStop::failed;
}

#if defined(KSPACK_ENGINE_PER_THREAD)
// The caller's reader as the many-core compressor reads.
struct ThreadedInput {
    CompressReader read;
    void *context;
    CompressOutcome *outcome;
    bool failed;
};

size_t read_for_threads(void *context, uint8_t *bytes, size_t room)
{
    auto *in = static_cast<ThreadedInput *>(context);
    int64_t count = in->read(bytes, room, in->context);
    if (count < 0) {
        in->failed = true;
        return compressor::kInputFailed;
    }
    in->outcome->input_bytes += uint64_t(count);
    return size_t(count);
}

// The whole stream through the many-core compressor.
void compress_on_threads(CompressReader read, void *read_context, uint8_t container, int16_t level,
                         unsigned threads, const EntryHeader *entry, CompressOutcome *outcome)
{
    ThreadedInput in{read, read_context, outcome, false};
    if (compressor::compress_parallel(read_for_threads, &in, gather_output, &output_blocks, container, level,
                                      threads, entry) == kFailed64)
        return finish(outcome, in.failed, in.failed ? kErrorGeneric : error_code);
    finish(outcome, false, flush_blocks(&output_blocks) ? 0 : kErrorWrite);
}
#endif

}  // namespace

uint16_t compress_file(const char *source, const char *destination, int16_t level, unsigned threads)
{
#if defined(KSPACK_ENGINE_PER_THREAD)
    if (compressor::parallel_takes(level, threads))
        return compressor::compress_file_parallel(source, destination, level, threads);
#endif
    (void)threads;
    return ZIP(source, destination, level);
}

void compress_whole_stream(CompressReader read, void *read_context, ExpandWriter write, void *write_context,
                           uint8_t container, int16_t level, CompressOutcome *outcome, unsigned threads,
                           const EntryHeader *entry)
{
    EngineLock lock;
    *outcome = CompressOutcome{CompressStop::complete, 0, 0, 0};
    output_blocks.write = write;
    output_blocks.context = write_context;
    output_blocks.failed = false;
    output_blocks.used = 0;
    output_blocks.handed = 0;
#if defined(KSPACK_ENGINE_PER_THREAD)
    // Where the threads would not be used, the very path of one thread.
    if (compressor::parallel_takes(level, threads))
        return compress_on_threads(read, read_context, container, level, threads, entry, outcome);
#endif
    (void)threads;
    uint16_t status = compress_begin_entry(gather_output, &output_blocks, container, level, entry);
    if (status != 0) {
        if (status == kErrorWrite)
            compress_end();  // releases what the failed begin holds
        return finish(outcome, false, status);
    }
    bool read_failed = false;
    if (!feed_input(read, read_context, outcome, &read_failed))
        return finish(outcome, read_failed, read_failed ? kErrorGeneric : outcome->status);
    if (compress_end() == kFailed32)
        return finish(outcome, false, error_code);
    finish(outcome, false, flush_blocks(&output_blocks) ? 0 : kErrorWrite);
}
