// Hand-made DEFLATE streams for the cases standard tools cannot produce:
// odd stored, fixed and dynamic block headers, repeat codes in odd places,
// invalid symbols and distances, matches across the window's end and reads
// that stop in the middle of a match.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "common/deflate_constants.h"
#include "common/error_code.h"
#include "common/memory.h"
#include "decompress/decode_table.h"
#include "decompress/decompressor.h"
#include "decompress/state.h"
#include "decompress/stream_builder.h"

namespace {

// A complete literal/length code (0..255: 9 bits, 256/257: 3, 258..261: 6,
// 262..285: 7) and a complete distance code (0, 1: 4 bits, 2..29: 5).
std::vector<uint16_t> standard_literal_lengths()
{
    std::vector<uint16_t> l(286, 9);
    l[256] = l[257] = 3;
    for (int s = 258; s <= 261; ++s)
        l[s] = 6;
    for (int s = 262; s <= 285; ++s)
        l[s] = 7;
    return l;
}

std::vector<uint16_t> standard_distance_lengths()
{
    std::vector<uint16_t> l(30, 5);
    l[0] = l[1] = 4;
    return l;
}

DynamicHeader standard_header()
{
    return DynamicHeader{standard_literal_lengths(), standard_distance_lengths(), {}, -1, -1, {}};
}

// Writes a match of length/distance with the codes of header h.
void write_match(BitWriter &w, const DynamicHeader &h, unsigned length, unsigned distance)
{
    unsigned row = 28;
    while (length_bases[row] > length)
        --row;
    write_symbol(w, h.literal_lengths, 257 + row);
    w.bits(length - length_bases[row], length_extra_bits[row]);
    unsigned d = 29;
    while (distance_bases[d] > distance)
        --d;
    write_symbol(w, h.distance_lengths, d);
    w.bits(distance - distance_bases[d], distance_extra_bits[d]);
}

void write_literals(BitWriter &w, const DynamicHeader &h, std::span<const uint8_t> text)
{
    for (uint8_t c : text)
        write_symbol(w, h.literal_lengths, c);
}

Bytes text_bytes(const char *text)
{
    return Bytes(text, text + std::strlen(text));
}

// What a match appends to out (byte by byte, as LZ77 defines it).
void append_match(Bytes &out, unsigned length, unsigned distance)
{
    for (unsigned i = 0; i < length; ++i)
        out.push_back(out[out.size() - distance]);
}

struct Stream {
    Bytes deflate;
    Bytes plain;
};

struct Case {
    const char *name;
    std::function<Stream()> make;
    ErrorCode read_error;  // 0: the stream must expand to plain and verify
};

const Case block_cases[] = {
    {"stored_len_65535_nlen_0",
     [] {
         Bytes data = make_sample(SampleKind::random, 65535, 7);
         BitWriter w;
         write_stored_block(w, true, data);
         return Stream{w.finish(), data};
     },
     kErrorNone},
    {"stored_len_5_nlen_5",
     [] {
         BitWriter w;
         w.bits(1, 1);
         w.bits(0, 2);
         w.raw(Bytes{5, 0, 5, 0, 'a', 'b', 'c', 'd', 'e'});
         return Stream{w.finish(), {}};
     },
     kErrorBadData},
    {"non_final_empty_blocks_then_data",
     [] {
         BitWriter w;
         write_stored_block(w, false, Bytes{});
         w.bits(0, 1);
         w.bits(1, 2);
         w.fixed_literal(256);
         write_stored_block(w, true, text_bytes("after"));
         return Stream{w.finish(), text_bytes("after")};
     },
     kErrorNone},
    {"btype_3",
     [] {
         BitWriter w;
         w.bits(1, 1);
         w.bits(3, 2);
         return Stream{w.finish(), {}};
     },
     kErrorBadData},
    {"fixed_symbol_286",
     [] {
         BitWriter w;
         w.bits(1, 1);
         w.bits(1, 2);
         w.fixed_literal('x');
         w.fixed_literal(286);
         w.fixed_distance(0);
         w.fixed_literal(256);
         return Stream{w.finish(), {}};
     },
     kErrorBadData},
    {"fixed_symbol_287",
     [] {
         BitWriter w;
         w.bits(1, 1);
         w.bits(1, 2);
         w.fixed_literal('x');
         w.fixed_literal(287);
         w.fixed_distance(0);
         w.fixed_literal(256);
         return Stream{w.finish(), {}};
     },
     kErrorBadData},
    {"fixed_distance_symbol_30",
     [] {
         BitWriter w;
         w.bits(1, 1);
         w.bits(1, 2);
         w.fixed_literal('x');
         w.fixed_literal(257);
         w.fixed_distance(30);
         w.fixed_literal(256);
         return Stream{w.finish(), {}};
     },
     kErrorBadData},
    {"distance_before_first_byte",
     [] {
         BitWriter w;
         w.bits(1, 1);
         w.bits(1, 2);
         w.fixed_literal('a');
         w.fixed_literal('b');
         w.fixed_match(3, 3);
         w.fixed_literal(256);
         return Stream{w.finish(), {}};
     },
     kErrorBadData},
    {"distance_back_to_first_byte",
     [] {
         BitWriter w;
         w.bits(1, 1);
         w.bits(1, 2);
         w.fixed_literal('a');
         w.fixed_literal('b');
         w.fixed_match(5, 2);
         w.fixed_literal(256);
         return Stream{w.finish(), text_bytes("abababa")};
     },
     kErrorNone},
    {"match_258_at_distance_1",
     [] {
         BitWriter w;
         w.bits(1, 1);
         w.bits(1, 2);
         w.fixed_literal('z');
         w.fixed_match(258, 1);
         w.fixed_literal(256);
         return Stream{w.finish(), Bytes(259, 'z')};
     },
     kErrorNone},
    {"distance_32768_and_copies_across_the_window_end",
     [] {
         // 32700 stored bytes, then matches that cross the window's end as
         // destination, and afterwards as source, and one at distance 32768.
         Bytes plain = make_sample(SampleKind::random, 32700, 3);
         BitWriter w;
         write_stored_block(w, false, plain);
         w.bits(1, 1);
         w.bits(1, 2);
         w.fixed_match(258, 300);  // destination crosses index 32768
         append_match(plain, 258, 300);
         w.fixed_match(100, 32768);  // each byte onto its own window index
         append_match(plain, 100, 32768);
         w.fixed_match(200, 32700);  // source crosses the window's end
         append_match(plain, 200, 32700);
         for (int i = 0; i < 200; ++i) {  // back-and-forth over the wrapped window
             unsigned distance = 1 + (unsigned(i) * 7919u) % 32768u;
             w.fixed_match(3 + unsigned(i) % 256, distance);
             append_match(plain, 3 + unsigned(i) % 256, distance);
         }
         w.fixed_literal(256);
         return Stream{w.finish(), plain};
     },
     kErrorNone},
    {"hlit_30",
     [] {
         DynamicHeader h = standard_header();
         h.hlit_override = 30;
         BitWriter w;
         write_dynamic_header(w, true, h);
         return Stream{w.finish(), {}};
     },
     kErrorBadData},
    {"hlit_31",
     [] {
         DynamicHeader h = standard_header();
         h.hlit_override = 31;
         BitWriter w;
         write_dynamic_header(w, true, h);
         return Stream{w.finish(), {}};
     },
     kErrorBadData},
    {"hdist_30",
     [] {
         DynamicHeader h = standard_header();
         h.hdist_override = 30;
         BitWriter w;
         write_dynamic_header(w, true, h);
         return Stream{w.finish(), {}};
     },
     kErrorBadData},
    {"hdist_31",
     [] {
         DynamicHeader h = standard_header();
         h.hdist_override = 31;
         BitWriter w;
         write_dynamic_header(w, true, h);
         return Stream{w.finish(), {}};
     },
     kErrorBadData},
    {"dynamic_standard_codes",
     [] {
         DynamicHeader h = standard_header();
         BitWriter w;
         write_dynamic_header(w, true, h);
         Bytes plain = text_bytes("dynamic blocks, dynamic blocks");
         write_literals(w, h, Bytes(plain.begin(), plain.begin() + 16));
         write_match(w, h, 14, 16);
         write_symbol(w, h.literal_lengths, 256);
         return Stream{w.finish(), plain};
     },
     kErrorNone},
    {"repeat_16_first_repeats_zero",
     [] {
         // Literals 0..2 get no code through a leading 16 (3 times "last" = 0).
         DynamicHeader h = standard_header();
         h.literal_lengths[0] = h.literal_lengths[1] = h.literal_lengths[2] = 0;
         h.literal_lengths[5] = 7;  // 9 -> 7 bits gains 3/512 of code space, what 0..2 gave up
         h.sequence.push_back({16, 0});
         for (size_t i = 3; i < h.literal_lengths.size(); ++i)
             h.sequence.push_back({h.literal_lengths[i], 0});
         for (uint16_t l : h.distance_lengths)
             h.sequence.push_back({l, 0});
         BitWriter w;
         write_dynamic_header(w, true, h);
         write_literals(w, h, text_bytes("ok\x05"));
         write_symbol(w, h.literal_lengths, 256);
         return Stream{w.finish(), text_bytes("ok\x05")};
     },
     kErrorNone},
    {"repeats_run_into_distance_lengths",
     [] {
         // Literals 'a' (1 bit) and EOB (1 bit) only; the zeros after symbol
         // 256 run on through the whole distance code (all zero).
         DynamicHeader h{std::vector<uint16_t>(257, 0), std::vector<uint16_t>(30, 0), {}, -1, -1, {}};
         h.literal_lengths['a'] = 1;
         h.literal_lengths[256] = 1;
         h.sequence = {{18, 97 - 11}, {1, 0}, {18, 138 - 11}, {18, 158 - 138 - 11}, {1, 0}, {18, 30 - 11}};
         BitWriter w;
         write_dynamic_header(w, true, h);
         write_literals(w, h, text_bytes("aaa"));
         write_symbol(w, h.literal_lengths, 256);
         return Stream{w.finish(), text_bytes("aaa")};
     },
     kErrorNone},
    {"repeat_past_the_last_distance_length",
     [] {
         DynamicHeader h{std::vector<uint16_t>(257, 0), std::vector<uint16_t>(30, 0), {}, -1, -1, {}};
         h.sequence = {{18, 97 - 11}, {1, 0}, {18, 138 - 11}, {18, 158 - 138 - 11}, {1, 0}, {18, 31 - 11}};
         BitWriter w;
         write_dynamic_header(w, true, h);
         return Stream{w.finish(), {}};
     },
     kErrorBadData},
    {"all_zero_distance_lengths_decode_literals",
     [] {
         DynamicHeader h{standard_literal_lengths(), std::vector<uint16_t>(1, 0), {}, -1, -1, {}};
         BitWriter w;
         write_dynamic_header(w, true, h);
         write_literals(w, h, text_bytes("literals only"));
         write_symbol(w, h.literal_lengths, 256);
         return Stream{w.finish(), text_bytes("literals only")};
     },
     kErrorNone},
    {"all_zero_distance_lengths_refuse_a_match",
     [] {
         DynamicHeader h{standard_literal_lengths(), std::vector<uint16_t>(1, 0), {}, -1, -1, {}};
         BitWriter w;
         write_dynamic_header(w, true, h);
         write_literals(w, h, text_bytes("abc"));
         write_symbol(w, h.literal_lengths, 257);
         w.bits(0, 16);
         return Stream{w.finish(), {}};
     },
     kErrorBadData},
    {"single_one_bit_distance_code",
     [] {
         DynamicHeader h{standard_literal_lengths(), std::vector<uint16_t>{1}, {}, -1, -1, {}};
         BitWriter w;
         write_dynamic_header(w, true, h);
         write_literals(w, h, text_bytes("xy"));
         write_match(w, h, 3, 1);
         write_symbol(w, h.literal_lengths, 256);
         return Stream{w.finish(), text_bytes("xyyyy")};
     },
     kErrorNone},
    {"incomplete_code_length_code",
     [] {
         DynamicHeader h = standard_header();
         h.code_length_code.assign(19, 5);
         BitWriter w;
         write_dynamic_header(w, true, h);
         return Stream{w.finish(), {}};
     },
     kErrorBadData},
    {"over_subscribed_code_length_code",
     [] {
         DynamicHeader h = standard_header();
         h.code_length_code.assign(19, 4);
         BitWriter w;
         write_dynamic_header(w, true, h);
         return Stream{w.finish(), {}};
     },
     kErrorBadData},
    {"unassigned_code_of_a_one_bit_code_length_code",
     [] {
         // Only symbol 18 has a code (one bit, "0"); the bit "1" is unassigned.
         DynamicHeader h{std::vector<uint16_t>(257, 0), std::vector<uint16_t>(1, 0), {{18, 127}}, -1, -1, {}};
         h.code_length_code.assign(19, 0);
         h.code_length_code[18] = 1;
         BitWriter w;
         write_dynamic_header(w, true, h);  // 138 zeros
         w.bits(1, 1);                      // no such code
         w.bits(0, 16);
         return Stream{w.finish(), {}};
     },
     kErrorBadData},
    {"all_zero_code_length_code",
     [] {
         DynamicHeader h = standard_header();
         h.code_length_code.assign(19, 0);
         BitWriter w;
         write_dynamic_header(w, true, h);
         w.bits(0, 16);
         return Stream{w.finish(), {}};
     },
     kErrorBadData},
    {"incomplete_distance_code",
     [] {
         DynamicHeader h{standard_literal_lengths(), std::vector<uint16_t>(30, 5), {}, -1, -1, {}};
         BitWriter w;
         write_dynamic_header(w, true, h);
         return Stream{w.finish(), {}};
     },
     kErrorBadData},
    {"over_subscribed_literal_code",
     [] {
         DynamicHeader h = standard_header();
         h.literal_lengths[0] = 1;
         BitWriter w;
         write_dynamic_header(w, true, h);
         return Stream{w.finish(), {}};
     },
     kErrorBadData},
};

TEST(blocks, hand_made_streams)
{
    for (const Case &c : block_cases) {
        SCOPED_TRACE(c.name);
        long held = held_memory_blocks();
        Stream s = c.make();
        Bytes gz = make_gzip(s.deflate, s.plain);
        for (uint16_t chunk : {uint16_t(1024), uint16_t(1), uint16_t(7), uint16_t(65534)}) {
            SCOPED_TRACE(chunk);
            Expansion e = expand_memory(gz, chunk);
            ASSERT_EQ(e.begin, 0);
            if (c.read_error == kErrorNone) {
                EXPECT_FALSE(e.read_failed) << "error " << e.read_error;
                EXPECT_EQ(e.output, s.plain);
                EXPECT_EQ(e.end, 0);
            } else {
                EXPECT_TRUE(e.read_failed);
                EXPECT_EQ(e.read_error, c.read_error);
            }
            EXPECT_EQ(held_memory_blocks(), held);
        }
    }
}

// The cases whose decoding reaches into a stored block after a dynamic
// block's end-of-block code, at every alignment: for some of them the bit
// buffer still holds 8 or more bits after the stored block's header, and
// the whole byte held is the low byte of LEN.
TEST(blocks, stored_block_after_dynamic_block_at_every_alignment)
{
    DynamicHeader h{std::vector<uint16_t>(257, 0), std::vector<uint16_t>{1}, {}, -1, -1, {}};
    h.literal_lengths[256] = 1;
    for (unsigned k = 0; k < 8; ++k)
        h.literal_lengths['a' + k] = uint16_t(2 + k);
    h.literal_lengths['a' + 8] = 9;
    for (unsigned pad = 0; pad < 16; ++pad) {
        SCOPED_TRACE(pad);
        BitWriter w;
        write_dynamic_header(w, false, h);
        Bytes plain;
        for (unsigned i = 0; i < pad; ++i) {
            write_symbol(w, h.literal_lengths, 'a');
            plain.push_back('a');
        }
        write_symbol(w, h.literal_lengths, 256);
        Bytes tail = text_bytes("stored tail");
        write_stored_block(w, true, tail);
        plain.insert(plain.end(), tail.begin(), tail.end());
        Expansion e = expand_memory(make_gzip(w.finish(), plain));
        EXPECT_FALSE(e.read_failed);
        EXPECT_EQ(e.output, plain);
        EXPECT_EQ(e.end, 0);
    }
}

// A read with max 1 gets one byte; the pending match is carried over.
TEST(blocks, match_of_258_read_one_byte_at_a_time)
{
    BitWriter w;
    w.bits(1, 1);
    w.bits(1, 2);
    w.fixed_literal('q');
    w.fixed_match(258, 1);
    w.fixed_literal(256);
    Bytes plain(259, 'q');
    const Bytes gz = make_gzip(w.finish(), plain);
    set_memory_source(gz);
    ASSERT_EQ(decompress_begin(memory_source, 0), 0);
    Bytes out;
    for (int i = 0; i < 259; ++i) {
        uint8_t byte = 0;
        ASSERT_EQ(decompress_read(&byte, 1), 1) << i;
        out.push_back(byte);
    }
    uint8_t rest[4];
    EXPECT_EQ(decompress_read(rest, 4), 0);
    EXPECT_EQ(decompress_read(rest, 4), 0);
    EXPECT_EQ(out, plain);
    EXPECT_EQ(decompress_end(), 0);
}

// A read whose max ends exactly at the data's end returns max; the next
// one decodes the end-of-block code and returns 0.
TEST(blocks, read_ending_exactly_at_the_data_end)
{
    Bytes plain = make_sample(SampleKind::text, 3000, 2);
    const Bytes gz = make_gzip(fixed_deflate(plain), plain);
    set_memory_source(gz);
    ASSERT_EQ(decompress_begin(memory_source, 0), 0);
    Bytes out(3000);
    EXPECT_EQ(decompress_read(out.data(), 3000), 3000);
    EXPECT_EQ(out, plain);
    EXPECT_EQ(decompress_read(out.data(), 3000), 0);
    EXPECT_EQ(decompress_end(), 0);
}

// Every truncation of a hand-made stream fails somewhere (read or end) and
// never reports success; the window is never read where nothing was written.
TEST(blocks, truncated_streams_never_succeed)
{
    Bytes plain = make_sample(SampleKind::text, 600, 5);
    BitWriter w;
    w.bits(1, 1);
    w.bits(1, 2);
    for (size_t i = 0; i < 300; ++i)
        w.fixed_literal(plain[i]);
    w.fixed_match(258, 300);
    w.fixed_match(42, 300);
    plain.resize(300);
    append_match(plain, 258, 300);
    append_match(plain, 42, 300);
    w.fixed_literal(256);
    Bytes gz = make_gzip(w.finish(), plain);
    for (size_t length = 0; length < gz.size(); ++length) {
        SCOPED_TRACE(length);
        Expansion e = expand_memory(truncate_at(gz, length));
        EXPECT_TRUE(e.read_failed || e.end != 0);
    }
}

}  // namespace

