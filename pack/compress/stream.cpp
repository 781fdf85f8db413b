// The compressor's stream interface and its two containers (RFC 1952 gzip
// member; a zip file of one entry, with data descriptor, central directory
// file header and end of central directory record; see doc/gzip-member.md
// and doc/zip-entry.md). The entry's name is empty and the gzip member has
// no name unless compress_begin_entry gives one. A stream is open from a
// compress_begin that got past its memory checks until compress_end, which
// always closes it and releases every buffer. The CRC-32 register and
// input_total cover exactly the bytes pushed. Buffers of a stream abandoned
// after a failure stay held and are reused by the next begin. Once a write
// has failed, the parse and block state are mid-way and must not be run
// again: the stream is marked broken, later writes fail at once with the
// write error, and compress_end only closes and releases.
//
// Sizes are counted in 64 bits. A zip entry whose compressed or expanded
// size reaches 0xFFFFFFFF (4 GiB), is closed by the Zip64 forms of its
// records: a data descriptor with 8-byte sizes, the sizes in a Zip64 extra
// field of the central directory file header, and the Zip64 end of central
// directory record and locator before the end record. Smaller entries get
// exactly the classic records.
#include "compress/compressor.h"

#include <cstring>
#include <initializer_list>

#include "common/container_constants.h"
#include "common/crc32.h"
#include "common/error_code.h"
#include "compress/bit_output.h"
#include "compress/block_emit.h"
#include "compress/match_finder.h"
#include "compress/state.h"
#include "compress/stream.h"

