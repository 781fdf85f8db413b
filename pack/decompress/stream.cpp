// The decompressor's stream interface (decompressor.h) over the one global
// DecompressorState: opening, the data reads and the closing verification.
// It sits on top of the engine: it drives the containers (header, stored
// entry, trailer) and the block loop, which in turn use the bit input and
// the decoding tables; nothing below calls back up into this file.
//
// The window is obtained by the first begin and kept by a stream that is
// abandoned after a failure, for the next begin to reuse; decompress_end
// releases it with every decoding table. Tables that an abandoned stream
// left in the slots are released by the next begin, so failing streams do
// not accumulate memory and no table is released twice. The fixed code's
// tables are kept like the window.
#include "decompress/decompressor.h"

#include "common/container_constants.h"
#include "common/crc32.h"
#include "common/error_code.h"
#include "common/memory.h"
#include "decompress/bit_input.h"
#include "decompress/blocks.h"
#include "decompress/containers.h"
#include "decompress/decode_table.h"
#include "decompress/state.h"

namespace decompressor {
namespace {

constexpr uint16_t kDrainChunk = 16;

void close_stream(DecompressorState *s)
{
    s->input_kept = false;
    release_memory(s->window);
    s->window = nullptr;
    release_table_chain(&s->literal_table);
    release_table_chain(&s->distance_table);
    release_table_chain(&s->fixed_literal_table);
    release_table_chain(&s->fixed_distance_table);
    s->fixed_roots_copied = false;
    s->pairs_ready = false;
    s->state_flags = 0;
    s->input = SourceInput{};
}

// Reads what is left of the final block; returns the count drained, or
// kExpandFailed when a read failed (error_code as it set it).
int32_t drain_final_block()
{
    uint8_t scratch[kDrainChunk];
    int32_t drained = 0;
    for (;;) {
        uint16_t n = decompress_read(scratch, kDrainChunk);
        if (n == kFailed16)
            return kExpandFailed;
        drained += n;
        if (n < kDrainChunk)
            return drained;
    }
}

uint16_t begin_stream(const SourceInput &input, uint8_t container)
{
    DecompressorState *s = &decompressor_state;
    error_code = kErrorNone;
    if (s->window == nullptr) {
        s->window = static_cast<uint8_t *>(obtain_memory(kWindowSize + kWindowSlack));
        if (s->window == nullptr) {
            error_code = kErrorNoMemory;
            return kErrorNoMemory;
        }
        s->window_capacity = kWindowSize;
    }
    s->window_end = kWindowSize;  // the ring, unless the first read asks for direct output
    s->direct_output = false;
    release_table_chain(&s->literal_table);
    release_table_chain(&s->distance_table);
    s->fixed_codes_held = false;
    s->roots_copied = false;
    s->input = input;
    s->state_flags = 0;
    s->container = container;
    s->output_total = 0;
    s->bit_buffer = 0;
    s->bit_count = 0;
    s->bit_overrun = 0;
    s->window_pos = 0;
    s->delivered_pos = 0;
    s->history_length = 0;
    s->probe_next_member = true;
    s->rules = ReadingRules{false, nullptr, nullptr};
    s->header_crc_on = false;
    s->input_kept = false;
    crc_reset();
    return kErrorNone;
}

}  // namespace
}  // namespace decompressor

using namespace decompressor;

uint16_t decompress_begin(ByteSource source, uint8_t container)
{
    return begin_stream(SourceInput{source, nullptr, nullptr, nullptr, nullptr}, container);
}

uint16_t decompress_begin_blocks(BlockSource source, void *context, uint8_t container)
{
    return begin_stream(SourceInput{nullptr, source, nullptr, nullptr, context}, container);
}

void decompress_set_rules(const ReadingRules &rules)
{
    decompressor_state.rules = rules;
    if (rules.record != nullptr)
        rules.record->filled = false;
}

