/*
 * Builds DEFLATE streams and gzip or zip wrappings byte by byte, then runs such data through the
 * engine and records how it went. The writers all go through one BitWriter, whose partial byte
 * carries over from one field to the next, so fields must be written in stream order and finish
 * called last. Expansion takes two routes that differ only in the source given to the engine; once
 * the stream has begun, both share one read loop. The block route keeps its position in a
 * file-wide plan, so only one such expansion can run at a time.
 */
#include "decompress/stream_builder.h"

#include <algorithm>
#include <iterator>

#include "common/crc32.h"
#include "common/error_code.h"
#include "common/deflate_constants.h"
#include "decompress/decompressor.h"

void BitWriter::bits(uint32_t value, unsigned n)
{
    // count stays in 0..7 between calls, because a full byte is moved out at once. With n = 0
    // nothing is written; n may not exceed 32, the width of value.
    for (unsigned i = 0; i < n; ++i) {
        pending |= ((value >> i) & 1u) << count;
        if (++count == 8) {
            bytes.push_back(uint8_t(pending));
            pending = 0;
            count = 0;
        }
    }
}

void BitWriter::code(uint32_t value, unsigned length)
{
    // Huffman codes go out from the top bit, unlike other fields: code 6 of length 3 is sent as 1,
    // 1, 0.
    for (unsigned i = length; i > 0; --i)
        bits((value >> (i - 1)) & 1u, 1);
}

void BitWriter::align()
{
    // With 3 bits pending this adds 5 zeros. On a byte boundary it adds nothing, so repeated calls
    // are harmless.
    if (count > 0)
        bits(0, 8 - count);
}

void BitWriter::raw(std::span<const uint8_t> data)
{
    align();
    bytes.insert(bytes.end(), data.begin(), data.end());
}

Bytes BitWriter::finish()
{
    align();
    return bytes;
}

void BitWriter::fixed_literal(unsigned symbol)
{
    // The fixed code has four ranges, each counting up from its own first code. Symbol 144 gets
    // 0x190 in 9 bits, and the end-of-block symbol 256 gets 0 in 7 bits.
    if (symbol < 144)
        code(0x30 + symbol, 8);
    else if (symbol < 256)
        code(0x190 + symbol - 144, 9);
    else if (symbol < 280)
        code(symbol - 256, 7);
    else
        code(0xC0 + symbol - 280, 8);
}

void BitWriter::fixed_distance(unsigned symbol)
{
    code(symbol, 5);
}

void BitWriter::fixed_match(unsigned length, unsigned distance)
{
    // Searches down from the last row for the largest base not above length; the remainder goes
    // into the extra bits. Length 14 finds base 13 in row 9, so symbol 266 is sent with extra bit
    // 1. A length below 3 or a distance of 0 would have no row to stop at.
    unsigned row = 28;
    while (length_bases[row] > length)
        --row;
    fixed_literal(257 + row);
    bits(length - length_bases[row], length_extra_bits[row]);
    unsigned d = 29;
    while (distance_bases[d] > distance)
        --d;
    fixed_distance(d);
    bits(distance - distance_bases[d], distance_extra_bits[d]);
}

std::vector<uint32_t> canonical_codes(std::span<const uint16_t> lengths)
{
    unsigned count[17] = {};
    for (uint16_t l : lengths)
        ++count[l];
    // Absent symbols have length 0 and must not count, or they would shift the first code of
    // length 1.
    count[0] = 0;
    uint32_t next[18] = {};
    uint32_t code = 0;
    for (unsigned bits = 1; bits <= 16; ++bits) {
        // The first code of a length follows the last one of the length before, with a zero bit
        // appended. Lengths {2, 1, 3, 3} give first codes 0, 2 and 6, hence the codes 2, 0, 6, 7.
        // Lengths may not exceed 16.
        code = (code + count[bits - 1]) << 1;
        next[bits] = code;
    }
    std::vector<uint32_t> codes(lengths.size());
    for (size_t i = 0; i < lengths.size(); ++i)
        if (lengths[i] != 0)
            codes[i] = next[lengths[i]]++;
    return codes;
}

