// The many-core compressor against the stream interface: for every input
// and tuning below, compress_parallel must write exactly the bytes that
// compress_begin_blocks / compress_write / compress_end write. The inputs
// are those on which a guessed parse state goes wrong: long runs (a parse
// begun inside one steps through it out of phase with the true parse and
// never meets it), data repeating with a period near the window's reach
// (matches found or missed by a few bytes), matches that cross every
// segment boundary, incompressible data (stored blocks, whose padding and
// window rule the join must get right), and sizes that end the input just
// around the window's slide points. The report shows that the splice was
// put to work (meetings past the guessed start, and restarts), and one
// test injects a splice that ignores the meeting rule and sees the bytes
// go wrong, so that the comparison is known to catch it.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>
#include <vector>

#include "common/callbacks.h"
#include "common/error_code.h"
#include "common/memory.h"
#include "compress/compressor.h"
#include "compress/deflate_reader.h"
#include "compress/parallel.h"
#include "support/test_support.h"

using compressor::ParallelReport;
using compressor::ParallelTuning;

namespace {

Bytes sink_bytes;
size_t sink_fail_after = SIZE_MAX;

int vector_sink(const uint8_t *bytes, size_t length, void *)
{
    if (sink_bytes.size() + length > sink_fail_after)
        return -1;
    sink_bytes.insert(sink_bytes.end(), bytes, bytes + length);
    return 0;
}

// An input read in pieces of uneven sizes (a pipe's reads), failing after
// fail_after bytes when asked.
struct ReadInput {
    const Bytes *data;
    size_t at = 0;
    size_t fail_after = SIZE_MAX;
    uint32_t step = 1;
    size_t output_at_first_read = SIZE_MAX;  // bytes the sink had when the first read came
};

size_t read_input(void *context, uint8_t *buffer, size_t capacity)
{
    ReadInput *in = static_cast<ReadInput *>(context);
    if (in->output_at_first_read == SIZE_MAX)
        in->output_at_first_read = sink_bytes.size();
    if (in->at >= in->fail_after)
        return compressor::kInputFailed;
    in->step = in->step * 1103515245u + 12345u;
    size_t n = std::min({capacity, in->data->size() - in->at, size_t(1 + (in->step >> 8) % 70000)});
    if (n > 0)
        std::memcpy(buffer, in->data->data() + in->at, n);
    in->at += n;
    return n;
}

Bytes compress_serially(const Bytes &data, int16_t level, uint16_t container = kContainerGzip)
{
    sink_bytes.clear();
    sink_fail_after = SIZE_MAX;
    EXPECT_EQ(compress_begin_blocks(vector_sink, nullptr, container, level), 0);
    for (size_t at = 0; at < data.size(); at += 32768) {
        uint16_t n = uint16_t(std::min<size_t>(32768, data.size() - at));
        EXPECT_EQ(compress_write(data.data() + at, n), n);
    }
    EXPECT_NE(compress_end_counting(), kFailed64);
    return sink_bytes;
}

Bytes compress_in_parallel(const Bytes &data, int16_t level, unsigned threads, uint16_t container = kContainerGzip,
                           ReadInput *seen = nullptr)
{
    sink_bytes.clear();
    sink_fail_after = SIZE_MAX;
    ReadInput in{&data};
    uint64_t total = compressor::compress_parallel(read_input, &in, vector_sink, nullptr, container, level, threads);
    EXPECT_EQ(total, sink_bytes.size());
    if (seen != nullptr)
        *seen = in;
    return sink_bytes;
}

// Restores the default tuning when a test ends.
struct TuningScope {
    ParallelTuning before;
    explicit TuningScope(ParallelTuning t) : before(compressor::set_parallel_tuning(t)) {}
    ~TuningScope() { compressor::set_parallel_tuning(before); }
};

// Small segments; buffers let go are scrubbed (see the cut's test below).
constexpr ParallelTuning kSmall = {65536, 64, 1024, false, true};
constexpr ParallelTuning kNoLead = {65536, 0, 2048, false, true};
constexpr ParallelTuning kLongLead = {131072, 261, 4096, false, true};

Bytes repeat_period(size_t period, size_t size, uint32_t seed)
{
    Bytes unit = make_sample(SampleKind::random, period, seed);
    Bytes out;
    while (out.size() < size)
        out.insert(out.end(), unit.begin(), unit.begin() + ptrdiff_t(std::min(period, size - out.size())));
    return out;
}

// Runs of one byte, each as long as several segments, so that every
// segment starts inside a run.
Bytes long_runs(size_t size)
{
    Bytes out;
    uint8_t b = 'a';
    for (size_t run = 150001; out.size() < size; run = run * 7 % 190000 + 70000, ++b)
        out.insert(out.end(), std::min(run, size - out.size()), b);
    return out;
}

// Text with a stretch copied from 20,000 to 32,500 bytes back at every
// 65536th byte, so that long matches cross every segment boundary.
Bytes matches_across_boundaries(size_t size)
{
    Bytes out = make_sample(SampleKind::text, size, 7);
    for (size_t s = 65536; s + 2000 < size; s += 65536) {
        size_t distance = 20000 + (s / 65536) * 1500 % 12500;
        for (size_t i = s - 700; i < s + 700; ++i)
            out[i] = out[i - distance];
    }
    return out;
}

// Random bytes, two or three at a time, between copies of 60 to 250
// bytes from up to 30,000 back: fewer matches than half the symbols, each
// covering much input, so that blocks end early at a multiple of 4096
// symbols (record_symbol's test) as often as the input allows.
Bytes early_ending_blocks(size_t size, uint32_t seed)
{
    Bytes out = make_sample(SampleKind::random, 40000, seed);
    uint32_t x = seed;
    auto next = [&x](uint32_t range) {
        x = x * 1103515245u + 12345u;
        return (x >> 8) % range;
    };
    while (out.size() < size) {
        for (uint32_t n = 2 + next(2); n > 0; --n)
            out.push_back(uint8_t(next(256)));
        const size_t from = out.size() - 1000 - next(29000);
        const uint32_t length = 60 + next(191);
        for (uint32_t k = 0; k < length; ++k)
            out.push_back(out[from + k]);
    }
    out.resize(size);
    return out;
}

// The bytes 0..127 in an order in which no three consecutive ones occur
// twice (a de Bruijn sequence of order 3, 2 MiB long).
Bytes unrepeated_triples()
{
    constexpr int kAlphabet = 128;
    Bytes out;
    int a[8] = {};
    auto walk = [&](auto &&self, int t, int p) -> void {
        if (t > 3) {
            if (3 % p == 0)
                for (int j = 1; j <= p; ++j)
                    out.push_back(uint8_t(a[j]));
            return;
        }
        a[t] = a[t - p];
        self(self, t + 1, p);
        for (int j = a[t - p] + 1; j < kAlphabet; ++j) {
            a[t] = j;
            self(self, t + 1, t);
        }
    };
    walk(walk, 1, 1);
    return out;
}

// Appends one group of symbols: each copy of copies[i] bytes from 200 back
// follows a run of runs[i] literals, which are a marker byte (128..255),
// the next bytes of triples and another marker, so that the parse finds
// no match but the copies and the group's symbols are exactly these.
void append_group(Bytes *data, const Bytes &triples, size_t *next, uint8_t *marker,
                  const std::vector<uint16_t> &runs, const std::vector<uint16_t> &copies)
{
    for (size_t i = 0; i < copies.size(); ++i) {
        data->push_back(uint8_t(128 + (*marker)++ % 128));
        data->insert(data->end(), triples.begin() + ptrdiff_t(*next), triples.begin() + ptrdiff_t(*next + runs[i] - 2));
        *next += runs[i] - 2;
        data->push_back(uint8_t(128 + (*marker)++ % 128));
        const size_t from = data->size() - 200;
        for (size_t k = 0; k < copies[i]; ++k)
            data->push_back((*data)[from + k]);
    }
}

// Groups of 4096 symbols whose last symbol is a copy, in fives: A A B C A,
// which make the blocks A A, B and C A. A: 4079 literals and 17 copies of
// 258 bytes. At the end of the first A of a block, record_symbol's
// early-end test sees an estimate of 4119 bytes against 8208 bytes of
// input up to the cursor (one past the start of the last copy): no early
// end; with the cursor at the end of that copy (8465 bytes) the block
// would end there. It ends a group later, at 8192 symbols. B: 4078
// literals and 18 copies, the first of 35 bytes: an estimate of 4120 bytes
// against 8242 up to the cursor ends the block (4120 < 4121); one byte less
// would not. C: as B with a first copy of 34 bytes: 8241 bytes do not end
// it; one byte more would.
Bytes blocks_decided_by_their_last_symbol(size_t fives)
{
    const Bytes triples = unrepeated_triples();
    std::vector<uint16_t> runs_a(17, 240), copies_a(17, 258);
    runs_a.back() = 4079 - 16 * 240;
    std::vector<uint16_t> runs_b(18, 226), copies_b(18, 258);
    runs_b.back() = 4078 - 17 * 226;
    copies_b.front() = 35;
    std::vector<uint16_t> copies_c = copies_b;
    copies_c.front() = 34;
    Bytes data;
    size_t next = 0;
    uint8_t marker = 0;
    for (size_t f = 0; f < fives; ++f) {
        append_group(&data, triples, &next, &marker, runs_a, copies_a);
        append_group(&data, triples, &next, &marker, runs_a, copies_a);
        append_group(&data, triples, &next, &marker, runs_b, copies_b);
        append_group(&data, triples, &next, &marker, runs_b, copies_c);
        append_group(&data, triples, &next, &marker, runs_a, copies_a);
    }
    return data;
}

uint32_t distance_extra_bits_of(uint32_t distance)
{
    return distance <= 4 ? 0 : uint32_t(std::bit_width(distance - 1)) - 2;
}

// The early-end test points of d's blocks (each 4096th symbol, below
// 32767) whose answer the cursor decides: with the cursor one past the
// start of the last symbol the answer differs from the one with the cursor
// at its end (at_end), at its start (at_start) or a byte further
// (one_further).
struct CursorPoints {
    size_t at_end = 0;
    size_t at_start = 0;
    size_t one_further = 0;
};

CursorPoints points_decided_by_the_cursor(const Decoded &d)
{
    CursorPoints points;
    for (size_t b = 0; b < d.blocks.size(); ++b) {
        const Block &block = d.blocks[b];
        const size_t end = b + 1 < d.blocks.size() ? d.blocks[b + 1].first_token : d.tokens.size();
        uint32_t matches = 0, bits = 0;
        for (size_t t = block.first_token; t < end; ++t) {
            const Token &token = d.tokens[t];
            if (token.length != 0) {
                ++matches;
                bits += 5 + distance_extra_bits_of(token.distance);
            }
            const uint32_t symbols = uint32_t(t - block.first_token + 1);
            if (symbols % 4096 != 0 || symbols >= 32767 || matches >= symbols / 2)
                continue;
            const uint32_t estimate = (symbols * 8 + bits) >> 3;
            const size_t cursor = token.position + 1 - block.start;
            const size_t past = token.position + std::max<size_t>(token.length, 1) - block.start;
            const bool ends = estimate < cursor / 2;
            points.at_end += ends != (estimate < past / 2) ? 1 : 0;
            points.at_start += ends != (estimate < (cursor - 1) / 2) ? 1 : 0;
            points.one_further += ends != (estimate < (cursor + 1) / 2) ? 1 : 0;
        }
    }
    return points;
}

struct Case {
    const char *name;
    Bytes data;
};

std::vector<Case> hard_inputs()
{
    std::vector<Case> cases;
    cases.push_back({"text", make_sample(SampleKind::text, 700000, 3)});
    cases.push_back({"binary", make_sample(SampleKind::binary, 600000, 4)});
    cases.push_back({"random (stored blocks)", make_sample(SampleKind::random, 500000, 5)});
    cases.push_back({"runs of random lengths", make_sample(SampleKind::runs, 600000, 6)});
    cases.push_back({"runs longer than segments", long_runs(900000)});
    for (size_t period : {3u, 258u, 32505u, 32506u, 32507u, 32767u, 32768u, 32769u})
        cases.push_back({nullptr, repeat_period(period, 400000, uint32_t(period))});
    cases.push_back({"matches across every boundary", matches_across_boundaries(800000)});
    return cases;
}

std::string name_of(const Case &c, size_t i)
{
    return c.name != nullptr ? c.name : "period case " + std::to_string(i);
}

}  // namespace

