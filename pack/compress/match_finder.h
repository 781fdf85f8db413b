// LZ77 match finding and parsing (RFC 1951, 4): a 64 KB sliding window
// indexed by hash chains of 15-bit keys over three bytes, a longest-match
// search tuned per level, a greedy parser for levels 1-3 and a lazy one for
// levels 4-9. Literals and matches go to record_symbol; blocks are written
// through finish_block when it asks or when the stream ends.
#pragma once

#include <cstddef>
#include <cstdint>

#include "compress/state.h"

namespace compressor {

// One row of level_tuning.
struct LevelTuning {
    uint16_t chain_cut_length;  // prior_len from which the budget is a quarter
    uint16_t lazy_limit;        // greedy: longest match inserted; lazy: search below
    uint16_t stop_length;       // a search ends at a match this long
    uint16_t chain_limit;       // candidates examined per search
};

// Rows for levels 1 to 9 (index level - 1).
extern const LevelTuning level_tuning[9];

// Obtains the window and the two tables unless held, clears the bucket
// heads, loads the level's tuning and starts the parse state.
// Requires: compressor_state.level is 1..9. False, with error_code set to
// kErrorNoMemory, when memory runs out (then none of the three is held).
bool prepare_matcher();

// Releases whichever of the window and the two tables is held.
void release_matcher_buffers();

// Takes all length bytes of data (length at most 65534) into the window and
// parses while more than reserve_ahead bytes stand ahead; with
// reserve_ahead 0 parses everything and writes the final block. False,
// with error_code set to kErrorWrite, when writing a block failed.
bool parse_greedy(const uint8_t *data, uint16_t length);
bool parse_lazy(const uint8_t *data, uint16_t length);

#if defined(KSPACK_ENGINE_PER_THREAD)

// A parse state noted by parse_lazy_segment: at input position position
// the parse stood at a loop top with no match waiting for its lazy test,
// symbol_count symbols (match_count of them matches) recorded, and the
// byte before it waiting as a literal when literal_pending.
// Sixteen bytes, as many are noted per segment.
struct ParseState {
    uint64_t position : 63;
    uint64_t literal_pending : 1;
    uint32_t symbol_count;
    uint32_t match_count;
};

// What parse_lazy_segment records, in arrays the caller owns and sizes,
// laid out as a block's buffers: per symbol its value (the literal, or the
// match length - 3) and a flag bit (bit n & 7 of flags[n >> 3], 1 for a
// match; flags zeroed by the caller), per match its distance - 1 (as a
// block's match_distances hold it). values and
// flags need room for one symbol per byte parsed plus one, states for one
// per position parsed below head_until or from tail_from on.
struct SegmentParse {
    uint8_t *values;
    uint8_t *flags;
    uint16_t *distances;
    uint32_t symbol_count;
    uint32_t match_count;
    ParseState *states;
    size_t state_count;
    uint64_t head_until;            // states are noted at positions below this
    uint64_t tail_from;             // and from this on
    uint32_t closing_from;          // symbols from here come from the closing parse
    bool closing_literal;           // the last symbol is the closing parse's waiting literal
    uint64_t final_base;            // slid_bytes when the final block would be written
};

// Starts a lazy parse in the middle of a stream: the window is the 32768
// bytes at low_half, whose first is input position base (a multiple of
// 32768), then the 32768 at high_half; the chains hold the 32 KB before
// cursor; the parse stands at
// window position cursor (32507..65274, so that window position 0 lies
// beyond every search) with no match waiting and, when pending, the byte
// before it waiting as a literal. Requires: prepare_matcher has run.
void start_parse_midway(const uint8_t *low_half, const uint8_t *high_half, uint64_t base, uint16_t cursor,
                        bool pending);

// parse_lazy with the symbols and states going to out instead of blocks.
// Always true.
bool parse_lazy_segment(const uint8_t *data, uint16_t length, SegmentParse *out);

#endif

// Internal steps, declared for the tests.
void seed_hash();
uint16_t insert_position(uint16_t p);
uint16_t search_chain(uint16_t candidate);
uint16_t load_window(const uint8_t *data, uint16_t length);

}  // namespace compressor