void write_stored_block(BitWriter &w, bool final, std::span<const uint8_t> data)
{
    w.bits(final ? 1 : 0, 1);
    w.bits(0, 2);
    w.align();
    Bytes header;
    put_le16(header, uint32_t(data.size()));
    // NLEN is the complement of LEN. Both fields hold 16 bits, so data may have at most 65535
    // bytes.
    put_le16(header, uint32_t(~data.size()) & 0xFFFF);
    w.raw(header);
    w.raw(data);
}

void put_le16(Bytes &out, uint32_t value)
{
    out.push_back(uint8_t(value));
    out.push_back(uint8_t(value >> 8));
}

void put_le32(Bytes &out, uint32_t value)
{
    put_le16(out, value & 0xFFFF);
    put_le16(out, value >> 16);
}

uint32_t crc_of(std::span<const uint8_t> data)
{
    return ~crc_fold(0xFFFFFFFFu, data.data(), data.size());
}

Bytes make_gzip(std::span<const uint8_t> deflate, std::span<const uint8_t> plain)
{
    static constexpr uint8_t header[] = {0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 0, 3};
    Bytes out(sizeof header + deflate.size());
    std::copy(std::begin(header), std::end(header), out.begin());
    std::copy(deflate.begin(), deflate.end(), out.begin() + sizeof header);
    put_le32(out, crc_of(plain));
    put_le32(out, uint32_t(plain.size()));
    return out;
}

Bytes make_zip(std::span<const uint8_t> data, std::span<const uint8_t> plain, const ZipOptions &o)
{
    // With bit 3 set the CRC and sizes are zero here and follow the data instead.
    const bool descriptor = (o.flags & 0x0008) != 0;
    Bytes out = {0x50, 0x4B, 0x03, 0x04, 20, 0};
    put_le16(out, o.flags);
    put_le16(out, o.method);
    put_le32(out, 0);  // time and date
    put_le32(out, descriptor ? 0 : crc_of(plain));
    put_le32(out, descriptor ? 0 : uint32_t(data.size()));
    put_le32(out, descriptor ? 0 : uint32_t(plain.size()));
    put_le16(out, o.name_length);
    put_le16(out, o.extra_length);
    // Name and extra field are filler; only their lengths matter to a reader that skips them.
    out.insert(out.end(), size_t(o.name_length) + o.extra_length, 'n');
    out.insert(out.end(), data.begin(), data.end());
    if (descriptor) {
        if (o.descriptor_signature)
            put_le32(out, 0x08074B50);
        put_le32(out, crc_of(plain));
        put_le32(out, uint32_t(data.size()));
        put_le32(out, uint32_t(plain.size()));
    }
    put_le32(out, o.next_signature);
    return out;
}

namespace {

// The stream that block_memory_source hands over, and where it stands.
struct BlockPlan {
    // Both spans only refer to the caller's memory, which must outlive the expansion.
    std::span<const uint8_t> data;
    std::span<const size_t> sizes;
    size_t position;
    size_t next_size;
};
BlockPlan block_plan;

size_t block_memory_source(const uint8_t **bytes, void *)
{
    BlockPlan &p = block_plan;
    // The modulo makes the sizes repeat, so block_sizes may not be empty. Sizes {3, 5} over 10
    // bytes give blocks of 3, 5 and 2, then 0 once the data are used up.
    size_t n = p.sizes[p.next_size++ % p.sizes.size()];
    if (n > p.data.size() - p.position)
        n = p.data.size() - p.position;
    *bytes = p.data.data() + p.position;
    p.position += n;
    return n;
}

// Reads the begun stream in chunks and ends it as expand_memory says.
Expansion read_and_end(Expansion e, uint16_t chunk, bool end_after_failure);

}  // namespace

