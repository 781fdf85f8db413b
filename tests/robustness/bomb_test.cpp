// A decompression bomb: a gzip member of about 10 MB that expands to about
// 4 GB of the byte 'a'. DEFLATE allows a ratio of about 1030:1 (a 258-byte
// match in 2 bits), so such files are valid and must simply expand; what
// must hold is that the engine's memory does not grow with the output. The
// member is made here: one dynamic block whose literal/length code gives
// the match of length 258 a 1-bit code and 'a' and end-of-block 2-bit
// codes, and whose distance code is the single 1-bit code of distance 1.
// Its CRC-32 is computed without touching the 5 GB, by raising the
// one-byte CRC step (an affine map over GF(2)) to the output length.
#include <cstdio>
#include <vector>

#include <gtest/gtest.h>

#include <unistd.h>

#include "common/callbacks.h"
#include "common/error_code.h"
#include "common/memory.h"
#include "decompress/decompressor.h"
#include "support/test_support.h"

namespace {

// LSB-first bit writer.
struct BitWriter {
    Bytes bytes;
    uint32_t buffer = 0;
    int count = 0;
    void put(uint32_t value, int bits) {  // fixed-width field, first bit = bit 0
        for (int i = 0; i < bits; ++i)
            put_bit((value >> i) & 1);
    }
    void put_code(uint32_t code, int length) {  // Huffman code, most significant bit first
        for (int i = length - 1; i >= 0; --i)
            put_bit((code >> i) & 1);
    }
    void put_bit(uint32_t bit) {
        buffer |= bit << count;
        if (++count == 8) {
            bytes.push_back(uint8_t(buffer));
            buffer = 0;
            count = 0;
        }
    }
    void flush() {
        if (count > 0)
            bytes.push_back(uint8_t(buffer));
        buffer = 0;
        count = 0;
    }
};

// s -> matrix * s ^ constant over GF(2); column i is the image of bit i.
struct Affine {
    uint32_t column[32];
    uint32_t constant;
};

uint32_t apply_linear(const Affine &f, uint32_t s)
{
    uint32_t r = 0;
    for (int i = 0; i < 32; ++i)
        if (s >> i & 1)
            r ^= f.column[i];
    return r;
}

// g after f.
Affine compose(const Affine &g, const Affine &f)
{
    Affine r;
    for (int i = 0; i < 32; ++i)
        r.column[i] = apply_linear(g, f.column[i]);
    r.constant = apply_linear(g, f.constant) ^ g.constant;
    return r;
}

uint32_t crc_step_linear(uint32_t s)  // one CRC-32 step over the byte 0
{
    for (int bit = 0; bit < 8; ++bit)
        s = (s >> 1) ^ (0xEDB88320u & (0u - (s & 1u)));
    return s;
}

// The CRC-32 of count copies of byte.
uint32_t crc_of_repeated_byte(uint8_t byte, uint64_t count)
{
    Affine step;
    for (int i = 0; i < 32; ++i)
        step.column[i] = crc_step_linear(1u << i);
    step.constant = crc_step_linear(byte);
    Affine result;
    for (int i = 0; i < 32; ++i)
        result.column[i] = 1u << i;
    result.constant = 0;
    for (; count > 0; count >>= 1) {
        if (count & 1)
            result = compose(step, result);
        step = compose(step, step);
    }
    return ~(apply_linear(result, 0xFFFFFFFFu) ^ result.constant);
}

// A gzip member holding one literal 'a', then `matches` matches of length
// 258 at distance 1, with `literals` further literals spread among them.
Bytes make_bomb(uint64_t matches, uint64_t literals, uint64_t *expanded)
{
    BitWriter w;
    w.bytes = {0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 0, 3};
    w.put(1, 1);   // BFINAL
    w.put(2, 2);   // dynamic
    w.put(29, 5);  // HLIT: 286 literal/length lengths
    w.put(0, 5);   // HDIST: 1 distance length
    w.put(14, 4);  // HCLEN: 18 code length code lengths
    // Code length code: 18 -> "0", 1 -> "10", 2 -> "11".
    const int order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    for (int i = 0; i < 18; ++i)
        w.put(order[i] == 18 ? 1 : (order[i] == 1 || order[i] == 2) ? 2 : 0, 3);
    auto zeros = [&](int n) {  // with code 18, 11..138 at a time
        while (n > 0) {
            int k = n > 138 ? 138 : n;
            w.put_code(0, 1);
            w.put(k - 11, 7);
            n -= k;
        }
    };
    zeros(97);            // 0..96
    w.put_code(3, 2);     // 'a': length 2
    zeros(158);           // 98..255
    w.put_code(3, 2);     // 256: length 2
    zeros(28);            // 257..284
    w.put_code(2, 2);     // 285: length 1
    w.put_code(2, 2);     // distance 0 (distance 1): length 1
    // Literal/length code: 285 -> "0", 'a' -> "10", 256 -> "11".
    w.put_code(2, 2);
    uint64_t out = 1;
    for (uint64_t i = 0; i < matches; ++i) {
        w.put_code(0, 1);
        w.put_code(0, 1);
        out += 258;
        for (uint64_t k = literals * i / matches; k < literals * (i + 1) / matches; ++k) {
            w.put_code(2, 2);
            ++out;
        }
    }
    w.put_code(3, 2);  // end of block
    w.flush();
    const uint32_t crc = crc_of_repeated_byte('a', out);
    for (uint32_t v : {crc, uint32_t(out)})
        for (int i = 0; i < 4; ++i)
            w.bytes.push_back(uint8_t(v >> (8 * i)));
    *expanded = out;
    return w.bytes;
}

long resident_kib()
{
    FILE *f = std::fopen("/proc/self/statm", "r");
    if (f == nullptr)
        return 0;
    long pages = 0, resident = 0;
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
        resident = 0;
    std::fclose(f);
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

}  // namespace

TEST(bomb, repeated_byte_crc_matches_a_plain_computation)
{
    for (uint64_t n : {0ull, 1ull, 2ull, 259ull, 100000ull}) {
        SCOPED_TRACE(n);
        uint32_t crc = 0xFFFFFFFFu;
        for (uint64_t i = 0; i < n; ++i) {
            crc ^= 'a';
            for (int bit = 0; bit < 8; ++bit)
                crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
        EXPECT_EQ(crc_of_repeated_byte('a', n), ~crc);
    }
}

TEST(bomb, small_bomb_expands_to_the_right_bytes)
{
    uint64_t expanded = 0;
    Bytes member = make_bomb(1000, 300, &expanded);
    set_memory_source(member);
    ASSERT_EQ(decompress_begin(memory_source, kContainerDetect), 0);
    Bytes out(expanded + 1);
    uint64_t at = 0;
    for (uint16_t got; (got = decompress_read(out.data() + at, uint16_t(std::min<uint64_t>(4096, out.size() - at)))) > 0;) {
        ASSERT_NE(got, kFailed16) << error_code;
        at += got;
    }
    EXPECT_EQ(decompress_end(), 0) << error_code;
    EXPECT_EQ(at, expanded);
    out.resize(at);
    EXPECT_EQ(out, Bytes(expanded, 'a'));
}

TEST(bomb, ten_megabytes_expand_to_gigabytes_in_bounded_memory)
{
    // 10 MB of 2-bit codes: 15.5 million matches and 24.5 million literals.
    const uint64_t matches = 15'500'000, literals = 24'500'000;
    uint64_t expanded = 0;
    const Bytes member = make_bomb(matches, literals, &expanded);
    ASSERT_GE(member.size(), 9'000'000u);
    ASSERT_GE(expanded, 4'000'000'000ull);
    set_memory_source(member);
    const long held_before = held_memory_blocks();
    ASSERT_EQ(decompress_begin(memory_source, kContainerGzip), 0);
    std::vector<uint8_t> buffer(65534);
    uint64_t total = 0;
    long held_first = -1, rss_first = 0, held_max = 0, rss_max = 0;
    for (uint64_t calls = 0;; ++calls) {
        uint16_t got = decompress_read(buffer.data(), uint16_t(buffer.size()));
        ASSERT_NE(got, kFailed16) << "code " << error_code << " after " << total << " bytes";
        total += got;
        if (calls == 0) {
            held_first = held_memory_blocks();
            rss_first = resident_kib();
        } else if (calls % 4096 == 0) {  // about every 256 MB
            held_max = std::max(held_max, held_memory_blocks());
            rss_max = std::max(rss_max, resident_kib());
        }
        if (got < buffer.size())
            break;
    }
    EXPECT_EQ(total, expanded);
    EXPECT_LE(held_max, held_first) << "the engine obtained more memory as the output grew";
    EXPECT_LT(rss_max - rss_first, 16 * 1024) << "resident memory grew with the output";
    EXPECT_EQ(decompress_end(), 0) << "code " << error_code;
    EXPECT_EQ(held_memory_blocks(), held_before);
}
