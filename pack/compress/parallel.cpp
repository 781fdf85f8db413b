// The many-core compressor. The lazy parse (levels 4 to 9) is a function of
// the input and of a small state at each loop top: every position is
// inserted into the chains, so the chains at a position depend only on the
// 32 KB before it; where no match waits for its lazy test, the rest of the
// state is whether the byte before waits as a literal. So two parses that
// stand at the same position in the same state go on alike.
//
// The input is cut into segments. The first is parsed from the start of
// the stream; every other one from a few bytes before its start, with the
// chains filled from the 32 KB before that, in a guessed state (nothing
// waiting). Each parse notes its states near its start (the head) and past
// the next segment's start, where it runs on for an overlap (the tail).
// Segments are spliced in order: the first state that the true parse of
// the one before (its tail) and the guessed parse of the next (its head)
// share is their meeting point; the true symbols are the first parse's up
// to it and the second's from it, so the second's parse is true too. When
// they do not meet, the second is parsed again from the last state of the
// first's tail, which is true once the first is (the pair is checked as
// soon as both are parsed, so that this parse runs ahead of the splice).
// The window of each parse starts at a
// multiple of 32768 and slides at the same loop tops as the stream's, so
// its positions are the stream's and its bytes past the end of the input
// (which searches of the closing parse read) are the stream's too.
//
// Blocks follow from the true symbols as in the stream (a block ends at
// 32767 symbols or at the early-end test); a block lists the stretches of
// the segments' symbols it takes and is coded from there (a short stretch
// is copied into the block); blocks are coded in parallel,
// each into its own buffer from bit 0, and joined in order with a bit
// shift. Stored blocks, whose padding depends on where they start, are
// written by the join; whether one may be stored (its start still in the
// stream's window when it ends) follows from the positions at which the
// stream slides its window.
//
// Threads: the caller's thread reads the input (keeping the CRC-32 and the
// byte count), splices, cuts blocks and joins; the pool's threads parse
// segments (again, when a splice finds no meeting: the caller's thread
// goes on making segments and joining blocks meanwhile) and code blocks,
// each with its own engine state (state.h).
// Segments and blocks are handed over under one mutex.
//
// Memory: the input is held once, in 32 KB pieces that every segment in
// flight reads, from the oldest segment not yet cut to what has been read.
// Segment buffers (the symbols and states of a parse) are a fixed number
// per thread count and serve segment after segment: a segment holds one
// from its making until the last block that reads its symbols is joined,
// and a segment is made only when one is free. The cut also waits while
// one and a half blocks per thread (at least two beyond one per thread)
// wait for their coding or the join. A pool thread holds a matcher only,
// so the peak does not grow with the input.
#include "compress/parallel.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <exception>
#include <vector>

#include "common/crc32.h"
#include "common/library_lock.h"
#include "common/error_code.h"
#include "compress/bit_output.h"
#include "compress/block_emit.h"
#include "compress/compressor.h"
#include "compress/huffman_tree.h"
#include "compress/match_finder.h"
#include "compress/state.h"
#include "compress/stream.h"

