// Container headers and trailers of the gzip member (RFC 1952, 2.3) and the
// single zip entry (local file header, data descriptor), read one source
// byte at a time; plus the copy of a zip entry stored without compression.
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
#include "decompress/state.h"

namespace {

constexpr uint8_t kGzipForbiddenFlags = 0xE2;    // FHCRC and the reserved bits
constexpr uint8_t kGzipExtra = 0x04;
constexpr uint8_t kGzipName = 0x08;
constexpr uint8_t kGzipComment = 0x10;
constexpr uint16_t kZipForbiddenFlags = 0x1FF1;

bool fail(ErrorCode code)
{
    error_code = code;
    return false;
}

// Takes source values up to and including a zero; false at a -1.
bool skip_zero_terminated()
{
    const ByteSource source = decompressor_state.source;
    for (;;) {
        int byte = source();
        if (byte < 0)
            return false;
        if (byte == 0)
            return true;
    }
}

bool parse_gzip_header(DecompressorState *s)
{
    s->method = uint16_t(s->source());
    s->header_flags = uint16_t(s->source());
    if (s->header_flags & kGzipForbiddenFlags)
        return fail(kErrorReserved);
    if (skip_source_bytes(6) < 0)
        return fail(kErrorHeaderEof);
    if (s->header_flags & kGzipExtra) {
        uint16_t extra_length = read_source_u16();
        if (skip_source_bytes(extra_length) < 0)
            return fail(kErrorHeaderEof);
    }
    if ((s->header_flags & kGzipName) && !skip_zero_terminated())
        return fail(kErrorHeaderEof);
    if ((s->header_flags & kGzipComment) && !skip_zero_terminated())
        return fail(kErrorHeaderEof);
    return true;
}

bool parse_zip_header(DecompressorState *s)
{
    if (skip_source_bytes(2) < 0)
        return fail(kErrorHeaderEof);
    s->header_flags = read_source_u16();
    if (s->header_flags & kZipForbiddenFlags)
        return fail(kErrorReserved);
    s->method = read_source_u16();
    if (skip_source_bytes(4) < 0)
        return fail(kErrorHeaderEof);
    s->expected_crc = read_source_u32();
    s->compressed_size = read_source_u32();
    s->expected_size = read_source_u32();
    uint32_t name_length = read_source_u16();
    uint32_t extra_length = read_source_u16();
    if (name_length + extra_length + kZipLocalHeaderSize > 0xFFFF)
        return fail(kErrorHeaderEof);
    if (skip_source_bytes(uint16_t(name_length + extra_length)) < 0)
        return fail(kErrorHeaderEof);
    return true;
}

// The rest of the two sizes of a data descriptor, after the first 4 bytes
// of the compressed size: 4 bytes each, or 8 bytes each in the Zip64 form
// that writers switch to once an entry reaches 4 GiB. The next 32-bit value
// tells them apart: in the classic form it is the uncompressed size and so
// equals the bytes delivered; in the Zip64 form it is the high half of the
// compressed size, far below the bytes delivered (only an entry of 0 or 1
// byte, which never takes the Zip64 form, could match). The uncompressed
// size goes into expected_size; the compressed size is not used.
void read_descriptor_sizes(DecompressorState *s)
{
    uint32_t next = read_source_u32();
    if (s->output_total < kZip64Mark && next == s->output_total) {
        s->expected_size = next;
        return;
    }
    uint64_t low = read_source_u32();
    uint64_t high = read_source_u32();
    s->expected_size = low | high << 32;
}

// The data descriptor of a zip entry with flag bit 3. Returns true when the
// CRC-32 has already been matched (a descriptor with its signature).
bool read_data_descriptor(DecompressorState *s)
{
    uint32_t first = read_source_u32();
    if (first == kZipDescriptorSignature) {
        uint32_t second = read_source_u32();
        if (second == crc_final()) {
            s->expected_crc = second;
            read_source_u32();  // compressed size, or its low half
            read_descriptor_sizes(s);
            return true;
        }
        // No signature after all: the CRC-32 happens to be the signature's
        // value, and second was the compressed size (or its low half).
        s->expected_crc = first;
        read_descriptor_sizes(s);
        return false;
    }
    s->expected_crc = first;
    read_source_u32();  // compressed size, or its low half
    read_descriptor_sizes(s);
    return false;
}

}  // namespace

