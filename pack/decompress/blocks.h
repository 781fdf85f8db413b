// DEFLATE block decoding (RFC 1951, 3.2.3-3.2.7) into the 32 KB window, and
// delivery of the produced bytes into the caller's buffer.
//
// Requires for every operation here: an open stream whose header is parsed
// and whose method is 8. Results are a count of delivered bytes or -1 with
// error_code set.
#pragma once

#include <cstdint>

namespace decompressor {

// The block loop of decompress_read: places up to max bytes at buffer.
int32_t run_block_loop(uint8_t *buffer, uint16_t max);

// Continue the block in progress, delivering at most room bytes. A return
// with the block field of state_flags cleared means the block ended.
int32_t expand_stored_block(uint16_t room);
int32_t expand_fixed_block(uint16_t room);
int32_t expand_dynamic_block(uint16_t room);

// The literal/length/distance loop shared by fixed and dynamic blocks.
int32_t decode_compressed_data(uint16_t room);

// Copies the window bytes from delivered_pos up to window_pos to
// output_cursor, folding them into the CRC-32 register.
void deliver_output();

}  // namespace decompressor
