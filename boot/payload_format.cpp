// Finding a one-file setup's payload (see payload_format.h): the PE headers
// read as the Microsoft PE format describes them (the DOS header's pointer
// at 0x3C to the "PE\0\0" signature, the COFF file header, the optional
// header of a PE32 or PE32+ image with its data directories, the section
// table), then the payload header at the end of the image.
//
// The image ends at the furthest of: the headers (SizeOfHeaders), the raw
// data of every section, and a COFF symbol table with its string table
// (kept by an unstripped build). Offsets are checked against the file size
// before anything at them is read, so a damaged header never sends a read
// past the file.
#include "boot/payload_format.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "common/crc32.h"
#include "exports/expand_stream.h"

namespace {

constexpr uint64_t kDosPointerOffset = 0x3C;
constexpr uint64_t kLargestHeaderOffset = 1 << 20;  // where "PE\0\0" may stand at most
constexpr size_t kCoffHeaderSize = 24;              // the signature and the COFF file header
constexpr size_t kSectionHeaderSize = 40;
constexpr uint32_t kMostSections = 96;
constexpr size_t kCoffSymbolSize = 18;
constexpr uint16_t kPe32Magic = 0x10B;
constexpr uint16_t kPe32PlusMagic = 0x20B;
constexpr uint32_t kCertificateDirectory = 4;
constexpr uint32_t kHeaderCrcCovers = 20;  // header bytes before its own CRC-32

uint16_t load_le16(const uint8_t *bytes)
{
    return uint16_t(bytes[0] | bytes[1] << 8);
}

// The COFF file header's fields that tell where the rest lies.
struct CoffFacts {
    uint64_t optional_offset;   // where the optional header begins
    uint32_t optional_size;
    uint32_t section_count;
    uint64_t symbol_table;      // 0 when there is none
    uint32_t symbol_count;
};

PayloadFault read_coff_header(PayloadReadAt read, void *context, uint64_t file_size, CoffFacts *facts)
{
    uint8_t dos[64];
    if (file_size < sizeof dos || !read(context, 0, dos, sizeof dos))
        return file_size < sizeof dos ? PayloadFault::not_a_program : PayloadFault::read_failed;
    if (dos[0] != 'M' || dos[1] != 'Z')
        return PayloadFault::not_a_program;
    uint64_t pe = load_le32(dos + kDosPointerOffset);
    if (pe > kLargestHeaderOffset || pe + kCoffHeaderSize > file_size)
        return PayloadFault::not_a_program;
    uint8_t coff[kCoffHeaderSize];
    if (!read(context, pe, coff, sizeof coff))
        return PayloadFault::read_failed;
    if (std::memcmp(coff, "PE\0\0", 4) != 0)
        return PayloadFault::not_a_program;
    facts->section_count = load_le16(coff + 6);
    facts->symbol_table = load_le32(coff + 12);
    facts->symbol_count = load_le32(coff + 16);
    facts->optional_size = load_le16(coff + 20);
    facts->optional_offset = pe + kCoffHeaderSize;
    return facts->section_count <= kMostSections ? PayloadFault::none : PayloadFault::damaged_image;
}

// SizeOfHeaders and the certificate table's entry of the data directories.
PayloadFault read_optional_header(PayloadReadAt read, void *context, uint64_t file_size, const CoffFacts &facts,
                                  uint64_t *headers_end, uint64_t *certificate_offset, uint64_t *certificate_size)
{
    uint8_t optional[256] = {};
    size_t size = std::min<size_t>(facts.optional_size, sizeof optional);
    if (size < 64 || facts.optional_offset + facts.optional_size > file_size)
        return PayloadFault::not_a_program;
    if (!read(context, facts.optional_offset, optional, size))
        return PayloadFault::read_failed;
    uint16_t magic = load_le16(optional);
    if (magic != kPe32Magic && magic != kPe32PlusMagic)
        return PayloadFault::not_a_program;
    size_t count_at = magic == kPe32Magic ? 92 : 108;
    size_t entry_at = count_at + 4 + 8 * kCertificateDirectory;
    *headers_end = load_le32(optional + 60);
    *certificate_offset = *certificate_size = 0;
    if (entry_at + 8 <= size && load_le32(optional + count_at) > kCertificateDirectory) {
        *certificate_offset = load_le32(optional + entry_at);
        *certificate_size = load_le32(optional + entry_at + 4);
    }
    return *headers_end <= file_size ? PayloadFault::none : PayloadFault::damaged_image;
}

// The end of the furthest section's raw data, at least *image_end.
PayloadFault read_sections(PayloadReadAt read, void *context, uint64_t file_size, const CoffFacts &facts,
                           uint64_t *image_end)
{
    uint64_t table = facts.optional_offset + facts.optional_size;
    for (uint32_t i = 0; i < facts.section_count; ++i) {
        uint8_t section[kSectionHeaderSize];
        uint64_t at = table + uint64_t(i) * kSectionHeaderSize;
        if (at + sizeof section > file_size)
            return PayloadFault::damaged_image;
        if (!read(context, at, section, sizeof section))
            return PayloadFault::read_failed;
        uint64_t raw_size = load_le32(section + 16), raw_start = load_le32(section + 20);
        if (raw_size == 0)
            continue;
        if (raw_start + raw_size > file_size)
            return PayloadFault::damaged_image;
        *image_end = std::max(*image_end, raw_start + raw_size);
    }
    return PayloadFault::none;
}

// A COFF symbol table and the string table after it, when the image has one.
PayloadFault read_symbol_table(PayloadReadAt read, void *context, uint64_t file_size, const CoffFacts &facts,
                               uint64_t *image_end)
{
    if (facts.symbol_table == 0 || facts.symbol_count == 0)
        return PayloadFault::none;
    uint64_t strings = facts.symbol_table + uint64_t(facts.symbol_count) * kCoffSymbolSize;
    uint8_t length[4];
    if (strings + sizeof length > file_size)
        return PayloadFault::damaged_image;
    if (!read(context, strings, length, sizeof length))
        return PayloadFault::read_failed;
    uint64_t end = strings + std::max<uint32_t>(load_le32(length), 4);
    if (end > file_size)
        return PayloadFault::damaged_image;
    *image_end = std::max(*image_end, end);
    return PayloadFault::none;
}

// The bytes between the payload's end and the overlay's end: none, or the
// signing tool's zero padding before a certificate table.
PayloadFault check_after_payload(PayloadReadAt read, void *context, const PayloadPlace &place, uint64_t payload_end)
{
    uint64_t left = place.overlay_end - payload_end;
    if (left == 0)
        return PayloadFault::none;
    if (place.certificate_size == 0 || left > kSignaturePadding)
        return PayloadFault::bytes_after;
    uint8_t padding[kSignaturePadding] = {};
    if (!read(context, payload_end, padding, size_t(left)))
        return PayloadFault::read_failed;
    bool zero = std::all_of(padding, padding + left, [](uint8_t b) { return b == 0; });
    return zero ? PayloadFault::none : PayloadFault::bytes_after;
}

constexpr uint32_t kSlotsPerRead = 512;

// The slot being expanded, as the engine's block source: its bytes are
// handed over in pieces of sizeof buffer.
struct ExpandingSlot {
    PayloadReadAt read;
    void *context;
    uint64_t next;        // offset of the next piece
    uint64_t left;        // bytes of the slot not handed over yet
    bool read_failed;     // a piece could not be read: the source ended early
    uint8_t buffer[65536];
};

size_t next_slot_piece(const uint8_t **bytes, void *context)
{
    auto *slot = static_cast<ExpandingSlot *>(context);
    size_t piece = size_t(std::min<uint64_t>(sizeof slot->buffer, slot->left));
    if (piece == 0 || slot->read_failed)
        return 0;
    if (!slot->read(slot->context, slot->next, slot->buffer, piece)) {
        slot->read_failed = true;
        return 0;
    }
    slot->next += piece;
    slot->left -= piece;
    *bytes = slot->buffer;
    return piece;
}

SlotResult copy_plain_slot(PayloadReadAt read, void *context, const PayloadSlot &slot, PayloadWriter write,
                           void *write_context)
{
    uint8_t buffer[16384];
    for (uint64_t done = 0; done < slot.size;) {
        size_t piece = size_t(std::min<uint64_t>(sizeof buffer, slot.size - done));
        if (!read(context, slot.offset + done, buffer, piece))
            return SlotResult::read_failed;
        if (!write(buffer, piece, write_context))
            return SlotResult::write_failed;
        done += piece;
    }
    return SlotResult::ok;
}

SlotResult expand_slot(PayloadReadAt read, void *context, const PayloadSlot &slot, PayloadWriter write,
                       void *write_context)
{
    auto *expanding = static_cast<ExpandingSlot *>(std::malloc(sizeof(ExpandingSlot)));
    if (expanding == nullptr)
        return SlotResult::read_failed;
    *expanding = ExpandingSlot{read, context, slot.offset, slot.size, false, {}};
    ExpandOutcome outcome;
    expand_all_members_in_blocks(next_slot_piece, expanding, write, write_context, &outcome);
    bool read_failed = expanding->read_failed, all_taken = expanding->left == 0;
    std::free(expanding);
    if (read_failed)
        return SlotResult::read_failed;
    if (outcome.stop == ExpandStop::write_failed)
        return SlotResult::write_failed;
    bool one_member = outcome.stop == ExpandStop::complete && outcome.container == kContainerGzip &&
                      outcome.members == 1 && all_taken;
    return one_member ? SlotResult::ok : SlotResult::damaged;
}

}  // namespace