namespace {

// Empty fixed blocks (header and end-of-block code only) one after another.
Bytes empty_fixed_blocks(unsigned count, std::span<const uint8_t> final_text)
{
    BitWriter w;
    for (unsigned i = 0; i < count; ++i) {
        w.bits(0, 1);
        w.bits(1, 2);
        w.fixed_literal(256);
    }
    w.bits(1, 1);
    w.bits(1, 2);
    for (uint8_t c : final_text)
        w.fixed_literal(c);
    w.fixed_literal(256);
    return w.finish();
}

// The fixed code's tables are built by the first fixed block of a stream
// and kept for the others: with memory for the window and one set of fixed
// tables (1 + 1 + 1 blocks) and no more, a stream of many fixed blocks
// still expands, and the tables were built once.
TEST(blocks, fixed_tables_are_built_once_per_stream)
{
    const Bytes text = {'e', 'n', 'd'};
    const Bytes gz = make_gzip(empty_fixed_blocks(20000, text), text);
    const uint32_t builds_before = decompressor::decompressor_state.fixed_table_builds;
    fail_allocation_after(3);
    Expansion e = expand_memory(gz);
    fail_allocation_after(-1);
    EXPECT_FALSE(e.read_failed) << "error " << e.read_error;
    EXPECT_EQ(e.output, text);
    EXPECT_EQ(e.end, 0);
    EXPECT_EQ(decompressor::decompressor_state.fixed_table_builds, builds_before + 1);
}

// A complete literal/length code with lengths 1..15 (the end of block 1
// bit; 'a' 2 bits, ...; two codes of 15 bits), and a distance code with
// lengths 1..10 likewise.
DynamicHeader long_codes_header()
{
    DynamicHeader h{std::vector<uint16_t>(257, 0), std::vector<uint16_t>(11, 0), {}, -1, -1, {}};
    h.literal_lengths[256] = 1;
    for (unsigned k = 0; k < 14; ++k)
        h.literal_lengths['a' + k] = uint16_t(2 + k);
    h.literal_lengths['a' + 14] = 15;
    for (unsigned k = 0; k < 10; ++k)
        h.distance_lengths[k] = uint16_t(1 + k);
    h.distance_lengths[10] = 10;
    return h;
}

// A code of 2 to 4 bits: the roots are lowered to the longest code.
DynamicHeader short_codes_header()
{
    DynamicHeader h{std::vector<uint16_t>(257, 0), std::vector<uint16_t>{1, 1}, {}, -1, -1, {}};
    h.literal_lengths[256] = 2;
    h.literal_lengths['a'] = 2;
    h.literal_lengths['b'] = 2;
    h.literal_lengths['c'] = 3;
    h.literal_lengths['d'] = 4;
    h.literal_lengths['e'] = 4;
    return h;
}

// Writes a block of `count` pseudo-random symbols: literals of the code
// (h null: the fixed code) and, where the code has lengths, matches of
// 3..258 bytes at distances the code has.
void write_mixed_block(BitWriter &w, const DynamicHeader *h, unsigned count, uint32_t seed, Bytes &plain)
{
    uint32_t r = seed * 2654435761u + 1;
    auto next = [&r] { r ^= r << 13; r ^= r >> 17; r ^= r << 5; return r; };
    Bytes literals;
    for (unsigned c = 0; c < 256; ++c)
        if (h == nullptr || h->literal_lengths[c] != 0)
            literals.push_back(uint8_t(c));
    const bool matches = h == nullptr || h->literal_lengths.size() > 257;
    const unsigned far = h == nullptr ? 32768 : std::min<unsigned>(distance_bases[h->distance_lengths.size() - 1], 32768);
    if (h == nullptr) {
        w.bits(0, 1);
        w.bits(1, 2);
    } else {
        write_dynamic_header(w, false, *h);
    }
    for (unsigned k = 0; k < count; ++k) {
        const unsigned distance = 1 + next() % std::min<size_t>(far, plain.size() + 1);
        if (!matches || distance > plain.size() || next() % 3 == 0) {
            const uint8_t c = literals[next() % literals.size()];
            h == nullptr ? w.fixed_literal(c) : write_symbol(w, h->literal_lengths, c);
            plain.push_back(c);
            continue;
        }
        const unsigned length = 3 + next() % (next() % 4 == 0 ? 256 : 12);
        h == nullptr ? w.fixed_match(length, distance) : write_match(w, *h, length, distance);
        append_match(plain, length, distance);
    }
    h == nullptr ? w.fixed_literal(256) : write_symbol(w, h->literal_lengths, 256);
}

// Blocks of every kind in turn, each long enough for the fast loop: the
// fixed code, dynamic codes whose roots are narrower than the fast loop's
// packed copies (repeated there), codes with deeper tables, and fixed
// blocks again after dynamic ones (their packed roots copied anew). Read
// through a block source (the fast loop) and a per-byte source (the
// resumable loop alone), in small and large reads.
TEST(blocks, blocks_of_every_kind_through_both_loops)
{
    const DynamicHeader standard = standard_header();
    const DynamicHeader long_codes = long_codes_header();
    const DynamicHeader short_codes = short_codes_header();
    const DynamicHeader *sequence[] = {nullptr, &standard, nullptr, &long_codes, nullptr,
                                       &short_codes, &standard, nullptr};
    BitWriter w;
    Bytes plain;
    uint32_t seed = 1;
    for (const DynamicHeader *h : sequence)
        write_mixed_block(w, h, 4000, seed++, plain);
    w.bits(1, 1);
    w.bits(1, 2);
    w.fixed_literal(256);
    const Bytes gz = make_gzip(w.finish(), plain);
    const size_t blocks[] = {70000, 33};
    for (uint16_t chunk : {uint16_t(1024), uint16_t(65534)}) {
        SCOPED_TRACE(chunk);
        for (bool block_source : {true, false}) {
            SCOPED_TRACE(block_source);
            const Expansion e = block_source ? expand_memory_in_blocks(gz, blocks, chunk) : expand_memory(gz, chunk);
            EXPECT_FALSE(e.read_failed) << "error " << e.read_error;
            EXPECT_EQ(e.output.size(), plain.size());
            EXPECT_TRUE(e.output == plain);
            EXPECT_EQ(e.end, 0);
        }
    }
}

// The tables a block decodes with, as the engine lays them out: a dynamic
// block's literal/length root covers 11 bits and its distance root 8, with
// deeper tables behind them for longer codes; a root is no wider than the
// longest code; the fixed code has one table of 9 bits and one of 5.
TEST(blocks, tables_of_each_block_type)
{
    using decompressor::decompressor_state;
    using decompressor::next_table_in_chain;
    using decompressor::table_width;
    const DynamicHeader long_codes = long_codes_header();
    const DynamicHeader short_codes = short_codes_header();
    struct Case {
        const char *name;
        const DynamicHeader *header;
        unsigned literal_root;
        bool literal_deeper;
        unsigned distance_root;
        bool distance_deeper;
    } cases[] = {
        {"codes up to 15 and 10 bits", &long_codes, 11, true, 8, true},
        {"codes up to 4 and 1 bits", &short_codes, 4, false, 1, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        BitWriter w;
        write_dynamic_header(w, false, *c.header);
        for (int i = 0; i < 3; ++i)
            write_symbol(w, c.header->literal_lengths, 'a');
        write_symbol(w, c.header->literal_lengths, 256);
        w.bits(1, 1);
        w.bits(1, 2);
        w.fixed_literal('b');
        w.fixed_literal(256);
        const Bytes plain = text_bytes("aaab");
        const Bytes gz = make_gzip(w.finish(), plain);
        set_memory_source(gz);
        ASSERT_EQ(decompress_begin(memory_source, 0), 0);
        uint8_t buffer[8];
        ASSERT_EQ(decompress_read(buffer, 1), 1);  // inside the dynamic block
        EXPECT_EQ(decompressor_state.literal_lookup_bits, c.literal_root);
        ASSERT_NE(decompressor_state.literal_table, nullptr);
        EXPECT_EQ(table_width(decompressor_state.literal_table), c.literal_root);
        EXPECT_EQ(next_table_in_chain(decompressor_state.literal_table) != nullptr, c.literal_deeper);
        EXPECT_EQ(decompressor_state.distance_lookup_bits, c.distance_root);
        ASSERT_NE(decompressor_state.distance_table, nullptr);
        EXPECT_EQ(table_width(decompressor_state.distance_table), c.distance_root);
        EXPECT_EQ(next_table_in_chain(decompressor_state.distance_table) != nullptr, c.distance_deeper);
        ASSERT_EQ(decompress_read(buffer + 1, 3), 3);  // 'b': inside the fixed block
        EXPECT_EQ(decompressor_state.literal_table, nullptr);
        EXPECT_EQ(decompressor_state.fixed_literal_bits, 9);
        ASSERT_NE(decompressor_state.fixed_literal_table, nullptr);
        EXPECT_EQ(table_width(decompressor_state.fixed_literal_table), 9u);
        EXPECT_EQ(next_table_in_chain(decompressor_state.fixed_literal_table), nullptr);
        EXPECT_EQ(decompressor_state.fixed_distance_bits, 5);
        ASSERT_NE(decompressor_state.fixed_distance_table, nullptr);
        EXPECT_EQ(table_width(decompressor_state.fixed_distance_table), 5u);
        EXPECT_EQ(next_table_in_chain(decompressor_state.fixed_distance_table), nullptr);
        EXPECT_EQ(decompress_read(buffer + 4, 4), 0);
        EXPECT_EQ(Bytes(buffer, buffer + 4), plain);
        EXPECT_EQ(decompress_end(), 0);
    }
}

}  // namespace
