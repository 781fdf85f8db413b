// The central directory reader over archives in memory: a zip file of the
// library's own compressor as it is, with a comment, cut short, pointing
// outside itself, with Zip64 marks and nothing behind them, and with no
// entries at all.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "common/callbacks.h"
#include "compress/compressor.h"
#include "decompress/central_directory.h"
#include "compress/compress_helpers.h"
#include "support/test_support.h"

namespace {

// The read callback gets no context pointer here, so the archive under test reaches it through
// this variable. The test sets it before each call of the reader, and the bytes are borrowed.
const Bytes *archive = nullptr;

// Copies at most count bytes and returns how many, so a read near the end comes back short and one
// at or past the end gives 0. Testing the offset first keeps the subtraction below from wrapping.
size_t read_archive_at(uint64_t offset, uint8_t *to, size_t count, void *)
{
    if (offset >= archive->size())
        return 0;
    const size_t n = std::min(count, archive->size() - size_t(offset));
    std::memcpy(to, archive->data() + offset, n);
    return n;
}

Bytes zip_of(const Bytes &data)
{
    uint32_t end = 0;
    // The name has 9 characters, a length the compressed-size check in the test counts on twice.
    const Bytes out = compress_entry(data, kContainerZip, EntryHeader{"entry.txt", false, 0}, &end);
    EXPECT_NE(end, kFailed32);
    return out;
}

void put_u16(Bytes *b, size_t at, uint16_t v)
{
    (*b)[at] = uint8_t(v);
    (*b)[at + 1] = uint8_t(v >> 8);
}

void put_u32(Bytes *b, size_t at, uint32_t v)
{
    put_u16(b, at, uint16_t(v));
    put_u16(b, at + 2, uint16_t(v >> 16));
}

TEST(central_directory, found_refused_and_damaged)
{
    const Bytes data = make_sample(SampleKind::text, 9000, 5);
    const Bytes plain = zip_of(data);
    const size_t end = plain.size() - 22;  // the end record, without a comment
    Bytes commented = plain;
    // Offset 20 of the end record holds the comment's length, here the 5 bytes of "hello" appended
    // next.
    put_u16(&commented, end + 20, 5);
    commented.insert(commented.end(), {'h', 'e', 'l', 'l', 'o'});
    Bytes outside = plain;
    // Offset 16 holds where the central directory starts, now 100 bytes past the end of the file.
    put_u32(&outside, end + 16, uint32_t(plain.size() + 100));
    Bytes marked = plain;
    put_u32(&marked, end + 16, 0xFFFFFFFFu);
    const Bytes cut = Bytes(plain.begin(), plain.end() - 3);
    const Bytes empty = {0x50, 0x4B, 0x05, 0x06, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    struct Case {
        const char *name;
        const Bytes *bytes;
        CentralFound found;
        uint64_t entries;
    } cases[] = {
        {"as written", &plain, CentralFound::found, 1},
        {"with a comment", &commented, CentralFound::found, 1},
        {"cut short", &cut, CentralFound::no_directory, 0},
        {"directory outside the file", &outside, CentralFound::damaged, 0},
        {"Zip64 mark without a locator", &marked, CentralFound::damaged, 0},
        {"no entries", &empty, CentralFound::found, 0},
        {"only data", &data, CentralFound::no_directory, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        archive = c.bytes;
        ZipCentralEntry entry{};
        EXPECT_EQ(read_zip_central_entry(read_archive_at, nullptr, c.bytes->size(), &entry), c.found);
        EXPECT_EQ(entry.entries, c.entries);
        if (c.found == CentralFound::found && c.entries == 1) {
            EXPECT_EQ(entry.method, 8u);
            EXPECT_EQ(entry.uncompressed_size, data.size());
            // What remains is the compressed data: 30 + 9 bytes of local header and name, 16 bytes
            // after the data, 46 + 9 of central header and name, and 22 of end record come off the
            // file size.
            EXPECT_EQ(entry.compressed_size, plain.size() - 30 - 9 - 16 - 46 - 9 - 22);
            EXPECT_EQ(entry.local_header_offset, 0u);
        }
    }
}

}  // namespace
