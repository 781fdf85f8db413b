// Tests of the cabinet exports: the file layout they write, the slices
// CABINSERTFILE takes, lookups by identifier, every status, damaged
// cabinets, and memory held across failing calls.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "common/memory.h"
#include "exports/cabinet.h"
#include "kspack16.h"
#include "support/test_support.h"

namespace {

// Puts the value together lowest byte first, so the result does not depend on the byte order of
// the machine. The indexing is unchecked: offset + 4 must not pass the end of data, which is why
// tests assert the size first.
uint32_t u32_at(const Bytes &data, size_t offset)
{
    return uint32_t(data[offset]) | uint32_t(data[offset + 1]) << 8 | uint32_t(data[offset + 2]) << 16 |
           uint32_t(data[offset + 3]) << 24;
}

void append_u32(Bytes &data, uint32_t value)
{
    // The lowest byte goes first: 0x12345678 is appended as 78 56 34 12.
    for (int i = 0; i < 4; ++i)
        data.push_back(uint8_t(value >> (8 * i)));
}

// A cabinet file image with the given header count, tables and data.
Bytes cabinet_image(uint32_t announced, const std::vector<uint32_t> &ids, const std::vector<uint32_t> &sizes,
                    const Bytes &data)
{
    // Nothing here checks that the announced count fits the tables, or that the sizes fit the
    // data, so a test can build an image that contradicts itself. In a consistent image of three
    // slots the data start at 4 + 12 + 12 = 28.
    Bytes image;
    append_u32(image, announced);
    for (uint32_t id : ids)
        append_u32(image, id);
    for (uint32_t size : sizes)
        append_u32(image, size);
    image.insert(image.end(), data.begin(), data.end());
    return image;
}

// The range must lie within data, since the iterators are not checked. A length of 0 gives empty
// bytes.
Bytes slice(const Bytes &data, size_t offset, size_t length)
{
    return Bytes(data.begin() + long(offset), data.begin() + long(offset + length));
}

// Reads the entry id out of the cabinet at path into a fresh file and
// returns its bytes; the status goes to *status.
Bytes extract(CabinetHandle *cabinet, uint32_t id, const TempDir &dir, uint16_t *status)
{
    // The old file is removed first, so a file found afterwards was made by this very call; tests
    // rely on that when they check for it. An entry of no bytes and a read that made no file both
    // return empty bytes, so only the status tells them apart.
    std::string out = dir.file("extracted");
    std::remove(out.c_str());
    *status = CABREADFILE(cabinet, id, out.c_str(), 0);
    return file_exists(out) ? read_file(out) : Bytes{};
}

// stem followed by the decimal number, e.g. "src3".
std::string numbered(const char *stem, int number)
{
    std::string name(stem);
    name.append(std::to_string(number));
    return name;
}

// Switches the forced allocation failures off when the test ends, also when an ASSERT leaves it
// early. Otherwise the setting would carry over into the tests that run later in the same process.
struct MemoryHookGuard {
    ~MemoryHookGuard() { fail_allocation_after(-1); }
};

}  // namespace

// Each slot takes four bytes of identifier and four of size, so a header of n slots has 4 + 8n
// bytes: 12 for one slot, 65532 for 8191. It has to be complete even if nothing was ever inserted.
TEST(cabinet, new_cabinet_closed_at_once_is_header_only)
{
    const int16_t counts[] = {1, 3, 100, 8191};
    for (int16_t n : counts) {
        SCOPED_TRACE(n);
        TempDir dir;
        std::string path = dir.file("c.cab");
        CabinetHandle *cabinet = CABOPEN(path.c_str(), n);
        ASSERT_NE(cabinet, nullptr);
        EXPECT_EQ(cabinet->reading, 0);
        EXPECT_EQ(cabinet->data_end, 4 + 8 * n);
        ASSERT_EQ(CABCLOSE(cabinet), KSPACK_CAB_OK);
        Bytes data = read_file(path);
        // Must stop the test on a mismatch, because the loop below indexes up to this size without
        // checks.
        ASSERT_EQ(data.size(), size_t(4 + 8 * n));
        EXPECT_EQ(u32_at(data, 0), uint32_t(n));
        for (int i = 0; i < n; ++i) {
            // An unused slot has an identifier of all ones and size 0. All identifiers come first
            // and all sizes after them, so with n = 3 the sizes start at offset 16.
            ASSERT_EQ(u32_at(data, 4 + 4 * size_t(i)), 0xFFFFFFFFu);
            ASSERT_EQ(u32_at(data, 4 + 4 * size_t(n) + 4 * size_t(i)), 0u);
        }
    }
}

