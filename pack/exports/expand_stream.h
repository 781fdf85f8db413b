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
#include "decompress/central_directory.h"
#include "decompress/decompressor.h"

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

// What an expansion reads besides the forms UNZIP reads (all off by
// default, so that the expansion reads exactly what UNZIP reads):
//  - other_writers: the forms other tools write that UNZIP refuses: a gzip
//    header CRC (FHCRC, checked), the zip UTF-8 name flag, Zip64 sizes in
//    a local header's extra field (decompressor.h, ReadingRules);
//  - central: what a caller that can seek found in the archive's central
//    directory (read_zip_central_entry), or null; it gives the size of a
//    stored entry whose local header leaves it to the data descriptor;
//  - first_header: receives the first member's (or the entry's) header
//    fields, the name and time among them, or null. Owned by the caller.
struct ExpandOptions {
    bool other_writers = false;
    const ZipCentralEntry *central = nullptr;
    HeaderRecord *first_header = nullptr;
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
                        ExpandOutcome *outcome, const ExpandOptions &options = ExpandOptions{});

// expand_all_members over a source that hands over blocks of bytes, which
// the engine decodes from in whole words; the outcome and the bytes written
// are the same. The engine finds where the next member starts itself, so
// no peek is needed; the source is read in whole blocks, and the bytes of
// the last block after the last member's trailer are left unused.
// source_context goes to every call of source, context to every call of
// write.
void expand_all_members_in_blocks(BlockSource source, void *source_context, ExpandWriter write, void *context,
                                  ExpandOutcome *outcome, const ExpandOptions &options = ExpandOptions{});

// Reads the container header at the start of bytes (the first count bytes
// of an input, which stay the caller's: nothing is taken from the input)
// into *record, reading the forms of ExpandOptions::other_writers when
// other_writers. Returns true when bytes hold a whole header that the
// engine accepts; false otherwise (bytes too few, not gzip or zip, a
// refused flag, a gzip header CRC that does not match). record->filled
// tells whether the header got as far as its flags; record->header_size
// is the header's length when it was read whole. Takes the engine lock.
bool peek_header(const uint8_t *bytes, size_t count, bool other_writers, HeaderRecord *record);

// What the first header tells of why its member or entry could not be
// expanded, for a message that names the cause.
enum class HeaderProblem : uint8_t {
    unknown,              // nothing the header shows
    header_crc_bad,       // a gzip header CRC that does not match
    encrypted,            // a zip entry with the encryption flags
    unsupported_method,   // a zip entry neither stored nor deflated (header.method says which)
    stored_size_unknown,  // a stored zip entry with a data descriptor, and no central directory to size it
};

// The problem of a failed expansion (status, its ErrorCode) whose first
// header went into header; central_known tells whether the central
// directory's sizes were given.
HeaderProblem header_problem(const HeaderRecord &header, uint16_t status, bool central_known);