TEST(parallel_compress, hard_inputs_give_the_stream_bytes_at_every_lazy_level)
{
    ParallelReport seen{};
    for (const ParallelTuning &t : {kSmall, kNoLead, kLongLead}) {
        TuningScope scope(t);
        std::vector<Case> cases = hard_inputs();
        for (size_t i = 0; i < cases.size(); ++i) {
            // Every lazy level with the smallest segments, level 6 with the others.
            for (int16_t level : {4, 6, 9}) {
                if (level != 6 && t.segment_bytes != kSmall.segment_bytes)
                    continue;
                SCOPED_TRACE(name_of(cases[i], i) + ", level " + std::to_string(level) + ", segments of " +
                             std::to_string(t.segment_bytes));
                Bytes serial = compress_serially(cases[i].data, level);
                Bytes parallel = compress_in_parallel(cases[i].data, level, 3);
                ASSERT_EQ(parallel.size(), serial.size());
                ASSERT_TRUE(parallel == serial);
                ParallelReport r = compressor::last_parallel_report();
                EXPECT_GE(r.segments, 3u);
                seen.restarts += r.restarts;
                seen.restarts_ahead += r.restarts_ahead;
                seen.restarts_again += r.restarts_again;
                seen.late_meetings += r.late_meetings;
            }
        }
    }
    // The inputs did put the splice to work: guessed parses that met the
    // true one only past their start, and some that never met it: parsed
    // again ahead of the splice from their predecessor's tail, and, where
    // that predecessor was parsed again itself afterwards (one segment
    // after the other inside a long run), parsed again from its new tail.
    EXPECT_GT(seen.late_meetings, 0u);
    EXPECT_GT(seen.restarts, 0u);
    EXPECT_GT(seen.restarts_ahead, 0u);
    EXPECT_GT(seen.restarts_again, 0u);
}