TEST(cabinet, slot_count_outside_range_is_refused_when_creating)
{
    // Zero is left out of the table because as a count it means opening an existing cabinet for
    // reading. The limits tried are 1 and 8191, with their neighbours and the extremes of the
    // 16-bit type.
    struct Case {
        const char *name;
        int16_t slot_count;
        bool accepted;
    } cases[] = {
        {"one", 1, true},          {"largest", 8191, true},    {"one_too_many", 8192, false},
        {"largest_16_bit", 32767, false}, {"minus_one", -1, false}, {"most_negative", -32768, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::string path = dir.file("c.cab");
        CabinetHandle *cabinet = CABOPEN(path.c_str(), c.slot_count);
        EXPECT_EQ(cabinet != nullptr, c.accepted);
        EXPECT_EQ(file_exists(path), c.accepted);  // a refused count touches no file
        if (cabinet != nullptr) {
            EXPECT_EQ(CABCLOSE(cabinet), KSPACK_CAB_OK);
        }
    }
}

// Compares the whole file with an image built by hand, so table order, the unused third slot and
// the placement of the data are all checked at once.
TEST(cabinet, three_slots_holding_two_entries)
{
    TempDir dir;
    Bytes a = make_sample(SampleKind::text, 1000, 1), b = make_sample(SampleKind::random, 77, 2);
    write_file(dir.file("a"), a);
    write_file(dir.file("b"), b);
    std::string path = dir.file("c.cab");
    CabinetHandle *cabinet = CABOPEN(path.c_str(), 3);
    ASSERT_NE(cabinet, nullptr);
    ASSERT_EQ(CABINSERTFILE(cabinet, 10, dir.file("a").c_str(), -1, 0), KSPACK_CAB_OK);
    ASSERT_EQ(CABINSERTFILE(cabinet, 20, dir.file("b").c_str(), -1, 0), KSPACK_CAB_OK);
    ASSERT_EQ(CABCLOSE(cabinet), KSPACK_CAB_OK);

    // The header ends at 28, so a takes bytes 28 to 1027 and b follows directly at 1028, with no
    // padding between entries. The third slot stays empty.
    Bytes expected = cabinet_image(3, {10, 20, 0xFFFFFFFF}, {1000, 77, 0}, a);
    expected.insert(expected.end(), b.begin(), b.end());
    EXPECT_EQ(read_file(path), expected);
}

// Each case inserts one entry into slot 0, then a known good entry into
// slot 1; the good entry must always read back intact, and a failed
// insertion must leave no slot and no stray bytes behind.
TEST(cabinet, insertion_takes_the_file_or_the_slice)
{
    // Offset -1 takes the whole file and ignores the length, even a negative one. With any other
    // offset the slice must lie fully within the file, so 4000 + 1000 of 5000 is accepted and 4500
    // + 1000 is refused. The large files make the copy go through more than one buffer; one of
    // them runs out only after part of the slice could have been copied.
    struct Case {
        const char *name;
        size_t file_size;
        bool file_exists;
        int32_t offset;
        int32_t length;
        uint16_t status;
        size_t want_offset;  // the slice expected on success
        size_t want_length;
    } cases[] = {
        {"whole_file_length_ignored", 5000, true, -1, 12345, 0, 0, 5000},
        {"whole_file_length_zero", 5000, true, -1, 0, 0, 0, 5000},
        {"whole_file_negative_length", 5000, true, -1, -7, 0, 0, 5000},
        {"whole_empty_file", 0, true, -1, 0, 0, 0, 0},
        {"whole_file_over_one_buffer", 40000, true, -1, 0, 0, 0, 40000},
        {"offset_100_length_10", 5000, true, 100, 10, 0, 100, 10},
        {"offset_0_length_0", 5000, true, 0, 0, 0, 0, 0},
        {"slice_up_to_the_end", 5000, true, 4000, 1000, 0, 4000, 1000},
        {"slice_across_buffers", 70000, true, 3, 50000, 0, 3, 50000},
        {"slice_past_the_end", 5000, true, 4500, 1000, 2, 0, 0},
        {"slice_past_the_end_after_a_buffer", 40000, true, 0, 50000, 2, 0, 0},
        {"offset_past_the_end", 5000, true, 6000, 10, 2, 0, 0},
        {"negative_length", 5000, true, 0, -1, 2, 0, 0},
        {"offset_minus_two", 5000, true, -2, 10, 2, 0, 0},
        {"missing_file", 0, false, -1, 0, 2, 0, 0},
        {"missing_file_slice", 0, false, 0, 0, 2, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        Bytes source = make_sample(SampleKind::binary, c.file_size, 3);
        Bytes good = make_sample(SampleKind::text, 3000, 4);
        if (c.file_exists)
            write_file(dir.file("source"), source);
        // The good file differs from the source in kind, size and seed, so bytes mixed up between
        // the two entries would show.
        write_file(dir.file("good"), good);
        std::string path = dir.file("c.cab");

        CabinetHandle *cabinet = CABOPEN(path.c_str(), 2);
        ASSERT_NE(cabinet, nullptr);
        EXPECT_EQ(CABINSERTFILE(cabinet, 7, dir.file("source").c_str(), c.offset, c.length), c.status);
        // Only a successful insertion may advance the count; after a refused one the good entry
        // takes slot 0 instead of slot 1.
        EXPECT_EQ(cabinet->inserted, c.status == 0 ? 1 : 0);
        ASSERT_EQ(CABINSERTFILE(cabinet, 8, dir.file("good").c_str(), -1, 0), KSPACK_CAB_OK);
        ASSERT_EQ(CABCLOSE(cabinet), KSPACK_CAB_OK);

        size_t stored = c.status == 0 ? c.want_length : 0;
        // The header of two slots has 4 + 16 bytes. A refused slice must add nothing here, so
        // bytes copied before the failure have to be gone from the final file.
        EXPECT_EQ(read_file(path).size(), 4 + 16 + stored + good.size());
        cabinet = CABOPEN(path.c_str(), 0);
        ASSERT_NE(cabinet, nullptr);
        uint16_t status;
        Bytes got = extract(cabinet, 7, dir, &status);
        if (c.status == 0) {
            EXPECT_EQ(status, KSPACK_CAB_OK);
            EXPECT_EQ(got, slice(source, c.want_offset, c.want_length));
        } else {
            // Identifier 7 must not be in the tables at all after a failure, not even with size 0.
            EXPECT_EQ(status, KSPACK_CAB_NOT_FOUND);
        }
        // The good entry is stored after the tried one, so it reads back correctly only if the
        // data position was right after both success and failure.
        EXPECT_EQ(extract(cabinet, 8, dir, &status), good);
        EXPECT_EQ(status, KSPACK_CAB_OK);
        EXPECT_EQ(CABCLOSE(cabinet), KSPACK_CAB_OK);
    }
}

// The check for a free slot comes before the file is opened and before the slice is judged. A
// missing file and a negative length would each give another status if they were looked at first.
TEST(cabinet, full_cabinet_gives_3_before_looking_at_the_file)
{
    TempDir dir;
    write_text(dir.file("a"), "abc");
    CabinetHandle *cabinet = CABOPEN(dir.file("c.cab").c_str(), 1);
    ASSERT_NE(cabinet, nullptr);
    ASSERT_EQ(CABINSERTFILE(cabinet, 1, dir.file("a").c_str(), -1, 0), KSPACK_CAB_OK);
    EXPECT_EQ(CABINSERTFILE(cabinet, 2, dir.file("a").c_str(), -1, 0), KSPACK_CAB_FULL);
    EXPECT_EQ(CABINSERTFILE(cabinet, 2, dir.file("no such file").c_str(), -1, 0), KSPACK_CAB_FULL);
    EXPECT_EQ(CABINSERTFILE(cabinet, 2, dir.file("a").c_str(), 0, -5), KSPACK_CAB_FULL);
    EXPECT_EQ(CABCLOSE(cabinet), KSPACK_CAB_OK);
    // Count, one slot and the three bytes of the first entry: the refused calls added nothing.
    EXPECT_EQ(read_file(dir.file("c.cab")).size(), 4u + 8u + 3u);
}

// A handle either writes or reads for its whole life, and the wrong call is refused before its
// arguments matter.
TEST(cabinet, wrong_mode_gives_1_both_ways)
{
    TempDir dir;
    write_text(dir.file("a"), "abc");
    std::string path = dir.file("c.cab");
    CabinetHandle *writer = CABOPEN(path.c_str(), 2);
    ASSERT_NE(writer, nullptr);
    ASSERT_EQ(CABINSERTFILE(writer, 1, dir.file("a").c_str(), -1, 0), KSPACK_CAB_OK);
    EXPECT_EQ(CABREADFILE(writer, 1, dir.file("out").c_str(), 0), KSPACK_CAB_WRONG_MODE);
    // The refusal has to come before the destination is opened, since opening it for writing would
    // create it.
    EXPECT_FALSE(file_exists(dir.file("out")));
    ASSERT_EQ(CABCLOSE(writer), KSPACK_CAB_OK);

    CabinetHandle *reader = CABOPEN(path.c_str(), 0);
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(CABINSERTFILE(reader, 2, dir.file("a").c_str(), -1, 0), KSPACK_CAB_WRONG_MODE);
    // A missing file gives the same status as an existing one, so the mode is checked first.
    EXPECT_EQ(CABINSERTFILE(reader, 2, dir.file("missing").c_str(), -1, 0), KSPACK_CAB_WRONG_MODE);
    EXPECT_EQ(CABCLOSE(reader), KSPACK_CAB_OK);
    // 4 + 16 + 3 = 23 bytes: the attempts through the reader changed nothing in the file.
    EXPECT_EQ(read_file(path).size(), 4u + 16u + 3u);
}

TEST(cabinet, lookups_find_the_first_matching_slot)
{
    TempDir dir;
    write_text(dir.file("one"), "first entry");
    write_text(dir.file("two"), "second entry, same id");
    write_text(dir.file("three"), "third");
    std::string path = dir.file("c.cab");
    CabinetHandle *writer = CABOPEN(path.c_str(), 5);
    ASSERT_NE(writer, nullptr);
    // Two entries share an identifier and the third differs from them in the top bit only. Five
    // slots for three entries leave two unused, which the cases below need.
    ASSERT_EQ(CABINSERTFILE(writer, 0x12345678, dir.file("one").c_str(), -1, 0), 0);
    ASSERT_EQ(CABINSERTFILE(writer, 0x12345678, dir.file("two").c_str(), -1, 0), 0);
    ASSERT_EQ(CABINSERTFILE(writer, 0x92345678, dir.file("three").c_str(), -1, 0), 0);
    ASSERT_EQ(CABCLOSE(writer), 0);

    CabinetHandle *reader = CABOPEN(path.c_str(), 0);
    ASSERT_NE(reader, nullptr);
    // Looking up all ones succeeds with no content, because it matches the first unused slot,
    // whose size is 0. Identifier 0 is not found, since unused slots do not carry it. A comparison
    // of the low 16 bits alone would wrongly find 0x5678.
    struct Case {
        const char *name;
        uint32_t id;
        uint16_t status;
        const char *content;
    } cases[] = {
        {"duplicate_finds_first", 0x12345678, 0, "first entry"},
        {"all_32_bits_compared", 0x92345678, 0, "third"},
        {"low_16_bits_alone_do_not_match", 0x5678, 5, ""},
        {"empty_slot_id_finds_empty_slot", 0xFFFFFFFF, 0, ""},
        {"unknown_id", 0, 5, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        uint16_t status;
        Bytes got = extract(reader, c.id, dir, &status);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(std::string(got.begin(), got.end()), c.content);
        // An unknown identifier must not create the destination, while an empty entry must create
        // an empty file.
        EXPECT_EQ(file_exists(dir.file("extracted")), c.status == 0);
    }
    EXPECT_EQ(CABCLOSE(reader), 0);
}

TEST(cabinet, append_adds_after_old_contents)
{
    TempDir dir;
    write_text(dir.file("a"), "entry bytes");
    std::string path = dir.file("c.cab");
    CabinetHandle *writer = CABOPEN(path.c_str(), 2);
    ASSERT_NE(writer, nullptr);
    ASSERT_EQ(CABINSERTFILE(writer, 1, dir.file("a").c_str(), -1, 0), 0);
    ASSERT_EQ(CABCLOSE(writer), 0);

    CabinetHandle *reader = CABOPEN(path.c_str(), 0);
    ASSERT_NE(reader, nullptr);
    // A null before means that the destination does not exist. Any nonzero append flag keeps the
    // old content, negative values included, and zero empties the file first, even if the entry
    // has no bytes to put in.
    struct Case {
        const char *name;
        uint32_t id;
        int32_t append;
        const char *before;
        const char *after;
    } cases[] = {
        {"append_to_existing", 1, 1, "old;", "old;entry bytes"},
        {"append_flag_any_nonzero", 1, -2, "old;", "old;entry bytes"},
        {"append_to_missing", 1, 1, nullptr, "entry bytes"},
        {"append_empty_slot_adds_nothing", 0xFFFFFFFF, 1, "old;", "old;"},
        {"no_append_empties", 1, 0, "a much longer old content", "entry bytes"},
        {"empty_slot_without_append_empties", 0xFFFFFFFF, 0, "old", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string out = dir.file("out");
        // Clears what the case before left behind, so that appending to a missing file is really
        // tested.
        std::remove(out.c_str());
        if (c.before != nullptr)
            write_text(out, c.before);
        EXPECT_EQ(CABREADFILE(reader, c.id, out.c_str(), c.append), 0);
        Bytes got = read_file(out);
        EXPECT_EQ(std::string(got.begin(), got.end()), c.after);
    }
    EXPECT_EQ(CABCLOSE(reader), 0);
}

// Until CABCLOSE the tables on disk still show every slot as unused, although entry data are
// already there. A cabinet left unfinished therefore opens, but its entries cannot be found.
TEST(cabinet, cabinet_never_closed_lists_every_slot_as_empty)
{
    TempDir dir;
    Bytes big = make_sample(SampleKind::random, 100000, 5);  // forces the header out to disk
    write_file(dir.file("big"), big);
    std::string path = dir.file("c.cab");
    CabinetHandle *writer = CABOPEN(path.c_str(), 3);
    ASSERT_NE(writer, nullptr);
    ASSERT_EQ(CABINSERTFILE(writer, 1, dir.file("big").c_str(), -1, 0), 0);
    ASSERT_EQ(CABINSERTFILE(writer, 2, dir.file("big").c_str(), 10, 10), 0);

    // The reader opens the same path while the writer is still open, so it sees only what has
    // reached the disk so far.
    CabinetHandle *reader = CABOPEN(path.c_str(), 0);
    ASSERT_NE(reader, nullptr);
    uint16_t status;
    extract(reader, 1, dir, &status);
    EXPECT_EQ(status, KSPACK_CAB_NOT_FOUND);
    extract(reader, 2, dir, &status);
    EXPECT_EQ(status, KSPACK_CAB_NOT_FOUND);
    // All ones finds the first unused slot, which shows that the header on disk is valid and not
    // merely unreadable.
    EXPECT_TRUE(extract(reader, 0xFFFFFFFF, dir, &status).empty());
    EXPECT_EQ(status, KSPACK_CAB_OK);
    EXPECT_EQ(CABCLOSE(reader), 0);

    // Closing the writer makes the same entries readable.
    ASSERT_EQ(CABCLOSE(writer), 0);
    reader = CABOPEN(path.c_str(), 0);
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(extract(reader, 1, dir, &status), big);
    EXPECT_EQ(extract(reader, 2, dir, &status), slice(big, 10, 10));
    EXPECT_EQ(CABCLOSE(reader), 0);
}

TEST(cabinet, failures_give_their_statuses)
{
    TempDir dir;
    MemoryHookGuard guard;
    write_text(dir.file("a"), "abc");
    std::string path = dir.file("c.cab");
    CabinetHandle *writer = CABOPEN(path.c_str(), 3);
    ASSERT_NE(writer, nullptr);
    // With 0 the very next allocation fails; a number n lets n allocations succeed first, and -1
    // switches the failures off.
    fail_allocation_after(0);
    EXPECT_EQ(CABINSERTFILE(writer, 1, dir.file("a").c_str(), -1, 0), KSPACK_CAB_NO_MEMORY);
    fail_allocation_after(-1);
    // The failed call used up no slot, so the same identifier can be inserted again right after
    // it.
    EXPECT_EQ(writer->inserted, 0);
    EXPECT_EQ(CABINSERTFILE(writer, 1, dir.file("a").c_str(), -1, 0), KSPACK_CAB_OK);
    EXPECT_EQ(CABINSERTFILE(writer, 2, dir.path.c_str(), -1, 0), KSPACK_CAB_FILE_ERROR);  // a directory
    ASSERT_EQ(CABCLOSE(writer), KSPACK_CAB_OK);

    CabinetHandle *reader = CABOPEN(path.c_str(), 0);
    ASSERT_NE(reader, nullptr);
    // All cases share one handle, so each also shows that the failure before it left the handle
    // usable. The good read has to stay last: it writes the file that is compared after the loop.
    struct Case {
        const char *name;
        uint32_t id;
        std::string destination;
        bool fail_memory;
        uint16_t status;
    } cases[] = {
        {"destination_in_missing_directory", 1, dir.file("no/such/dir/out"), false, KSPACK_CAB_FILE_ERROR},
        {"destination_is_a_directory", 1, dir.path, false, KSPACK_CAB_FILE_ERROR},
        {"no_copy_buffer", 1, dir.file("out"), true, KSPACK_CAB_NO_MEMORY},
        {"unknown_identifier", 9, dir.file("out"), false, KSPACK_CAB_NOT_FOUND},
        {"good_after_failures", 1, dir.file("out"), false, KSPACK_CAB_OK},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Failures are switched on for the one call under test only and off again right after it,
        // so no other step of the loop can run into them.
        fail_allocation_after(c.fail_memory ? 0 : -1);
        EXPECT_EQ(CABREADFILE(reader, c.id, c.destination.c_str(), 0), c.status);
        fail_allocation_after(-1);
    }
    EXPECT_EQ(read_file(dir.file("out")), Bytes({'a', 'b', 'c'}));
    EXPECT_EQ(CABCLOSE(reader), KSPACK_CAB_OK);

    EXPECT_EQ(CABOPEN(dir.file("missing.cab").c_str(), 0), nullptr);
    EXPECT_EQ(CABOPEN(dir.file("no/dir/new.cab").c_str(), 2), nullptr);
    // Null arguments give an ordinary failure result: a null handle from CABOPEN, and the file
    // error status from the three other calls.
    EXPECT_EQ(CABOPEN(nullptr, 2), nullptr);
    EXPECT_EQ(CABCLOSE(nullptr), KSPACK_CAB_FILE_ERROR);
    EXPECT_EQ(CABINSERTFILE(nullptr, 1, "a", -1, 0), KSPACK_CAB_FILE_ERROR);
    EXPECT_EQ(CABREADFILE(nullptr, 1, "a", 0), KSPACK_CAB_FILE_ERROR);
}

// On Linux /dev/full can be opened for writing, but writes to it fail for lack of space. The 20
// header bytes stay buffered, so the error shows up only when CABCLOSE writes them out.
TEST(cabinet, failed_final_write_out_gives_2)
{
    if (!file_exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full here";
    // Taken before the cabinet is opened, so the last check proves that CABCLOSE frees the handle
    // even when it reports an error.
    long before = held_memory_blocks();
    CabinetHandle *writer = CABOPEN("/dev/full", 2);
    ASSERT_NE(writer, nullptr);  // the small header still sits in the stream's buffer
    EXPECT_EQ(CABCLOSE(writer), KSPACK_CAB_FILE_ERROR);
    EXPECT_EQ(held_memory_blocks(), before);
}

TEST(cabinet, damaged_headers_are_refused)
{
    // Each image breaks one rule. The one announcing 65535 slots has full tables behind it, so
    // only the limit on the count can refuse it. In 0x00010001 the low half is a valid 1 with
    // matching tables, so all 32 bits must be checked. The cut at 10 falls inside the second
    // identifier, and the cut at 27 is one byte short of the 28-byte header.
    struct Case {
        const char *name;
        Bytes image;
    } cases[] = {
        {"empty_file", {}},
        {"short_count", {1, 0}},
        {"announces_8192_slots", cabinet_image(8192, {}, {}, {})},
        {"announces_65535_slots", cabinet_image(65535, {}, {}, Bytes(65535 * 8, 0))},
        {"upper_bits_of_count_set", cabinet_image(0x00010001, {1}, {0}, {})},
        {"count_all_ones", cabinet_image(0xFFFFFFFF, {}, {}, Bytes(64, 0))},
        {"identifier_table_cut", truncate_at(cabinet_image(3, {1, 2, 3}, {0, 0, 0}, {}), 10)},
        {"size_table_cut", truncate_at(cabinet_image(3, {1, 2, 3}, {0, 0, 0}, {}), 27)},
    };
    long before = held_memory_blocks();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        write_file(dir.file("c.cab"), c.image);
        EXPECT_EQ(CABOPEN(dir.file("c.cab").c_str(), 0), nullptr);
        // Compared after every case, so a block left behind by a refused open is reported under
        // the name of the image that caused it.
        EXPECT_EQ(held_memory_blocks(), before);
    }
}

// These headers are well formed, so the cabinet opens and the damage must be noticed when an entry
// is read.
TEST(cabinet, damaged_data_never_reads_as_success)
{
    Bytes a = make_sample(SampleKind::text, 300, 6), b = make_sample(SampleKind::binary, 20000, 7);
    Bytes ab = a;
    ab.insert(ab.end(), b.begin(), b.end());
    // Sizes from 2^31 up are refused before the destination is made; data that merely run out are
    // noticed during the copy, when the file already exists. An entry starts where the sizes
    // before it end, so a bad size also spoils the later ones. In the last case 36 + 300 +
    // 0x7FFFFFF0 passes 2^31, which puts the third entry out of range. An entry of size 0 still
    // reads well behind missing data, as it needs no bytes.
    struct Case {
        const char *name;
        Bytes image;
        uint16_t second;          // status when reading slot id 2
        bool destination_made;    // whether that read creates the destination
        uint16_t third;           // status when reading slot id 3
    } cases[] = {
        {"intact", cabinet_image(3, {1, 2, 3}, {300, 20000, 0}, ab), 0, true, 0},
        {"second_entry_truncated", truncate_at(cabinet_image(3, {1, 2, 3}, {300, 20000, 0}, ab), 28 + 300 + 19999),
         2, true, 0},
        {"data_missing_entirely", cabinet_image(3, {1, 2, 3}, {300, 20000, 0}, a), 2, true, 0},
        {"size_just_above_2_31", cabinet_image(3, {1, 2, 3}, {300, 0x80000000, 4}, ab), 2, false, 2},
        {"size_all_ones", cabinet_image(3, {1, 2, 3}, {300, 0xFFFFFFFF, 4}, ab), 2, false, 2},
        {"sizes_adding_past_2_31", cabinet_image(4, {1, 2, 3, 4}, {300, 0x7FFFFFF0, 20, 0}, ab), 2, true, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        write_file(dir.file("c.cab"), c.image);
        CabinetHandle *reader = CABOPEN(dir.file("c.cab").c_str(), 0);
        ASSERT_NE(reader, nullptr);
        uint16_t status;
        EXPECT_EQ(extract(reader, 1, dir, &status), a);  // entries before the damage stay readable
        EXPECT_EQ(status, KSPACK_CAB_OK);
        Bytes got = extract(reader, 2, dir, &status);
        EXPECT_EQ(status, c.second);
        EXPECT_EQ(file_exists(dir.file("extracted")), c.destination_made);
        if (status == 0) {
            EXPECT_EQ(got, b);
        } else {  // what was copied before the failure is a prefix of the stored bytes
            // Keeps the slice below within b, whose iterators are not checked.
            ASSERT_LE(got.size(), b.size());
            EXPECT_EQ(got, slice(b, 0, got.size()));
        }
        // Reading goes on with the same handle after the failure, which shows that one bad entry
        // does not block the next.
        extract(reader, 3, dir, &status);
        EXPECT_EQ(status, c.third);
        EXPECT_EQ(CABCLOSE(reader), 0);
    }
}

// Calls on two handles alternate while writing and again while reading, so a position, buffer or
// table shared between them would put bytes into the wrong cabinet.
TEST(cabinet, several_cabinets_interleave)
{
    TempDir dir;
    Bytes a = make_sample(SampleKind::text, 50000, 8), b = make_sample(SampleKind::runs, 30000, 9);
    write_file(dir.file("a"), a);
    write_file(dir.file("b"), b);
    CabinetHandle *first = CABOPEN(dir.file("1.cab").c_str(), 2);
    CabinetHandle *second = CABOPEN(dir.file("2.cab").c_str(), 2);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    ASSERT_EQ(CABINSERTFILE(first, 1, dir.file("a").c_str(), -1, 0), 0);
    ASSERT_EQ(CABINSERTFILE(second, 1, dir.file("b").c_str(), -1, 0), 0);
    ASSERT_EQ(CABINSERTFILE(first, 2, dir.file("b").c_str(), 5, 100), 0);
    ASSERT_EQ(CABINSERTFILE(second, 2, dir.file("a").c_str(), 7, 200), 0);
    // Closed in the opposite order to opening, so neither handle may depend on the other being
    // alive.
    ASSERT_EQ(CABCLOSE(second), 0);
    ASSERT_EQ(CABCLOSE(first), 0);

    first = CABOPEN(dir.file("1.cab").c_str(), 0);
    second = CABOPEN(dir.file("2.cab").c_str(), 0);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    uint16_t status;
    EXPECT_EQ(extract(second, 2, dir, &status), slice(a, 7, 200));
    EXPECT_EQ(extract(first, 1, dir, &status), a);
    EXPECT_EQ(extract(second, 1, dir, &status), b);
    EXPECT_EQ(extract(first, 2, dir, &status), slice(b, 5, 100));
    EXPECT_EQ(CABCLOSE(first), 0);
    EXPECT_EQ(CABCLOSE(second), 0);
}

// Threads each work on a cabinet of their own at the same time; since
// the handles share nothing, every cabinet comes out exactly right.
TEST(cabinet, threads_with_their_own_cabinets_do_not_interfere)
{
    TempDir dir;
    const int kThreads = 6;
    std::vector<Bytes> sources;
    for (int t = 0; t < kThreads; ++t) {
        // Every thread gets a source of its own size and seed: thread 0 has 40000 bytes and thread
        // 5 has 45000. Data that strayed from one thread to another would therefore not compare
        // equal.
        sources.push_back(make_sample(SampleKind::binary, 40000 + 1000 * size_t(t), uint32_t(20 + t)));
        write_file(dir.file(numbered("src", t)), sources.back());
    }
    // Each thread adds to its own element only, so no lock is needed, and the main thread reads
    // the counts after all joins.
    std::vector<int> failures(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The thread number is captured by value because the loop changes it while threads are
        // running. The rest is captured by reference and stays alive until the joins below.
        threads.emplace_back([&, t] {
            std::string cab = dir.file(numbered("t", t) + ".cab");
            std::string src = dir.file(numbered("src", t));
            std::string out = dir.file(numbered("out", t));
            // Every round creates the same cabinet path again, so a round must fully replace what
            // the one before it wrote.
            for (int round = 0; round < 20; ++round) {
                CabinetHandle *writer = CABOPEN(cab.c_str(), 3);
                failures[t] += writer == nullptr;
                if (writer == nullptr)
                    continue;
                failures[t] += CABINSERTFILE(writer, uint32_t(t), src.c_str(), -1, 0) != 0;
                // The offset moves with the round, so each round stores a different slice and
                // stale data from an earlier round would be noticed.
                failures[t] += CABINSERTFILE(writer, uint32_t(t + 100), src.c_str(), int32_t(round), 1000) != 0;
                failures[t] += CABCLOSE(writer) != 0;
                CabinetHandle *reader = CABOPEN(cab.c_str(), 0);
                failures[t] += reader == nullptr;
                if (reader == nullptr)
                    continue;
                // Without appending, this read empties the output of the round before; the next
                // one then adds the whole entry. The order of the two decides the content expected
                // below.
                failures[t] += CABREADFILE(reader, uint32_t(t + 100), out.c_str(), 0) != 0;
                failures[t] += CABREADFILE(reader, uint32_t(t), out.c_str(), 1) != 0;
                failures[t] += CABCLOSE(reader) != 0;
            }
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    for (int t = 0; t < kThreads; ++t) {
        SCOPED_TRACE(t);
        EXPECT_EQ(failures[t], 0);
        // Only the output of the last round is left, and that is round 19, so the slice starts at
        // 19.
        Bytes expected = slice(sources[size_t(t)], 19, 1000);
        expected.insert(expected.end(), sources[size_t(t)].begin(), sources[size_t(t)].end());
        EXPECT_EQ(read_file(dir.file(numbered("out", t))), expected);
    }
}

// Every allocation of every operation is made to fail in turn; the calls
// must report it and, over many rounds, hold no more memory than after the
// first round.
TEST(cabinet, failing_operations_hold_no_memory)
{
    TempDir dir;
    MemoryHookGuard guard;
    write_text(dir.file("a"), "some entry data");
    std::string good = dir.file("good.cab");
    CabinetHandle *writer = CABOPEN(good.c_str(), 2);
    ASSERT_NE(writer, nullptr);
    ASSERT_EQ(CABINSERTFILE(writer, 1, dir.file("a").c_str(), -1, 0), 0);
    ASSERT_EQ(CABCLOSE(writer), 0);
    // The header of two slots takes 20 bytes, with the sizes starting at 12, so the cut at 15
    // falls inside the first size.
    write_file(dir.file("bad.cab"), truncate_at(read_file(good), 15));

    // Runs every operation once, successes and ordinary failures alike, under a single allocation
    // limit set at the start. A larger fail_at thus moves the failure to a later call. Most
    // results are ignored because they depend on where the failure falls.
    auto one_round = [&](long fail_at) {
        fail_allocation_after(fail_at);
        CabinetHandle *created = CABOPEN(dir.file("new.cab").c_str(), 4);
        // Creation itself may be what failed, so the handle is used and closed only if there is
        // one.
        if (created != nullptr) {
            CABINSERTFILE(created, 1, dir.file("a").c_str(), -1, 0);
            CABINSERTFILE(created, 2, dir.file("missing").c_str(), -1, 0);
            CABINSERTFILE(created, 3, dir.file("a").c_str(), 0, 999);
            CABCLOSE(created);
        }
        CabinetHandle *reader = CABOPEN(good.c_str(), 0);
        if (reader != nullptr) {
            CABREADFILE(reader, 1, dir.file("out").c_str(), 0);
            CABREADFILE(reader, 1, dir.file("no/dir").c_str(), 0);
            CABREADFILE(reader, 5, dir.file("out").c_str(), 0);
            CABINSERTFILE(reader, 1, dir.file("a").c_str(), -1, 0);
            CABCLOSE(reader);
        }
        // Holds wherever the allocation failure falls: if memory suffices, the cut header is what
        // refuses the cabinet.
        EXPECT_EQ(CABOPEN(dir.file("bad.cab").c_str(), 0), nullptr);
        fail_allocation_after(-1);
    };
    long before = held_memory_blocks();
    one_round(0);
    long after_first = held_memory_blocks();
    EXPECT_EQ(after_first, before);
    // The remainder runs through 0 to 11, so each failure position comes up 25 times, and even one
    // block lost per pass would add up.
    for (int round = 0; round < 300; ++round)
        one_round(round % 12);
    EXPECT_EQ(held_memory_blocks(), after_first);

    // The calls really do fail on memory: creating with no memory gives null.
    fail_allocation_after(0);
    EXPECT_EQ(CABOPEN(dir.file("x.cab").c_str(), 1), nullptr);
    fail_allocation_after(2);  // the record and two arrays succeed, the third fails
    EXPECT_EQ(CABOPEN(dir.file("x.cab").c_str(), 1), nullptr);
    fail_allocation_after(-1);
    // Both refused creations must have given back what they had already allocated, the second one
    // its record and two arrays.
    EXPECT_EQ(held_memory_blocks(), before);
}

namespace {

// The names by which a test can reach the file at dir/name besides its
// own path: a "./" spelling, a detour through "..", a hard link and (not
// on Windows, where links need privileges) a symbolic link. Links the
// file system cannot make are left out.
std::vector<std::string> aliases_of(const TempDir &dir, const std::string &name)
{
    namespace fs = std::filesystem;
    // The third spelling leaves the directory and enters it again by its own name. Comparing path
    // strings would miss it, though it leads to the same file.
    std::vector<std::string> aliases = {dir.file(name), dir.path + "/./" + name,
                                        dir.path + "/../" + fs::path(dir.path).filename().string() + "/" + name};
    std::error_code error;
    // The overload with an error code reports a failure instead of throwing, so a file system
    // without links only shortens the list.
    fs::create_hard_link(dir.file(name), dir.file(name + ".hard"), error);
    if (!error)
        aliases.push_back(dir.file(name + ".hard"));
#if !defined(_WIN32)
    // The target is the bare name because a relative link is resolved from the directory that
    // holds the link.
    fs::create_symlink(name, dir.file(name + ".soft"), error);
    if (!error)
        aliases.push_back(dir.file(name + ".soft"));
#endif
    return aliases;
}

}  // namespace

TEST(cabinet, reading_into_the_cabinet_itself_is_refused_and_leaves_it_intact)
{
    TempDir dir;
    write_text(dir.file("a"), "the first entry");
    std::string path = dir.file("c.cab");
    CabinetHandle *writer = CABOPEN(path.c_str(), 2);
    ASSERT_NE(writer, nullptr);
    ASSERT_EQ(CABINSERTFILE(writer, 1, dir.file("a").c_str(), -1, 0), KSPACK_CAB_OK);
    ASSERT_EQ(CABCLOSE(writer), KSPACK_CAB_OK);
    // Taken after closing, when the tables are final, as the reference for every attempt below.
    const Bytes image = read_file(path);

    CabinetHandle *reader = CABOPEN(path.c_str(), 0);
    ASSERT_NE(reader, nullptr);
    for (const std::string &alias : aliases_of(dir, "c.cab")) {
        // Both modes would do harm if let through: replacing would empty the cabinet before the
        // entry is copied, and appending would make it grow.
        for (int32_t append : {0, 1}) {
            SCOPED_TRACE(alias + (append ? " appending" : " replacing"));
            EXPECT_EQ(CABREADFILE(reader, 1, alias.c_str(), append), KSPACK_CAB_FILE_ERROR);
            // Checked after each attempt, so damage is reported with the spelling and mode that
            // caused it.
            EXPECT_EQ(read_file(path), image);
        }
    }
    uint16_t status;
    EXPECT_EQ(extract(reader, 1, dir, &status), read_file(dir.file("a")));  // the handle still reads
    EXPECT_EQ(status, KSPACK_CAB_OK);
    EXPECT_EQ(CABCLOSE(reader), KSPACK_CAB_OK);
}

TEST(cabinet, inserting_the_cabinet_or_the_empty_slot_identifier_is_refused)
{
    TempDir dir;
    write_text(dir.file("a"), "abc");
    std::string path = dir.file("c.cab");
    CabinetHandle *writer = CABOPEN(path.c_str(), 2);
    ASSERT_NE(writer, nullptr);
    // The cabinet is still open for writing here, so inserting it would mean reading a file that
    // grows during the copy. Both the whole file and a slice are tried under every name, and
    // neither may use up a slot.
    for (const std::string &alias : aliases_of(dir, "c.cab")) {
        SCOPED_TRACE(alias);
        EXPECT_EQ(CABINSERTFILE(writer, 7, alias.c_str(), -1, 0), KSPACK_CAB_FILE_ERROR);
        EXPECT_EQ(CABINSERTFILE(writer, 7, alias.c_str(), 0, 4), KSPACK_CAB_FILE_ERROR);
        EXPECT_EQ(writer->inserted, 0);
    }
    // An entry stored under this identifier could not be told from an unused slot. The value just
    // below it is an ordinary identifier, as the next insertion shows.
    EXPECT_EQ(CABINSERTFILE(writer, kEmptySlotId, dir.file("a").c_str(), -1, 0), KSPACK_CAB_FILE_ERROR);
    EXPECT_EQ(writer->inserted, 0);
    EXPECT_EQ(CABINSERTFILE(writer, 0xFFFFFFFE, dir.file("a").c_str(), -1, 0), KSPACK_CAB_OK);
    ASSERT_EQ(CABCLOSE(writer), KSPACK_CAB_OK);

    Bytes image = read_file(path);  // the refused insertions left nothing behind
    // The header of two slots ends at 20, and the one accepted entry adds 3 bytes. Identifiers are
    // at 4 and 8 and the first size is at 12, so the accepted entry took slot 0 and the second
    // slot is still unused.
    ASSERT_EQ(image.size(), 20u + 3u);
    EXPECT_EQ(u32_at(image, 4), 0xFFFFFFFEu);
    EXPECT_EQ(u32_at(image, 8), kEmptySlotId);
    EXPECT_EQ(u32_at(image, 12), 3u);
    EXPECT_EQ(slice(image, 20, 3), Bytes({'a', 'b', 'c'}));
}

// A stored count of zero is valid, unlike a count too large, and the bytes after it belong to no
// entry.
TEST(cabinet, stored_count_of_zero_opens_without_slots)
{
    TempDir dir;
    write_file(dir.file("c.cab"), cabinet_image(0, {}, {}, Bytes{'x', 'y'}));
    long before = held_memory_blocks();
    CabinetHandle *reader = CABOPEN(dir.file("c.cab").c_str(), 0);
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->slot_count, 0);
    // Even the identifier of unused slots is not found here, because there is no slot at all that
    // could match it.
    for (uint32_t id : {0u, 1u, kEmptySlotId}) {
        SCOPED_TRACE(id);
        uint16_t status;
        extract(reader, id, dir, &status);
        EXPECT_EQ(status, KSPACK_CAB_NOT_FOUND);
        EXPECT_FALSE(file_exists(dir.file("extracted")));
    }
    EXPECT_EQ(CABCLOSE(reader), KSPACK_CAB_OK);
    EXPECT_EQ(held_memory_blocks(), before);
}
