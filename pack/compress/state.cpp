// The compressor's global record, zeroed at load (no buffer held, no stream
// open, static tables not yet built), and the three tree descriptions as
// initialised data pointing into it (per thread where the record is: then
// each thread's descriptions point into its own record).
#include "compress/state.h"

#include "compress/huffman_tree.h"

namespace compressor {

KSPACK_ENGINE_LOCAL CompressorState compressor_state{};

KSPACK_ENGINE_LOCAL TreeSpec lit_len_spec = {compressor_state.lit_len_tree, compressor_state.fixed_lit_len_tree,
                         length_code_extra_bits.data(), 257, kLitLenLeaves, kMaxCodeLength, 0};
KSPACK_ENGINE_LOCAL TreeSpec dist_spec = {compressor_state.dist_tree, compressor_state.fixed_dist_tree,
                      distance_code_extra_bits.data(), 0, kDistLeaves, kMaxCodeLength, 0};
KSPACK_ENGINE_LOCAL TreeSpec codelen_spec = {compressor_state.codelen_tree, nullptr, codelen_extra_bits.data(), 0,
                         kCodeLenLeaves, kMaxCodeLenCodeLength, 0};

}  // namespace compressor
