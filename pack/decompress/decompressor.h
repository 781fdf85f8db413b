// The decompressor's stream interface: a pull-style expander of one gzip
// member or one zip entry, fed by a ByteSource byte by byte or by a
// BlockSource a block at a time.
// Calling order: decompress_begin (or decompress_begin_blocks), any number
// of decompress_read, decompress_end. One stream at a time for the whole
// library.
#pragma once

#include <cstdint>

#include "common/callbacks.h"

// Opens a stream over source; container is a selector of common/callbacks.h.
// Returns 0, or 2 (error_code 2) when the window cannot be obtained.
uint16_t decompress_begin(ByteSource source, uint8_t container);

// Like decompress_begin, over a source that hands over blocks of bytes. The
// engine takes from each block only what it needs; the statuses and bytes
// delivered are those of a ByteSource giving the same bytes. context goes
// to every call of source.
uint16_t decompress_begin_blocks(BlockSource source, void *context, uint8_t container);

// Places up to max expanded bytes at buffer and returns their count; a count
// below max means the data are complete. Returns kFailed16 with error_code
// set on failure.
uint16_t decompress_read(uint8_t *buffer, uint16_t max);

// For a caller that takes the whole stream in order (a file, a pipe): the
// next piece of the expanded data, decoded straight into the engine's own
// window, which then serves as the output buffer (no copy into the
// caller's). *bytes points to the piece, which stays valid until the next
// call. Returns its length (at most 256 KB), 0 once the data are complete,
// or -1 with error_code set (then *bytes is null; the bytes this call
// decoded are not handed over, as with decompress_read). The first read of
// a stream decides how it is read: a stream read by decompress_read
// refuses this with error_code 1. The first call obtains the larger window
// this needs (error_code 2 when it cannot); the window is released with
// the stream as always. decompress_end verifies as after decompress_read.
int32_t decompress_read_direct(const uint8_t **bytes);

// Verifies the trailer, releases all memory and closes the stream. Returns
// 0 when the trailer verifies, otherwise -1, 6 or 7 with error_code set.
int16_t decompress_end();

// For a caller that expands one stream after another from the same block
// source (the members of a gzip file): decompress_end, but the bytes after
// the trailer that the engine has already been handed (held in its bit
// input or left in the current block) are kept for decompress_begin_next
// and decompress_peek_byte, together with the source.
int16_t decompress_end_keeping_input();

// Opens a stream on the bytes kept by decompress_end_keeping_input, from
// the same block source; results as decompress_begin's.
uint16_t decompress_begin_next(uint8_t container);

// The next byte of the kept input without taking it (a new block is asked
// for when the kept ones are used up), or -1 when the source has ended or
// nothing is kept.
int decompress_peek_byte();

// Lets go of the kept input (the caller's blocks may then go away).
void decompress_drop_kept_input();

// What the central directory of a zip archive says about its first entry
// (read_zip_central_entry in exports/expand_stream.h). A reader that can
// seek gets it before the entry, for the sizes that only the central
// directory holds (an entry written with a data descriptor and stored).
struct ZipCentralEntry {
    uint64_t entries;              // entries in the archive
    uint16_t flags;                // general purpose bit flag
    uint16_t method;               // compression method
    uint32_t crc;                  // CRC-32 of the expanded entry
    uint64_t compressed_size;      // Zip64 value when the 32-bit field holds the mark
    uint64_t uncompressed_size;    // likewise
    uint64_t local_header_offset;  // likewise
};

// Longest name a HeaderRecord holds, without its terminating zero.
inline constexpr uint16_t kRecordedNameMax = 1023;

// The fields of a container header that say what the member or entry is,
// as the engine read them (see decompress_record_header).
struct HeaderRecord {
    bool filled;                         // a header was read into the record
    uint8_t container;                   // kContainerZip or kContainerGzip
    uint16_t flags;                      // gzip FLG or the zip general purpose flag
    uint16_t method;                     // gzip CM or the zip compression method
    uint32_t time;                       // gzip MTIME (0: none), or zip DOS date << 16 | DOS time
    uint64_t compressed_size;            // zip: the local header's value (Zip64 value when given)
    bool header_crc_bad;                 // gzip FHCRC present and not matching the header
    bool has_name;                       // gzip FNAME present, or a zip name of at least one byte
    bool name_cut;                       // the name is longer than kRecordedNameMax (name holds its start)
    uint32_t header_size;                // bytes the whole header took (peek_header only; else 0)
    uint16_t name_length;                // bytes in name
    char name[kRecordedNameMax + 1];     // the name's bytes, then a zero
};

// The forms a stream reads besides those UNZIP reads, set after a begin
// and before the first read (each begin turns them all off again):
//  - other_writers: a gzip header CRC (FHCRC, checked: a mismatch fails the
//    first read with error_code 9 and header_crc_bad in the record), the
//    zip UTF-8 name flag (bit 11), and Zip64 sizes in the local header's
//    extra field;
//  - central: the sizes that a seeking reader found in the central
//    directory; a stored entry whose local header leaves its size to the
//    data descriptor (flag bit 3, size 0) is copied for its size there.
//    Null: none. The record must stay valid until the stream ends;
//  - record: receives the header fields when the header is read (null:
//    none); valid until the stream ends, owned by the caller.
struct ReadingRules {
    bool other_writers;
    const ZipCentralEntry *central;
    HeaderRecord *record;
};
void decompress_set_rules(const ReadingRules &rules);
