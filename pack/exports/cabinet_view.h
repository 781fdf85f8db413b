// What a tool needs of an open cabinet beyond the four exports: its slots
// as a list, the copy of an entry to a writer of its own (standard output),
// a flush that says why it failed, and the texts of the statuses. With
// these, a tool never reads the fields of a CabinetHandle.
#pragma once

#include <cstdint>
#include <vector>

#include "exports/cabinet.h"
#include "exports/expand_stream.h"

// What a slot holds.
enum class CabinetSlotState : uint8_t {
    entry,    // filled (possibly with an empty entry)
    empty,    // never filled: identifier kEmptySlotId and size 0
    damaged,  // its data cannot be reached (only in a damaged file)
};

struct CabinetSlot {
    uint32_t id;
    uint32_t size;
    int32_t offset;  // where its data begin; -1 when damaged
    CabinetSlotState state;
};

// The slots of a cabinet open for reading, in slot order.
std::vector<CabinetSlot> list_cabinet_slots(const CabinetHandle *cabinet);

// "entry", "empty" or "damaged".
const char *cabinet_slot_state_name(CabinetSlotState state);

// Copies the first entry carrying id to write, in blocks of
// kCabinetCopyBufferSize bytes at most, as CABREADFILE copies it into a
// file. KSPACK_CAB_OK, KSPACK_CAB_NOT_FOUND, KSPACK_CAB_NO_MEMORY, or
// KSPACK_CAB_FILE_ERROR when the entry cannot be read (damaged, or the
// file ends early) or write refuses bytes.
uint16_t copy_cabinet_entry(CabinetHandle *cabinet, uint32_t id, ExpandWriter write, void *context);

// Writes out what the cabinet file holds in its buffers; false with *error
// set to the errno value of the failure (0 when the system gave none).
bool flush_cabinet(CabinetHandle *cabinet, int *error);

// The meaning of a KSPACK_CAB_* status, e.g. "no free slot left";
// "unknown status" for any other value.
const char *cabinet_status_text(uint16_t status);
