// CompressorState: the one global record of the compressor engine.
//
// Every member of the engine lives here, grouped by the file that owns it:
// the stream interface (stream.cpp), the bit output (bit_output.cpp), the
// LZ77 matcher (match_finder.cpp), the Huffman construction
// (huffman_tree.cpp) and the block emission (block_emit.cpp). The large
// buffers are obtained per stream through common/memory.h and are null when
// not held; everything else has a fixed size. Window positions are unsigned
// 16-bit values that wrap modulo 65,536; the window buffer carries a tail of
// kWindowMirror bytes that repeats its first bytes, so that a comparison
// running past position 65,535 reads what position 0 onwards hold.
//
// Where the kit builds its many-core compressor (every platform but
// Windows, whose library stays single-threaded), the record and the three
// tree descriptions are per thread: each thread that runs the engine has an
// engine of its own, and the library's stream interface uses the one of the
// caller's thread. Elsewhere they are plain globals.
#pragma once

#include <cstdint>
#include <type_traits>

#include "common/callbacks.h"

#if !defined(_WIN32)
// The compiler's own model for position-independent code: the shared
// library can then be opened at run time (dlopen) as well as linked, and
// where the objects are linked into a program (the command, through the
// static library) the linker turns the accesses into fixed offsets from the
// thread pointer.
#define KSPACK_ENGINE_PER_THREAD 1
#define KSPACK_ENGINE_LOCAL thread_local
#else
#define KSPACK_ENGINE_LOCAL
#endif

namespace compressor {

inline constexpr uint32_t kWindowSize = 65536;      // the sliding window
inline constexpr uint32_t kWindowMirror = 512;      // copy of the window's head
inline constexpr uint32_t kHalfWindow = 32768;      // one slide; chain table size
inline constexpr uint32_t kHashSize = 32768;        // 15-bit keys
inline constexpr uint16_t kDistanceLimit = 32506;   // farthest distance searched
inline constexpr uint16_t kSlideAt = 65274;         // cursor position that slides
inline constexpr uint16_t kReserveWhileWriting = 261;
inline constexpr uint16_t kFarLength3 = 4096;       // lazy: farther 3-matches dropped
inline constexpr uint16_t kMaxBlockSymbols = 32767;
inline constexpr uint16_t kEarlyEndPeriod = 4096;
inline constexpr uint32_t kOutBlockSize = 8192;     // symbol bytes gathered per sink hand-over

inline constexpr int kLitLenLeaves = 286;
inline constexpr int kLitLenNodes = 2 * kLitLenLeaves + 1;  // 573
inline constexpr int kDistLeaves = 30;
inline constexpr int kCodeLenLeaves = 19;
inline constexpr int kFixedLitLenLeaves = 288;
inline constexpr int kMaxCodeLength = 15;
inline constexpr int kMaxCodeLenCodeLength = 7;

// One element of a code array. While a tree is built: the frequency and the
// parent index; afterwards: the bit-reversed code and the code length.
struct TreeNode {
    uint16_t count_or_code;     // frequency / reversed code (first bit in bit 0)
    uint16_t parent_or_length;  // parent index / code length, 0 = unused
};

// Describes one computed code: its array, the fixed code of the same
// alphabet (or null), the extra bits per symbol and its limits.
struct TreeSpec {
    TreeNode *nodes;                // the code array
    TreeNode *fixed_nodes;          // the fixed code of the alphabet, or null
    const int16_t *extra_bit_table; // extra bits from first_extra_symbol on
    int16_t first_extra_symbol;     // first symbol with an entry in the table
    int16_t alphabet_size;          // number of leaves
    int16_t length_limit;           // longest code length allowed
    int16_t last_used;              // highest symbol in the code, set per build
};

// The chain entry of one window position: the depth positions inserted
// before it under the same key, newest in the low 16 bits, as they stood
// when the position was inserted. A search fetches depth candidates with
// one load; an insertion reads the entry of the newest candidate to build
// its own. Levels 3 to 9, whose searches walk long chains, use
// kChainDepth; levels 1 and 2, whose searches see at most 8 candidates
// and whose time goes into insertions, use one link per entry
// (kGreedyChainDepth) and only the table's first 64 KB.
inline constexpr int kChainDepth = 4;
inline constexpr int kGreedyChainDepth = 1;
template <int kDepth>
using ChainLinkOf = std::conditional_t<kDepth == 4, uint64_t, std::conditional_t<kDepth == 2, uint32_t, uint16_t>>;
using ChainLink = ChainLinkOf<kChainDepth>;

// The chain depth of the parser of a level (1..9).
constexpr int chain_depth_of_level(int level)
{
    return level <= 2 ? kGreedyChainDepth : kChainDepth;
}

struct CompressorState {
    // Stream interface.
    ByteSink sink;                  // sink of the open stream, null when closed
    BlockSink block_sink;           // the same destination by blocks, or null
    void *block_context;            // passed to block_sink with every call
    uint16_t container;             // 1 = zip entry, 2 = gzip member
    uint16_t level;                 // 1..9
    uint16_t speed_flags;           // gzip XFL; zip general purpose flag (+8)
    uint32_t time_stamp;            // zip: DOS time (low) and date (high)
    uint64_t input_total;           // bytes pushed (gzip's ISIZE keeps the low 32 bits)
    bool stream_broken;             // a write of this stream failed: no more parsing
    const char *entry_name;         // zip: the entry's name; gzip: FNAME; null: none (kept by the caller)
    uint16_t entry_name_length;     // bytes of entry_name, 0 when none
    uint32_t gzip_mtime;            // gzip MTIME: seconds since 1970, 0 = none

