// LZ77 match finding and parsing (RFC 1951, 4): a 64 KB sliding window
// indexed by hash chains of 15-bit keys over three bytes, a longest-match
// search tuned per level, a greedy parser for levels 1-3 and a lazy one for
// levels 4-9. Literals and matches go to record_symbol; blocks are written
// through finish_block when it asks or when the stream ends.
#pragma once

#include <cstdint>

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

// Internal steps, declared for the tests.
void seed_hash();
uint16_t insert_position(uint16_t p);
uint16_t search_chain(uint16_t candidate);
uint16_t load_window(const uint8_t *data, uint16_t length);

}  // namespace compressor