TEST(parallel_compress, matches_cross_every_segment_boundary_of_the_fixture)
{
    Bytes data = matches_across_boundaries(800000);
    Decoded d = read_gzip_member(compress_serially(data, 6));
    ASSERT_TRUE(d.ok) << d.error;
    ASSERT_EQ(d.output, data);
    for (size_t s = 65536; s + 2000 < data.size(); s += 65536) {
        SCOPED_TRACE("boundary " + std::to_string(s));
        bool crossed = std::any_of(d.tokens.begin(), d.tokens.end(), [s](const Token &t) {
            return t.length != 0 && t.position < s && t.position + t.length > s;
        });
        EXPECT_TRUE(crossed);
    }
}

TEST(parallel_compress, sizes_around_the_window_slides_give_the_stream_bytes)
{
    TuningScope scope(kSmall);
    const Bytes text = make_sample(SampleKind::text, 500000, 11);
    const Bytes runs = long_runs(500000);
    for (size_t base : {196608u, 262144u, 294912u}) {
        for (size_t d : {0u, 1u, 260u, 261u, 262u, 263u, 32505u, 32506u, 32507u, 32767u}) {
            for (const Bytes *source : {&text, &runs}) {
                Bytes data(source->begin(), source->begin() + ptrdiff_t(base + d));
                SCOPED_TRACE("size " + std::to_string(data.size()) + (source == &text ? " text" : " runs"));
                ASSERT_TRUE(compress_in_parallel(data, 6, 2) == compress_serially(data, 6));
            }
        }
    }
}

