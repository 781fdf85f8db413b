// The cabinet view for tools (see cabinet_view.h): the slot arrays of the
// handle read as a list, and the entry copy that CABREADFILE makes, to a
// writer instead of a file.
#include "exports/cabinet_view.h"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <new>

#include "kspack16.h"

namespace {

// The offset is tested first, so an unfilled slot behind a damaged size counts as damaged, not
// empty: if slot 0 has size 0x80000000, compute_offsets gives it and all later slots offset -1.
CabinetSlotState state_of_slot(const CabinetHandle *cabinet, int slot)
{
    if (cabinet->offsets[slot] < 0)
        return CabinetSlotState::damaged;
    // Both fields must match: the marker identifier with a nonzero size is still listed as an
    // entry.
    if (cabinet->ids[slot] == kEmptySlotId && cabinet->sizes[slot] == 0)
        return CabinetSlotState::empty;
    return CabinetSlotState::entry;
}

// The first slot that carries id, or -1.
int find_slot(const CabinetHandle *cabinet, uint32_t id)
{
    // Insertion does not refuse duplicate identifiers, so the lowest slot wins. Searching for
    // kEmptySlotId finds the first unfilled slot, if there is one.
    for (int slot = 0; slot < cabinet->slot_count; ++slot)
        if (cabinet->ids[slot] == id)
            return slot;
    return -1;
}

}  // namespace

std::vector<CabinetSlot> list_cabinet_slots(const CabinetHandle *cabinet)
{
    std::vector<CabinetSlot> slots;
    slots.reserve(size_t(cabinet->slot_count));
    for (int i = 0; i < cabinet->slot_count; ++i)
        slots.push_back({cabinet->ids[i], cabinet->sizes[i], cabinet->offsets[i], state_of_slot(cabinet, i)});
    return slots;
}

const char *cabinet_slot_state_name(CabinetSlotState state)
{
    switch (state) {
    case CabinetSlotState::entry: return "entry";
    case CabinetSlotState::empty: return "empty";
    default: return "damaged";
    }
}

uint16_t copy_cabinet_entry(CabinetHandle *cabinet, uint32_t id, ExpandWriter write, void *context)
{
    int slot = find_slot(cabinet, id);
    if (slot < 0)
        return KSPACK_CAB_NOT_FOUND;
    // The -1 of an unreachable slot must be caught before it is used as a file position.
    if (cabinet->offsets[slot] < 0 || std::fseek(cabinet->file, cabinet->offsets[slot], SEEK_SET) != 0)
        return KSPACK_CAB_FILE_ERROR;
    // The nothrow form yields null on shortage, which becomes a status instead of an exception.
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[kCabinetCopyBufferSize]);
    if (!buffer)
        return KSPACK_CAB_NO_MEMORY;
    // A size of 40000 moves as 16384, 16384 and 7232 bytes; size 0 succeeds without calling write.
    for (uint32_t remaining = cabinet->sizes[slot]; remaining > 0;) {
        size_t wanted = remaining < kCabinetCopyBufferSize ? remaining : kCabinetCopyBufferSize;
        size_t got = std::fread(buffer.get(), 1, wanted, cabinet->file);
        // A short read just continues with the rest, but zero bytes must stop the loop, since
        // remaining would no longer shrink. Blocks already written stay with the writer.
        if (got == 0 || !write(buffer.get(), got, context))
            return KSPACK_CAB_FILE_ERROR;
        remaining -= uint32_t(got);
    }
    return KSPACK_CAB_OK;
}

bool flush_cabinet(CabinetHandle *cabinet, int *error)
{
    // Cleared so that a failure that sets no errno reports 0, not a stale value.
    errno = 0;
    if (std::fflush(cabinet->file) == 0)
        return true;
    *error = errno;
    return false;
}

const char *cabinet_status_text(uint16_t status)
{
    switch (status) {
    case KSPACK_CAB_OK: return "success";
    case KSPACK_CAB_WRONG_MODE: return "wrong mode for this cabinet";
    case KSPACK_CAB_FILE_ERROR: return "a file operation failed";
    case KSPACK_CAB_FULL: return "no free slot left";
    case KSPACK_CAB_NO_MEMORY: return "no memory for the copy buffer";
    case KSPACK_CAB_NOT_FOUND: return "no slot carries the identifier";
    default: return "unknown status";
    }
}