namespace compressor {
namespace {

// Writes each value with write_u16le (16-bit fields) or write_u32le (32-bit
// fields, and 64-bit ones as two halves, low first); returns false at the
// first refused byte.
struct Field {
    uint64_t value;
    int bytes;  // 2, 4 or 8
};

bool write_fields(std::initializer_list<Field> fields)
{
    for (const Field &f : fields) {
        bool written = f.bytes == 2 ? write_u16le(uint16_t(f.value)) : write_u32le(uint32_t(f.value));
        if (written && f.bytes == 8)
            written = write_u32le(uint32_t(f.value >> 32));
        if (!written)
            return false;
    }
    return true;
}

constexpr uint8_t kGzipNameFlag = 0x08;     // FNAME
constexpr uint16_t kZipUtf8Flag = 0x0800;   // the entry's name is UTF-8
constexpr uint16_t kUnixHost = 3 << 8;      // "version made by": the host system in its high byte
constexpr uint32_t kUnixRegularFile = 0100644;  // st_mode of a regular rw-r--r-- file

// The entry's name, byte by byte; false at the first refused byte.
bool write_entry_name()
{
    const CompressorState &s = compressor_state;
    return write_bytes(reinterpret_cast<const uint8_t *>(s.entry_name), s.entry_name_length);
}

bool write_gzip_header()
{
    const CompressorState &s = compressor_state;
    const bool named = s.entry_name_length > 0;
    // ID1 ID2, CM, FLG (FNAME or nothing), MTIME, XFL, OS = 0; the name
    // with its terminating zero.
    bool written = write_fields({{kGzipMagic, 2},
                                 {uint16_t(kGzipMethodDeflate | (named ? kGzipNameFlag : 0) << 8), 2},
                                 {s.gzip_mtime, 4},
                                 {uint32_t(s.speed_flags & 0xFF), 2}});
    const uint8_t end_of_name = 0;
    return written && (!named || (write_entry_name() && write_bytes(&end_of_name, 1)));
}

bool write_zip_local_header()
{
    const CompressorState &s = compressor_state;
    return write_fields({{kZipLocalHeaderSignature, 4},
                         {kZipVersionNeeded, 2},
                         {s.speed_flags, 2},
                         {kZipMethodDeflate, 2},
                         {s.time_stamp, 4},
                         {0, 4},
                         {0, 4},
                         {0, 4},
                         {s.entry_name_length, 2},
                         {0, 2}}) &&
           write_entry_name();
}

bool needs_zip64(uint64_t csize)
{
    return csize >= kZip64Mark || compressor_state.input_total >= kZip64Mark;
}

// The bytes of the zip trailer: data descriptor, central directory file
// header, end records.
uint64_t zip_trailer_size(uint64_t csize)
{
    const uint32_t name = compressor_state.entry_name_length;  // in the central file header
    if (!needs_zip64(csize))
        return kZipDescriptorSize + kZipCentralHeaderSize + name + kZipEndRecordSize;
    return kZip64DescriptorSize + kZipCentralHeaderSize + name + kZip64ExtraSize + kZip64EndRecordSize +
           kZip64EndLocatorSize + kZipEndRecordSize;
}

bool write_zip_trailer(uint32_t crc, uint64_t csize)
{
    const CompressorState &s = compressor_state;
    const bool zip64 = needs_zip64(csize);
    const int size_bytes = zip64 ? 8 : 4;
    const uint64_t central_offset =
        kZipLocalHeaderSize + s.entry_name_length + csize + (zip64 ? kZip64DescriptorSize : kZipDescriptorSize);
    const uint32_t extra_size = zip64 ? kZip64ExtraSize : 0;
    const uint64_t central_size = kZipCentralHeaderSize + s.entry_name_length + extra_size;
    // A UTF-8 name is written as made on Unix: Info-ZIP's unzip reads the
    // names of MS-DOS entries in the DOS code page whatever flag bit 11
    // says. Unix entries carry their mode; a plain rw-r--r-- file.
    const bool unix_made = (s.speed_flags & kZipUtf8Flag) != 0;
    const uint16_t made_by = uint16_t((zip64 ? kZip64Version : kZipVersionMadeBy) | (unix_made ? kUnixHost : 0));
    const uint32_t external = unix_made ? kUnixRegularFile << 16 : 0;
    const uint16_t needed = zip64 ? kZip64Version : kZipVersionNeeded;
    bool written = write_fields({// data descriptor
                                 {kZipDescriptorSignature, 4},
                                 {crc, 4},
                                 {csize, size_bytes},
                                 {s.input_total, size_bytes},
                                 // central directory file header
                                 {kZipCentralHeaderSignature, 4},
                                 {made_by, 2},
                                 {needed, 2},
                                 {s.speed_flags, 2},
                                 {kZipMethodDeflate, 2},
                                 {s.time_stamp, 4},
                                 {crc, 4},
                                 {zip64 ? kZip64Mark : csize, 4},
                                 {zip64 ? kZip64Mark : s.input_total, 4},
                                 {s.entry_name_length, 2},  // file name length
                                 {extra_size, 2},           // extra field length
                                 {0, 2},    // file comment length
                                 {0, 2},    // disk number start
                                 {0, 2},    // internal file attributes
                                 {external, 4},  // external file attributes
                                 {0, 4}});  // relative offset of local header
    written = written && write_entry_name();
    if (written && zip64) {
        written = write_fields({// Zip64 extended information: the sizes the header marks
                                {kZip64ExtraTag, 2},
                                {kZip64ExtraSize - 4, 2},
                                {s.input_total, 8},  // the uncompressed size comes first
                                {csize, 8},
                                // Zip64 end of central directory record
                                {kZip64EndRecordSignature, 4},
                                {kZip64EndRecordSize - 12, 8},  // the size of the rest of the record
                                {kZip64Version, 2},
                                {kZip64Version, 2},
                                {0, 4},  // number of this disk
                                {0, 4},  // disk with the central directory
                                {1, 8},  // entries on this disk
                                {1, 8},  // entries in all
                                {central_size, 8},
                                {central_offset, 8},
                                // Zip64 end of central directory locator
                                {kZip64EndLocatorSignature, 4},
                                {0, 4},
                                {central_offset + central_size, 8},
                                {1, 4}});  // total number of disks
    }
    return written && write_fields({// end of central directory record
                                    {kZipEndRecordSignature, 4},
                                    {0, 2},
                                    {0, 2},
                                    {1, 2},
                                    {1, 2},
                                    {central_size, 4},
                                    {central_offset < kZip64Mark ? central_offset : kZip64Mark, 4},
                                    {0, 2}});
}

}  // namespace

uint32_t pack_dos_time_stamp(const std::tm &local)
{
    int year = local.tm_year + 1900;
    if (year < 1980)
        return (1u << 5 | 1u) << 16;
    if (year > 2107)
        return uint32_t((127u << 9 | 12u << 5 | 31u) << 16 | (23u << 11 | 59u << 5 | 29u));
    uint32_t date = uint32_t((year - 1980) << 9 | (local.tm_mon + 1) << 5 | local.tm_mday);
    int second = local.tm_sec > 59 ? 59 : local.tm_sec;  // a leap second
    uint32_t time = uint32_t(local.tm_hour << 11 | local.tm_min << 5 | second / 2);
    return date << 16 | time;
}

uint32_t dos_time_stamp_of(int64_t seconds)
{
    std::time_t when = std::time_t(seconds);
    std::tm local{};
#if defined(_WIN32)
    localtime_s(&local, &when);
#else
    localtime_r(&when, &local);
#endif
    return pack_dos_time_stamp(local);
}

uint32_t current_time_stamp()
{
    return dos_time_stamp_of(int64_t(std::time(nullptr)));
}

void release_compressor_buffers()
{
    release_matcher_buffers();
    release_symbol_buffers();
}

}  // namespace compressor