TEST(parallel_compress, thread_counts_and_containers_give_the_same_bytes)
{
    TuningScope scope(kSmall);
    const Bytes data = make_sample(SampleKind::text, 600000, 12);
    for (uint16_t container : {kContainerGzip, kContainerZip}) {
        Bytes serial = compress_serially(data, 6, container);
        for (unsigned threads : {1u, 2u, 4u, 8u}) {
            SCOPED_TRACE("container " + std::to_string(container) + ", threads " + std::to_string(threads));
            Bytes parallel = compress_in_parallel(data, 6, threads, container);
            if (container == kContainerZip) {
                // The DOS time stamp is taken when each stream begins.
                ASSERT_EQ(parallel.size(), serial.size());
                for (size_t at : {10u, 11u, 12u, 13u})
                    parallel[at] = serial[at];
                size_t central = serial.size() - 22 - 46;
                for (size_t at = central + 12; at < central + 16; ++at)
                    parallel[at] = serial[at];
            }
            EXPECT_TRUE(parallel == serial);
        }
    }
}

TEST(parallel_compress, greedy_levels_and_small_inputs_take_the_stream_path)
{
    TuningScope scope(kSmall);
    const Bytes text = make_sample(SampleKind::text, 400000, 13);
    for (int16_t level : {1, 2, 3}) {
        SCOPED_TRACE("level " + std::to_string(level));
        EXPECT_TRUE(compress_in_parallel(text, level, 4) == compress_serially(text, level));
    }
    for (size_t size : {0u, 1u, 1000u, 131071u}) {
        SCOPED_TRACE("size " + std::to_string(size));
        Bytes data(text.begin(), text.begin() + ptrdiff_t(size));
        EXPECT_TRUE(compress_in_parallel(data, 6, 4) == compress_serially(data, 6));
    }
}

