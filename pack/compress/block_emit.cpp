// Block emission. A block holds at most 32767 symbols: each literal costs a
// byte of symbol_values and a flag bit, each match also an entry of
// match_distances. The frequencies gathered in the code arrays are turned
// into codes only when the block ends; the choice between stored, fixed and
// dynamic uses the exact costs that the tree builds sum up, with ties going
// to the simpler type. compressed_bit_count counts every bit of the blocks
// written so far, so that after the final block (plus 7 for the padding)
// shifting it right by 3 gives the compressed size; it has 64 bits, since
// 32 bits of bits wrap at 512 MiB of output.
#include "compress/block_emit.h"

#include <span>

#include "common/callbacks.h"
#include "common/error_code.h"
#include "common/memory.h"
#include "compress/bit_output.h"
#include "compress/huffman_tree.h"

namespace compressor {

namespace {

constexpr uint16_t kEndMark = 0xFFFF;
constexpr int kRepeatPrevious = 16;
constexpr int kRepeatZero3 = 17;
constexpr int kRepeatZero11 = 18;

// Obtains the two symbol buffers unless held; false, with neither held and
// error_code set, when memory runs out.
bool acquire_symbol_buffers()
{
    CompressorState &s = compressor_state;
    if (s.match_distances == nullptr)
        s.match_distances = static_cast<uint16_t *>(obtain_memory(32768 * sizeof(uint16_t)));
    if (s.match_distances != nullptr && s.symbol_values == nullptr)
        s.symbol_values = static_cast<uint8_t *>(obtain_memory(32768));
    if (s.match_distances == nullptr || s.symbol_values == nullptr) {
        release_symbol_buffers();
        error_code = kErrorNoMemory;
        return false;
    }
    return true;
}

inline bool write_code(const TreeNode &node)
{
    return write_bits(node.count_or_code, int16_t(node.parent_or_length));
}

// The longest run that one step may gather and the shortest that a repeat
// code carries, after the length previous when the next one is next: runs
// of zeros go up to 138, a repeated non-zero length up to 6 repeats after
// the length itself is sent once.
struct RunLimits {
    int longest;
    int shortest;
};

RunLimits limits_after(int previous, int next)
{
    if (next == 0)
        return {138, 3};
    if (previous == next)
        return {6, 3};
    return {7, 4};
}

// Counts (kWrite false) or writes one code of the code-length alphabet and
// its extra bits; false when a write failed.
template <bool kWrite>
bool put_length_code(int symbol, uint16_t extra, int16_t extra_bits)
{
    TreeNode &code = compressor_state.codelen_tree[symbol];
    if constexpr (kWrite) {
        return write_code(code) && (extra_bits == 0 || write_bits(extra, extra_bits));
    } else {
        ++code.count_or_code;
        return true;
    }
}

// Sends a run of run equal code lengths: one by one when it is shorter
// than a repeat code carries, else as a repeat of the previous length (the
// length itself sent first unless it is the previous one) or as a run of
// zeros of 3-10 or 11-138.
template <bool kWrite>
bool put_length_run(int length, int previous, int run, int shortest)
{
    if (run < shortest) {
        for (int i = 0; i < run; ++i)
            if (!put_length_code<kWrite>(length, 0, 0))
                return false;
        return true;
    }
    if (length != 0) {
        if (length != previous) {
            if (!put_length_code<kWrite>(length, 0, 0))
                return false;
            --run;
        }
        return put_length_code<kWrite>(kRepeatPrevious, uint16_t(run - 3), 2);
    }
    if (run <= 10)
        return put_length_code<kWrite>(kRepeatZero3, uint16_t(run - 3), 3);
    return put_length_code<kWrite>(kRepeatZero11, uint16_t(run - 11), 7);
}

// The walk shared by counting and writing runs of code lengths: equal
// lengths gather into a run until it reaches its longest or the length
// changes; false when a write failed.
template <bool kWrite>
bool walk_length_runs(const TreeNode *tree, int16_t last)
{
    int previous = -1;
    int next = tree[0].parent_or_length;
    RunLimits limits = limits_after(previous, next);
    int run = 0;
    for (int n = 0; n <= last; ++n) {
        int length = next;
        next = tree[n + 1].parent_or_length;
        if (++run < limits.longest && length == next)
            continue;
        if (!put_length_run<kWrite>(length, previous, run, limits.shortest))
            return false;
        run = 0;
        previous = length;
        limits = limits_after(length, next);
    }
    return true;
}

}  // namespace

void release_symbol_buffers()
{
    CompressorState &s = compressor_state;
    release_memory(s.match_distances);
    release_memory(s.symbol_values);
    s.match_distances = nullptr;
    s.symbol_values = nullptr;
}

void reset_block()
{
    CompressorState &s = compressor_state;
    for (int n = 0; n < kLitLenLeaves; ++n)
        s.lit_len_tree[n].count_or_code = 0;
    for (int n = 0; n < kDistLeaves; ++n)
        s.dist_tree[n].count_or_code = 0;
    for (int n = 0; n < kCodeLenLeaves; ++n)
        s.codelen_tree[n].count_or_code = 0;
    s.lit_len_tree[kEndOfBlock].count_or_code = 1;
    s.dynamic_bits = s.fixed_bits = 0;
    s.buffered_symbols = s.buffered_matches = 0;
    s.pending_flags = 0;
}

bool prepare_block_coder()
{
    CompressorState &s = compressor_state;
    s.compressed_bit_count = 0;
    if (!acquire_symbol_buffers())
        return false;
    if (s.fixed_dist_tree[0].parent_or_length == 0)
        build_static_tables();
    reset_block();
    return true;
}

uint16_t record_symbol(uint16_t distance, uint16_t value)
{
    HeldBlock b = take_block();
    const uint16_t due = record_held_symbol(b, distance, value, compressor_state.cursor_pos);
    give_block(b);
    return due;
}

bool early_end_due()
{
    const CompressorState &s = compressor_state;
    uint32_t estimate = uint32_t(s.buffered_symbols) * 8;
    for (int c = 0; c < kDistLeaves; ++c)
        estimate += uint32_t(s.dist_tree[c].count_or_code) * uint32_t(5 + distance_code_extra_bits[c]);
    estimate >>= 3;
    uint32_t input = uint32_t(int32_t(s.cursor_pos) - s.block_origin);
    return s.buffered_matches < s.buffered_symbols / 2 && estimate < input / 2;
}

void count_length_runs(TreeNode *tree, int16_t last)
{
    tree[last + 1].parent_or_length = kEndMark;
    walk_length_runs<false>(tree, last);
}

bool emit_length_runs(const TreeNode *tree, int16_t last)
{
    return walk_length_runs<true>(tree, last);
}

int16_t build_codelen_tree()
{
    CompressorState &s = compressor_state;
    count_length_runs(s.lit_len_tree, lit_len_spec.last_used);
    count_length_runs(s.dist_tree, dist_spec.last_used);
    build_code_tree(&codelen_spec);
    int16_t idx = 18;
    while (idx >= 3 && s.codelen_tree[codelen_send_order[idx]].parent_or_length == 0)
        --idx;
    s.dynamic_bits += uint32_t(3 * (idx + 1) + 14);
    return idx;
}

bool emit_tree_header(int16_t lit_count, int16_t dist_count, int16_t codelen_count)
{
    const CompressorState &s = compressor_state;
    if (!write_bits(uint16_t(lit_count - 257), 5) || !write_bits(uint16_t(dist_count - 1), 5) ||
        !write_bits(uint16_t(codelen_count - 4), 4))
        return false;
    for (int i = 0; i < codelen_count; ++i)
        if (!write_bits(s.codelen_tree[codelen_send_order[i]].parent_or_length, 3))
            return false;
    return emit_length_runs(s.lit_len_tree, int16_t(lit_count - 1)) &&
           emit_length_runs(s.dist_tree, int16_t(dist_count - 1));
}

namespace {

// The extra bits of a length or distance. The length 258 (code 28, no
// extra bits) lies 255 above its base, so the value is cut to its count.
inline uint32_t extra_bits_value(uint16_t value, int16_t count)
{
    return value & ((1u << count) - 1);
}

inline void put_extra_bits(BitWriter &w, uint16_t value, int16_t count)
{
    put_bits(w, extra_bits_value(value, count), unsigned(count));
}

// A code with its extra bits as one field: the bits in the low 24, their
// number (at most 15 + 6) above.
using PackedField = uint32_t;

// The field of a symbol's code, or 0 for a symbol the block does not use:
// its length is 0, or the end mark of the run coding past the last used.
inline PackedField pack_field(const TreeNode &code, uint32_t extra, int16_t extra_count)
{
    const uint32_t length = code.parent_or_length;
    if (length == 0 || length > kMaxCodeLength)
        return 0;
    return (code.count_or_code | extra << length) | (length + uint32_t(extra_count)) << 24;
}

inline void put_field(BitWriter &w, PackedField field)
{
    put_bits(w, field & 0xFFFFFF, field >> 24);
}

// A block's codes for the parts of a match that one table lookup can give:
// every length, and the distances below 256 (distance codes 0 to 15).
struct MatchFields {
    PackedField length[256];         // per length - 3
    PackedField near_distance[256];  // per distance - 1
};

void fill_match_fields(const TreeNode *lit_nodes, const TreeNode *dist_nodes, MatchFields *fields)
{
    const CompressorState &s = compressor_state;
    for (int v = 0; v < 256; ++v) {
        const int c = s.length_to_code[v];
        const int16_t count = length_code_extra_bits[c];
        fields->length[v] =
            pack_field(lit_nodes[257 + c], extra_bits_value(uint16_t(v - s.length_code_base[c]), count), count);
    }
    for (int d = 0; d < 256; ++d) {
        const int e = s.distance_to_code[d];
        const int16_t count = distance_code_extra_bits[e];
        fields->near_distance[d] =
            pack_field(dist_nodes[e], extra_bits_value(uint16_t(d - s.distance_code_base[e]), count), count);
    }
}

}  // namespace

namespace {

// The eight flag bits from bit at of flags, the first in bit 0. An
// unaligned read takes the byte after too, which flags must hold.
inline uint8_t flag_byte_at(const uint8_t *flags, uint32_t at)
{
    const uint32_t shift = at & 7;
    if (shift == 0)
        return flags[at >> 3];
    return uint8_t((flags[at >> 3] | flags[(at >> 3) + 1] << 8) >> shift);
}

}  // namespace

bool emit_symbol_runs(const TreeNode *lit_nodes, const TreeNode *dist_nodes, std::span<const SymbolRun> runs)
{
    const CompressorState &s = compressor_state;
    BitWriter out = open_bit_writer();
    const uint16_t *distances = nullptr;
    MatchFields fields;
    if (s.buffered_matches != 0)
        fill_match_fields(lit_nodes, dist_nodes, &fields);
    auto put_literal = [&](uint8_t v) { put_bits(out, lit_nodes[v].count_or_code, lit_nodes[v].parent_or_length); };
    // At most 15 + 5 + 15 + 13 bits: with the 7 waiting, one word holds them.
    auto put_match = [&](uint8_t v) {
        put_field(out, fields.length[v]);
        uint16_t d = *distances++;
        if (d < 256) {
            put_field(out, fields.near_distance[d]);
            return;
        }
        int e = distance_code_of(d);
        put_bits(out, dist_nodes[e].count_or_code, dist_nodes[e].parent_or_length);
        put_extra_bits(out, uint16_t(d - s.distance_code_base[e]), distance_code_extra_bits[e]);
    };
    for (const SymbolRun &run : runs) {
        const uint8_t *values = run.values;
        const uint32_t count = run.count;
        distances = run.distances;
        // Whole groups of eight symbols, one flag byte each. Eight literals
        // go out three codes of at most 15 bits per store; otherwise one
        // symbol per store.
        uint32_t i = 0;
        for (; i + 8 <= count; i += 8) {
            const uint8_t *v = values + i;
            uint8_t flags = flag_byte_at(run.flags, run.first_flag + i);
            if (flags == 0) {
                put_literal(v[0]);
                put_literal(v[1]);
                put_literal(v[2]);
                store_whole_bytes(out);
                put_literal(v[3]);
                put_literal(v[4]);
                put_literal(v[5]);
                store_whole_bytes(out);
                put_literal(v[6]);
                put_literal(v[7]);
                store_whole_bytes(out);
            } else {
                for (int k = 0; k < 8; ++k, flags = uint8_t(flags >> 1)) {
                    if (flags & 1)
                        put_match(v[k]);
                    else
                        put_literal(v[k]);
                    store_whole_bytes(out);
                }
            }
            if (bit_writer_nearly_full(out) && !drain_bit_writer(out))
                return false;
        }
        // The run's last symbols, fewer than eight.
        uint8_t flags = i < count ? flag_byte_at(run.flags, run.first_flag + i) : 0;
        for (; i < count; ++i, flags = uint8_t(flags >> 1)) {
            if (flags & 1)
                put_match(values[i]);
            else
                put_literal(values[i]);
            store_whole_bytes(out);
        }
        if (bit_writer_nearly_full(out) && !drain_bit_writer(out))
            return false;
    }
    put_bits(out, lit_nodes[kEndOfBlock].count_or_code, lit_nodes[kEndOfBlock].parent_or_length);
    return close_bit_writer(out);
}

bool emit_block_symbols(const TreeNode *lit_nodes, const TreeNode *dist_nodes)
{
    const CompressorState &s = compressor_state;
    // The last symbols, fewer than eight, under the block's pending flags,
    // which plan_block has stored after the whole flag bytes.
    const SymbolRun block = {s.symbol_values, s.match_flags, 0, s.match_distances, s.buffered_symbols};
    return emit_symbol_runs(lit_nodes, dist_nodes, std::span<const SymbolRun>(&block, 1));
}

BlockPlan plan_block(uint32_t length, bool stored_allowed)
{
    CompressorState &s = compressor_state;
    s.match_flags[s.buffered_symbols >> 3] = s.pending_flags;
    build_code_tree(&lit_len_spec);
    build_code_tree(&dist_spec);
    int16_t idx = build_codelen_tree();

    uint32_t dynamic_bytes = (s.dynamic_bits + 10) >> 3;
    uint32_t fixed_bytes = (s.fixed_bits + 10) >> 3;
    uint32_t best = fixed_bytes <= dynamic_bytes ? fixed_bytes : dynamic_bytes;
    if (length + 4 <= best && stored_allowed)
        return {BlockType::stored, idx};
    return {fixed_bytes == best ? BlockType::fixed : BlockType::dynamic, idx};
}

bool write_planned_block(const BlockPlan &plan, const uint8_t *data, uint32_t length, uint16_t is_last,
                         std::span<const SymbolRun> runs)
{
    auto emit = [runs](const TreeNode *lit_nodes, const TreeNode *dist_nodes) {
        return runs.empty() ? emit_block_symbols(lit_nodes, dist_nodes) : emit_symbol_runs(lit_nodes, dist_nodes, runs);
    };
    CompressorState &s = compressor_state;
    switch (plan.type) {
    case BlockType::stored:
        if (!write_bits(is_last, 3))
            return false;
        s.compressed_bit_count = ((s.compressed_bit_count + 10) & ~uint64_t(7)) + (length + 4) * 8;
        return write_stored_bytes(data, uint16_t(length));
    case BlockType::fixed:
        if (!write_bits(uint16_t(is_last + 2), 3) || !emit(s.fixed_lit_len_tree, s.fixed_dist_tree))
            return false;
        s.compressed_bit_count += s.fixed_bits + 3;
        return true;
    case BlockType::dynamic:
        if (!write_bits(uint16_t(is_last + 4), 3) ||
            !emit_tree_header(int16_t(lit_len_spec.last_used + 1), int16_t(dist_spec.last_used + 1),
                              int16_t(plan.codelen_last + 1)) ||
            !emit(s.lit_len_tree, s.dist_tree))
            return false;
        s.compressed_bit_count += s.dynamic_bits + 3;
        return true;
    }
    return false;
}

bool finish_block(const uint8_t *data, uint32_t length, uint16_t is_last)
{
    CompressorState &s = compressor_state;
    // A stored block's length must fit in LEN: a block that began at the
    // window's first position and ends at its last is coded instead.
    BlockPlan plan = plan_block(length, data != nullptr && length <= 0xFFFF);
    if (!write_planned_block(plan, data, length, is_last))
        return false;
    reset_block();
    if (is_last) {
        if (!flush_bits())
            return false;
        s.compressed_bit_count += 7;
    }
    return true;
}

}  // namespace compressor