Expansion expand_memory(std::span<const uint8_t> data, uint16_t chunk, uint8_t container,
                        bool end_after_failure)
{
    Expansion e{};
    set_memory_source(data);
    e.begin = decompress_begin(memory_source, container);
    if (e.begin != 0)
        return e;
    return read_and_end(e, chunk, end_after_failure);
}

Expansion expand_memory_in_blocks(std::span<const uint8_t> data, std::span<const size_t> block_sizes,
                                  uint16_t chunk, uint8_t container, bool end_after_failure)
{
    Expansion e{};
    block_plan = BlockPlan{data, block_sizes, 0, 0};
    e.begin = decompress_begin_blocks(block_memory_source, nullptr, container);
    if (e.begin != 0)
        return e;
    return read_and_end(e, chunk, end_after_failure);
}

namespace {

Expansion read_and_end(Expansion e, uint16_t chunk, bool end_after_failure)
{
    // A chunk of 0 still gets one byte of buffer, so that data() points at real storage.
    Bytes buffer(chunk == 0 ? 1 : chunk);
    for (;;) {
        uint16_t n = decompress_read(buffer.data(), chunk);
        if (n == kFailed16) {
            e.read_failed = true;
            e.read_error = error_code;
            break;
        }
        e.output.insert(e.output.end(), buffer.begin(), buffer.begin() + n);
        // A short read marks the end. With chunk 0 no read can be shorter, so the loop has to stop
        // after one.
        if (n < chunk || chunk == 0)
            break;
    }
    if (!e.read_failed || end_after_failure) {
        e.end = decompress_end();
        e.end_error = error_code;
    }
    return e;
}

}  // namespace

namespace {

const std::vector<uint16_t> &code_length_code_lengths()
{
    // Thirteen codes of 4 bits and six of 5 bits fill the code space exactly: 13/16 + 6/32 = 1.
    static const std::vector<uint16_t> lengths = {4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 5, 5, 5, 5};
    return lengths;
}

}  // namespace

void write_symbol(BitWriter &w, std::span<const uint16_t> lengths, unsigned symbol)
{
    std::vector<uint32_t> codes = canonical_codes(lengths);
    w.code(codes.at(symbol), lengths[symbol]);
}

void write_dynamic_header(BitWriter &w, bool final, const DynamicHeader &h)
{
    w.bits(final ? 1 : 0, 1);
    w.bits(2, 2);
    // An override replaces only the announced count; the lengths sent below stay the same, so the
    // two can be made to disagree.
    unsigned hlit = h.hlit_override >= 0 ? unsigned(h.hlit_override) : unsigned(h.literal_lengths.size() - 257);
    unsigned hdist = h.hdist_override >= 0 ? unsigned(h.hdist_override) : unsigned(h.distance_lengths.size() - 1);
    w.bits(hlit, 5);
    w.bits(hdist, 5);
    // The field holds the count less 4, and all 19 lengths are sent, so none has to be trimmed.
    w.bits(19 - 4, 4);
    const auto &cl = h.code_length_code.empty() ? code_length_code_lengths() : h.code_length_code;
    for (unsigned k = 0; k < 19; ++k)
        w.bits(cl[code_length_order[k]], 3);
    if (!h.sequence.empty()) {
        for (auto [symbol, extra] : h.sequence) {
            write_symbol(w, cl, symbol);
            if (symbol == 16)
                w.bits(extra, 2);
            else if (symbol == 17)
                w.bits(extra, 3);
            else if (symbol == 18)
                w.bits(extra, 7);
        }
        return;
    }
    // Each length is sent as the symbol of the same number, so it must be 0..15; 16 to 18 are
    // repeat codes that need extra bits.
    for (uint16_t l : h.literal_lengths)
        write_symbol(w, cl, l);
    for (uint16_t l : h.distance_lengths)
        write_symbol(w, cl, l);
}

Bytes fixed_deflate(std::span<const uint8_t> plain)
{
    BitWriter w;
    w.bits(1, 1);
    w.bits(1, 2);
    for (uint8_t c : plain)
        w.fixed_literal(c);
    w.fixed_literal(256);
    return w.finish();
}