TEST(parallel_compress, blocks_ended_early_across_segment_boundaries_give_the_stream_bytes)
{
    const Bytes data = early_ending_blocks(3000000, 21);
    // The fixture does what it is for: blocks that end early (a multiple of
    // 4096 symbols, below 32767), some of them over a segment boundary.
    Decoded d = read_gzip_member(compress_serially(data, 6));
    ASSERT_TRUE(d.ok) << d.error;
    ASSERT_EQ(d.output, data);
    size_t early = 0, early_across = 0;
    for (size_t b = 0; b + 1 < d.blocks.size(); ++b) {
        const size_t tokens = d.blocks[b + 1].first_token - d.blocks[b].first_token;
        if (tokens % 4096 != 0 || tokens >= 32767)
            continue;
        ++early;
        const size_t first = d.blocks[b].start / kSmall.segment_bytes;
        const size_t last = (d.blocks[b].start + d.blocks[b].size - 1) / kSmall.segment_bytes;
        early_across += first != last ? 1 : 0;
    }
    EXPECT_GE(early, 10u);
    EXPECT_GE(early_across, 3u);
    for (const ParallelTuning &t : {kSmall, kNoLead}) {
        TuningScope scope(t);
        for (int16_t level : {4, 6, 9}) {
            SCOPED_TRACE("level " + std::to_string(level) + ", lead " + std::to_string(t.lead));
            EXPECT_TRUE(compress_in_parallel(data, level, 3) == compress_serially(data, level));
        }
    }
}

