// DEFLATE block decoding (RFC 1951, 3.2.3-3.2.7) into the 32 KB window, and
// delivery of the produced bytes into the caller's buffer.
//
// Requires for every operation here: an open stream whose header is parsed
// and whose method is 8. Results are a count of delivered bytes or -1 with
// error_code set.
#pragma once

#include <cstdint>

namespace decompressor {

// The block loop of decompress_read: places up to max bytes at buffer, or
// with buffer null leaves them in the window, from window_pos on. With a
// direct-output window, requires max <= what make_room_in_window returned
// (called after the last read).
int32_t run_block_loop(uint8_t *buffer, uint32_t max);

// Before a read of a direct-output window: when less than kDirectSpan bytes
// of room are left, moves the last kMaxDistance bytes to the window's start
// (the bytes before them must have been taken). Returns the room the read
// may fill: kDirectSpan. In the ring: kWindowSize (the ring wraps anyway).
uint32_t make_room_in_window();

// Continue the block in progress, delivering at most room bytes. A return
// with the block field of state_flags cleared means the block ended.
int32_t expand_stored_block(uint32_t room);
int32_t expand_fixed_block(uint32_t room);
int32_t expand_dynamic_block(uint32_t room);

// The literal/length/distance loop shared by fixed and dynamic blocks.
int32_t decode_compressed_data(uint32_t room);

// Copies the window bytes from delivered_pos up to window_pos to
// output_cursor, folding them into the CRC-32 register.
void deliver_output();

// Which compiled form of the fast decoding loop runs: the fastest the CPU
// allows (the default), or the form for any CPU of its family, which tests
// choose to check that form on a CPU that has more. Both give the same
// bytes and statuses.
enum class FastLoopForm { fastest, any_cpu };
void choose_fast_loop_form(FastLoopForm form);

// Whether the fast loop takes runs of literals in groups after one refill
// each: in the blocks whose codes say that most symbols are literals, and
// through the pair table where most of their codes are short (the
// default), or always (single literals), always through the pair table,
// or never, which tests choose to compare them. All give the same bytes
// and statuses.
enum class LiteralGroups { by_block, always, pairs, never };
void choose_literal_groups(LiteralGroups groups);

}  // namespace decompressor
