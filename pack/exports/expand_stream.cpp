// expand_all_members and expand_all_members_in_blocks (see
// expand_stream.h): the decompressor's stream interface driven member after
// member over one ByteSource or BlockSource.
//
// The decompressor's end is told not to look past the trailer itself, so
// that the source stands right after each member; the caller's peek then
// tells the end of the input from another member without taking a byte,
// so the engine reads the caller's source directly, with nothing between.
// The expanded bytes are read in place from the engine's window
// (decompress_read_direct), so the writer gets pieces of up to 256 KB
// without a copy between.
#include "exports/expand_stream.h"

#include "common/container_constants.h"
#include "common/error_code.h"
#include "common/library_lock.h"
#include "decompress/containers.h"
#include "decompress/decompressor.h"
#include "decompress/state.h"

namespace {

void finish(ExpandOutcome *outcome, ExpandStop stop, uint16_t status)
{
    outcome->stop = stop;
    outcome->status = status;
}

// The code of the failure just reported by the decompressor.
uint16_t failure_code()
{
    return error_code != kErrorNone ? error_code : kErrorGeneric;
}

// Ends a failed read's member: reports it and releases the stream.
void fail_read(bool first, bool wrote_any, ExpandOutcome *outcome)
{
    uint16_t code = failure_code();
    decompress_end();  // releases the window and tables
    if (!first && !wrote_any && code == kErrorBadMagic)
        finish(outcome, ExpandStop::trailing_garbage, 0);
    else
        finish(outcome, ExpandStop::failed, code);
}

// Hands n expanded bytes to the writer; false (the stream ended and outcome
// set) when it refuses them.
bool hand_to_writer(const uint8_t *bytes, size_t n, ExpandWriter write, void *context, ExpandOutcome *outcome)
{
    outcome->output_bytes += n;
    if (write(bytes, n, context))
        return true;
    decompress_end();
    finish(outcome, ExpandStop::write_failed, kErrorWrite);
    return false;
}

// Expands one member whose stream is begun; false when it ended the whole
// expansion (outcome then says why; the stream is ended too).
bool expand_member(ExpandWriter write, void *context, bool first, int16_t (*end_member)(), ExpandOutcome *outcome)
{
    bool wrote_any = false;
    for (;;) {
        const uint8_t *bytes;
        const int32_t count = decompress_read_direct(&bytes);
        if (count < 0) {
            fail_read(first, wrote_any, outcome);
            return false;
        }
        if (first)
            outcome->container = decompressor::decompressor_state.container;
        if (count == 0)
            break;
        wrote_any = true;
        if (!hand_to_writer(bytes, size_t(count), write, context, outcome))
            return false;
    }
    if (end_member() != 0) {
        uint16_t code = failure_code();
        // The data of a zip entry were complete, so a 7 from the end can
        // only mean that another local file header follows the entry.
        if (outcome->container == kContainerZip && code == kErrorMoreData)
            finish(outcome, ExpandStop::multiple_entries, code);
        else
            finish(outcome, ExpandStop::failed, code);
        return false;
    }
    ++outcome->members;
    return true;
}

// The rules of the member just begun: the first member's header goes into
// the caller's record; the central directory speaks of the zip entry only.
void set_member_rules(const ExpandOptions &options, bool first)
{
    decompressor::decompressor_state.probe_next_member = false;  // the end must leave the next member unread
    decompress_set_rules(ReadingRules{options.other_writers, first ? options.central : nullptr,
                                      first ? options.first_header : nullptr});
}

// The one block that peek_header hands to the engine.
struct PeekedBytes {
    const uint8_t *bytes;
    size_t count;  // 0 once handed over
};

size_t hand_peeked_bytes(const uint8_t **bytes, void *context)
{
    auto *peeked = static_cast<PeekedBytes *>(context);
    *bytes = peeked->bytes;
    const size_t count = peeked->count;
    peeked->count = 0;
    return count;
}

}  // namespace

void expand_all_members(ByteSource source, ByteSource peek, ExpandWriter write, void *context,
                        ExpandOutcome *outcome, const ExpandOptions &options)
{
    EngineLock lock;
    *outcome = ExpandOutcome{ExpandStop::complete, 0, 0, 0, 0};
    for (bool first = true;; first = false) {
        // Members after the first must be gzip: a zip header there is not
        // another member but bytes that follow the data.
        if (decompress_begin(source, first ? kContainerDetect : kContainerGzip) != 0) {
            finish(outcome, ExpandStop::failed, kErrorNoMemory);
            break;
        }
        set_member_rules(options, first);
        if (!expand_member(write, context, first, decompress_end, outcome))
            break;
        if (outcome->container == kContainerZip || peek() < 0)
            break;
    }
}

void expand_all_members_in_blocks(BlockSource source, void *source_context, ExpandWriter write, void *context,
                                  ExpandOutcome *outcome, const ExpandOptions &options)
{
    EngineLock lock;
    *outcome = ExpandOutcome{ExpandStop::complete, 0, 0, 0, 0};
    for (bool first = true;; first = false) {
        // The members after the first start where the engine stopped, in
        // the bytes it had been handed already.
        uint16_t begun = first ? decompress_begin_blocks(source, source_context, kContainerDetect) : decompress_begin_next(kContainerGzip);
        if (begun != 0) {
            finish(outcome, ExpandStop::failed, kErrorNoMemory);
            break;
        }
        set_member_rules(options, first);
        if (!expand_member(write, context, first, decompress_end_keeping_input, outcome))
            break;
        if (outcome->container == kContainerZip || decompress_peek_byte() < 0)
            break;
    }
    decompress_drop_kept_input();
}

bool peek_header(const uint8_t *bytes, size_t count, bool other_writers, HeaderRecord *record)
{
    EngineLock lock;
    record->filled = false;
    PeekedBytes peeked{bytes, count};
    if (decompress_begin_blocks(hand_peeked_bytes, &peeked, kContainerDetect) != 0)
        return false;
    decompress_set_rules(ReadingRules{other_writers, nullptr, record});
    const bool parsed = decompressor::parse_container_header();
    const decompressor::DecompressorState &state = decompressor::decompressor_state;
    const size_t unread = size_t(state.input.end - state.input.next) + (state.bit_count - state.bit_overrun) / 8;
    if (parsed)
        record->header_size = uint32_t(count - unread);
    decompress_end();  // releases the window; reads nothing more, the data never began
    return parsed;
}

HeaderProblem header_problem(const HeaderRecord &header, uint16_t status, bool central_known)
{
    constexpr uint16_t kEncryptionFlags = 0x0041;  // encrypted; strong encryption
    if (!header.filled)
        return HeaderProblem::unknown;
    if (header.header_crc_bad)
        return HeaderProblem::header_crc_bad;
    if (header.container != kContainerZip)
        return HeaderProblem::unknown;
    if (header.flags & kEncryptionFlags)
        return HeaderProblem::encrypted;
    if (status == kErrorReserved && header.method != kZipMethodStored && header.method != kZipMethodDeflate)
        return HeaderProblem::unsupported_method;
    if (header.method == kZipMethodStored && (header.flags & kZipDescriptorFlag) && header.compressed_size == 0 &&
        !central_known)
        return HeaderProblem::stored_size_unknown;
    return HeaderProblem::unknown;
}