// The stream interface is the engine's face to its callers, outside its
// namespace.
using namespace compressor;

namespace {

// The byte sink of a stream begun with a block sink: single bytes (headers,
// trailers, code descriptions) go to the block sink one at a time.
int hand_byte_to_block_sink(uint16_t byte)
{
    const uint8_t b = uint8_t(byte);
    return compressor_state.block_sink(&b, 1, compressor_state.block_context);
}

// True when the name holds a byte above 0x7F and is valid UTF-8 (no
// overlong forms, surrogates or values past U+10FFFF are checked for: a
// name of the command line that decodes is taken as meant).
bool is_utf8_beyond_ascii(const char *name, size_t length)
{
    bool beyond = false;
    for (size_t i = 0; i < length;) {
        const uint8_t lead = uint8_t(name[i]);
        const size_t tail = lead < 0x80 ? 0 : (lead & 0xE0) == 0xC0 ? 1 : (lead & 0xF0) == 0xE0 ? 2
                                             : (lead & 0xF8) == 0xF0 ? 3 : 4;
        if (tail == 4 || i + tail >= length)
            return false;
        for (size_t k = 1; k <= tail; ++k)
            if ((uint8_t(name[i + k]) & 0xC0) != 0x80)
                return false;
        beyond |= tail > 0;
        i += tail + 1;
    }
    return beyond;
}

// Takes the entry's name and time into the state; false when the name is
// too long for the zip field.
bool take_entry_header(CompressorState *s, const EntryHeader *entry)
{
    s->entry_name = nullptr;
    s->entry_name_length = 0;
    s->gzip_mtime = 0;
    if (entry == nullptr)
        return true;
    const size_t length = entry->name != nullptr ? std::strlen(entry->name) : 0;
    if (length > 0xFFFF)
        return false;
    s->entry_name = entry->name;
    s->entry_name_length = uint16_t(length);
    if (entry->has_time && entry->modified_seconds > 0 && entry->modified_seconds <= int64_t(0xFFFFFFFF))
        s->gzip_mtime = uint32_t(entry->modified_seconds);
    return true;
}

// The zip entry's flag and time: the speed bits, the data descriptor, the
// UTF-8 name flag; the file's time, or now.
void set_zip_entry_fields(CompressorState *s, const EntryHeader *entry)
{
    s->speed_flags = uint16_t(s->speed_flags + kZipDescriptorFlag);
    if (is_utf8_beyond_ascii(s->entry_name, s->entry_name_length))
        s->speed_flags = uint16_t(s->speed_flags | kZipUtf8Flag);
    const bool has_time = entry != nullptr && entry->has_time;
    s->time_stamp = has_time ? dos_time_stamp_of(entry->modified_seconds) : current_time_stamp();
}

uint16_t begin_stream(ByteSink sink, BlockSink block_sink, void *context, uint16_t container, int16_t level,
                      const EntryHeader *entry)
{
    CompressorState &s = compressor_state;
    if (level < 1 || level > 9 || (container != kContainerZip && container != kContainerGzip) ||
        !take_entry_header(&s, entry)) {
        error_code = kErrorReserved;
        return kErrorReserved;
    }
    s.level = uint16_t(level);
    s.speed_flags = level == 1 ? 4 : level == 9 ? 2 : 0;
    s.container = container;
    crc_reset();
    reset_bits();
    if (!prepare_block_coder())
        return kErrorNoMemory;
    if (!prepare_matcher()) {
        release_symbol_buffers();
        return kErrorNoMemory;
    }
    s.sink = sink;
    s.block_sink = block_sink;
    s.block_context = context;
    s.stream_broken = false;
    bool written;
    if (container == kContainerGzip) {
        written = write_gzip_header();
    } else {
        set_zip_entry_fields(&s, entry);
        written = write_zip_local_header();
    }
    if (!written) {
        s.stream_broken = true;
        return kErrorWrite;
    }
    s.input_total = 0;
    return 0;
}

}  // namespace

