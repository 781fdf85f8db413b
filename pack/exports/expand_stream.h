// Expansion of a whole compressed stream, as a command-line tool wants it:
// every gzip member that the input holds, one after the other (as gzip
// does), or the single entry of a zip archive. The bytes come from the
// caller's ByteSource and the expanded bytes go to the caller's writer, so
// the caller decides where they are read from and written to (files,
// standard input and output, a temporary file, nothing at all for a test).
//
// UNZIP keeps its own behaviour (one member; whatever follows it ignored);
// this entry is for the kspack command, which links the static archive.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/callbacks.h"

// Takes count expanded bytes (count > 0); returns false when they could not
// be stored, which ends the expansion with ExpandStop::write_failed.
using ExpandWriter = bool (*)(const uint8_t *bytes, size_t count, void *context);

enum class ExpandStop : uint8_t {
    complete,          // every member expanded and verified; the input ended after the last
    trailing_garbage,  // as complete, but bytes that are not a gzip member follow the last member
    failed,            // a member is damaged or unsupported: status holds the engine's code
    multiple_entries,  // a zip archive with more than one entry (only the first was expanded)
    write_failed,      // the writer refused bytes
};

struct ExpandOutcome {
    ExpandStop stop;
    uint16_t status;        // 0 when complete or trailing_garbage, else an ErrorCode (1..11)
    uint8_t container;      // kContainerZip or kContainerGzip once the first header was read, else 0
    uint32_t members;       // members (or the zip entry) expanded and verified
    uint64_t output_bytes;  // bytes handed to the writer, all members together
};

// Expands everything that source yields. The first member's container is
// detected from its first bytes; after a gzip member that verified, the
// next byte decides: the end of the input ends the stream, anything else
// must be another gzip member; bytes that do not start one stop the
// expansion as trailing_garbage (nothing of them is written). A zip archive
// ends after its entry: the central directory is not read, but a second
// local file header after the entry gives multiple_entries.
//
// The status of a failure is the decompressor's code, for a failed read as
// for a trailer that does not verify (9 bad CRC, 8 wrong size, 7 data left
// over), and 2 when the engine's window cannot be obtained. The expanded
// bytes of a failed member have been written already: the caller discards
// its output. Takes the engine lock for the whole call (one expansion or
// compression at a time per process); source and write must not call the
// engines. peek returns the byte that source would return next without
// taking it (-1 at the end); it is asked once after each gzip member. source
// is read exactly up to the end of the last member's trailer.
void expand_all_members(ByteSource source, ByteSource peek, ExpandWriter write, void *context,
                        ExpandOutcome *outcome);

// expand_all_members over a source that hands over blocks of bytes, which
// the engine decodes from in whole words; the outcome and the bytes written
// are the same. The engine finds where the next member starts itself, so
// no peek is needed; the source is read in whole blocks, and the bytes of
// the last block after the last member's trailer are left unused.
// source_context goes to every call of source, context to every call of
// write.
void expand_all_members_in_blocks(BlockSource source, void *source_context, ExpandWriter write, void *context,
                                  ExpandOutcome *outcome);