    // Bit output.
    uint16_t bit_accum;             // waiting bits, oldest in bit 0
    int16_t accum_bits;             // 0..7 between operations
    uint8_t out_block[kOutBlockSize];  // a block's symbol bytes not yet handed over

    // LZ77 matcher.
    uint8_t *window_data;           // kWindowSize + kWindowMirror bytes, or null
    uint16_t *bucket_heads;         // newest position per key, 0 = none
    ChainLink *chain_links;         // per p mod 32768; as ChainLinkOf<1> at levels 1-2
    uint16_t hash_key;              // 15-bit running key of the next insert
    bool hash_seeded;               // key primed from window bytes 0 and 1
    uint16_t cursor_pos;            // next byte to parse
    uint32_t bytes_ahead;           // unparsed bytes from cursor_pos, 0..65536
    int32_t block_origin;           // start of the current block, < 0 once slid out
    uint16_t match_origin;          // start of the last search's best match
    uint16_t match_len;             // current match length between parse calls
    uint16_t prior_len;             // length search_chain must beat, 2 = none (the lazy loop holds its own)
    bool literal_pending;           // lazy: byte before cursor_pos not yet recorded
    uint16_t reserve_ahead;         // parse while bytes_ahead > this (261 or 0)
    uint16_t chain_cut_length;      // the level's row of level_tuning
    uint16_t lazy_limit;
    uint16_t stop_length;
    uint16_t chain_limit;
    uint64_t slid_bytes;            // input before window position 0: 32768 per slide

    // Huffman construction: code arrays, lookup tables, work areas.
    TreeNode lit_len_tree[kLitLenNodes];
    TreeNode dist_tree[2 * kDistLeaves + 1];
    TreeNode codelen_tree[2 * kCodeLenLeaves + 1];
    TreeNode fixed_lit_len_tree[kFixedLitLenLeaves];
    TreeNode fixed_dist_tree[kDistLeaves];
    uint8_t length_to_code[256];    // match length - 3 -> length code 0..28
    uint16_t length_code_base[29];  // smallest length - 3 of each length code
    uint8_t distance_to_code[512];  // two-level: d < 256, else 256 + (d >> 7)
    uint16_t distance_code_base[30];// smallest distance - 1 of each code
    uint16_t codes_per_length[16];  // leaves per code length
    uint16_t node_heap[kLitLenNodes];  // heap from 1, sorted region up to 572
    int16_t heap_count;
    int16_t sorted_from;
    uint32_t node_weight[kLitLenNodes];  // heap order: count << 8 | subtree height
    uint32_t dynamic_bits;          // block cost with the computed codes
    uint32_t fixed_bits;            // block cost with the fixed codes

    // Block emission.
    uint8_t *symbol_values;         // 32768 bytes: literal or length - 3
    uint16_t *match_distances;      // 32768 entries: distance - 1 per match
    uint8_t match_flags[4096];      // one bit per symbol, 1 = match; byte k: symbols 8k..8k+7
    uint16_t buffered_symbols;      // 0..32767
    uint16_t buffered_matches;
    uint8_t pending_flags;          // flags of the symbols after the last whole byte
    uint64_t compressed_bit_count;  // bits of all blocks (+7 after the last); never wraps
};

extern constinit KSPACK_ENGINE_LOCAL CompressorState compressor_state;

}  // namespace compressor
