// The many-core compressor: one whole input, read through a callback,
// compressed on several threads into exactly the bytes that the stream
// interface (compress_begin_blocks, compress_write, compress_end) writes
// for it with the same container and level. Built into the native library
// and the command only: the Windows library keeps its single thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/callbacks.h"
#include "compress/compressor.h"

namespace compressor {

// Fills buffer with up to capacity bytes of the input and returns their
// count; 0 at the end of the input, kInputFailed when reading failed.
using InputReader = size_t (*)(void *context, uint8_t *buffer, size_t capacity);
inline constexpr size_t kInputFailed = ~size_t(0);

// Compresses everything that read delivers into one container (kContainerZip
// or kContainerGzip) at level 1..9, written through sink (with
// sink_context); threads is the
// number of threads that parse and code (1 or more). Levels 1 to 3, a
// single thread and inputs of less than two segments run the stream
// interface on the caller's thread. Uses the stream interface's state of
// the caller's thread, so the caller holds the engine lock as for a
// stream. The header carries entry's name and time, as compress_begin_entry
// writes them (null: none). Returns the total bytes written, or kFailed64 with error_code:
// 4 for a bad level or container, 2 when memory ran out, 10 when the sink
// refused bytes, 11 when reading failed.
uint64_t compress_parallel(InputReader read, void *context, BlockSink sink, void *sink_context, uint16_t container,
                           int16_t level, unsigned threads, const EntryHeader *entry = nullptr);

// The file-to-file form, for callers that would use the ZIP export: the
// gzip file of source at level into destination (created or emptied), the
// same bytes that ZIP writes, from threads threads. Takes the engine lock.
// Returns 0, or an error code as ZIP does: 11 when a file cannot be opened,
// read or written, 4 for a bad level, 2 when memory ran out.
uint16_t compress_file_parallel(const char *source, const char *destination, int16_t level, unsigned threads);

// True when compress_parallel would use more than the caller's thread for
// level and threads: from level 4 on (the lazy parse, whose state at a
// position is small enough to meet; the greedy parse of levels 1 to 3
// leaves positions out of its chains, so segments cannot be parsed apart)
// and with two threads or more. Callers run the plain stream otherwise,
// with nothing read ahead.
inline bool parallel_takes(int16_t level, unsigned threads)
{
    return threads > 1 && level >= 4 && level <= 9;
}

// The tuning of the parallel parse, exposed so that tests can make
// segments small and their meetings hard: the input is cut into segments of
// segment_bytes (a multiple of 32768, at least 65536); each segment after
// the first is parsed from lead bytes before its start (at most 261), and
// its predecessor's parse runs on for overlap bytes past that start, where
// the two must meet (at least 1024). splice_unmet is a fault to inject for
// the tests that check the splice: it joins two parses at the first state
// of the second's head whether or not the first stood there in the same
// state. scrub_released, for the tests too, overwrites a segment's symbols
// when its buffers go back to serve another segment, so that a block still
// reading them would come out wrong. Returns the values in force before.
struct ParallelTuning {
    uint32_t segment_bytes;
    uint32_t lead;
    uint32_t overlap;
    bool splice_unmet;
    bool scrub_released = false;
};
ParallelTuning set_parallel_tuning(ParallelTuning tuning);

// What the last compress_parallel did, for tests and the benchmark.
struct ParallelReport {
    uint32_t segments;      // segments parsed
    uint32_t restarts;      // segments parsed again because no meeting was found
    uint32_t restarts_ahead;  // of them, parsed again ahead of the splice, which took that parse
    uint32_t restarts_again;  // parsed again ahead from a parse that was itself replaced, so again
    uint32_t late_meetings; // meetings past the first state of the guessed parse
    uint32_t blocks;        // DEFLATE blocks written
};
ParallelReport last_parallel_report();

}  // namespace compressor
