// expand_all_members (see expand_stream.h): the decompressor's stream
// interface driven member after member over one ByteSource.
//
// The decompressor's end is told not to look past the trailer itself, so
// that the source stands right after each member. Between members the
// entry must then look at one byte to tell the end of the
// input from another member. That byte is kept in pending_byte, and the
// source that the decompressor is given, member_source, hands it out first
// before it passes on to the caller's source.
#include "exports/expand_stream.h"

#include "common/error_code.h"
#include "common/library_lock.h"
#include "decompress/decompressor.h"
#include "decompress/state.h"

namespace {

constexpr uint16_t kChunkSize = 32768;

struct MemberReader {
    ByteSource source;  // the caller's source
    int pending_byte;   // a byte taken while looking for another member, or -1
};

MemberReader member_reader = {nullptr, -1};
uint8_t expand_chunk[kChunkSize];

int member_source()
{
    if (member_reader.pending_byte >= 0) [[unlikely]] {
        int byte = member_reader.pending_byte;
        member_reader.pending_byte = -1;
        return byte;
    }
    return member_reader.source();
}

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

// Expands one member whose stream is begun; false when it ended the whole
// expansion (outcome then says why; the stream is ended too).
bool expand_member(ExpandWriter write, void *context, bool first, ExpandOutcome *outcome)
{
    uint16_t count;
    bool wrote_any = false;
    do {
        count = decompress_read(expand_chunk, kChunkSize);
        if (count == kFailed16) {
            uint16_t code = failure_code();
            decompress_end();  // releases the window and tables
            if (!first && !wrote_any && code == kErrorBadMagic)
                finish(outcome, ExpandStop::trailing_garbage, 0);
            else
                finish(outcome, ExpandStop::failed, code);
            return false;
        }
        if (first)
            outcome->container = decompressor_state.container;
        if (count > 0) {
            wrote_any = true;
            outcome->output_bytes += count;
            if (!write(expand_chunk, count, context)) {
                decompress_end();
                finish(outcome, ExpandStop::write_failed, kErrorWrite);
                return false;
            }
        }
    } while (count == kChunkSize);
    if (decompress_end() != 0) {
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

}  // namespace

void expand_all_members(ByteSource source, ExpandWriter write, void *context, ExpandOutcome *outcome)
{
    EngineLock lock;
    *outcome = ExpandOutcome{ExpandStop::complete, 0, 0, 0, 0};
    member_reader = MemberReader{source, -1};
    for (bool first = true;; first = false) {
        // Members after the first must be gzip: a zip header there is not
        // another member but bytes that follow the data.
        if (decompress_begin(member_source, first ? kContainerDetect : kContainerGzip) != 0) {
            finish(outcome, ExpandStop::failed, kErrorNoMemory);
            break;
        }
        // The end must leave the bytes after a member's trailer unread.
        decompressor_state.probe_next_member = false;
        if (!expand_member(write, context, first, outcome))
            break;
        if (outcome->container == kContainerZip)
            break;
        int next = member_source();
        if (next < 0)
            break;
        member_reader.pending_byte = next;
    }
    member_reader = MemberReader{nullptr, -1};
}