TEST(parallel_compress, blocks_end_early_by_the_cursor_past_the_start_of_their_last_symbol)
{
    const Bytes data = blocks_decided_by_their_last_symbol(40);
    // The fixture does what it is for: test points that a cursor at the end
    // of the last symbol, at its start or a byte further would decide
    // otherwise, at every lazy level and in many segments.
    for (int16_t level : {4, 6, 9}) {
        SCOPED_TRACE("level " + std::to_string(level));
        const Bytes serial = compress_serially(data, level);
        Decoded d = read_gzip_member(serial);
        ASSERT_TRUE(d.ok) << d.error;
        ASSERT_EQ(d.output, data);
        const CursorPoints points = points_decided_by_the_cursor(d);
        EXPECT_GE(points.at_end, 30u);
        EXPECT_GE(points.at_start, 30u);
        EXPECT_GE(points.one_further, 30u);
        TuningScope scope(kSmall);
        EXPECT_TRUE(compress_in_parallel(data, level, 3) == serial);
    }
}

// The blocks of d that take a stretch of at least min_symbols symbols from
// one segment of segment_bytes and more from the next one, and those that
// take symbols from three segments or more.
struct SpanningBlocks {
    size_t long_stretch_then_more = 0;
    size_t three_or_more = 0;
};

SpanningBlocks blocks_spanning_segments(const Decoded &d, size_t segment_bytes, size_t min_symbols)
{
    SpanningBlocks found;
    for (size_t b = 0; b < d.blocks.size(); ++b) {
        const size_t end = b + 1 < d.blocks.size() ? d.blocks[b + 1].first_token : d.tokens.size();
        std::vector<size_t> per_segment;
        size_t segment = SIZE_MAX;
        for (size_t t = d.blocks[b].first_token; t < end; ++t) {
            if (d.tokens[t].position / segment_bytes != segment) {
                segment = d.tokens[t].position / segment_bytes;
                per_segment.push_back(0);
            }
            ++per_segment.back();
        }
        if (per_segment.size() >= 2 && per_segment[per_segment.size() - 2] >= min_symbols)
            ++found.long_stretch_then_more;
        found.three_or_more += per_segment.size() >= 3 ? 1 : 0;
    }
    return found;
}

TEST(parallel_compress, blocks_read_the_symbols_of_several_segments_until_they_are_joined)
{
    // Blocks of 32767 symbols over 64 KB segments of text: many take a
    // long stretch of one segment's symbols (read from its buffers, not
    // copied) and go on into the next segment, so that the cut reaches
    // that segment, and the next ones are made, before the block is coded;
    // blocks of long runs take a few symbols from each of many segments
    // (copied). A segment's buffers serve another segment only once the
    // last block reading them is joined: were they reused earlier, blocks
    // would be coded from another segment's symbols (from scrubbed ones
    // here, which the tuning writes over the buffers let go).
    TuningScope scope(kSmall);
    // Text with every eighth byte replaced by noise: about 20,000 symbols
    // a segment.
    Bytes text = make_sample(SampleKind::text, 2000000, 17);
    const Bytes noise = make_sample(SampleKind::random, text.size(), 19);
    for (size_t i = 0; i < text.size(); i += 8)
        text[i] = noise[i];
    const Bytes runs = make_sample(SampleKind::runs, 1500000, 18);
    for (const Bytes *data : {static_cast<const Bytes *>(&text), &runs}) {
        const Bytes serial = compress_serially(*data, 6);
        Decoded d = read_gzip_member(serial);
        ASSERT_TRUE(d.ok) << d.error;
        ASSERT_EQ(d.output, *data);
        const SpanningBlocks spanning = blocks_spanning_segments(d, kSmall.segment_bytes, 17000);
        if (data == &text) {
            EXPECT_GE(spanning.long_stretch_then_more, 10u);
            EXPECT_GE(spanning.three_or_more, 5u);
        } else {
            EXPECT_GE(spanning.three_or_more, 1u);
            EXPECT_GE(d.blocks.front().size, 10 * kSmall.segment_bytes);
        }
        for (unsigned threads : {2u, 3u, 8u}) {
            SCOPED_TRACE((data == &text ? "text, threads " : "runs, threads ") + std::to_string(threads));
            EXPECT_TRUE(compress_in_parallel(*data, 6, threads) == serial);
        }
    }
}