int skip_source_bytes(uint16_t n)
{
    const ByteSource source = decompressor_state.source;
    for (; n > 0; --n)
        if (source() < 0)
            return -1;
    return 0;
}

uint16_t read_source_u16()
{
    const ByteSource source = decompressor_state.source;
    int lo = source();
    int hi = source();
    return uint16_t(uint16_t(lo) | uint16_t((hi & 0xFF) << 8));
}

uint32_t read_source_u32()
{
    DecompressorState *s = &decompressor_state;
    uint32_t value = 0;
    unsigned position = 0;
    if (s->bit_count != 0) {
        unsigned count = s->bit_count - s->bit_count % 8u;
        uint32_t buffer = s->bit_buffer >> (s->bit_count % 8u);
        unsigned received = count - s->bit_overrun;
        for (; position < count && position < 32; position += 8) {
            if (position >= received) {
                value |= 0xFFFFFFFFu << position;  // a byte past the end reads as -1
                break;
            }
            value |= (buffer & 0xFF) << position;
            buffer >>= 8;
        }
        if (position < count)
            position = 32;
        s->bit_buffer = 0;
        s->bit_count = 0;
        s->bit_overrun = 0;
    }
    for (; position < 32; position += 8)
        value |= uint32_t(int32_t(s->source())) << position;
    return value;
}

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
    if (ok)
        s->state_flags |= kHeaderParsed;
    return ok;
}

int32_t copy_stored_entry(uint8_t *buffer, uint16_t max)
{
    DecompressorState *s = &decompressor_state;
    s->state_flags = uint8_t((s->state_flags & ~kBlockTypeMask) | kBlockStored);
    const uint32_t n = max < s->compressed_size ? max : s->compressed_size;
    const ByteSource source = s->source;
    uint32_t k = 0;
    bool ended = false;
    for (; k < n; ++k) {
        int byte = source();
        if (byte < 0) {
            ended = true;
            break;
        }
        buffer[k] = uint8_t(byte);
    }
    s->compressed_size -= k;
    crc_update(buffer, k);
    s->output_total += k;
    if (s->compressed_size == 0) {
        s->state_flags &= uint8_t(~kBlockTypeMask);
        s->state_flags |= kFinalBegun;
    }
    if (ended) {
        error_code = kErrorBadData;
        return -1;
    }
    return int32_t(k);
}

int16_t verify_trailer()
{
    DecompressorState *s = &decompressor_state;
    bool crc_matched = false;
    if (s->container == kContainerGzip) {
        s->expected_crc = read_source_u32();
        s->expected_size = read_source_u32();
    } else if (s->header_flags & kZipDescriptorFlag) {
        crc_matched = read_data_descriptor(s);
    }
#ifndef KSPACK_FUZZ_SKIP_CRC
    if (!crc_matched && crc_final() != s->expected_crc) {
        error_code = kErrorBadCrc;
        return -1;
    }
#else
    // Fuzz builds only (fuzz/CMakeLists.txt): mutated streams get past the
    // CRC-32 to the size and record checks. The ordinary build never skips it.
    (void)crc_matched;
#endif
    // gzip's ISIZE holds the size modulo 2^32.
    const uint64_t delivered = s->container == kContainerGzip ? uint32_t(s->output_total) : s->output_total;
    if (delivered != s->expected_size) {
        error_code = kErrorBadSize;
        return -1;
    }
    if (s->container == kContainerGzip) {
        // A second member right after this one would be lost: say so.
        if (s->probe_next_member && s->source() == 0x1F && s->source() == 0x8B) {
            error_code = kErrorMoreData;
            return 7;
        }
        return 0;
    }
    uint32_t signature = read_source_u32();
    if (signature == kZipCentralHeaderSignature)
        return 0;
    if (signature == kZipLocalHeaderSignature) {
        error_code = kErrorMoreData;
        return 7;
    }
    error_code = kErrorBadData;
    return 6;
}