uint32_t fold_payload_crc(uint32_t reg, const uint8_t *bytes, size_t length)
{
    return crc_fold(reg, bytes, length);
}

void encode_payload_header(uint8_t bytes[kPayloadHeaderSize], uint32_t cabinet_size, uint32_t cabinet_crc)
{
    std::memcpy(bytes, kPayloadMark, sizeof kPayloadMark);
    store_le32(bytes + 8, uint32_t(kPayloadHeaderSize));
    store_le32(bytes + 12, cabinet_size);
    store_le32(bytes + 16, cabinet_crc);
    store_le32(bytes + 20, crc_fold(0xFFFFFFFFu, bytes, kHeaderCrcCovers) ^ 0xFFFFFFFFu);
}

PayloadFault locate_overlay(PayloadReadAt read, void *context, uint64_t file_size, PayloadPlace *place)
{
    *place = PayloadPlace{};
    CoffFacts facts = {};
    uint64_t certificate_offset = 0, certificate_size = 0, image_end = 0;
    PayloadFault fault = read_coff_header(read, context, file_size, &facts);
    if (fault == PayloadFault::none)
        fault = read_optional_header(read, context, file_size, facts, &image_end, &certificate_offset,
                                     &certificate_size);
    if (fault == PayloadFault::none)
        fault = read_sections(read, context, file_size, facts, &image_end);
    if (fault == PayloadFault::none)
        fault = read_symbol_table(read, context, file_size, facts, &image_end);
    if (fault != PayloadFault::none)
        return fault;
    place->image_end = image_end;
    place->overlay_end = file_size;
    if (certificate_size == 0)
        return PayloadFault::none;
    if (certificate_offset < image_end || certificate_offset + certificate_size > file_size)
        return PayloadFault::damaged_signature;
    if (certificate_offset + certificate_size < file_size)
        return PayloadFault::bytes_after;
    place->overlay_end = certificate_offset;
    place->certificate_size = certificate_size;
    return PayloadFault::none;
}

