// Bit-by-bit DEFLATE reader (RFC 1951) for tests; see deflate_reader.h.
#include "compress/deflate_reader.h"

#include <stdexcept>

#include "common/crc32.h"
#include "common/deflate_constants.h"

namespace {

// Decodes a DEFLATE stream for the tests and keeps the literals, matches and block boundaries
// along with the bytes. A BitReader hands out single bits, Code turns them into symbols, and
// read_deflate loops over blocks until one has its final bit set. Malformed input raises an
// exception inside the decoding helpers, which read_deflate catches and reports as an error text
// with ok left false. read_gzip_member wraps this with a check of the header and of the trailer
// that follows the last used byte.
struct BitReader {
    const uint8_t *data;
    size_t size;
    size_t bit = 0;
    int read_bit()
    {
        if (bit / 8 >= size)
            throw std::runtime_error("out of input");
        int b = (data[bit / 8] >> (bit % 8)) & 1;
        ++bit;
        return b;
    }
    // DEFLATE packs numbers lowest bit first, so the bit read first gets weight 1: the bits 1, 1,
    // 0 give 3. Huffman codes run the other way, which is why decode shifts its bits in itself.
    unsigned read_bits(int count)
    {
        unsigned v = 0;
        for (int i = 0; i < count; ++i)
            v |= unsigned(read_bit()) << i;
        return v;
    }
};

// A canonical code given by its lengths, decoded one bit at a time.
struct Code {
    std::vector<uint8_t> lengths;
    int count[16] = {};
    std::vector<int> sorted;  // symbols by length, then by value

    // Must run after lengths is filled and before decode. It starts from cleared counts, so
    // running it twice on the same lengths gives the same result, as happens for the fixed literal
    // code.
    void prepare()
    {
        for (int &c : count)
            c = 0;
        for (uint8_t l : lengths)
            ++count[l];
        // Length 0 marks a symbol without a code, so it must not count as one.
        count[0] = 0;
        sorted.clear();
        for (int len = 1; len < 16; ++len)
            for (size_t s = 0; s < lengths.size(); ++s)
                if (lengths[s] == len)
                    sorted.push_back(int(s));
    }

    // At each length, first is the lowest code of that length and index the number of symbols with
    // shorter codes. With lengths 1, 2, 2 and the bits 1, 0: at length 1 the code 1 is not below 0
    // + 1, so index becomes 1 and first 2; at length 2 the code is 2, which gives sorted[1],
    // symbol 1.
    int decode(BitReader &in) const
    {
        int code = 0, first = 0, index = 0;
        for (int len = 1; len < 16; ++len) {
            code |= in.read_bit();
            int n = count[len];
            if (code - first < n)
                return sorted[size_t(index + code - first)];
            index += n;
            first = (first + n) << 1;
            code <<= 1;
        }
        throw std::runtime_error("invalid code");
    }
};

Code fixed_lit_code()
{
    Code c;
    // Symbols 286 and 287 never stand for a length but still take up codes; without them the 9-bit
    // codes would start at 396 instead of 400.
    for (int s = 0; s < 288; ++s)
        c.lengths.push_back(uint8_t(fixed_literal_length(s)));
    c.prepare();
    return c;
}

void read_dynamic_codes(BitReader &in, Block &block, Code &lit, Code &dist)
{
    int hlit = int(in.read_bits(5)) + 257;
    int hdist = int(in.read_bits(5)) + 1;
    int hclen = int(in.read_bits(4)) + 4;
    Code cl;
    // Lengths not sent stay 0; the transmitted ones arrive in the permuted order of
    // code_length_order, not in symbol order.
    cl.lengths.assign(19, 0);
    for (int i = 0; i < hclen; ++i)
        cl.lengths[code_length_order[size_t(i)]] = uint8_t(in.read_bits(3));
    block.codelen_lengths = cl.lengths;
    cl.prepare();
    std::vector<uint8_t> all;
    // Both sets of lengths form one sequence, because a repeat may start in the literal lengths
    // and run on into the distance lengths.
    while (all.size() < size_t(hlit + hdist)) {
        int sym = cl.decode(in);
        if (sym < 16) {
            all.push_back(uint8_t(sym));
        } else if (sym == 16) {
            if (all.empty())
                throw std::runtime_error("repeat without length");
            uint8_t prev = all.back();
            for (unsigned i = 0, n = 3 + in.read_bits(2); i < n; ++i)
                all.push_back(prev);
        } else {
            // Symbol 17 gives 3 to 10 zeros, symbol 18 gives 11 to 138.
            unsigned n = sym == 17 ? 3 + in.read_bits(3) : 11 + in.read_bits(7);
            all.insert(all.end(), n, 0);
        }
    }
    // A repeat near the end can push the list past the announced total.
    if (all.size() != size_t(hlit + hdist))
        throw std::runtime_error("lengths overrun");
    lit.lengths.assign(all.begin(), all.begin() + hlit);
    dist.lengths.assign(all.begin() + hlit, all.end());
    lit.prepare();
    dist.prepare();
    block.lit_lengths = lit.lengths;
    block.dist_lengths = dist.lengths;
}

}  // namespace