namespace compressor {
namespace {

constexpr uint64_t kHalf = kHalfWindow;
constexpr uint32_t kPiece = 32768;            // the stream's input pieces, and the reader's
constexpr uint32_t kNearestCursor = 32507;    // lowest window cursor of a midway start
constexpr uint32_t kOutputFlush = 64 * 1024;  // joined bytes handed to the sink at once
constexpr uint32_t kShortestLast = 65536;     // the least input of a last segment but the first

// Beyond one per thread: the segments made and not yet spliced (parsed
// ahead, so that no thread waits for the splice), and the blocks cut and
// not yet joined. Segments are spliced in order, and their parse times
// differ with the data: while the oldest one is still being parsed, the
// threads that finish theirs take the segments made ahead, and wait once
// there are none; a segment parsed slowly (some data take ten times the
// usual time at level 9) holds the splice for long. Small segments (64 KB)
// and two and a half more per thread keep most of the threads busy; each
// costs about 0.2 MiB (its input, its symbols and its states), which the
// memory allowed per thread covers.
constexpr unsigned extra_segments(unsigned threads)
{
    return std::max(1u, threads * 5 / 2);
}

constexpr unsigned extra_blocks(unsigned threads)
{
    return std::max(2u, threads / 2);
}

// The segment buffers a run may hold: as many as segments may be in
// flight, and one for the last one spliced. Cut blocks read the symbols of
// their segments until they are joined (each block those of at most one
// segment, and blocks are coded soon after they are cut), and a segment is
// made only when a buffer is free, so the blocks waiting take their room
// from the segments ahead; the memory of a run is that of its buffers.
constexpr unsigned segment_buffers_allowed(unsigned threads)
{
    return threads + extra_segments(threads) + 1;
}

ParallelTuning tuning = {64 * 1024, 64, 1024, false};
ParallelReport report;

// The arrays of one segment's parse, sized for the largest segment and
// used again by later segments once its blocks are cut, so that the memory
// a run touches is that of the segments in flight. The input is not among
// them: every segment reads the one copy that the reader keeps.
struct SegmentBuffers {
    std::unique_ptr<uint8_t[]> values;
    std::unique_ptr<uint8_t[]> flags;
    std::unique_ptr<uint16_t[]> distances;
    std::unique_ptr<ParseState[]> states;
};

// The largest input and parse of a segment under the tuning t.
inline size_t largest_parse(const ParallelTuning &t)
{
    return size_t(t.segment_bytes) + kShortestLast + t.overlap + 262 + t.lead;
}

std::unique_ptr<SegmentBuffers> new_segment_buffers(const ParallelTuning &t)
{
    auto b = std::make_unique<SegmentBuffers>();
    const size_t parsed = largest_parse(t);
    b->values.reset(new uint8_t[parsed + 2]);
    b->flags.reset(new uint8_t[parsed / 8 + 10]);  // 8 bytes read at a time
    b->distances.reset(new uint16_t[parsed / 3 + 2]);
    b->states.reset(new ParseState[2 * size_t(t.overlap + t.lead) + 4]);
    return b;
}

// One segment of the input and its parse. pieces[k] holds the input from
// input_base + k * kPiece on, up to data_end (the reader's pieces, which
// stay put while the segment lives); the parse runs from parse_from in a
// window whose first position is window_base.
struct Segment {
    uint64_t start = 0;             // where the segment begins
    uint64_t input_base = 0;        // a multiple of kPiece
    uint64_t data_end = 0;          // end of the bytes the parse is given
    std::vector<const uint8_t *> pieces;
    bool last = false;              // its parse runs to the end of the input
    uint64_t parse_from = 0;
    uint64_t window_base = 0;
    bool pending_at_start = false;  // the guessed (or true) state at parse_from
    std::unique_ptr<SegmentBuffers> buffers;  // until its blocks are cut
    SegmentParse parse{};
    uint64_t head_until = 0;        // states noted below here (the head) ...
    uint64_t tail_from = 0;         // ... and from here on (the tail)
    bool parsed = false;            // under the pool's mutex
    bool failed = false;            // its engine could not get memory
    bool reparse = false;           // spliced without a meeting, parsed again
    // Parsed again from the last tail state of the segment that starts at
    // restart_after, as that one's parse stood at its generation (the
    // times it was set to be parsed again); its symbols there end at
    // restart_end_symbol.
    uint32_t generation = 0;
    uint64_t restart_after = ~uint64_t(0);
    uint32_t restart_generation = 0;
    uint32_t restart_end_symbol = 0;
    // Checked for a meeting with that segment's parse at that generation.
    uint64_t checked_after = ~uint64_t(0);
    uint32_t checked_generation = 0;
    // After the splice: the true symbols are [first_symbol, end_symbol),
    // the first of them at first_position, its match index first_match.
    uint32_t first_symbol = 0;
    uint32_t first_match = 0;
    uint32_t end_symbol = 0;
    uint64_t first_position = 0;
    // Once cut (caller's thread only): the blocks whose symbols are read
    // from its buffers; the buffers are let go when the last is joined.
    uint32_t block_refs = 0;
};

// The true symbols of a block that come from one segment's parse: count
// symbols from symbol first and their matches matches from first_match,
// read from the segment's buffers or, once copied (a short stretch, which
// would hold a segment's buffers for little), from the block's own.
struct SymbolSpan {
    std::shared_ptr<Segment> segment;
    uint32_t first = 0;
    uint32_t first_match = 0;
    uint32_t count = 0;
    uint32_t matches = 0;
    bool copied = false;
    bool settled = false;           // complete: copied, or counted in the segment's block_refs
};

// Stretches of fewer symbols than this are copied into the block: a block
// (at most 32767 symbols) then reads the buffers of at most one segment,
// and the blocks waiting hold few segments.
constexpr uint32_t kShortestReferenced = 16384;

// One block, its symbols and, once coded, its bits: bytes, then the
// tail_bits low bits of tail_value.
struct BlockJob {
    std::vector<SymbolSpan> spans;  // its symbols, in order
    std::vector<SymbolRun> runs;    // the same as the coder reads them, once closed
    std::vector<uint8_t> values;    // the copied stretches, laid out as in SegmentParse
    std::vector<uint8_t> flags;
    std::vector<uint16_t> distances;
    uint32_t matches = 0;
    uint64_t begin = 0;
    uint64_t end = 0;
    bool stored_allowed = false;
    bool is_last = false;
    bool done = false;              // under the pool's mutex
    bool failed = false;
    bool stored = false;
    std::vector<uint8_t> raw;       // the input, when the block may be stored
    std::vector<uint8_t> bytes;
    uint16_t tail_value = 0;
    int tail_bits = 0;
};

// The threads and their two queues: block coding goes before parsing, so
// that the join is fed and buffers are freed early.
struct Pool {
    std::mutex lock;
    std::condition_variable work_ready;
    std::condition_variable progress;
    std::deque<std::function<void()>> urgent;
    std::deque<std::function<void()>> normal;
    uint64_t completions = 0;
    bool closing = false;
    std::vector<std::thread> threads;
};

void release_thread_engine()
{
    release_compressor_buffers();
}

void serve_pool(Pool *pool)
{
    std::unique_lock<std::mutex> hold(pool->lock);
    for (;;) {
        pool->work_ready.wait(hold, [pool] { return pool->closing || !pool->urgent.empty() || !pool->normal.empty(); });
        if (pool->urgent.empty() && pool->normal.empty())
            break;
        std::deque<std::function<void()>> &queue = pool->urgent.empty() ? pool->normal : pool->urgent;
        std::function<void()> task = std::move(queue.front());
        queue.pop_front();
        hold.unlock();
        task();
        hold.lock();
        ++pool->completions;
        pool->progress.notify_all();
    }
    hold.unlock();
    release_thread_engine();
}

void submit(Pool *pool, bool urgent, std::function<void()> task)
{
    std::lock_guard<std::mutex> hold(pool->lock);
    (urgent ? pool->urgent : pool->normal).push_back(std::move(task));
    pool->work_ready.notify_one();
}

void close_pool(Pool *pool)
{
    {
        std::lock_guard<std::mutex> hold(pool->lock);
        pool->closing = true;
        pool->work_ready.notify_all();
    }
    for (std::thread &t : pool->threads)
        t.join();
    pool->threads.clear();
}

// ---- Parsing a segment (on a pool thread, or on the caller's for a restart).

// The window base of a parse that starts at position from: the multiple
// of 32768 that puts its cursor at 32507..65274.
uint64_t window_base_for(uint64_t from)
{
    return (from - kNearestCursor) / kHalf * kHalf;
}

// The segment's input at position, up to the end of its piece.
inline const uint8_t *piece_at(const Segment &g, uint64_t position)
{
    return g.pieces[size_t((position - g.input_base) / kPiece)] + position % kPiece;
}

void parse_segment(Segment *g, int16_t level)
{
    CompressorState &s = compressor_state;
    s.level = uint16_t(level);
    if (!prepare_matcher()) {
        g->failed = true;
        return;
    }
    SegmentParse &p = g->parse;
    p = SegmentParse{};
    p.values = g->buffers->values.get();
    p.flags = g->buffers->flags.get();
    p.distances = g->buffers->distances.get();
    std::memset(p.flags, 0, size_t(g->data_end - g->parse_from) / 8 + 10);
    p.states = g->buffers->states.get();
    p.head_until = g->head_until;
    p.tail_from = g->tail_from;
    uint64_t at = 0;
    if (g->parse_from != 0) {
        start_parse_midway(piece_at(*g, g->window_base), piece_at(*g, g->window_base + kPiece), g->window_base,
                           uint16_t(g->parse_from - g->window_base), g->pending_at_start);
        at = g->window_base + kWindowSize;
    }
    // Whole pieces (at is a multiple of kPiece), as the stream takes them.
    while (at < g->data_end) {
        uint64_t n = std::min<uint64_t>(kPiece, g->data_end - at);
        parse_lazy_segment(piece_at(*g, at), uint16_t(n), &p);
        at += n;
    }
    if (g->last) {
        s.reserve_ahead = 0;
        parse_lazy_segment(nullptr, 0, &p);
    }
}

// ---- Splicing (caller's thread).

// The first state that the tail of prev's parse and the head of g's share,
// or null (then *last_tail is the last state of prev's tail, or null).
const ParseState *find_meeting(const Segment &prev, const Segment &g, const ParseState **prev_state,
                               const ParseState **last_tail)
{
    const ParseState *a = prev.parse.states;
    const ParseState *a_end = a + prev.parse.state_count;
    while (a != a_end && a->position < g.parse_from)
        ++a;
    *last_tail = a != a_end ? a_end - 1 : nullptr;
    const ParseState *b = g.parse.states;
    const ParseState *b_end = b + g.parse.state_count;
    while (a != a_end && b != b_end) {
        if (a->position < b->position) {
            ++a;
        } else if (b->position < a->position) {
            ++b;
        } else if (a->literal_pending == b->literal_pending) {
            *prev_state = a;
            return b;
        } else {
            ++a;
            ++b;
        }
    }
    return nullptr;
}

inline uint64_t symbol_position(const ParseState &state)
{
    return state.position - (state.literal_pending ? 1 : 0);
}

// Sets g to be parsed again from last_tail, a state of prev's parse; all
// of that parse's symbols will be true once prev's are.
void set_restart(const Segment &prev, Segment *g, const ParseState &last_tail)
{
    ++report.restarts;
    ++g->generation;
    g->reparse = true;
    g->restart_after = prev.start;
    g->restart_generation = prev.generation;
    g->restart_end_symbol = last_tail.symbol_count;
    g->parse_from = last_tail.position;
    g->pending_at_start = last_tail.literal_pending;
    g->window_base = window_base_for(g->parse_from);
    g->head_until = g->parse_from;
    g->first_symbol = 0;
    g->first_match = 0;
    g->first_position = symbol_position(last_tail);
}

// Splices g to prev, whose symbols are true. When they do not meet, g is
// set to be parsed again from prev's last tail state (g->reparse; the
// caller hands that parse to the pool), and all of that parse's symbols
// will be true. False when prev has no tail state to start from.
bool splice(Segment *prev, Segment *g)
{
    const ParseState *at_prev = nullptr;
    const ParseState *last_tail = nullptr;
    const ParseState *at_g = find_meeting(*prev, *g, &at_prev, &last_tail);
    if (tuning.splice_unmet && g->parse.state_count != 0 && last_tail != nullptr) {
        at_g = g->parse.states;
        at_prev = last_tail;
        while (at_prev != prev->parse.states && (at_prev - 1)->position >= at_g->position)
            --at_prev;
    }
    if (at_g != nullptr) {
        if (at_g != g->parse.states)
            ++report.late_meetings;
        prev->end_symbol = at_prev->symbol_count;
        g->first_symbol = at_g->symbol_count;
        g->first_match = at_g->match_count;
        g->first_position = symbol_position(*at_g);
        return true;
    }
    if (last_tail == nullptr) {
        error_code = kErrorGeneric;
        return false;
    }
    set_restart(*prev, g, *last_tail);
    prev->end_symbol = last_tail->symbol_count;
    return true;
}

// True when g was parsed again from prev's last tail state ahead of the
// splice, and prev's parse is still the one it was parsed from.
inline bool restarted_ahead_from(const Segment &g, const Segment &prev)
{
    return g.reparse && g.restart_after == prev.start && g.restart_generation == prev.generation;
}

// g was parsed again ahead of the splice from a parse of prev that has
// been replaced since: g's parse starts off prev's true one, so g is
// parsed again from the last tail state of that (false when it has none).
bool restart_again(Segment *prev, Segment *g)
{
    const SegmentParse &p = prev->parse;
    if (p.state_count == 0 || p.states[p.state_count - 1].position < prev->tail_from) {
        error_code = kErrorGeneric;
        return false;
    }
    const ParseState &last_tail = p.states[p.state_count - 1];
    ++report.restarts_again;
    set_restart(*prev, g, last_tail);
    prev->end_symbol = last_tail.symbol_count;
    return true;
}

// ---- Cutting blocks (caller's thread): record_symbol's rule for the end of
// a block, over the true symbols.

struct BlockCut {
    std::shared_ptr<BlockJob> job;  // the block being gathered, with its symbols
    std::vector<uint8_t> raw;       // its input while it could still be stored
    bool raw_kept = true;           // raw holds all of its input so far
    uint64_t begin = 0;
    uint32_t symbols = 0;
    uint32_t matches = 0;
    uint32_t distance_extra_bits = 0;  // the extra bits of its matches' distance codes
};

// The input before window position 0 when the stream finishes a block
// whose last symbol was recorded with the cursor at position c, during
// the writing (before the closing parse): the stream slides once the
// cursor has reached 32768 (k + 1) - 261 for the k-th time.
inline uint64_t slid_before(uint64_t c)
{
    uint64_t k = (c + 261) / kHalf;
    return k >= 1 ? (k - 1) * kHalf : 0;
}

bool early_end(const BlockCut &cut, uint64_t cursor, int16_t level)
{
    if (level <= 2)
        return false;
    // As record_symbol's test sums it: 8 bits a symbol, 5 and the extra
    // bits a distance.
    uint32_t estimate = (cut.symbols * 8 + cut.matches * 5 + cut.distance_extra_bits) >> 3;
    uint32_t input = uint32_t(cursor - cut.begin);
    return cut.matches < cut.symbols / 2 && estimate < input / 2;
}

// Copies the input [from, to) of g to the block being gathered as long as
// the block is short enough to be stored (LEN has 16 bits).
void keep_raw(BlockCut *cut, const Segment &g, uint64_t from, uint64_t to)
{
    if (cut->raw_kept && to - cut->begin <= 0xFFFF) {
        while (from < to) {
            const uint8_t *bytes = piece_at(g, from);
            const uint64_t n = std::min<uint64_t>(to - from, kPiece - from % kPiece);
            cut->raw.insert(cut->raw.end(), bytes, bytes + n);
            from += n;
        }
    } else {
        cut->raw_kept = false;
        cut->raw.clear();
    }
}

std::shared_ptr<BlockJob> open_block()
{
    return std::make_shared<BlockJob>();
}

// Copies count flag bits from bit from of flags to the end of the job's
// flags (bit at): a bit at a time up to a whole byte of the job's, then
// eight at a time. flags has a byte of room past its last bit; so has the
// job's afterwards.
void append_flag_bits(std::vector<uint8_t> *to, uint32_t at, const uint8_t *flags, uint32_t from, uint32_t count)
{
    to->resize((at + count + 7) / 8 + 1, 0);
    uint8_t *out = to->data();
    uint32_t k = 0;
    auto copy_bit = [&] {
        const uint32_t b = from + k;
        out[(at + k) >> 3] = uint8_t(out[(at + k) >> 3] | (flags[b >> 3] >> (b & 7) & 1) << ((at + k) & 7));
        ++k;
    };
    while (k < count && ((at + k) & 7) != 0)
        copy_bit();
    for (; k + 8 <= count; k += 8) {
        const uint32_t b = from + k;
        out[(at + k) >> 3] = uint8_t((flags[b >> 3] | flags[(b >> 3) + 1] << 8) >> (b & 7));
    }
    while (k < count)
        copy_bit();
}

// The last span of the block being gathered is complete: a short one is
// copied into the block, a long one holds its segment's buffers.
void settle_last_span(BlockJob *job)
{
    if (job->spans.empty() || job->spans.back().settled)
        return;
    SymbolSpan &span = job->spans.back();
    span.settled = true;
    if (span.count >= kShortestReferenced) {
        ++span.segment->block_refs;
        return;
    }
    const SegmentParse &p = span.segment->parse;
    const uint32_t at = uint32_t(job->values.size());
    job->values.insert(job->values.end(), p.values + span.first, p.values + span.first + span.count);
    append_flag_bits(&job->flags, at, p.flags, span.first, span.count);
    const uint32_t match_at = uint32_t(job->distances.size());
    job->distances.insert(job->distances.end(), p.distances + span.first_match,
                          p.distances + span.first_match + span.matches);
    span = {nullptr, at, match_at, span.count, span.matches, true, true};
}

// The runs the coder reads, from the block's spans.
void list_runs(BlockJob *job)
{
    job->runs.clear();
    for (const SymbolSpan &span : job->spans) {
        if (span.copied) {
            job->runs.push_back({job->values.data() + span.first, job->flags.data(), span.first,
                                 job->distances.data() + span.first_match, span.count});
            continue;
        }
        const SegmentParse &p = span.segment->parse;
        job->runs.push_back({p.values + span.first, p.flags, span.first, p.distances + span.first_match, span.count});
    }
}

// Ends the block being gathered at end and opens the next.
std::shared_ptr<BlockJob> close_block(BlockCut *cut, uint64_t end, bool stored_allowed, bool is_last)
{
    std::shared_ptr<BlockJob> job = std::move(cut->job);
    settle_last_span(job.get());
    list_runs(job.get());
    job->matches = cut->matches;
    job->begin = cut->begin;
    job->end = end;
    job->stored_allowed = stored_allowed && cut->raw_kept;
    job->is_last = is_last;
    if (job->stored_allowed)
        job->raw = std::move(cut->raw);
    cut->raw.clear();
    cut->raw_kept = true;
    cut->job = open_block();
    cut->begin = end;
    cut->symbols = cut->matches = 0;
    cut->distance_extra_bits = 0;
    return job;
}

// Appends the count symbols of g's parse from symbol i (its matches from
// *match on) to the block being gathered, as a span of g or as more of the
// span it ends with, and advances *position over their input; returns the
// input position of the last one.
uint64_t append_symbols(BlockCut *cut, const std::shared_ptr<Segment> &g, uint32_t i, uint32_t count,
                        uint32_t *match, uint64_t *position)
{
    const SegmentParse &p = g->parse;
    BlockJob &job = *cut->job;
    if (job.spans.empty() || job.spans.back().segment != g || job.spans.back().settled)
        job.spans.push_back({g, i, *match, 0, 0, false, false});
    const uint32_t first_match = *match;
    uint64_t pos = *position + count;  // one a symbol, and a match's length - 1 more
    const uint32_t end = i + count;
    for (uint32_t at = i; at < end;) {
        // The flags of up to 57 symbols from at, a match's bit set.
        uint64_t word;
        std::memcpy(&word, p.flags + (at >> 3), sizeof word);
        const uint32_t span = std::min<uint32_t>(57, end - at);
        word = word >> (at & 7) & ((uint64_t(1) << span) - 1);
        for (; word != 0; word &= word - 1) {
            const uint32_t j = at + uint32_t(std::countr_zero(word));
            const uint16_t d = p.distances[(*match)++];
            cut->distance_extra_bits += uint32_t(distance_code_extra_bits[distance_code_of(d)]);
            pos += p.values[j] + 2u;
        }
        at += span;
    }
    job.spans.back().count += count;
    job.spans.back().matches += *match - first_match;
    cut->symbols += count;
    cut->matches += *match - first_match;
    *position = pos;
    const uint32_t last = end - 1;
    return pos - (p.flags[last >> 3] >> (last & 7) & 1 ? p.values[last] + 3u : 1u);
}

// Walks g's true symbols into the blocks, appending closed blocks to jobs;
// the block in progress stays in cut. The block's end is tested where
// record_symbol tests it, at its 32767th symbol and at every 4096th, so
// the symbols between go over in runs. After the last segment, the final
// block.
void cut_blocks(BlockCut *cut, const std::shared_ptr<Segment> &segment, int16_t level,
                std::vector<std::shared_ptr<BlockJob>> *jobs)
{
    const Segment &g = *segment;
    const SegmentParse &p = g.parse;
    uint64_t pos = g.first_position;
    uint64_t kept_from = pos;
    uint32_t match = g.first_match;
    const uint32_t closing_literal = g.last && p.closing_literal ? p.symbol_count - 1 : ~0u;
    for (uint32_t i = g.first_symbol; i < g.end_symbol;) {
        const uint32_t test_at = std::min<uint32_t>((cut->symbols / kEarlyEndPeriod + 1) * kEarlyEndPeriod,
                                                    kMaxBlockSymbols);
        const uint32_t count = std::min(g.end_symbol - i, test_at - cut->symbols);
        const uint64_t cursor = append_symbols(cut, segment, i, count, &match, &pos) + 1;
        i += count;
        if (cut->symbols != test_at || i - 1 == closing_literal)
            continue;
        if (cut->symbols != kMaxBlockSymbols && !early_end(*cut, cursor, level))
            continue;
        keep_raw(cut, g, kept_from, pos);
        kept_from = pos;
        const uint64_t slid = g.last && i - 1 >= p.closing_from ? p.final_base : slid_before(cursor);
        jobs->push_back(close_block(cut, pos, cut->begin >= slid, false));
    }
    keep_raw(cut, g, kept_from, pos);
    settle_last_span(cut->job.get());
    if (g.last)
        jobs->push_back(close_block(cut, pos, cut->begin >= p.final_base, true));
}

// ---- Coding a block (pool thread).

int put_coded_bytes(const uint8_t *bytes, size_t length, void *context)
{
    auto *coded = static_cast<std::vector<uint8_t> *>(context);
    coded->insert(coded->end(), bytes, bytes + length);
    return 0;
}

int put_coded_byte(uint16_t byte)
{
    const uint8_t b = uint8_t(byte);
    return put_coded_bytes(&b, 1, compressor_state.block_context);
}

// The block's symbol frequencies into the code arrays, as record_symbol
// counts them.
void count_block_symbols(const BlockJob &job)
{
    CompressorState &s = compressor_state;
    for (const SymbolRun &run : job.runs) {
        const uint16_t *distance = run.distances;
        for (uint32_t i = 0; i < run.count; ++i) {
            const uint8_t v = run.values[i];
            const uint32_t bit = run.first_flag + i;
            if (run.flags[bit >> 3] >> (bit & 7) & 1) {
                ++s.lit_len_tree[257 + s.length_to_code[v]].count_or_code;
                ++s.dist_tree[distance_code_of(*distance++)].count_or_code;
            } else {
                ++s.lit_len_tree[v].count_or_code;
            }
        }
    }
    s.buffered_matches = uint16_t(job.matches);
}

// Empties the thread's block layer when a block's coding ends, on every
// path: its symbols are read from the job's runs, never held by it.
struct BlockScope {
    BlockScope() { reset_block(); }
    ~BlockScope() { reset_block(); }
    BlockScope(const BlockScope &) = delete;
    BlockScope &operator=(const BlockScope &) = delete;
};

// Codes the job's block into job->bytes from bit 0, its last partial byte
// in tail_value; a block that is best stored is only marked so (the join
// writes it). The thread's block layer holds no buffers of its own.
void code_block(BlockJob *job, int16_t level)
{
    CompressorState &s = compressor_state;
    s.level = uint16_t(level);
    if (s.fixed_dist_tree[0].parent_or_length == 0)
        build_static_tables();
    BlockScope scope;
    count_block_symbols(*job);
    const uint32_t length = uint32_t(job->end - job->begin);
    BlockPlan plan = plan_block(length, job->stored_allowed);
    if (plan.type == BlockType::stored) {
        job->stored = true;
        return;
    }
    // The plan knows the block's bits: room for them at once, so that the
    // bytes never grow by doubling (their memory is this thread's).
    const uint32_t bits = plan.type == BlockType::fixed ? s.fixed_bits : s.dynamic_bits;
    job->bytes.reserve(bits / 8 + 16);
    s.sink = put_coded_byte;
    s.block_sink = put_coded_bytes;
    s.block_context = &job->bytes;
    reset_bits();
    write_planned_block(plan, nullptr, length, job->is_last ? 1 : 0, job->runs);
    job->tail_value = s.bit_accum;
    job->tail_bits = s.accum_bits;
    reset_bits();
    s.sink = nullptr;
    s.block_sink = nullptr;
    s.block_context = nullptr;
}

// ---- Joining (caller's thread).

struct Joiner {
    BlockSink sink;
    void *sink_context;
    uint64_t accum = 0;             // waiting bits, oldest in bit 0
    unsigned bits = 0;              // 0..7 between steps
    uint64_t bit_count = 0;         // bits of all blocks so far
    std::vector<uint8_t> out;
    bool failed = false;
};

void put_join_bits(Joiner *j, uint32_t value, unsigned count)
{
    j->accum |= uint64_t(value) << j->bits;
    j->bits += count;
    while (j->bits >= 8) {
        j->out.push_back(uint8_t(j->accum));
        j->accum >>= 8;
        j->bits -= 8;
    }
}

void drain_join(Joiner *j, size_t at_least)
{
    if (j->failed || j->out.size() < at_least || j->out.empty())
        return;
    if (j->sink(j->out.data(), j->out.size(), j->sink_context) == -1)
        j->failed = true;
    j->out.clear();
}

// Appends length bytes at bytes behind the waiting bits.
void put_join_bytes(Joiner *j, const uint8_t *bytes, size_t length)
{
    if (j->bits == 0) {
        j->out.insert(j->out.end(), bytes, bytes + length);
        return;
    }
    const unsigned shift = j->bits;
    size_t at = j->out.size();
    j->out.resize(at + length);
    uint8_t *o = j->out.data() + at;
    uint64_t carry = j->accum;
    size_t i = 0;
    if constexpr (std::endian::native == std::endian::little) {
        // Eight bytes at a time: each word moves up by shift bits and takes
        // the bits that the word before pushed out.
        for (; i + 8 <= length; i += 8) {
            uint64_t w;
            std::memcpy(&w, bytes + i, sizeof w);
            const uint64_t shifted = carry | w << shift;
            std::memcpy(o + i, &shifted, sizeof shifted);
            carry = w >> (64 - shift);
        }
    }
    for (; i < length; ++i) {
        uint64_t b = carry | uint64_t(bytes[i]) << shift;
        o[i] = uint8_t(b);
        carry = b >> 8;
    }
    j->accum = carry;
}

void join_stored(Joiner *j, const BlockJob &job)
{
    const uint32_t length = uint32_t(job.end - job.begin);
    put_join_bits(j, job.is_last ? 1 : 0, 3);
    if (j->bits != 0)
        put_join_bits(j, 0, 8 - j->bits);
    put_join_bits(j, length, 16);
    put_join_bits(j, ~length & 0xFFFF, 16);
    put_join_bytes(j, job.raw.data(), job.raw.size());
    j->bit_count = ((j->bit_count + 10) & ~uint64_t(7)) + (uint64_t(length) + 4) * 8;
}

void join_block(Joiner *j, const BlockJob &job)
{
    if (job.stored) {
        join_stored(j, job);
    } else {
        put_join_bytes(j, job.bytes.data(), job.bytes.size());
        put_join_bits(j, job.tail_value, unsigned(job.tail_bits));
        j->bit_count += job.bytes.size() * 8 + unsigned(job.tail_bits);
    }
    if (job.is_last && j->bits != 0)
        put_join_bits(j, 0, 8 - j->bits);
    drain_join(j, kOutputFlush);
}

// ---- Reading (caller's thread).

// The input read so far and not yet let go, in pieces of kPiece bytes:
// pieces[k] holds the input from (first + k) * kPiece on, the last one up
// to end. A piece stays put until it is let go (forget_before), so that
// segments in flight can read it from other threads while the caller's
// thread reads on; pieces let go serve again.
struct Reader {
    InputReader read;
    void *context;
    std::deque<uint8_t *> pieces;
    uint64_t first = 0;             // the piece index of pieces.front()
    uint64_t end = 0;               // the input read so far
    std::vector<std::unique_ptr<uint8_t[]>> owned;  // every piece's memory
    std::vector<uint8_t *> spare;   // pieces let go
    bool ended = false;
    bool failed = false;
};

uint8_t *new_piece(Reader *r)
{
    if (!r->spare.empty()) {
        uint8_t *piece = r->spare.back();
        r->spare.pop_back();
        return piece;
    }
    r->owned.emplace_back(new uint8_t[kPiece]);
    return r->owned.back().get();
}

// Reads into the last piece (a new one when it is full) once; false at
// the end of the input.
bool read_more(Reader *r)
{
    const uint32_t offset = uint32_t(r->end % kPiece);
    if (offset == 0)
        r->pieces.push_back(new_piece(r));
    uint8_t *to = r->pieces.back() + offset;
    size_t n = r->read(r->context, to, kPiece - offset);
    if (n == kInputFailed) {
        r->failed = true;
        n = 0;
    }
    if (n == 0) {
        r->ended = true;
        return false;
    }
    crc_update(to, n);
    compressor_state.input_total += n;
    r->end += n;
    return true;
}

// Reads until the input reaches position until or ends.
void read_until(Reader *r, uint64_t until)
{
    while (!r->ended && r->end < until && read_more(r)) {
    }
}

// The input at position (read, not let go), up to the end of its piece.
inline const uint8_t *read_at(const Reader &r, uint64_t position)
{
    return r.pieces[size_t(position / kPiece - r.first)] + position % kPiece;
}

// Lets go of the pieces wholly before position.
void forget_before(Reader *r, uint64_t position)
{
    while (!r->pieces.empty() && (r->first + 1) * kPiece <= std::min(position, r->end)) {
        r->spare.push_back(r->pieces.front());
        r->pieces.pop_front();
        ++r->first;
    }
}

inline uint64_t read_end(const Reader &r)
{
    return r.end;
}

// The next segment from start, or null when the input has ended there.
std::shared_ptr<Segment> make_segment(Reader *r, uint64_t start, std::vector<std::unique_ptr<SegmentBuffers>> *spare)
{
    const ParallelTuning t = tuning;
    // A segment is the last when less than kShortestLast bytes would be
    // left for the next: the last one's window must hold 64 KB of input.
    const uint64_t next = start + t.segment_bytes;
    read_until(r, next + kShortestLast + t.overlap + 262);
    if (r->failed || read_end(*r) <= start)
        return nullptr;
    auto g = std::make_shared<Segment>();
    g->start = start;
    g->last = r->ended && read_end(*r) < next + kShortestLast;
    g->data_end = g->last ? read_end(*r) : next + t.overlap + 261;
    g->parse_from = start == 0 ? 0 : start - t.lead;
    g->window_base = start == 0 ? 0 : window_base_for(g->parse_from);
    g->input_base = g->window_base;
    g->head_until = start == 0 ? 0 : g->parse_from + t.overlap + t.lead;
    g->tail_from = g->last ? ~uint64_t(0) : next - t.lead;
    if (spare->empty()) {
        g->buffers = new_segment_buffers(t);
    } else {
        g->buffers = std::move(spare->back());
        spare->pop_back();
    }
    for (uint64_t at = g->input_base; at < g->data_end; at += kPiece)
        g->pieces.push_back(read_at(*r, at));
    return g;
}

// ---- The whole run.

struct Run {
    Pool pool;
    Reader reader;
    Joiner joiner;
    int16_t level;
    unsigned threads;
    std::deque<std::shared_ptr<Segment>> parsing;   // made, not yet spliced
    std::shared_ptr<Segment> previous;              // the last spliced
    std::vector<std::unique_ptr<SegmentBuffers>> spare;  // buffers of segments cut
    std::deque<std::shared_ptr<BlockJob>> coding;   // cut, not yet joined
    BlockCut cut;
    uint64_t next_start = 0;
    unsigned buffers_made = 0;                      // segment buffers in use or spare
    bool all_made = false;
    bool all_cut = false;
    bool failed = false;
};

// Hands g's parse to the pool; urgent for a segment parsed again, which
// the splice waits for.
void submit_parse(Run *run, const std::shared_ptr<Segment> &g, bool urgent)
{
    Pool *pool = &run->pool;
    const int16_t level = run->level;
    {
        std::lock_guard<std::mutex> hold(pool->lock);
        g->parsed = false;
    }
    submit(pool, urgent, [pool, g, level] {
        try {
            parse_segment(g.get(), level);
        } catch (const std::exception &) {  // memory for the engine's tables
            g->failed = true;
        }
        std::lock_guard<std::mutex> hold(pool->lock);
        g->parsed = true;
    });
}

bool make_next_segment(Run *run)
{
    // Segments hold their input until their blocks are cut, and blocks their
    // symbols until they are joined; a block's symbols may span many
    // segments (long matches), so the limit counts what is parsed, never
    // the segments that open blocks still refer to. The blocks waiting for
    // their coding or their join hold the splice (splice_next), not the
    // making: segments parsed ahead meanwhile keep the threads busy, and
    // the buffers they take are counted all the same.
    if (run->all_made || run->parsing.size() >= run->threads + extra_segments(run->threads))
        return false;
    const bool new_buffers = run->spare.empty();
    if (new_buffers && run->buffers_made >= segment_buffers_allowed(run->threads))
        return false;
    std::shared_ptr<Segment> g = make_segment(&run->reader, run->next_start, &run->spare);
    if (g != nullptr && new_buffers)
        ++run->buffers_made;
    if (run->reader.failed) {
        error_code = kErrorGeneric;
        run->failed = true;
        return false;
    }
    if (g == nullptr || g->last)
        run->all_made = true;
    if (g == nullptr) {
        if (run->next_start == 0)
            return false;  // an empty input is handled before the run
        return true;
    }
    run->next_start += tuning.segment_bytes;
    run->parsing.push_back(g);
    ++report.segments;
    submit_parse(run, g, false);
    return true;
}

bool segment_parsed(Run *run, const std::shared_ptr<Segment> &g)
{
    std::lock_guard<std::mutex> hold(run->pool.lock);
    return g->parsed;
}

// Once its blocks are cut a segment reads no more input, and once no
// block waiting for its coding or its join reads its symbols, its buffers
// serve the next segment.
void release_segment_buffers(Run *run, Segment *g)
{
    if (tuning.scrub_released) {
        const size_t parsed = largest_parse(tuning);
        std::memset(g->buffers->values.get(), 0x5A, parsed + 2);
        std::memset(g->buffers->flags.get(), 0xFF, parsed / 8 + 10);
        std::memset(g->buffers->distances.get(), 0x7F, (parsed / 3 + 2) * sizeof(uint16_t));
    }
    run->spare.push_back(std::move(g->buffers));
}

void release_cut_segment(Run *run, Segment *g)
{
    g->pieces.clear();
    if (g->block_refs == 0)
        release_segment_buffers(run, g);
}

// A joined block's segments let go of it.
void release_block_segments(Run *run, const BlockJob &job)
{
    for (const SymbolSpan &span : job.spans)
        if (!span.copied && --span.segment->block_refs == 0)
            release_segment_buffers(run, span.segment.get());
}

// Lets go of the input that no segment in flight, nor the next one to be
// made, reads: segments are released in their order, so the oldest one
// still held has the lowest input base.
void forget_unread_input(Run *run)
{
    uint64_t lowest = run->next_start == 0 ? 0 : window_base_for(run->next_start - tuning.lead);
    if (!run->parsing.empty())
        lowest = run->parsing.front()->input_base;
    if (run->previous != nullptr && !run->previous->pieces.empty())
        lowest = run->previous->input_base;
    forget_before(&run->reader, lowest);
}

void queue_blocks(Run *run, std::vector<std::shared_ptr<BlockJob>> *jobs)
{
    Pool *pool = &run->pool;
    const int16_t level = run->level;
    for (std::shared_ptr<BlockJob> &job : *jobs) {
        run->coding.push_back(job);
        submit(pool, true, [pool, job, level] {
            try {
                code_block(job.get(), level);
            } catch (const std::exception &) {  // memory for the coded bytes
                job->failed = true;
            }
            std::lock_guard<std::mutex> hold(pool->lock);
            job->done = true;
        });
    }
    jobs->clear();
}

// g's symbols are true up to its end: it becomes the segment whose blocks
// are cut next; the last one's are cut at once.
void take_spliced(Run *run, const std::shared_ptr<Segment> &g)
{
    g->end_symbol = uint32_t(g->parse.symbol_count);
    run->previous = g;
    forget_unread_input(run);
    if (!g->last)
        return;
    std::vector<std::shared_ptr<BlockJob>> jobs;
    cut_blocks(&run->cut, g, run->level, &jobs);
    release_cut_segment(run, g.get());
    queue_blocks(run, &jobs);
    run->previous = nullptr;
    run->all_cut = true;
}

bool splice_next(Run *run)
{
    // Cutting waits while enough blocks wait for their coding or their
    // join: the blocks of incompressible data are short, and a segment's
    // parse makes many of them.
    if (run->parsing.empty() || run->coding.size() >= run->threads + extra_blocks(run->threads) ||
        !segment_parsed(run, run->parsing.front()))
        return false;
    std::shared_ptr<Segment> g = run->parsing.front();
    if (g->failed) {
        error_code = kErrorNoMemory;
        run->failed = true;
        return false;
    }
    if (run->previous != nullptr) {
        const uint32_t generation = g->generation;
        bool spliced = true;
        if (restarted_ahead_from(*g, *run->previous)) {
            run->previous->end_symbol = g->restart_end_symbol;
            ++report.restarts_ahead;
        } else if (g->reparse && g->restart_after == run->previous->start) {
            spliced = restart_again(run->previous.get(), g.get());
        } else {
            spliced = splice(run->previous.get(), g.get());
        }
        if (!spliced) {
            run->failed = true;
            return false;
        }
        std::vector<std::shared_ptr<BlockJob>> jobs;
        cut_blocks(&run->cut, run->previous, run->level, &jobs);
        release_cut_segment(run, run->previous.get());
        queue_blocks(run, &jobs);
        run->previous = nullptr;
        if (g->generation != generation) {
            // It stays at the front until a pool thread has parsed it again;
            // meanwhile segments are made and blocks joined as before.
            submit_parse(run, g, true);
            forget_unread_input(run);
            return true;
        }
    }
    g->reparse = false;
    run->parsing.pop_front();
    take_spliced(run, g);
    return true;
}

// Ahead of the splice, two segments parsed one after the other are
// checked for a meeting; where they do not meet, the second is parsed
// again at once (urgent) from the first's last tail state, so that the
// splice, when it comes to it, need not wait for that parse. Should the
// first be parsed again itself later, the splice finds the second's new
// parse to start off the first's new tail and parses it again from there.
void restart_ahead(Run *run)
{
    if (tuning.splice_unmet)
        return;  // the injected fault is the splice's
    for (size_t i = 1; i < run->parsing.size(); ++i) {
        Segment &prev = *run->parsing[i - 1];
        Segment &g = *run->parsing[i];
        if ((g.checked_after == prev.start && g.checked_generation == prev.generation) ||
            !segment_parsed(run, run->parsing[i]) || !segment_parsed(run, run->parsing[i - 1]) || prev.failed ||
            g.failed)
            continue;
        g.checked_after = prev.start;
        g.checked_generation = prev.generation;
        const ParseState *at_prev = nullptr;
        const ParseState *last_tail = nullptr;
        if (find_meeting(prev, g, &at_prev, &last_tail) != nullptr || last_tail == nullptr)
            continue;
        set_restart(prev, &g, *last_tail);
        submit_parse(run, run->parsing[i], true);
    }
}

bool join_next(Run *run)
{
    if (run->coding.empty())
        return false;
    std::shared_ptr<BlockJob> job = run->coding.front();
    {
        std::lock_guard<std::mutex> hold(run->pool.lock);
        if (!job->done)
            return false;
    }
    run->coding.pop_front();
    if (job->failed) {
        error_code = kErrorNoMemory;
        run->failed = true;
        return false;
    }
    join_block(&run->joiner, *job);
    release_block_segments(run, *job);
    ++report.blocks;
    if (run->joiner.failed) {
        error_code = kErrorWrite;
        run->failed = true;
    }
    return true;
}

void wait_for_progress(Run *run, uint64_t seen)
{
    std::unique_lock<std::mutex> hold(run->pool.lock);
    run->pool.progress.wait(hold, [run, seen] { return run->pool.completions != seen; });
}

uint64_t completions_now(Run *run)
{
    std::lock_guard<std::mutex> hold(run->pool.lock);
    return run->pool.completions;
}

bool run_pipeline(Run *run)
{
    while (!run->failed) {
        const uint64_t seen = completions_now(run);
        bool progressed = false;
        while (join_next(run))
            progressed = true;
        if (run->all_cut && run->coding.empty())
            return true;
        while (splice_next(run))
            progressed = true;
        restart_ahead(run);
        if (make_next_segment(run))
            progressed = true;
        if (!progressed && !run->failed)
            wait_for_progress(run, seen);
    }
    return false;
}

// The stream interface on the caller's thread, for what the parallel
// parse does not take.
uint64_t compress_serially(Reader *r, BlockSink sink, void *sink_context, uint16_t container, int16_t level,
                           const EntryHeader *entry)
{
    if (compress_begin_entry(sink, sink_context, container, level, entry) != 0) {
        if (compressor_state.sink != nullptr)
            close_stream(false);
        return kFailed64;
    }
    uint64_t at = 0;
    for (;;) {
        size_t n = size_t(std::min<uint64_t>(kPiece - at % kPiece, r->end - at));
        if (n == 0) {
            if (r->ended)
                break;
            uint8_t piece[kPiece];
            n = r->read(r->context, piece, sizeof piece);
            if (n == kInputFailed) {
                close_stream(false);
                error_code = kErrorGeneric;
                return kFailed64;
            }
            if (n == 0)
                break;
            if (compress_write(piece, uint16_t(n)) != n) {
                close_stream(false);
                return kFailed64;
            }
            continue;
        }
        if (compress_write(read_at(*r, at), uint16_t(n)) != n) {
            close_stream(false);
            return kFailed64;
        }
        at += n;
    }
    return compress_end_counting();
}

// The files of compress_file_parallel.
size_t read_file_input(void *context, uint8_t *buffer, size_t capacity)
{
    FILE *in = static_cast<FILE *>(context);
    size_t n = std::fread(buffer, 1, capacity, in);
    return n == 0 && std::ferror(in) ? kInputFailed : n;
}

int write_file_output(const uint8_t *bytes, size_t length, void *context)
{
    return std::fwrite(bytes, 1, length, static_cast<FILE *>(context)) == length ? 0 : -1;
}

}  // namespace

uint16_t compress_file_parallel(const char *source, const char *destination, int16_t level, unsigned threads)
{
    EngineLock lock;
    FILE *in = std::fopen(source, "rb");
    if (in == nullptr)
        return kErrorGeneric;
    FILE *out = std::fopen(destination, "wb");
    if (out == nullptr) {
        std::fclose(in);
        return kErrorGeneric;
    }
    uint16_t status = 0;
    if (compress_parallel(read_file_input, in, write_file_output, out, kContainerGzip, level, threads) == kFailed64)
        status = error_code == kErrorWrite ? kErrorGeneric : error_code;
    std::fclose(in);
    if (std::fclose(out) != 0 && status == 0)
        status = kErrorGeneric;
    return status;
}

ParallelTuning set_parallel_tuning(ParallelTuning t)
{
    ParallelTuning before = tuning;
    t.segment_bytes = std::max<uint32_t>(2 * kHalfWindow, t.segment_bytes / kHalfWindow * kHalfWindow);
    t.lead = std::min<uint32_t>(t.lead, 261);
    t.overlap = std::max<uint32_t>(t.overlap, 1024);
    tuning = t;
    return before;
}

ParallelReport last_parallel_report()
{
    return report;
}

uint64_t compress_parallel(InputReader read, void *context, BlockSink sink, void *sink_context, uint16_t container,
                           int16_t level, unsigned threads, const EntryHeader *entry)
{
    report = {};
    if (level < 1 || level > 9 || (container != kContainerZip && container != kContainerGzip)) {
        error_code = kErrorReserved;
        return kFailed64;
    }
    Run run;
    run.reader.read = read;
    run.reader.context = context;
    run.level = level;
    run.threads = threads;
    // One thread and the greedy levels: the stream interface, with nothing
    // read ahead; small inputs too, once read.
    if (parallel_takes(level, threads))
        read_until(&run.reader, 2 * uint64_t(tuning.segment_bytes));
    if (!parallel_takes(level, threads) || run.reader.ended) {
        if (run.reader.failed) {
            error_code = kErrorGeneric;
            return kFailed64;
        }
        return compress_serially(&run.reader, sink, sink_context, container, level, entry);
    }
    // read_until counted the bytes read so far into this thread's stream
    // state, which compress_begin_entry is about to reset: count again.
    if (compress_begin_entry(sink, sink_context, container, level, entry) != 0) {
        if (compressor_state.sink != nullptr)
            close_stream(false);
        return kFailed64;
    }
    // The caller's thread parses nothing: the matcher and symbol buffers
    // that the header's stream took go back at once (the trailer needs
    // none of them), and their memory serves the input's pieces.
    release_compressor_buffers();
    for (uint64_t at = 0; at < run.reader.end; at += kPiece)
        crc_update(read_at(run.reader, at), size_t(std::min<uint64_t>(kPiece, run.reader.end - at)));
    compressor_state.input_total = run.reader.end;
    run.joiner.sink = sink;
    run.joiner.sink_context = sink_context;
    run.cut.job = open_block();
    // A thread that cannot be started, or memory that runs out on this
    // thread, ends the run as a lack of memory; the pool is always closed
    // before its threads would be destroyed.
    bool complete = false;
    try {
        for (unsigned i = 0; i < threads; ++i)
            run.pool.threads.emplace_back(serve_pool, &run.pool);
        complete = run_pipeline(&run);
    } catch (const std::exception &) {
        error_code = kErrorNoMemory;
    }
    close_pool(&run.pool);
    if (!complete) {
        close_stream(false);
        return kFailed64;
    }
    drain_join(&run.joiner, 0);
    if (run.joiner.failed) {
        close_stream(false);
        error_code = kErrorWrite;
        return kFailed64;
    }
    compressor_state.compressed_bit_count = run.joiner.bit_count + 7;
    uint64_t total = close_stream(true);
    return total;
}

}  // namespace compressor