TEST(parallel_compress, the_threads_are_taken_from_level_4_with_two_or_more)
{
    struct Use {
        int16_t level;
        unsigned threads;
        bool parallel;
    } uses[] = {{1, 8, false}, {3, 2, false}, {4, 1, false}, {4, 2, true}, {6, 8, true},
                {9, 256, true}, {0, 4, false}, {10, 4, false}};
    for (const Use &u : uses) {
        SCOPED_TRACE("level " + std::to_string(u.level) + ", threads " + std::to_string(u.threads));
        EXPECT_EQ(compressor::parallel_takes(u.level, u.threads), u.parallel);
    }
}

TEST(parallel_compress, the_stream_path_reads_nothing_ahead_of_the_header)
{
    // Where the threads are not used, the input is read as the stream
    // reads it: the header is out before the first read (no read-ahead,
    // no copy of it); the many-core path reads ahead first.
    TuningScope scope(kSmall);
    const Bytes text = make_sample(SampleKind::text, 400000, 15);
    struct Use {
        int16_t level;
        unsigned threads;
        bool header_first;
    } uses[] = {{1, 4, true}, {2, 8, true}, {3, 2, true}, {6, 1, true}, {6, 4, false}};
    for (const Use &u : uses) {
        SCOPED_TRACE("level " + std::to_string(u.level) + ", threads " + std::to_string(u.threads));
        ReadInput seen{&text};
        EXPECT_TRUE(compress_in_parallel(text, u.level, u.threads, kContainerGzip, &seen) ==
                    compress_serially(text, u.level));
        EXPECT_EQ(seen.output_at_first_read != 0, u.header_first);
    }
}

TEST(parallel_compress, an_injected_splice_without_a_meeting_is_caught)
{
    ParallelTuning faulty = kSmall;
    faulty.splice_unmet = true;
    TuningScope scope(faulty);
    const Bytes data = long_runs(900000);
    EXPECT_FALSE(compress_in_parallel(data, 6, 3) == compress_serially(data, 6));
}

TEST(parallel_compress, failures_are_reported_and_release_every_buffer)
{
    TuningScope scope(kSmall);
    const long held = held_memory_blocks();
    // Text, and runs on which splices find no meeting, so that failures
    // also come while segments are being parsed again on the pool.
    const Bytes runs = long_runs(900000);
    EXPECT_TRUE(compress_in_parallel(runs, 6, 3) == compress_serially(runs, 6));
    EXPECT_GT(compressor::last_parallel_report().restarts, 2u);
    const Bytes text = make_sample(SampleKind::text, 600000, 14);
    for (const Bytes *input : {&text, &runs}) {
        const Bytes &data = *input;
        const size_t output = compress_serially(data, 6).size();
        struct Fault {
            const char *name;
            size_t read_fails_after;
            size_t sink_fails_after;
            uint16_t error;
        } faults[] = {
            {"read fails at the start", 0, SIZE_MAX, kErrorGeneric},
            {"read fails midway", data.size() / 2, SIZE_MAX, kErrorGeneric},
            {"sink refuses the header", SIZE_MAX, 5, kErrorWrite},
            {"sink refuses midway", SIZE_MAX, output / 2, kErrorWrite},
        };
        for (const Fault &f : faults) {
            SCOPED_TRACE(std::string(f.name) + (input == &runs ? " (runs)" : " (text)"));
            sink_bytes.clear();
            sink_fail_after = f.sink_fails_after;
            ReadInput in{&data};
            in.fail_after = f.read_fails_after;
            error_code = 0;
            EXPECT_EQ(compressor::compress_parallel(read_input, &in, vector_sink, nullptr, kContainerGzip, 6, 3),
                      kFailed64);
            EXPECT_EQ(error_code, f.error);
            EXPECT_EQ(held_memory_blocks(), held);
        }
    }
    sink_fail_after = SIZE_MAX;
    EXPECT_EQ(compressor::compress_parallel(read_input, nullptr, vector_sink, nullptr, kContainerGzip, 0, 3), kFailed64);
    EXPECT_EQ(error_code, kErrorReserved);
}