Decoded read_deflate(const uint8_t *data, size_t size)
{
    Decoded d;
    BitReader in{data, size};
    try {
        bool final = false;
        while (!final) {
            Block block{};
            final = in.read_bit() != 0;
            block.final = final;
            block.type = int(in.read_bits(2));
            block.first_token = d.tokens.size();
            block.start = d.output.size();
            if (block.type == 0) {
                // Stored data starts on a byte boundary: bit 11 moves to 16, while bit 16 stays.
                in.bit = (in.bit + 7) / 8 * 8;
                unsigned len = in.read_bits(16), nlen = in.read_bits(16);
                if ((len ^ 0xFFFF) != nlen)
                    throw std::runtime_error("bad NLEN");
                // Stored bytes go to the output only, so such a block adds no tokens.
                for (unsigned i = 0; i < len; ++i)
                    d.output.push_back(uint8_t(in.read_bits(8)));
            } else if (block.type == 3) {
                throw std::runtime_error("block type 3");
            } else {
                Code lit, dist;
                if (block.type == 1) {
                    lit = fixed_lit_code();
                    // The 5-bit patterns 30 and 31 have no symbol here, so decode rejects them
                    // itself; the check on e below matters for dynamic codes, which may describe
                    // up to 32 distance symbols.
                    dist.lengths.assign(30, 5);
                    lit.prepare();
                    dist.prepare();
                } else {
                    read_dynamic_codes(in, block, lit, dist);
                }
                for (;;) {
                    int sym = lit.decode(in);
                    if (sym < 256) {
                        d.tokens.push_back({0, uint16_t(sym), d.output.size()});
                        d.output.push_back(uint8_t(sym));
                        continue;
                    }
                    if (sym == 256)
                        break;
                    int c = sym - 257;
                    if (c >= 29)
                        throw std::runtime_error("bad length symbol");
                    // The stream order is length code, its extra bits, distance code, its extra
                    // bits; these reads must stay in that sequence.
                    unsigned length = length_bases[size_t(c)] + in.read_bits(length_extra_bits[size_t(c)]);
                    int e = dist.decode(in);
                    if (e >= 30)
                        throw std::runtime_error("bad distance symbol");
                    unsigned distance = distance_bases[size_t(e)] + in.read_bits(distance_extra_bits[size_t(e)]);
                    // The output spans all blocks so far, so a match may reach back into an
                    // earlier block but not before the first byte.
                    if (distance > d.output.size())
                        throw std::runtime_error("distance too far back");
                    d.tokens.push_back({uint16_t(length), uint16_t(distance), d.output.size()});
                    // Copying byte by byte lets a match overlap its own output: distance 1 and
                    // length 5 repeat the last byte five times.
                    for (unsigned i = 0; i < length; ++i)
                        d.output.push_back(d.output[d.output.size() - distance]);
                }
            }
            block.size = d.output.size() - block.start;
            // Only completed blocks are listed; after an error the tokens and output of the broken
            // block remain without an entry here.
            d.blocks.push_back(std::move(block));
        }
        // A partly used last byte counts as used, so the gzip trailer starts right after it.
        d.bytes_used = (in.bit + 7) / 8;
        d.ok = true;
    } catch (const std::exception &e) {
        d.error = e.what();
    }
    return d;
}

Decoded read_gzip_member(const std::vector<uint8_t> &file)
{
    Decoded bad;
    // 18 is the 10-byte header plus the 8-byte trailer. The flags byte must be 0, since optional
    // fields would move the start of the data.
    if (file.size() < 18 || file[0] != 0x1F || file[1] != 0x8B || file[2] != 8 || file[3] != 0) {
        bad.error = "not a plain gzip member";
        return bad;
    }
    Decoded d = read_deflate(file.data() + 10, file.size() - 10);
    if (!d.ok)
        return d;
    // The exact fit rules out trailing bytes and also guarantees that the eight trailer bytes read
    // next exist.
    if (10 + d.bytes_used + 8 != file.size()) {
        d.ok = false;
        d.error = "trailer not at the end";
        return d;
    }
    const uint8_t *t = file.data() + 10 + d.bytes_used;
    uint32_t crc = uint32_t(t[0]) | uint32_t(t[1]) << 8 | uint32_t(t[2]) << 16 | uint32_t(t[3]) << 24;
    uint32_t isize = uint32_t(t[4]) | uint32_t(t[5]) << 8 | uint32_t(t[6]) << 16 | uint32_t(t[7]) << 24;
    // The CRC starts from all ones and is inverted at the end; the size field holds the length
    // modulo 2^32.
    if (crc != (crc_fold(0xFFFFFFFFu, d.output.data(), d.output.size()) ^ 0xFFFFFFFFu) ||
        isize != uint32_t(d.output.size())) {
        d.ok = false;
        d.error = "trailer mismatch";
    }
    return d;
}
