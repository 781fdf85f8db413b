// Block emission (RFC 1951, 3.2.3 to 3.2.7): buffers the literals and
// matches of the current block with their frequencies, tells the parser when
// to end a block, and writes the block as stored, fixed or dynamic, whichever
// the cost counters show to be smallest, through the bit output.
#pragma once

#include <cstdint>
#include <span>

#include "compress/huffman_tree.h"
#include "compress/state.h"

namespace compressor {

// Starts the block layer of a stream: compressed_bit_count = 0, obtains the
// two symbol buffers unless held, builds the static tables on the first
// stream after load, and empties the block. False, with error_code set to
// kErrorNoMemory, when a buffer cannot be obtained (then neither buffer is
// held).
bool prepare_block_coder();

// Releases whichever symbol buffer is held.
void release_symbol_buffers();

// Clears the block's counts, costs and buffered symbols.
void reset_block();

// The early-end test made at every 4096th symbol from level 3: fewer
// matches than half the symbols, and an estimate of the coded size below
// half the input the block covers.
bool early_end_due();

// Recording symbols for the parse loops, with the block's symbol count,
// its pending flags and the next free entries of its buffers held in a
// record of the loop's own (in registers) instead of compressor_state.
// take_block reads them from the state; give_block writes them back, and
// must run before anything else reads or changes the block (early_end_due,
// finish_block, the loop's end). Between the two, the parse records only
// through record_held_symbol.
struct HeldBlock {
    uint8_t *values;        // symbol_values
    uint16_t *next_match;   // match_distances + buffered_matches
    uint32_t count;         // buffered_symbols
    uint32_t flags;         // pending_flags
};

inline HeldBlock take_block()
{
    CompressorState &s = compressor_state;
    return {s.symbol_values, s.match_distances + s.buffered_matches, s.buffered_symbols, s.pending_flags};
}

inline void give_block(const HeldBlock &b)
{
    CompressorState &s = compressor_state;
    s.buffered_symbols = uint16_t(b.count);
    s.buffered_matches = uint16_t(b.next_match - s.match_distances);
    s.pending_flags = uint8_t(b.flags);
}

// Records a literal (distance 0, value = the byte) or a match (distance
// 1..32506, value = length - 3) in a held block, with the parse's cursor.
// Returns 1 when the block should end now: at its 32767th symbol, or at
// every 4096th from level 3 when early_end_due says so (the test, which
// alone reads the cursor, stores it and gives the block back first).
inline uint16_t record_held_symbol(HeldBlock &b, uint16_t distance, uint16_t value, uint16_t cursor)
{
    CompressorState &s = compressor_state;
    const uint32_t n = b.count;
    b.values[n] = uint8_t(value);
    if (distance == 0) {
        ++s.lit_len_tree[value].count_or_code;
    } else {
        ++s.lit_len_tree[257 + s.length_to_code[value]].count_or_code;
        const uint16_t d = uint16_t(distance - 1);
        ++s.dist_tree[distance_code_of(d)].count_or_code;
        *b.next_match++ = d;
        b.flags |= 1u << (n & 7);
    }
    b.count = n + 1;
    if ((b.count & 7) != 0)
        return b.count == kMaxBlockSymbols ? 1 : 0;
    s.match_flags[(b.count >> 3) - 1] = uint8_t(b.flags);
    b.flags = 0;
    if ((b.count & (kEarlyEndPeriod - 1)) == 0 && s.level > 2) {
        s.cursor_pos = cursor;
        give_block(b);
        if (early_end_due())
            return 1;
    }
    return 0;
}

// Records a literal (distance 0, value = the byte) or a match (distance
// 1..32506, value = length - 3) in the block of compressor_state, with the
// cursor as cursor_pos holds it. Returns 1 when the block should end now.
// Not inline: the parse loops record through record_held_symbol, this
// only the closing literal (and the tests).
uint16_t record_symbol(uint16_t distance, uint16_t value);

// Writes the current block and adds its bits to compressed_bit_count. data
// is the block's first input byte in the window, or null when the window no
// longer holds it; length the number of input bytes it covers; is_last 1
// for the stream's final block. False, with error_code set to kErrorWrite,
// when a write failed (the block is then left half written and not reset).
// The write steps below return false the same way.
bool finish_block(const uint8_t *data, uint32_t length, uint16_t is_last);

// The two steps of finish_block. plan_block completes the flags, builds the
// block's codes and chooses its type: stored when stored_allowed and its
// length + 4 bytes are no more than the smaller coded estimate, else fixed
// when its estimate is no larger than the dynamic one, else dynamic;
// codelen_last is the index of the last code-length length sent.
// write_planned_block writes the header bits and the body (a stored
// block's bytes from data) and adds the block's bits to
// compressed_bit_count; it neither resets the block nor pads the last one.
enum class BlockType { stored, fixed, dynamic };
struct BlockPlan {
    BlockType type;
    int16_t codelen_last;
};
// A stretch of a block's symbols held outside the block's own buffers:
// count values, their flag bits from bit first_flag of flags (bit n & 7 of
// byte n >> 3, 1 for a match; when first_flag is not a multiple of 8, flags
// holds a byte past the stretch's last bit), and the distances - 1 of its
// matches in order.
struct SymbolRun {
    const uint8_t *values;
    const uint8_t *flags;
    uint32_t first_flag;
    const uint16_t *distances;
    uint32_t count;
};

// write_planned_block writes the symbols of runs in order (the block's
// frequencies counted from them, buffered_matches their number of
// matches), or, when runs is empty, the block's own buffered symbols.
BlockPlan plan_block(uint32_t length, bool stored_allowed);
bool write_planned_block(const BlockPlan &plan, const uint8_t *data, uint32_t length, uint16_t is_last,
                         std::span<const SymbolRun> runs = {});

// Counts the code-length symbols of the run-length coded lengths of tree's
// symbols 0..last into codelen_tree, after setting the end mark at last + 1.
void count_length_runs(TreeNode *tree, int16_t last);

// Writes the same runs with the codelen_tree code.
bool emit_length_runs(const TreeNode *tree, int16_t last);

// Counts the runs of both trees, builds the code-length code and adds the
// header cost to dynamic_bits. Returns the index into codelen_send_order of
// the last length sent (3..18).
int16_t build_codelen_tree();

// Writes HLIT, HDIST, HCLEN, the code-length code and both length lists.
bool emit_tree_header(int16_t lit_count, int16_t dist_count, int16_t codelen_count);

// Writes the buffered symbols and end-of-block with the given codes.
bool emit_block_symbols(const TreeNode *lit_nodes, const TreeNode *dist_nodes);

// Writes the symbols of runs, in order, and end-of-block with the given
// codes; fills the match tables only when buffered_matches is not 0.
bool emit_symbol_runs(const TreeNode *lit_nodes, const TreeNode *dist_nodes, std::span<const SymbolRun> runs);

}  // namespace compressor
