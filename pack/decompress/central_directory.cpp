// The central directory of a zip archive, found from the archive's end
// (PKWARE's APPNOTE 4.3.12 to 4.3.16, 4.5.3). Every record is read into a
// small buffer through the caller's ReadAt and checked for its signature
// and for lying inside the file before any of its fields is used. Only the
// first file header is read: the kit expands single-entry archives, and
// the count of entries comes from the end record.
#include "decompress/central_directory.h"

#include <algorithm>
#include <vector>

#include "common/container_constants.h"

namespace {

constexpr uint32_t kEndCommentMax = 0xFFFF;
constexpr uint16_t kEntriesMark16 = 0xFFFF;

uint16_t u16_at(const uint8_t *p)
{
    return uint16_t(p[0] | p[1] << 8);
}

uint32_t u32_at(const uint8_t *p)
{
    return uint32_t(u16_at(p)) | uint32_t(u16_at(p + 2)) << 16;
}

uint64_t u64_at(const uint8_t *p)
{
    return uint64_t(u32_at(p)) | uint64_t(u32_at(p + 4)) << 32;
}

// Where the central directory is and how many entries it holds.
struct DirectoryPlace {
    uint64_t entries;
    uint64_t offset;
    uint64_t end_record;  // offset of the end of central directory record
};

struct Reader {
    ReadAt read_at;
    void *context;
    uint64_t file_size;
};

// count bytes at offset, all inside the file; false when they are not.
bool read_exactly(const Reader &r, uint64_t offset, std::vector<uint8_t> *to, size_t count)
{
    if (offset > r.file_size || count > r.file_size - offset)
        return false;
    to->resize(count);
    return count == 0 || r.read_at(offset, to->data(), count, r.context) == count;
}

// The last end record whose comment ends the file (or, failing that, the
// last one that fits in it); false when there is none.
bool find_end_record(const Reader &r, DirectoryPlace *place)
{
    const uint64_t span = std::min<uint64_t>(r.file_size, kZipEndRecordSize + kEndCommentMax);
    std::vector<uint8_t> tail;
    if (span < kZipEndRecordSize || !read_exactly(r, r.file_size - span, &tail, size_t(span)))
        return false;
    int64_t fitting = -1;
    for (int64_t i = int64_t(span) - kZipEndRecordSize; i >= 0; --i) {
        if (u32_at(&tail[size_t(i)]) != kZipEndRecordSignature)
            continue;
        const uint64_t end = uint64_t(i) + kZipEndRecordSize + u16_at(&tail[size_t(i) + 20]);
        if (end == span || (fitting < 0 && end <= span))
            fitting = i;
        if (end == span)
            break;
    }
    if (fitting < 0)
        return false;
    const uint8_t *e = &tail[size_t(fitting)];
    place->entries = u16_at(e + 10);
    place->offset = u32_at(e + 16);
    place->end_record = r.file_size - span + uint64_t(fitting);
    return true;
}

// The Zip64 end record, when the classic one holds a mark: its locator
// stands right before the classic end record.
bool read_zip64_place(const Reader &r, DirectoryPlace *place)
{
    std::vector<uint8_t> bytes;
    if (place->end_record < kZip64EndLocatorSize ||
        !read_exactly(r, place->end_record - kZip64EndLocatorSize, &bytes, kZip64EndLocatorSize) ||
        u32_at(bytes.data()) != kZip64EndLocatorSignature)
        return false;
    const uint64_t record = u64_at(&bytes[8]);
    if (!read_exactly(r, record, &bytes, kZip64EndRecordSize) || u32_at(bytes.data()) != kZip64EndRecordSignature)
        return false;
    place->entries = u64_at(&bytes[32]);
    place->offset = u64_at(&bytes[48]);
    return true;
}

// The Zip64 extended information of a central file header: a 64-bit
// value for each field that holds the mark, in the order uncompressed
// size, compressed size, local header offset.
void read_zip64_extra(const uint8_t *extra, size_t length, ZipCentralEntry *entry)
{
    uint64_t *fields[3] = {&entry->uncompressed_size, &entry->compressed_size, &entry->local_header_offset};
    for (size_t at = 0; at + 4 <= length;) {
        const uint16_t tag = u16_at(extra + at);
        const size_t size = std::min<size_t>(u16_at(extra + at + 2), length - at - 4);
        const uint8_t *data = extra + at + 4;
        at += 4 + size;
        if (tag != kZip64ExtraTag)
            continue;
        size_t used = 0;
        for (uint64_t *field : fields)
            if (*field == kZip64Mark && used + 8 <= size) {
                *field = u64_at(data + used);
                used += 8;
            }
        return;
    }
}

bool read_first_header(const Reader &r, uint64_t offset, ZipCentralEntry *entry)
{
    std::vector<uint8_t> h;
    if (!read_exactly(r, offset, &h, kZipCentralHeaderSize) || u32_at(h.data()) != kZipCentralHeaderSignature)
        return false;
    entry->flags = u16_at(&h[8]);
    entry->method = u16_at(&h[10]);
    entry->crc = u32_at(&h[16]);
    entry->compressed_size = u32_at(&h[20]);
    entry->uncompressed_size = u32_at(&h[24]);
    entry->local_header_offset = u32_at(&h[42]);
    const uint16_t name_length = u16_at(&h[28]);
    const uint16_t extra_length = u16_at(&h[30]);
    std::vector<uint8_t> extra;
    if (!read_exactly(r, offset + kZipCentralHeaderSize + name_length, &extra, extra_length))
        return false;
    read_zip64_extra(extra.data(), extra.size(), entry);
    return true;
}

}  // namespace

CentralFound read_zip_central_entry(ReadAt read_at, void *context, uint64_t file_size, ZipCentralEntry *entry)
{
    const Reader r{read_at, context, file_size};
    *entry = ZipCentralEntry{};
    DirectoryPlace place{};
    if (!find_end_record(r, &place))
        return CentralFound::no_directory;
    if ((place.entries == kEntriesMark16 || place.offset == kZip64Mark) && !read_zip64_place(r, &place))
        return CentralFound::damaged;
    entry->entries = place.entries;
    if (place.entries == 0)
        return CentralFound::found;
    if (read_first_header(r, place.offset, entry))
        return CentralFound::found;
    *entry = ZipCentralEntry{};
    return CentralFound::damaged;
}