PayloadFault find_payload(PayloadReadAt read, void *context, uint64_t file_size, PayloadPlace *place)
{
    PayloadFault fault = locate_overlay(read, context, file_size, place);
    if (fault != PayloadFault::none)
        return fault;
    uint8_t header[kPayloadHeaderSize];
    if (place->overlay_end - place->image_end < kPayloadHeaderSize)
        return PayloadFault::no_payload;
    if (!read(context, place->image_end, header, sizeof header))
        return PayloadFault::read_failed;
    if (std::memcmp(header, kPayloadMark, sizeof kPayloadMark) != 0)
        return PayloadFault::no_payload;
    uint32_t header_crc = crc_fold(0xFFFFFFFFu, header, kHeaderCrcCovers) ^ 0xFFFFFFFFu;
    if (load_le32(header + 20) != header_crc || load_le32(header + 8) != kPayloadHeaderSize ||
        load_le32(header + 12) > kPayloadCabinetLimit)
        return PayloadFault::damaged_header;
    place->cabinet_offset = place->image_end + kPayloadHeaderSize;
    place->cabinet_size = load_le32(header + 12);
    place->cabinet_crc = load_le32(header + 16);
    uint64_t payload_end = place->cabinet_offset + place->cabinet_size;
    if (payload_end > place->overlay_end)
        return PayloadFault::cut;
    return check_after_payload(read, context, *place, payload_end);
}

