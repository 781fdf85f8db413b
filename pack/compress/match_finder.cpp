// The LZ77 matcher. The window holds the parsed history before cursor_pos
// and bytes_ahead unparsed bytes from it; while the caller writes, parsing
// stops with 261 bytes or fewer ahead, so every search made then reads below
// position 65,536. Once the cursor has reached 65,274 the next load slides
// the window down by 32 KB and renumbers both tables. bucket_heads[key] is
// the newest position inserted under a key (0 = none, so position 0 is never
// a candidate) and chain_links[p mod 32768] the position inserted before p
// under the same key (at levels 3-9 with the three inserted before that:
// one load of an entry gives a search four candidates); only positions of
// the current stream are ever reached, so neither the links nor the window
// need clearing. The closing parse can
// run a comparison past position 65,535; the window's mirror tail, refreshed
// after every load, makes such a read see position 0 onwards. Positions are
// unsigned 16-bit and wrap.
#include "compress/match_finder.h"

#include <bit>
#include <cstring>
#include <initializer_list>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/callbacks.h"
#include "common/error_code.h"
#include "common/memory.h"
#include "compress/block_emit.h"
#include "compress/state.h"

namespace compressor {

const LevelTuning level_tuning[9] = {
    {4, 4, 8, 4},       {4, 5, 16, 8},     {4, 6, 32, 32},
    {4, 4, 16, 16},     {8, 16, 32, 32},   {8, 16, 128, 128},
    {8, 32, 128, 256},  {32, 128, 258, 1024}, {32, 258, 258, 4096},
};

namespace {

constexpr uint16_t kMinLength = 3;
constexpr uint16_t kMaxLength = 258;
constexpr uint16_t kHashMask = kHashSize - 1;
constexpr uint16_t kNoMatch = 2;
constexpr uint16_t kLongWalk = 16;    // chain_limit from which the walks prefetch (levels 4-9)

inline void update_hash(uint8_t b)
{
    CompressorState &s = compressor_state;
    s.hash_key = uint16_t(((s.hash_key << 5) ^ b) & kHashMask);
}

void refresh_mirror()
{
    uint8_t *w = compressor_state.window_data;
    std::memcpy(w + kWindowSize, w, kWindowMirror);
}

// A position after a slide: 32,768 lower, or 0 (none) when it left the window.
inline uint16_t slid_position(uint16_t p)
{
    return p >= kHalfWindow ? uint16_t(p - kHalfWindow) : 0;
}

// slid_position over count entries (a multiple of 16). Where the vector
// unit has it, a subtraction that stops at 0 renumbers eight entries per
// step, two steps per round.
void slide_entries(uint16_t *entries, uint32_t count)
{
#if defined(__SSE2__)
    const __m128i half = _mm_set1_epi16(int16_t(0x8000));
    for (uint32_t i = 0; i < count; i += 16) {
        __m128i *at = reinterpret_cast<__m128i *>(entries + i);
        __m128i a = _mm_loadu_si128(at);
        __m128i b = _mm_loadu_si128(at + 1);
        _mm_storeu_si128(at, _mm_subs_epu16(a, half));
        _mm_storeu_si128(at + 1, _mm_subs_epu16(b, half));
    }
#else
    for (uint32_t i = 0; i < count; ++i)
        entries[i] = slid_position(entries[i]);
#endif
}

void slide_window()
{
    CompressorState &s = compressor_state;
    std::memcpy(s.window_data, s.window_data + kHalfWindow, kHalfWindow);
    s.match_origin = uint16_t(s.match_origin - kHalfWindow);
    s.cursor_pos = uint16_t(s.cursor_pos - kHalfWindow);
    s.block_origin -= int32_t(kHalfWindow);
    s.slid_bytes += kHalfWindow;
    slide_entries(s.bucket_heads, kHashSize);
    slide_entries(reinterpret_cast<uint16_t *>(s.chain_links), uint32_t(chain_depth_of_level(s.level)) * kHalfWindow);
}

// Enters p on its chain after candidate, the newest position with its key.
// The second link is read before p's entry is written: when candidate lies
// exactly 32,768 back, both share an entry. A second link taken from an
// entry that a newer position has since reused is never followed, because
// such a candidate lies beyond the search floor.
template <int kDepth>
inline void link_position(ChainLinkOf<kDepth> *links, uint16_t p, uint16_t candidate)
{
    if constexpr (kDepth == 1)
        links[p & (kHalfWindow - 1)] = candidate;
    else
        links[p & (kHalfWindow - 1)] = links[candidate & (kHalfWindow - 1)] << 16 | candidate;
}

// The chain table as entries of kDepth links.
template <int kDepth>
inline ChainLinkOf<kDepth> *chain_table()
{
    return reinterpret_cast<ChainLinkOf<kDepth> *>(compressor_state.chain_links);
}

inline uint16_t load_u16(const uint8_t *p)
{
    uint16_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Number of leading equal bytes of a and b, at most 258, given that the
// bytes at offsets 0 and 1 are equal (offset 2 then follows from the equal
// keys). On little-endian machines eight bytes are compared at a time and
// the first difference is found from the lowest set bit of their XOR;
// reads may go up to 7 bytes past offset 257, which the window's tail
// covers, and the count is the same as that of a byte-by-byte comparison.
inline uint16_t measure_match(const uint8_t *a, const uint8_t *b)
{
    uint32_t len = 3;
    if constexpr (std::endian::native == std::endian::little) {
        while (len < kMaxLength) {
            uint64_t x, y;
            std::memcpy(&x, a + len, sizeof x);
            std::memcpy(&y, b + len, sizeof y);
            if (x != y) {
                len += uint32_t(std::countr_zero(x ^ y)) >> 3;
                return uint16_t(len < kMaxLength ? len : kMaxLength);
            }
            len += 8;
        }
        return kMaxLength;
    }
    while (len < kMaxLength && a[len] == b[len])
        ++len;
    return uint16_t(len);
}

// The cut of a search result to the bytes that exist.
inline uint16_t cut_to_ahead(uint16_t len)
{
    uint32_t ahead = compressor_state.bytes_ahead;
    return len > ahead ? uint16_t(ahead) : len;
}

inline const uint8_t *block_data()
{
    const CompressorState &s = compressor_state;
    return s.block_origin >= 0 ? s.window_data + s.block_origin : nullptr;
}

inline uint32_t block_length()
{
    const CompressorState &s = compressor_state;
    return uint32_t(int32_t(s.cursor_pos) - s.block_origin);
}

// Writes the current block; on success the next block starts at the cursor.
bool end_block(uint16_t is_last)
{
    if (!finish_block(block_data(), block_length(), is_last))
        return false;
    if (!is_last)
        compressor_state.block_origin = compressor_state.cursor_pos;
    return true;
}

inline uint16_t candidate_distance(uint16_t candidate)
{
    return uint16_t(compressor_state.cursor_pos - candidate);
}

}  // namespace

bool prepare_matcher()
{
    CompressorState &s = compressor_state;
    if (s.window_data == nullptr) {
        s.window_data = static_cast<uint8_t *>(obtain_memory(kWindowSize + kWindowMirror));
        if (s.window_data == nullptr) {
            error_code = kErrorNoMemory;
            return false;
        }
    }
    if (s.chain_links == nullptr)
        s.chain_links = static_cast<ChainLink *>(obtain_memory(kHalfWindow * sizeof(ChainLink)));
    if (s.chain_links != nullptr && s.bucket_heads == nullptr)
        s.bucket_heads = static_cast<uint16_t *>(obtain_memory(kHashSize * sizeof(uint16_t)));
    if (s.chain_links == nullptr || s.bucket_heads == nullptr) {
        release_matcher_buffers();
        error_code = kErrorNoMemory;
        return false;
    }
    std::memset(s.bucket_heads, 0, kHashSize * sizeof(uint16_t));
    std::memset(s.window_data, 0, kWindowSize + kWindowMirror);
    const LevelTuning &row = level_tuning[s.level - 1];
    s.chain_cut_length = row.chain_cut_length;
    s.lazy_limit = row.lazy_limit;
    s.stop_length = row.stop_length;
    s.chain_limit = row.chain_limit;
    s.block_origin = 0;
    s.cursor_pos = 0;
    s.bytes_ahead = 0;
    s.hash_seeded = false;
    s.reserve_ahead = kReserveWhileWriting;
    s.prior_len = kNoMatch;
    s.literal_pending = false;
    s.match_origin = 0;
    s.match_len = 0;
    s.slid_bytes = 0;
    return true;
}

void release_matcher_buffers()
{
    CompressorState &s = compressor_state;
    release_memory(s.window_data);
    release_memory(s.chain_links);
    release_memory(s.bucket_heads);
    s.window_data = nullptr;
    s.chain_links = nullptr;
    s.bucket_heads = nullptr;
}

void seed_hash()
{
    CompressorState &s = compressor_state;
    s.hash_key = 0;
    update_hash(s.window_data[0]);
    update_hash(s.window_data[1]);
}

uint16_t insert_position(uint16_t p)
{
    CompressorState &s = compressor_state;
    update_hash(s.window_data[uint32_t(p) + 2]);
    uint16_t candidate = s.bucket_heads[s.hash_key];
    if (chain_depth_of_level(s.level) == kGreedyChainDepth)
        link_position<kGreedyChainDepth>(chain_table<kGreedyChainDepth>(), p, candidate);
    else
        link_position<kChainDepth>(chain_table<kChainDepth>(), p, candidate);
    s.bucket_heads[s.hash_key] = p;
    return candidate;
}

namespace {

// search_chain for the cursor at cur, with prior as the length to beat and
// origin as match_origin. Always inlined into the parse loops, which hold
// all three in registers.
template <int kDepth, bool kAskAhead = false>
[[gnu::always_inline]] inline uint16_t search_from(uint16_t candidate, uint16_t cur, uint16_t prior, uint16_t &origin)
{
    CompressorState &s = compressor_state;
    uint16_t budget = prior >= s.chain_cut_length ? uint16_t(s.chain_limit >> 2) : s.chain_limit;
    uint16_t best = prior;
    const uint16_t stop = s.stop_length;
    const uint16_t floor = cur > kDistanceLimit ? uint16_t(cur - kDistanceLimit) : 0;
    const uint8_t *w = s.window_data;
    const ChainLinkOf<kDepth> *links = chain_table<kDepth>();
    const uint8_t *here = w + cur;
    const uint16_t head = load_u16(here);
    uint16_t tail = load_u16(here + best - 1);  // the pair a longer match must repeat
    // Measures candidate m; true when the search is to end at it.
    auto examine = [&](uint16_t m) {
        const uint8_t *there = w + m;
        if (load_u16(there + best - 1) != tail || load_u16(there) != head)
            return false;
        uint16_t len = measure_match(there, here);
        if (len <= best)
            return false;
        origin = m;
        best = len;
        tail = load_u16(here + best - 1);
        return len >= stop;
    };
    // The candidates in chain order, kDepth per entry read: the walk
    // waits for one load per entry, not per candidate.
    uint16_t m = candidate;
    if (!examine(m)) {
        for (bool more = true; more;) {
            const ChainLinkOf<kDepth> link = links[m & (kHalfWindow - 1)];
            // On long walks the entry after this one is asked for before
            // the candidates are examined, so that a mispredicted rejection
            // below does not delay its load.
            if constexpr (kAskAhead)
                __builtin_prefetch(links + (uint16_t(link >> (16 * (kDepth - 1))) & (kHalfWindow - 1)));
#pragma GCC unroll 4
            for (int k = 0; k < kDepth; ++k) {
                m = uint16_t(link >> (16 * k));
                if (m <= floor || --budget == 0 || examine(m)) {
                    more = false;
                    break;
                }
            }
        }
    }
    return best;
}

}  // namespace

uint16_t search_chain(uint16_t candidate)
{
    CompressorState &s = compressor_state;
    if (chain_depth_of_level(s.level) == kGreedyChainDepth)
        return search_from<kGreedyChainDepth>(candidate, s.cursor_pos, s.prior_len, s.match_origin);
    return search_from<kChainDepth>(candidate, s.cursor_pos, s.prior_len, s.match_origin);
}

namespace {

// The matcher's state that the parse loops keep in registers between the
// calls that read it from compressor_state: the loops store cursor back
// before the early-end test and end_block, and all of it when they end. The
// window and the tables do not move while a loop runs. The chain entries
// hold kDepth links; with kAskAhead the walks prefetch their next entry.
template <int kDepth, bool kAskAhead = false>
struct ParseRegisters {
    static constexpr int depth = kDepth;
    static constexpr bool ask_ahead = kAskAhead;
    const uint8_t *window;
    uint16_t *heads;
    ChainLinkOf<kDepth> *links;
    uint32_t ahead;   // bytes_ahead
    uint16_t cursor;  // cursor_pos
    uint32_t key;     // hash_key
    uint16_t origin;  // match_origin
};

template <int kDepth, bool kAskAhead = false>
inline ParseRegisters<kDepth, kAskAhead> load_registers()
{
    const CompressorState &s = compressor_state;
    return {s.window_data, s.bucket_heads, chain_table<kDepth>(), s.bytes_ahead, s.cursor_pos, s.hash_key, s.match_origin};
}

template <class Registers>
inline void store_registers(const Registers &r)
{
    CompressorState &s = compressor_state;
    s.bytes_ahead = r.ahead;
    s.cursor_pos = r.cursor;
    s.hash_key = uint16_t(r.key);
    s.match_origin = r.origin;
}

// insert_position on the registers: enters position p, returns the newest
// earlier position with its key (0 = none). With kAskNext the next
// position's bucket head is prefetched; the insertions of a match's
// positions, which no search follows, go without.
template <class Registers, bool kAskNext = true>
inline uint16_t insert_at(Registers &r, uint16_t p)
{
    r.key = ((r.key << 5) ^ r.window[uint32_t(p) + 2]) & kHashMask;
    uint16_t candidate = r.heads[r.key];
    // The next position's bucket head, asked for now: a long search
    // between the two insertions would otherwise leave its load to wait.
    if constexpr (kAskNext)
        __builtin_prefetch(r.heads + (((r.key << 5) ^ r.window[uint32_t(p) + 3]) & kHashMask));
    link_position<Registers::depth>(r.links, p, candidate);
    r.heads[r.key] = p;
    return candidate;
}

// Inserts the count positions after the cursor and leaves the cursor on
// the last of them.
template <class Registers>
inline void insert_following(Registers &r, uint16_t count)
{
    uint16_t p = r.cursor;
    for (uint16_t i = 0; i < count; ++i)
        insert_at<Registers, false>(r, ++p);
    r.cursor = p;
}

// Searches the chain from candidate for the cursor's position, with prior
// as the length to beat; the result is cut to the bytes ahead.
template <class Registers>
inline uint16_t search_at(Registers &r, uint16_t candidate, uint16_t prior)
{
    uint16_t len = search_from<Registers::depth, Registers::ask_ahead>(candidate, r.cursor, prior, r.origin);
    return len > r.ahead ? uint16_t(r.ahead) : len;
}

// end_block(0) with the cursor stored.
template <class Registers>
inline bool end_block_at(const Registers &r)
{
    compressor_state.cursor_pos = r.cursor;
    return end_block(0);
}

}  // namespace

uint16_t load_window(const uint8_t *data, uint16_t length)
{
    CompressorState &s = compressor_state;
    uint32_t room = kWindowSize - s.cursor_pos - s.bytes_ahead;
    uint32_t n = length < room ? length : room;
    if (s.cursor_pos >= kSlideAt) {
        slide_window();
        n = length < n + kHalfWindow ? length : n + kHalfWindow;
    }
    if (n > 0) {
        std::memcpy(s.window_data + s.cursor_pos + s.bytes_ahead, data, n);
        s.bytes_ahead += n;
    }
    refresh_mirror();
    return uint16_t(n);
}

namespace {

// What a parse loop does with its decisions. The stream's recorder puts
// the symbols into the current block, held in the loop's registers from
// hold to let_go (HeldBlock), and writes the block when it is due; a
// segment recorder (below, for parallel.cpp) lists them for a later splice
// and notes the parse state at the positions where two parses can meet.
struct BlockRecorder {
    static constexpr bool kNotesStates = false;
    HeldBlock block;
    void hold() { block = take_block(); }
    void let_go() { give_block(block); }
    template <class Registers>
    uint16_t record(const Registers &r, uint16_t distance, uint16_t value)
    {
        return record_held_symbol(block, distance, value, r.cursor);
    }
    template <class Registers>
    bool end_block(const Registers &r)
    {
        give_block(block);
        const bool written = end_block_at(r);
        block = take_block();
        return written;
    }
    void note_state(uint16_t, bool) {}
    void record_closing(uint16_t distance, uint16_t value) { record_symbol(distance, value); }
    bool end_last_block() { return compressor::end_block(1); }
};

// The greedy parse of the bytes ahead down to the reserve, on chains of
// kDepth links per entry. False when writing a block failed.
template <int kDepth>
bool parse_greedy_ahead()
{
    CompressorState &s = compressor_state;
    ParseRegisters r = load_registers<kDepth>();
    const uint32_t reserve = s.reserve_ahead;
    const uint16_t insert_limit = s.lazy_limit;
    const uint16_t prior = s.prior_len;
    uint16_t match_len = s.match_len;
    BlockRecorder rec;
    rec.hold();
    while (r.ahead > reserve) {
        uint16_t candidate = insert_at(r, r.cursor);
        if (candidate != 0 && uint16_t(r.cursor - candidate) <= kDistanceLimit)
            match_len = search_at(r, candidate, prior);
        uint16_t flush;
        if (match_len >= kMinLength) {
            flush = rec.record(r, uint16_t(r.cursor - r.origin), uint16_t(match_len - kMinLength));
            r.ahead -= match_len;
            if (match_len <= insert_limit) {
                insert_following(r, uint16_t(match_len - 1));
                ++r.cursor;
            } else {
                r.cursor = uint16_t(r.cursor + match_len);
                r.key = ((uint32_t(r.window[r.cursor]) << 5) ^ r.window[uint32_t(r.cursor) + 1]) & kHashMask;
            }
            match_len = 0;
        } else {
            flush = rec.record(r, 0, r.window[r.cursor]);
            r.ahead -= 1;
            ++r.cursor;
        }
        if (flush && !rec.end_block(r)) {
            rec.let_go();
            store_registers(r);
            return false;
        }
    }
    rec.let_go();
    store_registers(r);
    s.match_len = match_len;
    return true;
}

}  // namespace

bool parse_greedy(const uint8_t *data, uint16_t length)
{
    CompressorState &s = compressor_state;
    const bool single_links = chain_depth_of_level(s.level) == kGreedyChainDepth;
    uint16_t taken = 0;
    do {
        taken = uint16_t(taken + load_window(data + taken, uint16_t(length - taken)));
        if (s.bytes_ahead <= s.reserve_ahead)
            break;
        if (!s.hash_seeded) {
            s.match_len = 0;
            seed_hash();
            s.hash_seeded = true;
        }
        if (!(single_links ? parse_greedy_ahead<kGreedyChainDepth>() : parse_greedy_ahead<kChainDepth>()))
            return false;
    } while (taken < length);
    if (s.reserve_ahead != 0)
        return true;
    return end_block(1);
}

namespace {

// The lazy parse's registers.
using LazyRegisters = ParseRegisters<kChainDepth>;

// The lazy parse's commonest state: no match waits for its lazy test and
// the byte before the cursor waits as a literal (what a run of unmatched
// bytes keeps the parse in). Each step inserts the cursor, searches with
// nothing to beat, records the waiting byte and moves on, as run_lazy's
// general step would in that state; the stretch ends, with cur_len the
// last search's length, once a search found more than kNoMatch, when the
// bytes ahead are down to the reserve, or (false) when a block's write
// failed. A loop of its own so that its few live values stay in registers.
template <class Registers, class Recorder>
[[gnu::always_inline]] inline bool run_literal_stretch(Registers &r, Recorder &rec, uint32_t reserve, uint16_t &cur_len)
{
    uint16_t len = kNoMatch;
    while (r.ahead > reserve) {
        if constexpr (Recorder::kNotesStates)
            rec.note_state(r.cursor, true);
        const uint16_t candidate = insert_at(r, r.cursor);
        if (candidate != 0 && uint16_t(r.cursor - candidate) <= kDistanceLimit) {
            len = search_at(r, candidate, kNoMatch);
            if (len == kMinLength && uint16_t(r.cursor - r.origin) > kFarLength3)
                len = kNoMatch;
        }
        const uint16_t flush = rec.record(r, 0, r.window[uint16_t(r.cursor - 1)]);
        if (flush && !rec.end_block(r)) {
            cur_len = len;
            return false;
        }
        ++r.cursor;
        r.ahead -= 1;
        if (len != kNoMatch)
            break;
    }
    cur_len = len;
    return true;
}

// The lazy parse with its decisions going to rec. At a loop top where no
// match waits for its lazy test (cur_len is kNoMatch), the state of the
// parse is the cursor and whether the byte before it waits as a literal:
// the chains there depend only on the bytes before it, since every
// position is inserted. A recorder that notes states is told of each.
template <bool kAskAhead, class Recorder>
[[gnu::always_inline]] inline bool run_lazy_walking(const uint8_t *data, uint16_t length, Recorder &rec)
{
    CompressorState &s = compressor_state;
    uint16_t taken = 0;
    uint16_t cur_len = s.match_len;
    do {
        taken = uint16_t(taken + load_window(data + taken, uint16_t(length - taken)));
        if (s.bytes_ahead <= s.reserve_ahead)
            break;
        if (!s.hash_seeded) {
            cur_len = kNoMatch;
            seed_hash();
            s.hash_seeded = true;
        }
        ParseRegisters r = load_registers<kChainDepth, kAskAhead>();
        const uint32_t reserve = s.reserve_ahead;
        const uint16_t lazy_limit = s.lazy_limit;
        bool pending = s.literal_pending;
        rec.hold();
        while (r.ahead > reserve) {
            if (cur_len == kNoMatch && pending) {
                if (!run_literal_stretch(r, rec, reserve, cur_len)) {
                    rec.let_go();
                    store_registers(r);
                    return false;
                }
                continue;
            }
            if constexpr (Recorder::kNotesStates) {
                if (cur_len == kNoMatch)
                    rec.note_state(r.cursor, pending);
            }
            uint16_t candidate = insert_at(r, r.cursor);
            const uint16_t prior_len = cur_len;
            const uint16_t prior_origin = r.origin;
            cur_len = kNoMatch;
            if (candidate != 0 && prior_len < lazy_limit && uint16_t(r.cursor - candidate) <= kDistanceLimit) {
                cur_len = search_at(r, candidate, prior_len);
                if (cur_len == kMinLength && uint16_t(r.cursor - r.origin) > kFarLength3)
                    cur_len = kNoMatch;
            }
            if (prior_len >= kMinLength && cur_len <= prior_len) {
                uint16_t flush = rec.record(r, uint16_t(r.cursor - 1 - prior_origin), uint16_t(prior_len - kMinLength));
                r.ahead -= prior_len - 1u;
                insert_following(r, uint16_t(prior_len - 2));
                pending = false;
                cur_len = kNoMatch;
                ++r.cursor;
                if (flush && !rec.end_block(r)) {
                    rec.let_go();
                    store_registers(r);
                    return false;
                }
            } else if (pending) {
                uint16_t flush = rec.record(r, 0, r.window[uint16_t(r.cursor - 1)]);
                if (flush && !rec.end_block(r)) {
                    rec.let_go();
                    store_registers(r);
                    return false;
                }
                ++r.cursor;
                r.ahead -= 1;
            } else {
                pending = true;
                ++r.cursor;
                r.ahead -= 1;
            }
        }
        rec.let_go();
        store_registers(r);
        s.literal_pending = pending;
    } while (taken < length);
    if (s.reserve_ahead != 0) {
        s.match_len = cur_len;
        return true;
    }
    if (s.literal_pending)
        rec.record_closing(0, s.window_data[uint16_t(s.cursor_pos - 1)]);
    if (!rec.end_last_block())
        return false;
    s.match_len = cur_len;
    return true;
}

// run_lazy_walking for the stream's level: the levels whose budget is at
// least kLongWalk prefetch along their walks, the others do not. With the
// rows of level_tuning every lazy level prefetches; the parse that does
// not stays as the other form, because the loop compiled once, without
// the choice, ran 5-7 % slower on incompressible input at levels 6 and 9
// (the same prefetches; the compiler lays the one loop out differently).
template <class Recorder>
inline bool run_lazy(const uint8_t *data, uint16_t length, Recorder &rec)
{
    if (compressor_state.chain_limit >= kLongWalk)
        return run_lazy_walking<true>(data, length, rec);
    return run_lazy_walking<false>(data, length, rec);
}

}  // namespace

bool parse_lazy(const uint8_t *data, uint16_t length)
{
    BlockRecorder rec;
    return run_lazy(data, length, rec);
}

#if defined(KSPACK_ENGINE_PER_THREAD)

namespace {

// Lists the symbols of a segment's parse in a SegmentParse and notes its
// states in its head and its tail; never ends a block. From hold to let_go
// (one run of the loop, in which the window does not slide) the counts and
// the bounds of the noted states, as window positions, are held in the
// recorder, which the loop keeps in registers: stored through out, they
// would be read again after every byte stored.
struct SegmentRecorder {
    static constexpr bool kNotesStates = true;
    SegmentParse *out;
    uint8_t *values = nullptr;
    uint8_t *flags = nullptr;
    uint16_t *distances = nullptr;
    uint32_t symbol_count = 0;
    uint32_t match_count = 0;
    uint32_t head_until = 0;  // states are noted at window positions below this
    uint32_t tail_from = 0;   // and from this on
    void hold()
    {
        values = out->values;
        flags = out->flags;
        distances = out->distances;
        symbol_count = out->symbol_count;
        match_count = out->match_count;
        head_until = window_bound(out->head_until);
        tail_from = window_bound(out->tail_from);
    }
    void let_go()
    {
        out->symbol_count = symbol_count;
        out->match_count = match_count;
    }
    // An input position as a window position, held to 0..65536.
    static uint32_t window_bound(uint64_t at)
    {
        const uint64_t base = compressor_state.slid_bytes;
        if (at <= base)
            return 0;
        return at - base < kWindowSize ? uint32_t(at - base) : kWindowSize;
    }
    template <class Registers>
    uint16_t record(const Registers &, uint16_t distance, uint16_t value)
    {
        const uint32_t n = symbol_count++;
        values[n] = uint8_t(value);
        if (distance != 0) {
            flags[n >> 3] = uint8_t(flags[n >> 3] | 1u << (n & 7));
            distances[match_count++] = uint16_t(distance - 1);
        }
        return 0;
    }
    template <class Registers>
    bool end_block(const Registers &)
    {
        return true;
    }
    void note_state(uint16_t cursor, bool pending)
    {
        if (cursor >= head_until && cursor < tail_from)
            return;
        out->states[out->state_count++] = {compressor_state.slid_bytes + cursor, pending, symbol_count, match_count};
    }
    void record_closing(uint16_t distance, uint16_t value)
    {
        out->closing_literal = true;
        hold();
        record(LazyRegisters{}, distance, value);
        let_go();
    }
    bool end_last_block()
    {
        out->final_base = compressor_state.slid_bytes;
        return true;
    }
};

}  // namespace

void start_parse_midway(const uint8_t *low_half, const uint8_t *high_half, uint64_t base, uint16_t cursor,
                        bool pending)
{
    CompressorState &s = compressor_state;
    std::memcpy(s.window_data, low_half, kHalfWindow);
    std::memcpy(s.window_data + kHalfWindow, high_half, kHalfWindow);
    refresh_mirror();
    s.slid_bytes = base;
    const uint16_t first = cursor > kHalfWindow ? uint16_t(cursor - kHalfWindow) : 0;
    s.hash_key = 0;
    update_hash(s.window_data[first]);
    update_hash(s.window_data[first + 1]);
    // The chains of the 32 KB before the cursor, the key in a register;
    // segments are parsed only at the lazy levels, whose entries hold
    // kChainDepth links.
    ParseRegisters r = load_registers<kChainDepth>();
    for (uint32_t p = first; p < cursor; ++p)
        insert_at(r, uint16_t(p));
    s.hash_key = uint16_t(r.key);
    s.hash_seeded = true;
    s.cursor_pos = cursor;
    s.bytes_ahead = kWindowSize - cursor;
    s.block_origin = cursor;
    s.match_len = kNoMatch;
    s.prior_len = kNoMatch;
    s.literal_pending = pending;
}

bool parse_lazy_segment(const uint8_t *data, uint16_t length, SegmentParse *out)
{
    SegmentRecorder rec{out};
    if (compressor_state.reserve_ahead == 0)
        out->closing_from = out->symbol_count;
    return run_lazy(data, length, rec);
}

#endif

}  // namespace compressor