uint16_t compress_begin(ByteSink sink, uint16_t container, int16_t level)
{
    return begin_stream(sink, nullptr, nullptr, container, level, nullptr);
}

uint16_t compress_begin_blocks(BlockSink sink, void *context, uint16_t container, int16_t level)
{
    return begin_stream(hand_byte_to_block_sink, sink, context, container, level, nullptr);
}

uint16_t compress_begin_entry(BlockSink sink, void *context, uint16_t container, int16_t level,
                              const EntryHeader *entry)
{
    return begin_stream(hand_byte_to_block_sink, sink, context, container, level, entry);
}

uint16_t compress_write(const uint8_t *data, uint16_t length)
{
    CompressorState &s = compressor_state;
    if (s.sink == nullptr) {
        error_code = kErrorUninitialized;
        return kFailed16;
    }
    if (s.stream_broken) {
        error_code = kErrorWrite;
        return kFailed16;
    }
    if (length > 0) {
        crc_update(data, length);
        s.input_total += length;
    }
    if (!(s.level <= 3 ? parse_greedy(data, length) : parse_lazy(data, length))) {
        s.stream_broken = true;
        return kFailed16;
    }
    return length;
}

namespace compressor {

uint64_t close_stream(bool data_complete)
{
    CompressorState &s = compressor_state;
    uint64_t result = kFailed64;
    if (data_complete) {
        uint64_t csize = s.compressed_bit_count >> 3;
        uint32_t crc = crc_final();
        bool written;
        if (s.container == kContainerGzip) {
            written = write_fields({{crc, 4}, {uint32_t(s.input_total), 4}});  // ISIZE: modulo 2^32
            const uint32_t name = s.entry_name_length > 0 ? s.entry_name_length + 1u : 0u;  // with its zero
            result = kGzipHeaderSize + name + csize + kGzipTrailerSize;
        } else {
            written = write_zip_trailer(crc, csize);
            result = kZipLocalHeaderSize + s.entry_name_length + csize + zip_trailer_size(csize);
        }
        if (!written)
            result = kFailed64;
    }
    s.sink = nullptr;
    s.block_sink = nullptr;
    release_compressor_buffers();
    return result;
}

}  // namespace compressor

uint64_t compress_end_counting()
{
    compressor_state.reserve_ahead = 0;
    return close_stream(compress_write(nullptr, 0) == 0);
}

uint32_t compress_end()
{
    uint64_t total = compress_end_counting();
    return total == kFailed64 ? kFailed32 : saturate_byte_count(total);
}
