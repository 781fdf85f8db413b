// Huffman tree construction. A tree build puts the used leaves into a
// binary heap of node indices ordered by count, then by subtree depth, then
// by heap position (sift_down's tie-break is part of the output format:
// another order gives other, equally valid lengths). Nodes leave the heap
// into the sorted region at the top of node_heap, so that a parent always
// stands below its children there; lengths are then handed down from the
// root, clamped to the limit, and the overflow is redistributed over
// codes_per_length before the lengths are dealt out again, the longest to
// the leaves that left the heap first. Costs are summed on the way so that
// the block type can be chosen without trial encoding. The heap compares
// node_weight, count << 8 | subtree height, set for each node as it enters
// the heap: one comparison orders by count and then by height, as heights
// stay below 256.
#include "compress/huffman_tree.h"

#include "common/deflate_constants.h"

namespace compressor {

// Per thread where the record is: each thread's descriptions point into
// its own record.
KSPACK_ENGINE_LOCAL TreeSpec lit_len_spec = {compressor_state.lit_len_tree, compressor_state.fixed_lit_len_tree,
                                             length_code_extra_bits.data(), 257, kLitLenLeaves, kMaxCodeLength, 0};
KSPACK_ENGINE_LOCAL TreeSpec dist_spec = {compressor_state.dist_tree, compressor_state.fixed_dist_tree,
                                          distance_code_extra_bits.data(), 0, kDistLeaves, kMaxCodeLength, 0};
KSPACK_ENGINE_LOCAL TreeSpec codelen_spec = {compressor_state.codelen_tree, nullptr, codelen_extra_bits.data(), 0,
                                             kCodeLenLeaves, kMaxCodeLenCodeLength, 0};

uint16_t reverse_bits(uint16_t value, int16_t count)
{
    uint16_t r = 0;
    for (int16_t i = 0; i < count; ++i) {
        r = uint16_t((r << 1) | (value & 1));
        value = uint16_t(value >> 1);
    }
    return r;
}

void assign_codes(TreeNode *nodes, int16_t last)
{
    const uint16_t *per_length = compressor_state.codes_per_length;
    uint16_t next[kMaxCodeLength + 1] = {};
    uint16_t code = 0;
    for (int bits = 1; bits <= kMaxCodeLength; ++bits) {
        code = uint16_t((code + per_length[bits - 1]) << 1);
        next[bits] = code;
    }
    for (int16_t n = 0; n <= last; ++n) {
        uint16_t len = nodes[n].parent_or_length;
        if (len == 0)
            continue;
        nodes[n].count_or_code = reverse_bits(next[len], int16_t(len));
        ++next[len];
    }
}

void build_static_tables()
{
    CompressorState &s = compressor_state;
    int value = 0;
    for (int c = 0; c < 28; ++c) {
        s.length_code_base[c] = uint16_t(value);
        for (int i = 0; i < (1 << length_code_extra_bits[c]); ++i)
            s.length_to_code[value++] = uint8_t(c);
    }
    s.length_to_code[255] = 28;

    value = 0;
    for (int c = 0; c < 16; ++c) {
        s.distance_code_base[c] = uint16_t(value);
        for (int i = 0; i < (1 << distance_code_extra_bits[c]); ++i)
            s.distance_to_code[value++] = uint8_t(c);
    }
    value >>= 7;
    for (int c = 16; c < 30; ++c) {
        s.distance_code_base[c] = uint16_t(value << 7);
        for (int i = 0; i < (1 << (distance_code_extra_bits[c] - 7)); ++i)
            s.distance_to_code[256 + value++] = uint8_t(c);
    }

    for (uint16_t &n : s.codes_per_length)
        n = 0;
    for (int n = 0; n < kFixedLitLenLeaves; ++n) {
        int len = fixed_literal_length(n);
        s.fixed_lit_len_tree[n].parent_or_length = uint16_t(len);
        ++s.codes_per_length[len];
    }
    assign_codes(s.fixed_lit_len_tree, kFixedLitLenLeaves - 1);

    for (int n = 0; n < kDistLeaves; ++n) {
        s.fixed_dist_tree[n].parent_or_length = kFixedDistanceLength;
        s.fixed_dist_tree[n].count_or_code = reverse_bits(uint16_t(n), kFixedDistanceLength);
    }
}

namespace {

inline int16_t extra_bits_of(const TreeSpec *spec, int n)
{
    return n >= spec->first_extra_symbol ? spec->extra_bit_table[n - spec->first_extra_symbol] : 0;
}

}  // namespace

void sift_down(int16_t k)
{
    CompressorState &s = compressor_state;
    uint16_t *heap = s.node_heap;
    const uint32_t *weight = s.node_weight;
    const int count = s.heap_count;
    const uint16_t v = heap[k];
    const uint32_t v_weight = weight[v];
    int j = 2 * k;
    // Both children present: the lighter one (the right one on a tie) is
    // chosen by arithmetic, so that only the test that ends the walk
    // branches on the weights.
    while (j < count) {
        const uint32_t left = weight[heap[j]];
        const uint32_t right = weight[heap[j + 1]];
        const bool take_right = right <= left;
        j += take_right;
        if (v_weight <= (take_right ? right : left))
            break;
        heap[k] = heap[j];
        k = int16_t(j);
        j *= 2;
    }
    // A last node with its left child only.
    if (j == count && weight[heap[j]] < v_weight) {
        heap[k] = heap[j];
        k = int16_t(j);
    }
    heap[k] = v;
}

void assign_lengths(TreeSpec *spec)
{
    CompressorState &s = compressor_state;
    TreeNode *nodes = spec->nodes;
    const int limit = spec->length_limit;
    for (uint16_t &n : s.codes_per_length)
        n = 0;
    nodes[s.node_heap[s.sorted_from]].parent_or_length = 0;
    int overflow = 0;

    for (int h = s.sorted_from + 1; h < kLitLenNodes; ++h) {
        uint16_t n = s.node_heap[h];
        int bits = nodes[nodes[n].parent_or_length].parent_or_length + 1;
        if (bits > limit) {
            bits = limit;
            ++overflow;
        }
        nodes[n].parent_or_length = uint16_t(bits);
        if (n > spec->last_used)
            continue;
        ++s.codes_per_length[bits];
        uint32_t extra = uint32_t(extra_bits_of(spec, n));
        uint32_t f = nodes[n].count_or_code;
        s.dynamic_bits += f * (uint32_t(bits) + extra);
        if (spec->fixed_nodes != nullptr)
            s.fixed_bits += f * (uint32_t(spec->fixed_nodes[n].parent_or_length) + extra);
    }
    if (overflow == 0)
        return;

    do {
        int b = limit - 1;
        while (s.codes_per_length[b] == 0)
            --b;
        --s.codes_per_length[b];
        s.codes_per_length[b + 1] = uint16_t(s.codes_per_length[b + 1] + 2);
        --s.codes_per_length[limit];
        overflow -= 2;
    } while (overflow > 0);

    int h = kLitLenNodes;
    for (int bits = limit; bits >= 1; --bits) {
        int left = s.codes_per_length[bits];
        while (left > 0) {
            uint16_t m = s.node_heap[--h];
            if (m > spec->last_used)
                continue;
            int old = nodes[m].parent_or_length;
            if (old != bits) {
                int32_t delta = int32_t(bits - old) * int32_t(nodes[m].count_or_code);
                s.dynamic_bits = uint32_t(int32_t(s.dynamic_bits) + delta);
                nodes[m].parent_or_length = uint16_t(bits);
            }
            --left;
        }
    }
}

void build_code_tree(TreeSpec *spec)
{
    CompressorState &s = compressor_state;
    TreeNode *nodes = spec->nodes;
    s.sorted_from = kLitLenNodes;
    s.heap_count = 0;
    int last = -1;
    for (int n = 0; n < spec->alphabet_size; ++n) {
        if (nodes[n].count_or_code != 0) {
            s.node_heap[++s.heap_count] = uint16_t(n);
            s.node_weight[n] = uint32_t(nodes[n].count_or_code) << 8;
            last = n;
        } else {
            nodes[n].parent_or_length = 0;
        }
    }
    while (s.heap_count < 2) {
        int standby = 0;
        if (last < 2)
            standby = last = last + 1;
        s.node_heap[++s.heap_count] = uint16_t(standby);
        nodes[standby].count_or_code = 1;
        s.node_weight[standby] = 1u << 8;
        s.dynamic_bits -= 1;
        if (spec->fixed_nodes != nullptr)
            s.fixed_bits -= spec->fixed_nodes[standby].parent_or_length;
    }
    spec->last_used = int16_t(last);
    for (int k = s.heap_count / 2; k >= 1; --k)
        sift_down(int16_t(k));

    int next_node = spec->alphabet_size;
    while (s.heap_count >= 2) {
        uint16_t n = s.node_heap[1];
        s.node_heap[1] = s.node_heap[s.heap_count--];
        sift_down(1);
        uint16_t m = s.node_heap[1];
        s.node_heap[--s.sorted_from] = n;
        s.node_heap[--s.sorted_from] = m;
        const uint16_t sum = uint16_t(nodes[n].count_or_code + nodes[m].count_or_code);
        nodes[next_node].count_or_code = sum;
        const uint32_t dn = s.node_weight[n] & 0xFF, dm = s.node_weight[m] & 0xFF;
        s.node_weight[next_node] = uint32_t(sum) << 8 | ((dn > dm ? dn : dm) + 1);
        nodes[n].parent_or_length = nodes[m].parent_or_length = uint16_t(next_node);
        s.node_heap[1] = uint16_t(next_node);
        sift_down(1);
        ++next_node;
    }
    s.node_heap[--s.sorted_from] = s.node_heap[1];

    assign_lengths(spec);
    assign_codes(nodes, spec->last_used);
}

}  // namespace compressor
