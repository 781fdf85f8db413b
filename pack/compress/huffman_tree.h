// Huffman codes of the compressor (RFC 1951, 3.2.2, 3.2.6, 3.2.7): the
// static tables built once per library load (fixed codes, length and
// distance lookups) and the length-limited canonical codes computed for each
// block, with the block's exact bit costs under the computed and the fixed
// codes. Everything lives in compressor_state; nothing is allocated.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "common/deflate_constants.h"

#include "compress/state.h"

namespace compressor {

namespace huffman_detail {
template <size_t N, size_t M>
constexpr std::array<int16_t, N> narrow_table(const std::array<uint16_t, M> &source)
{
    std::array<int16_t, N> out{};
    for (size_t i = 0; i < N; ++i)
        out[i] = int16_t(source[i]);
    return out;
}
}  // namespace huffman_detail

// Extra-bit counts per length code (code - 257; the first 29 rows of the
// shared table), per distance code, and per code-length symbol (0..15
// none; 16, 17, 18: 2, 3, 7).
inline constexpr std::array<int16_t, 29> length_code_extra_bits =
    huffman_detail::narrow_table<29>(length_extra_bits);
inline constexpr std::array<int16_t, 30> distance_code_extra_bits =
    huffman_detail::narrow_table<30>(distance_extra_bits);
inline constexpr std::array<int16_t, 19> codelen_extra_bits = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 3, 7};
// The order in which the code-length code's lengths are sent.
inline constexpr const std::array<uint8_t, 19> &codelen_send_order = code_length_order;

// The descriptions of the three computed codes (initialised data that
// points into compressor_state; only last_used changes).
extern KSPACK_ENGINE_LOCAL TreeSpec lit_len_spec;
extern KSPACK_ENGINE_LOCAL TreeSpec dist_spec;
extern KSPACK_ENGINE_LOCAL TreeSpec codelen_spec;

// Fills length_to_code, length_code_base, distance_to_code,
// distance_code_base and the two fixed trees. The tables count as built
// once fixed_dist_tree[0] has a non-zero length.
void build_static_tables();

// The distance code of d = distance - 1 (0..32767).
// Requires: build_static_tables has run.
inline uint8_t distance_code_of(uint16_t d)
{
    const uint8_t *table = compressor_state.distance_to_code;
    return d < 256 ? table[d] : table[256 + (d >> 7)];
}

// Builds the code that a TreeSpec describes from the counts in its nodes: every
// leaf has its length (0 when unused) and reversed code, spec->last_used is
// set, and dynamic_bits / fixed_bits have grown by the leaves' cost.
void build_code_tree(TreeSpec *spec);

// Moves node_heap[k] down to its place in the heap of heap_count nodes,
// ordered by node_weight (the lightest on top; a child of equal weight
// stays below, and of two equal children the right one rises).
void sift_down(int16_t k);

// Computes the lengths of the tree just merged, limited to
// spec->length_limit, and adds the leaves' costs.
void assign_lengths(TreeSpec *spec);

// Gives canonical codes to symbols 0..last from their lengths and
// codes_per_length.
void assign_codes(TreeNode *nodes, int16_t last);

// The low count bits (1..15) of value in reverse order.
uint16_t reverse_bits(uint16_t value, int16_t count);

}  // namespace compressor
