// Container headers and trailers of the gzip member (RFC 1952, 2.3) and the
// single zip entry (local file header, data descriptor), read one byte at a
// time; plus the copy of a zip entry stored without compression.
//
// The header is read before any data; the trailer after the final block,
// starting at the byte that follows the one holding the block's last bit
// (read_source_u32 takes the whole bytes left in the bit buffer first).
// Nothing is buffered ahead of the source. Formats: doc/gzip-member.md and
// doc/zip-entry.md.
#include "decompress/containers.h"

#include "common/container_constants.h"
#include "common/crc32.h"
#include "common/error_code.h"
#include "decompress/bit_input.h"
#include "decompress/state.h"

namespace decompressor {
namespace {

constexpr uint8_t kGzipForbiddenFlags = 0xE2;    // FHCRC and the reserved bits
constexpr uint8_t kGzipReservedFlags = 0xE0;     // refused by every reading
constexpr uint8_t kGzipHeaderCrc = 0x02;
constexpr uint8_t kGzipExtra = 0x04;
constexpr uint8_t kGzipName = 0x08;
constexpr uint8_t kGzipComment = 0x10;
constexpr uint16_t kZipForbiddenFlags = 0x1FF1;
constexpr uint16_t kZipUtf8Flag = 0x0800;        // the name and comment are UTF-8
constexpr uint32_t kZipMaxHeaderSize = 0xFFFF;   // the local header with its name and extra field
constexpr uint16_t kGzipOsFieldsSize = 2;        // XFL, OS
constexpr uint16_t kZipVersionFieldSize = 2;     // version needed to extract
constexpr uint16_t kZipExtraHeaderSize = 4;      // tag and data size of one extra field

bool fail(ErrorCode code)
{
    error_code = code;
    return false;
}

uint8_t refused_gzip_flags(const DecompressorState *s)
{
    return s->rules.other_writers ? kGzipReservedFlags : kGzipForbiddenFlags;
}

uint16_t refused_zip_flags(const DecompressorState *s)
{
    return s->rules.other_writers ? uint16_t(kZipForbiddenFlags & ~kZipUtf8Flag) : kZipForbiddenFlags;
}

// Adds one byte of a name to the record (when there is one); bytes past
// kRecordedNameMax only mark the name as cut.
void record_name_byte(HeaderRecord *r, int byte)
{
    if (r == nullptr)
        return;
    if (r->name_length == kRecordedNameMax) {
        r->name_cut = true;
        return;
    }
    r->name[r->name_length++] = char(byte);
    r->name[r->name_length] = 0;
}

// Marks the record as filled from a header of this container, with no
// name yet.
void open_record(HeaderRecord *r, uint8_t container)
{
    if (r == nullptr)
        return;
    *r = HeaderRecord{};
    r->filled = true;
    r->container = container;
}

// Takes stream values up to and including a zero, adding them to record
// (null: none); false at a -1.
bool take_zero_terminated(HeaderRecord *record)
{
    for (;;) {
        int byte = take_stream_byte();
        if (byte == kSourceEnded)
            return false;
        if (byte == 0)
            return true;
        record_name_byte(record, byte);
    }
}

// Starts the header CRC over the four bytes already read (ID1, ID2, CM, FLG).
void start_header_crc(DecompressorState *s)
{
    const uint8_t first[4] = {uint8_t(kGzipMagic & 0xFF), uint8_t(kGzipMagic >> 8), uint8_t(s->method),
                              uint8_t(s->header_flags)};
    s->header_crc = crc_fold(0xFFFFFFFFu, first, sizeof first);
    s->header_crc_on = true;
}

// Reads CRC16 (the low half of the CRC-32 of the header bytes before it)
// and compares it.
bool check_header_crc(DecompressorState *s)
{
    s->header_crc_on = false;
    const uint16_t computed = uint16_t(~s->header_crc);
    int lo = take_stream_byte();
    int hi = take_stream_byte();
    if (hi == kSourceEnded)
        return fail(kErrorHeaderEof);
    if (uint16_t(lo | hi << 8) == computed)
        return true;
    if (s->rules.record != nullptr)
        s->rules.record->header_crc_bad = true;
    return fail(kErrorBadCrc);
}

// MTIME, XFL, OS; false when the source ends among them.
bool read_gzip_time(DecompressorState *s)
{
    uint32_t mtime = 0;
    if (!read_whole_u32(&mtime) || !skip_source_bytes(kGzipOsFieldsSize))
        return false;
    if (s->rules.record != nullptr)
        s->rules.record->time = mtime;
    return true;
}

bool parse_gzip_header(DecompressorState *s)
{
    HeaderRecord *record = s->rules.record;
    s->method = uint16_t(take_stream_byte());
    s->header_flags = uint16_t(take_stream_byte());
    open_record(record, kContainerGzip);
    if (record != nullptr) {
        record->flags = s->header_flags;
        record->method = s->method;
        record->has_name = (s->header_flags & kGzipName) != 0;
    }
    if (s->header_flags & refused_gzip_flags(s))
        return fail(kErrorReserved);
    if (s->header_flags & kGzipHeaderCrc)
        start_header_crc(s);
    if (!read_gzip_time(s))
        return fail(kErrorHeaderEof);
    if (s->header_flags & kGzipExtra) {
        uint16_t extra_length = read_source_u16();
        if (!skip_source_bytes(extra_length))
            return fail(kErrorHeaderEof);
    }
    if ((s->header_flags & kGzipName) && !take_zero_terminated(record))
        return fail(kErrorHeaderEof);
    if ((s->header_flags & kGzipComment) && !take_zero_terminated(nullptr))
        return fail(kErrorHeaderEof);
    return (s->header_flags & kGzipHeaderCrc) == 0 || check_header_crc(s);
}

// The 64-bit values of a Zip64 extended information field of data_size
// bytes: one for each of the uncompressed and compressed sizes (in this
// order) whose 32-bit field holds the mark; a local header may give both
// whatever they hold, so with room for both both are read and only the
// marked ones taken. Takes all data_size bytes; false when the source ends.
bool read_zip64_sizes(DecompressorState *s, uint16_t data_size, bool usize_marked, bool csize_marked)
{
    const bool both = data_size >= 16;
    uint32_t left = data_size;
    uint64_t *targets[2] = {&s->expected_size, &s->compressed_size};
    const bool marked[2] = {usize_marked, csize_marked};
    for (int i = 0; i < 2; ++i) {
        if ((!both && !marked[i]) || left < 8)
            continue;
        uint32_t low = 0, high = 0;
        if (!read_whole_u32(&low) || !read_whole_u32(&high))
            return false;
        left -= 8;
        if (marked[i])
            *targets[i] = uint64_t(low) | uint64_t(high) << 32;
    }
    return skip_source_bytes(uint16_t(left));
}

// Reads the extra field of a local header (extra_length bytes), taking
// the Zip64 sizes from it; false when the source ends inside it.
bool read_zip_extra_field(DecompressorState *s, uint32_t extra_length)
{
    const bool usize_marked = s->expected_size == kZip64Mark;
    const bool csize_marked = s->compressed_size == kZip64Mark;
    while (extra_length >= kZipExtraHeaderSize) {
        const uint16_t tag = read_source_u16();
        const uint16_t data_size = read_source_u16();
        extra_length -= kZipExtraHeaderSize;
        const uint16_t inside = uint16_t(data_size < extra_length ? data_size : extra_length);
        extra_length -= inside;
        bool read = tag == kZip64ExtraTag ? read_zip64_sizes(s, inside, usize_marked, csize_marked)
                                          : skip_source_bytes(inside);
        if (!read)
            return false;
    }
    return skip_source_bytes(uint16_t(extra_length));
}

// The name of the entry: n bytes, kept in the record when there is one.
bool take_zip_name(DecompressorState *s, uint32_t n)
{
    HeaderRecord *record = s->rules.record;
    if (record != nullptr)
        record->has_name = n > 0;
    for (; n > 0; --n) {
        int byte = take_stream_byte();
        if (byte == kSourceEnded)
            return false;
        record_name_byte(record, byte);
    }
    return true;
}

// What the local header cannot say and the central directory can: the
// size of a stored entry written with a data descriptor.
void take_central_sizes(DecompressorState *s)
{
    const ZipCentralEntry *central = s->rules.central;
    if (central == nullptr || !(s->header_flags & kZipDescriptorFlag))
        return;
    s->compressed_size = central->compressed_size;
}

void record_zip_header(DecompressorState *s, uint32_t dos_time)
{
    HeaderRecord *record = s->rules.record;
    if (record == nullptr)
        return;
    record->flags = s->header_flags;
    record->method = s->method;
    record->time = dos_time;
    record->compressed_size = s->compressed_size;
}

bool parse_zip_header(DecompressorState *s)
{
    if (!skip_source_bytes(kZipVersionFieldSize))
        return fail(kErrorHeaderEof);
    s->header_flags = read_source_u16();
    open_record(s->rules.record, kContainerZip);
    if (s->rules.record != nullptr)
        s->rules.record->flags = s->header_flags;
    if (s->header_flags & refused_zip_flags(s))
        return fail(kErrorReserved);
    s->method = read_source_u16();
    uint32_t dos_time = 0;
    if (!read_whole_u32(&dos_time))
        return fail(kErrorHeaderEof);
    s->expected_crc = read_source_u32();
    s->compressed_size = read_source_u32();
    s->expected_size = read_source_u32();
    uint32_t name_length = read_source_u16();
    uint32_t extra_length = read_source_u16();
    if (name_length + extra_length + kZipLocalHeaderSize > kZipMaxHeaderSize)
        return fail(kErrorHeaderEof);
    if (!take_zip_name(s, name_length))
        return fail(kErrorHeaderEof);
    bool extra_read = s->rules.other_writers ? read_zip_extra_field(s, extra_length)
                                             : skip_source_bytes(uint16_t(extra_length));
    if (!extra_read)
        return fail(kErrorHeaderEof);
    take_central_sizes(s);
    record_zip_header(s, dos_time);
    return true;
}

// The values the data are checked against, and whether each was read
// whole: a value with a byte past the end of the source never matches.
struct TrailerValues {
    bool crc_whole;
    bool size_whole;
    bool crc_matched;  // a descriptor with its signature has matched the CRC-32 already
};

// The rest of the two sizes of a data descriptor, after the first 4 bytes
// of the compressed size: 4 bytes each, or 8 bytes each in the Zip64 form
// that writers switch to once an entry reaches 4 GiB. The next 32-bit value
// tells them apart: in the classic form it is the uncompressed size and so
// equals the bytes delivered; in the Zip64 form it is the high half of the
// compressed size, far below the bytes delivered (only an entry of 0 or 1
// byte, which never takes the Zip64 form, could match). The uncompressed
// size goes into expected_size; the compressed size is not used. Returns
// whether every byte it read was there.
bool read_descriptor_sizes(DecompressorState *s)
{
    uint32_t next = 0;
    const bool next_whole = read_whole_u32(&next);
    if (next_whole && s->output_total < kZip64Mark && next == s->output_total) {
        s->expected_size = next;
        return true;
    }
    uint32_t low = 0, high = 0;
    const bool low_whole = read_whole_u32(&low);
    const bool high_whole = read_whole_u32(&high);
    s->expected_size = uint64_t(low) | uint64_t(high) << 32;
    return next_whole && low_whole && high_whole;
}

TrailerValues read_data_descriptor(DecompressorState *s)
{
    uint32_t first = 0;
    uint32_t unused = 0;
    const bool first_whole = read_whole_u32(&first);
    if (first == kZipDescriptorSignature) {
        uint32_t second = 0;
        const bool second_whole = read_whole_u32(&second);
        if (second_whole && second == crc_final()) {
            s->expected_crc = second;
            const bool unused_whole = read_whole_u32(&unused);  // compressed size, or its low half
            const bool sizes_whole = read_descriptor_sizes(s);
            return {true, unused_whole && sizes_whole, true};
        }
        // No signature after all: the CRC-32 happens to be the signature's
        // value, and second was the compressed size (or its low half).
        s->expected_crc = first;
        const bool sizes_whole = read_descriptor_sizes(s);
        return {first_whole, second_whole && sizes_whole, false};
    }
    const bool unused_whole = read_whole_u32(&unused);  // compressed size, or its low half
    s->expected_crc = first;
    const bool sizes_whole = read_descriptor_sizes(s);
    return {first_whole, unused_whole && sizes_whole, false};
}

TrailerValues read_trailer_values(DecompressorState *s)
{
    if (s->container == kContainerGzip) {
        uint32_t isize = 0;
        const bool crc_whole = read_whole_u32(&s->expected_crc);
        const bool size_whole = read_whole_u32(&isize);
        s->expected_size = isize;
        return {crc_whole, size_whole, false};
    }
    if (s->header_flags & kZipDescriptorFlag)
        return read_data_descriptor(s);
    return {true, true, false};
}

// After a verified gzip member: another member right after it would be
// lost, so it is reported, unless the caller finds the next member itself.
int16_t check_after_gzip_member()
{
    if (!decompressor_state.probe_next_member)
        return kEndVerified;
    if (take_stream_byte() == (kGzipMagic & 0xFF) && take_stream_byte() == (kGzipMagic >> 8)) {
        error_code = kErrorMoreData;
        return kEndMoreData;
    }
    return kEndVerified;
}

// After a verified zip entry: the next record must be the central directory.
int16_t check_after_zip_entry()
{
    uint32_t signature = read_source_u32();
    if (signature == kZipCentralHeaderSignature)
        return kEndVerified;
    if (signature == kZipLocalHeaderSignature) {
        error_code = kErrorMoreData;
        return kEndMoreData;
    }
    error_code = kErrorBadData;
    return kEndBadRecord;
}

}  // namespace

bool parse_container_header()
{
    DecompressorState *s = &decompressor_state;
    uint16_t magic = read_source_u16();
    if (s->container == kContainerGzip) {
        if (magic != kGzipMagic)
            return fail(kErrorBadMagic);
    } else if (s->container == kContainerZip) {
        if (magic != kZipMagicLow || read_source_u16() != kZipLocalHeaderHigh)
            return fail(kErrorBadMagic);
    } else if (magic == kZipMagicLow) {
        if (read_source_u16() != kZipLocalHeaderHigh)
            return fail(kErrorBadMagic);
        s->container = kContainerZip;
    } else if (magic == kGzipMagic) {
        s->container = kContainerGzip;
    } else {
        return fail(kErrorBadMagic);
    }
    bool ok = s->container == kContainerGzip ? parse_gzip_header(s) : parse_zip_header(s);
    s->header_crc_on = false;
    if (ok)
        s->state_flags |= kHeaderParsed;
    return ok;
}

int32_t copy_stored_entry(uint8_t *buffer, uint32_t max)
{
    DecompressorState *s = &decompressor_state;
    s->state_flags = uint8_t((s->state_flags & ~kBlockTypeMask) | kBlockStored);
    const uint32_t n = max < s->compressed_size ? max : uint32_t(s->compressed_size);
    const uint32_t k = uint32_t(take_stream_bytes(buffer, n));
    s->compressed_size -= k;
    crc_update(buffer, k);
    s->output_total += k;
    if (s->compressed_size == 0) {
        s->state_flags &= uint8_t(~kBlockTypeMask);
        s->state_flags |= kFinalBegun;
    }
    if (k < n) {
        error_code = kErrorBadData;
        return kExpandFailed;
    }
    return int32_t(k);
}

int16_t verify_trailer()
{
    DecompressorState *s = &decompressor_state;
    const TrailerValues t = read_trailer_values(s);
    bool crc_differs = !t.crc_whole;
#ifndef KSPACK_FUZZ_SKIP_CRC
    crc_differs |= !t.crc_matched && crc_final() != s->expected_crc;
#endif
    // (Fuzz builds, fuzz/CMakeLists.txt, compare no CRC-32 so that mutated
    // streams get past it to the size and record checks; the ordinary
    // build always compares it.)
    if (crc_differs) {
        error_code = kErrorBadCrc;
        return kEndFailed;
    }
    // gzip's ISIZE holds the size modulo 2^32.
    const uint64_t delivered = s->container == kContainerGzip ? uint32_t(s->output_total) : s->output_total;
    if (!t.size_whole || delivered != s->expected_size) {
        error_code = kErrorBadSize;
        return kEndFailed;
    }
    return s->container == kContainerGzip ? check_after_gzip_member() : check_after_zip_entry();
}

}  // namespace decompressor