PayloadFault check_payload_crc(PayloadReadAt read, void *context, const PayloadPlace &place)
{
    uint8_t buffer[16384];
    uint32_t crc = 0xFFFFFFFFu;
    for (uint64_t done = 0; done < place.cabinet_size;) {
        size_t piece = size_t(std::min<uint64_t>(sizeof buffer, place.cabinet_size - done));
        if (!read(context, place.cabinet_offset + done, buffer, piece))
            return PayloadFault::read_failed;
        crc = crc_fold(crc, buffer, piece);
        done += piece;
    }
    return (crc ^ 0xFFFFFFFFu) == place.cabinet_crc ? PayloadFault::none : PayloadFault::damaged_cabinet;
}

PayloadFault read_payload_slot_count(PayloadReadAt read, void *context, const PayloadPlace &place, uint32_t *count)
{
    uint8_t bytes[4];
    if (place.cabinet_size < sizeof bytes)
        return PayloadFault::damaged_cabinet;
    if (!read(context, place.cabinet_offset, bytes, sizeof bytes))
        return PayloadFault::read_failed;
    uint32_t slots = load_le32(bytes);
    if (slots == 0 || slots > kMostPayloadSlots || 4 + 8 * uint64_t(slots) > place.cabinet_size)
        return PayloadFault::damaged_cabinet;
    *count = slots;
    return PayloadFault::none;
}

PayloadFault read_payload_slots(PayloadReadAt read, void *context, const PayloadPlace &place, PayloadSlot *slots,
                                uint32_t count)
{
    uint8_t table[4 * kSlotsPerRead];
    for (int part = 0; part < 2; ++part) {
        for (uint32_t first = 0; first < count; first += kSlotsPerRead) {
            uint32_t n = std::min(kSlotsPerRead, count - first);
            uint64_t at = place.cabinet_offset + 4 + 4 * (uint64_t(part) * count + first);
            if (!read(context, at, table, 4 * size_t(n)))
                return PayloadFault::read_failed;
            for (uint32_t i = 0; i < n; ++i)
                (part == 0 ? slots[first + i].id : slots[first + i].size) = load_le32(table + 4 * i);
        }
    }
    uint64_t offset = place.cabinet_offset + 4 + 8 * uint64_t(count);
    for (uint32_t k = 0; k < count; ++k) {
        if ((slots[k].id & ~kPayloadCompressedBit) != k || slots[0].id != 0)
            return PayloadFault::damaged_cabinet;
        slots[k].offset = offset;
        offset += slots[k].size;
    }
    bool exact = offset == place.cabinet_offset + place.cabinet_size;
    return exact ? PayloadFault::none : PayloadFault::damaged_cabinet;
}

SlotResult deliver_payload_slot(PayloadReadAt read, void *context, const PayloadSlot &slot, PayloadWriter write,
                                void *write_context)
{
    if (slot.id & kPayloadCompressedBit)
        return expand_slot(read, context, slot, write, write_context);
    return copy_plain_slot(read, context, slot, write, write_context);
}

const char *describe_payload_fault(PayloadFault fault)
{
    switch (fault) {
    case PayloadFault::none: return "";
    case PayloadFault::not_a_program: return "is not a Windows program";
    case PayloadFault::damaged_image: return "has damaged program headers (a section lies beyond the end of the file)";
    case PayloadFault::no_payload: return "carries no setup payload";
    case PayloadFault::damaged_header: return "has a damaged payload header";
    case PayloadFault::cut: return "is cut short: its payload reaches past the end of the file";
    case PayloadFault::bytes_after: return "has bytes after its payload (a second payload appended?)";
    case PayloadFault::damaged_signature: return "has a damaged signature table";
    case PayloadFault::damaged_cabinet: return "has a damaged payload (its CRC-32 or its tables do not match)";
    case PayloadFault::read_failed: return "could not be read";
    }
    return "";
}
