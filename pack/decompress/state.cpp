// The decompressor's stream interface (decompressor.h) over the one global
// DecompressorState: opening, the data reads and the closing verification.
//
// The window is obtained by the first begin and kept by a stream that is
// abandoned after a failure, for the next begin to reuse; decompress_end
// releases it with every decoding table. Tables that an abandoned stream
// left in the slots are released by the next begin, so failing streams do
// not accumulate memory and no table is released twice.
#include "decompress/decompressor.h"

#include "common/container_constants.h"
#include "common/crc32.h"
#include "common/error_code.h"
#include "common/memory.h"
#include "decompress/blocks.h"
#include "decompress/containers.h"
#include "decompress/decode_table.h"
#include "decompress/state.h"

DecompressorState decompressor_state = {};

namespace {

constexpr uint16_t kDrainChunk = 16;

void close_stream(DecompressorState *s)
{
    release_memory(s->window);
    s->window = nullptr;
    release_table_chain(&s->literal_table);
    release_table_chain(&s->distance_table);
    s->state_flags = 0;
    s->source = nullptr;
}

// Reads what is left of the final block; returns the count drained, or -1
// when a read failed (error_code as it set it).
int32_t drain_final_block()
{
    uint8_t scratch[kDrainChunk];
    int32_t drained = 0;
    for (;;) {
        uint16_t n = decompress_read(scratch, kDrainChunk);
        if (n == kFailed16)
            return -1;
        drained += n;
        if (n < kDrainChunk)
            return drained;
    }
}

}  // namespace

uint16_t decompress_begin(ByteSource source, uint8_t container)
{
    DecompressorState *s = &decompressor_state;
    error_code = kErrorNone;
    if (s->window == nullptr) {
        s->window = static_cast<uint8_t *>(obtain_memory(kWindowSize));
        if (s->window == nullptr) {
            error_code = kErrorNoMemory;
            return kErrorNoMemory;
        }
    }
    release_table_chain(&s->literal_table);
    release_table_chain(&s->distance_table);
    s->source = source;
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
    crc_reset();
    return 0;
}

uint16_t decompress_read(uint8_t *buffer, uint16_t max)
{
    DecompressorState *s = &decompressor_state;
    if (!(s->state_flags & kHeaderParsed)) {
        if (s->window == nullptr || s->source == nullptr) {
            error_code = kErrorUninitialized;
            return kFailed16;
        }
        if (!parse_container_header())
            return kFailed16;
    }
    int32_t result;
    if (s->method == kZipMethodDeflate)  // 8 in both containers
        result = run_block_loop(buffer, max);
    else if (s->container == kContainerZip && s->method == kZipMethodStored)
        result = copy_stored_entry(buffer, max);
    else {
        error_code = kErrorReserved;
        result = -1;
    }
    return result < 0 ? kFailed16 : uint16_t(result);
}

int16_t decompress_end()
{
    DecompressorState *s = &decompressor_state;
    error_code = kErrorUninitialized;
    int16_t result = -1;
    if (s->window != nullptr && s->source != nullptr && (s->state_flags & kHeaderParsed)) {
        if (!(s->state_flags & kFinalBegun)) {
            error_code = kErrorMoreData;
            result = 7;
        } else {
            int32_t drained = 0;
            if (s->state_flags & kBlockTypeMask)
                drained = drain_final_block();
            if (drained >= 0) {
                result = verify_trailer();
                if (result == 0)
                    error_code = kErrorNone;
                if (result == 0 && drained > 0) {
                    error_code = kErrorMoreData;
                    result = 7;
                }
            }
        }
    }
    close_stream(s);
    return result;
}