namespace decompressor {
namespace {

// The header, read by the first read of a stream. False with error_code set.
bool read_header_once(DecompressorState *s)
{
    if (s->state_flags & kHeaderParsed)
        return true;
    if (s->window == nullptr || !stream_open(s)) {
        error_code = kErrorUninitialized;
        return false;
    }
    return parse_container_header();
}

// The data's method is neither deflate nor (in a zip entry) stored.
bool method_refused(const DecompressorState *s)
{
    if (s->method == kZipMethodDeflate || (s->container == kContainerZip && s->method == kZipMethodStored))
        return false;
    error_code = kErrorReserved;
    return true;
}

// Turns the stream's window into the linear window of direct output, before
// anything has been written into it: a window of that size is obtained
// unless the one held is one already. False with error_code set.
bool use_direct_window(DecompressorState *s)
{
    if (s->window == nullptr || !stream_open(s) || s->output_total != 0 || s->window_pos != 0) {
        error_code = kErrorUninitialized;  // not open, or already read through decompress_read
        return false;
    }
    if (s->window_capacity < kDirectWindowEnd) {
        auto *window = static_cast<uint8_t *>(obtain_memory(kDirectWindowEnd + kWindowSlack));
        if (window == nullptr) {
            error_code = kErrorNoMemory;
            return false;
        }
        release_memory(s->window);
        s->window = window;
        s->window_capacity = kDirectWindowEnd;
    }
    s->window_end = kDirectWindowEnd;
    s->direct_output = true;
    return true;
}

}  // namespace
}  // namespace decompressor

uint16_t decompress_read(uint8_t *buffer, uint16_t max)
{
    DecompressorState *s = &decompressor_state;
    if (!read_header_once(s) || method_refused(s))
        return kFailed16;
    int32_t result;
    if (s->method == kZipMethodDeflate) {  // 8 in both containers
        make_room_in_window();
        result = run_block_loop(buffer, max);
    }
    else
        result = copy_stored_entry(buffer, max);
    return result == kExpandFailed ? kFailed16 : uint16_t(result);
}

int32_t decompress_read_direct(const uint8_t **bytes)
{
    DecompressorState *s = &decompressor_state;
    *bytes = nullptr;
    if (!s->direct_output && !use_direct_window(s))
        return kExpandFailed;
    if (!read_header_once(s) || method_refused(s))
        return kExpandFailed;
    if (s->method != kZipMethodDeflate) {
        *bytes = s->window;  // a stored entry needs no history
        return copy_stored_entry(s->window, kDirectSpan);
    }
    const uint32_t room = make_room_in_window();
    const uint32_t start = s->window_pos;
    const int32_t result = run_block_loop(nullptr, room);
    if (result != kExpandFailed)
        *bytes = s->window + start;
    return result;
}

namespace {

int16_t end_stream(bool keep_input)
{
    DecompressorState *s = &decompressor_state;
    error_code = kErrorUninitialized;
    int16_t result = kEndFailed;
    if (s->window != nullptr && stream_open(s) && (s->state_flags & kHeaderParsed)) {
        if (!(s->state_flags & kFinalBegun)) {
            error_code = kErrorMoreData;
            result = kEndMoreData;
        } else {
            int32_t drained = 0;
            if (s->state_flags & kBlockTypeMask)
                drained = drain_final_block();
            if (drained != kExpandFailed) {
                result = verify_trailer();
                if (result == kEndVerified)
                    error_code = kErrorNone;
                if (result == kEndVerified && drained > 0) {
                    error_code = kErrorMoreData;
                    result = kEndMoreData;
                }
            }
        }
    }
    const SourceInput input = s->input;
    close_stream(s);
    if (keep_input && result == kEndVerified) {
        s->kept_input = input;
        s->input_kept = true;
    }
    return result;
}

}  // namespace

int16_t decompress_end()
{
    return end_stream(false);
}

int16_t decompress_end_keeping_input()
{
    return end_stream(true);
}

uint16_t decompress_begin_next(uint8_t container)
{
    DecompressorState *s = &decompressor_state;
    if (!s->input_kept) {
        error_code = kErrorUninitialized;
        return kErrorUninitialized;
    }
    const SourceInput input = s->kept_input;
    const uint64_t buffer = s->bit_buffer;
    const uint16_t count = s->bit_count;
    const uint16_t overrun = s->bit_overrun;
    const uint16_t result = begin_stream(input, container);
    if (result != kErrorNone)
        return result;
    s->input_kept = false;
    s->bit_buffer = buffer;
    s->bit_count = count;
    s->bit_overrun = overrun;
    return kErrorNone;
}

int decompress_peek_byte()
{
    DecompressorState *s = &decompressor_state;
    if (!s->input_kept)
        return kSourceEnded;
    if (s->bit_count >= 8)
        return s->bit_count - s->bit_overrun >= 8 ? int(s->bit_buffer & 0xFF) : kSourceEnded;
    SourceInput *in = &s->kept_input;
    if (in->next == in->end) {
        if (in->block_source == nullptr || !take_next_block(in))
            return kSourceEnded;
    }
    return *in->next;
}

void decompress_drop_kept_input()
{
    decompressor_state.input_kept = false;
}
