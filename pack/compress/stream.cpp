// The compressor's stream interface and its two containers (RFC 1952 gzip
// member; a zip file of one entry with an empty name, with data descriptor,
// central directory file header and end of central directory record; see
// doc/gzip-member.md and doc/zip-entry.md). A stream is open from a
// compress_begin that got past its memory checks until compress_end, which
// always closes it and releases every buffer. The CRC-32 register and
// input_total cover exactly the bytes pushed. Buffers of a stream abandoned
// after a failure stay held and are reused by the next begin. Once a write
// has failed, the parse and block state are mid-way and must not be run
// again: the stream is marked broken, later writes fail at once with the
// write error, and compress_end only closes and releases.
#include "compress/compressor.h"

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

// Writes each value with write_u16le (16-bit fields) or write_u32le;
// returns false at the first refused byte.
struct Field {
    uint32_t value;
    int bytes;  // 2 or 4
};

bool write_fields(std::initializer_list<Field> fields)
{
    for (const Field &f : fields) {
        int16_t r = f.bytes == 4 ? write_u32le(f.value) : write_u16le(uint16_t(f.value));
        if (r != 0)
            return false;
    }
    return true;
}

bool write_gzip_header()
{
    const CompressorState &s = compressor_state;
    // ID1 ID2, CM and FLG = 0, MTIME = 0, XFL, OS = 0.
    return write_fields({{kGzipMagic, 2},
                         {kGzipMethodDeflate, 2},
                         {0, 4},
                         {uint32_t(s.speed_flags & 0xFF), 2}});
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
                         {0, 2},
                         {0, 2}});
}

bool write_zip_trailer(uint32_t crc, uint32_t csize)
{
    const CompressorState &s = compressor_state;
    return write_fields({// data descriptor
                         {kZipDescriptorSignature, 4},
                         {crc, 4},
                         {csize, 4},
                         {s.input_total, 4},
                         // central directory file header
                         {kZipCentralHeaderSignature, 4},
                         {kZipVersionMadeBy, 2},
                         {kZipVersionNeeded, 2},
                         {s.speed_flags, 2},
                         {kZipMethodDeflate, 2},
                         {s.time_stamp, 4},
                         {crc, 4},
                         {csize, 4},
                         {s.input_total, 4},
                         {0, 2},  // file name length
                         {0, 2},  // extra field length
                         {0, 2},  // file comment length
                         {0, 2},  // disk number start
                         {0, 2},  // internal file attributes
                         {0, 4},  // external file attributes
                         {0, 4},  // relative offset of local header
                         // end of central directory record
                         {kZipEndRecordSignature, 4},
                         {0, 2},
                         {0, 2},
                         {1, 2},
                         {1, 2},
                         {kZipCentralHeaderSize, 4},
                         {csize + kZipLocalHeaderSize + kZipDescriptorSize, 4},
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

uint32_t current_time_stamp()
{
    std::time_t now = std::time(nullptr);
    std::tm local{};
#if defined(_WIN32)
    localtime_s(&local, &now);
#else
    localtime_r(&now, &local);
#endif
    return pack_dos_time_stamp(local);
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
    return compressor_state.block_sink(&b, 1);
}

uint16_t begin_stream(ByteSink sink, BlockSink block_sink, uint16_t container, int16_t level)
{
    CompressorState &s = compressor_state;
    if (level < 1 || level > 9 || (container != kContainerZip && container != kContainerGzip)) {
        error_code = kErrorReserved;
        return kErrorReserved;
    }
    s.level = uint16_t(level);
    s.speed_flags = level == 1 ? 4 : level == 9 ? 2 : 0;
    s.container = container;
    crc_reset();
    reset_bits();
    if (prepare_block_coder() != 0) {
        error_code = kErrorNoMemory;
        return kErrorNoMemory;
    }
    if (prepare_matcher() != 0) {
        release_symbol_buffers();
        error_code = kErrorNoMemory;
        return kErrorNoMemory;
    }
    s.sink = sink;
    s.block_sink = block_sink;
    s.stream_broken = false;
    bool written;
    if (container == kContainerGzip) {
        written = write_gzip_header();
    } else {
        s.speed_flags = uint16_t(s.speed_flags + kZipDescriptorFlag);
        s.time_stamp = current_time_stamp();
        written = write_zip_local_header();
    }
    if (!written) {
        s.stream_broken = true;
        error_code = kErrorWrite;
        return kErrorWrite;
    }
    s.input_total = 0;
    return 0;
}

}  // namespace

uint16_t compress_begin(ByteSink sink, uint16_t container, int16_t level)
{
    return begin_stream(sink, nullptr, container, level);
}

uint16_t compress_begin_blocks(BlockSink sink, uint16_t container, int16_t level)
{
    return begin_stream(hand_byte_to_block_sink, sink, container, level);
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
    uint16_t result = s.level <= 3 ? parse_greedy(data, length) : parse_lazy(data, length);
    if (result == kFailed16) {
        s.stream_broken = true;
        error_code = kErrorWrite;
    }
    return result;
}

uint32_t compress_end()
{
    CompressorState &s = compressor_state;
    uint32_t result = kFailed32;
    s.reserve_ahead = 0;
    if (compress_write(nullptr, 0) == 0) {
        uint32_t csize = s.compressed_bit_count >> 3;
        uint32_t crc = crc_final();
        bool written;
        if (s.container == kContainerGzip) {
            written = write_fields({{crc, 4}, {s.input_total, 4}});
            result = csize + kGzipHeaderSize + kGzipTrailerSize;
        } else {
            written = write_zip_trailer(crc, csize);
            result = csize + kZipLocalHeaderSize + kZipDescriptorSize + kZipCentralHeaderSize +
                     kZipEndRecordSize;
        }
        if (!written) {
            error_code = kErrorWrite;
            result = kFailed32;
        }
    }
    s.sink = nullptr;
    s.block_sink = nullptr;
    release_compressor_buffers();
    return result;
}
