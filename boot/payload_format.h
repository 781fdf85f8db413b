// The payload of a one-file setup and where it sits in the program file,
// owned once for both sides: `kspack media --single-file`, which appends it
// to the stub and checks it with --verify, and the stub, which stages from
// it (doc/one-file-setup.md).
//
// A one-file setup is a Windows program (a PE image) followed by its
// overlay: everything after the end of the image as the PE headers give it
// (the end of the last section's raw data, or of a COFF symbol table placed
// after the sections). The overlay holds one payload: a fixed header
// (kPayloadHeaderSize bytes: the mark, the cabinet's size and CRC-32, and a
// CRC-32 of the header itself) and then a cabinet file (doc/cabinet.md) in
// which slot 0 is setup.inf and slot k the k-th file line, stored plain or
// as a gzip member. When the program is signed, the certificate table
// follows the payload, after at most kSignaturePadding zero bytes, and ends
// the file; otherwise the payload ends the file. Anything else after the
// payload (a second payload appended, for one) makes the file no one-file
// setup.
//
// Everything here reads through a caller's read-at function, so the same
// code runs over a file on Linux, a file on Windows and bytes in memory.
#pragma once

#include <cstddef>
#include <cstdint>

// Reads exactly size bytes at offset into buffer. Returns false when they
// cannot all be read (the file is shorter, or a read failed).
using PayloadReadAt = bool (*)(void *context, uint64_t offset, void *buffer, size_t size);

// ---- The header

// The mark that opens a payload: "KSSETUP", then Ctrl-Z.
inline constexpr uint8_t kPayloadMark[8] = {'K', 'S', 'S', 'E', 'T', 'U', 'P', 0x1A};

// Bytes of the header: the mark, then four little-endian 32-bit values:
// the header's size (this value), the cabinet's size, the cabinet's CRC-32,
// and the CRC-32 of the 20 bytes before it.
inline constexpr size_t kPayloadHeaderSize = 24;

// The largest cabinet a payload carries (the cabinet's own limit).
inline constexpr uint32_t kPayloadCabinetLimit = 0x7FFFFFFFu;

// Zero bytes that a signing tool may put between the payload and the
// certificate table, to align the table to 8 bytes.
inline constexpr uint64_t kSignaturePadding = 7;

// Folds length bytes into a CRC-32 register of the caller's (preset
// 0xFFFFFFFF, complemented at the end), for the writer's CRC of the cabinet.
uint32_t fold_payload_crc(uint32_t reg, const uint8_t *bytes, size_t length);

// Writes the header of a cabinet of cabinet_size bytes with CRC-32
// cabinet_crc into bytes.
void encode_payload_header(uint8_t bytes[kPayloadHeaderSize], uint32_t cabinet_size, uint32_t cabinet_crc);

// ---- Slots of the cabinet

// The most slots a payload's cabinet has (the cabinet's own limit): one for
// setup.inf and at most 8190 files.
inline constexpr uint32_t kMostPayloadSlots = 8191;

// Slot 0 holds setup.inf, stored plain, under identifier 0. Slot k (k >= 1)
// holds the k-th file line of setup.inf under identifier k, with
// kPayloadCompressedBit added when its bytes are a gzip member that expands
// to the file.
inline constexpr uint32_t kPayloadCompressedBit = 0x80000000u;

inline constexpr uint32_t payload_slot_id(uint32_t line, bool compressed)
{
    return line | (compressed ? kPayloadCompressedBit : 0);
}

// ---- Finding the payload

// Why a file holds no usable payload.
enum class PayloadFault {
    none,
    not_a_program,      // no PE image: no "MZ", no "PE\0\0", an unknown optional header
    damaged_image,      // the PE headers name sections or a table beyond the end of the file
    no_payload,         // nothing after the image, or no payload mark where the overlay starts
    damaged_header,     // the header's own CRC-32 or size does not match
    cut,                // the cabinet the header announces reaches past the end of the overlay
    bytes_after,        // something other than the signature follows the payload
    damaged_signature,  // the certificate table does not end the file, or overlaps the image
    damaged_cabinet,    // the cabinet's CRC-32 does not match, or its tables are inconsistent
    read_failed,        // the file could not be read
};

// Where the parts of a one-file setup lie in its file.
struct PayloadPlace {
    uint64_t image_end = 0;           // where the PE image ends and the overlay begins
    uint64_t overlay_end = 0;         // where the certificate table begins, or the file size
    uint64_t certificate_size = 0;    // bytes of the certificate table; 0 when unsigned
    uint64_t cabinet_offset = 0;      // where the cabinet begins (after the header)
    uint32_t cabinet_size = 0;        // bytes of the cabinet
    uint32_t cabinet_crc = 0;         // its CRC-32, as the header records it
};

// Finds the end of the PE image in a file of file_size bytes and its
// certificate table: fills image_end, overlay_end and certificate_size.
// Returns none, not_a_program, damaged_image, damaged_signature or
// read_failed.
PayloadFault locate_overlay(PayloadReadAt read, void *context, uint64_t file_size, PayloadPlace *place);

// locate_overlay, then the payload header at the start of the overlay and
// the room it announces: fills the whole place. The cabinet's bytes are not
// read (check_payload_crc does that).
PayloadFault find_payload(PayloadReadAt read, void *context, uint64_t file_size, PayloadPlace *place);

// Reads the cabinet that place names and compares its CRC-32 with the
// header's. Returns none, damaged_cabinet or read_failed.
PayloadFault check_payload_crc(PayloadReadAt read, void *context, const PayloadPlace &place);

// ---- The cabinet's slots

// One slot of the payload's cabinet.
struct PayloadSlot {
    uint32_t id;        // payload_slot_id of its line
    uint32_t size;      // bytes of its entry
    uint64_t offset;    // where its bytes begin in the file
};

// Reads the cabinet's slot count: from 1 (setup.inf alone) to 8191, with
// both tables inside the cabinet. On none stores it in *count. Returns
// none, damaged_cabinet or read_failed.
PayloadFault read_payload_slot_count(PayloadReadAt read, void *context, const PayloadPlace &place, uint32_t *count);

// Fills slots[0 .. count-1] from the cabinet's tables and checks them:
// slot k carries identifier k (slot 0 plain), and the sizes add up to
// exactly the data area. Returns none, damaged_cabinet or read_failed.
// Requires: count is what read_payload_slot_count stored.
PayloadFault read_payload_slots(PayloadReadAt read, void *context, const PayloadPlace &place, PayloadSlot *slots,
                                uint32_t count);

// Takes count bytes (count > 0) of a slot's file; false when they could not
// be stored, which ends the copy or the expansion.
using PayloadWriter = bool (*)(const uint8_t *bytes, size_t count, void *context);

// Why a slot's file could not be delivered.
enum class SlotResult { ok, read_failed, write_failed, damaged };

// Hands the file of slot to write: its bytes as they are, or, when its
// identifier carries kPayloadCompressedBit, the expansion of the one gzip
// member it must hold exactly (a damaged member, anything after it, or a
// zip entry gives damaged).
SlotResult deliver_payload_slot(PayloadReadAt read, void *context, const PayloadSlot &slot, PayloadWriter write,
                                void *write_context);

// A short English description of fault ("" for none).
const char *describe_payload_fault(PayloadFault fault);

// ---- Little-endian values

inline uint32_t load_le32(const uint8_t *bytes)
{
    return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
}

inline void store_le32(uint8_t *bytes, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[i] = uint8_t(value >> (8 * i));
}
