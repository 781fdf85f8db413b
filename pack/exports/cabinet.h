// The cabinet handle and the file helpers behind CABOPEN, CABINSERTFILE,
// CABREADFILE and CABCLOSE (see doc/cabinet.md for the file layout).
//
// A cabinet file is little-endian: the slot count n (32 bits), n
// identifiers, n sizes, then the entries' data back to back in slot order.
// A handle either reads or writes for its whole life. Invariants of a
// writing handle: slots 0 .. inserted-1 are filled, the rest keep id
// 0xFFFFFFFF and size 0; data_end = 4 + 8n + the sum of the filled sizes and
// never exceeds INT32_MAX; the file holds exactly data_end bytes between
// operations (a failed insertion cuts off what it appended). Invariants of
// a reading handle: offsets[i] is where slot i's data begins, or -1 when a
// damaged size before it (or its own start) lies beyond INT32_MAX, in which
// case the slot cannot be read. The handle owns its record, its three arrays
// and its file; the tool reads these fields to list a cabinet.
#pragma once

#include <cstdint>
#include <cstdio>

#include "kspack16.h"

// The largest slot count: the header, 4 + 8n bytes, fits in 16 bits.
inline constexpr int32_t kMaxCabinetSlots = 8191;

// The identifier of a slot that was never filled.
inline constexpr uint32_t kEmptySlotId = 0xFFFFFFFFu;

// Bytes moved per read and write when copying an entry in or out.
inline constexpr size_t kCabinetCopyBufferSize = 16384;

struct CabinetHandle {
    uint16_t reading;     // 1: opened for reading, 0: created for writing
    FILE *file;           // the cabinet file, open for the life of the handle
    int16_t inserted;     // writing: entries inserted so far, the next slot to fill
    int16_t slot_count;   // n, 0..8191
    int32_t data_end;     // writing: offset where the next entry's data begins
    uint32_t *ids;        // n identifiers; kEmptySlotId for empty slots
    uint32_t *sizes;      // n entry sizes; above INT32_MAX only in a damaged file
    int32_t *offsets;     // n start offsets of the entries' data; -1 unreachable
};

// The offset of the data area of a cabinet with slot_count slots.
inline constexpr int64_t cabinet_data_start(int64_t slot_count)
{
    return 4 + 8 * slot_count;
}
