// The cabinet view that tools use instead of the handle's fields: the slot
// list of intact, never-filled and damaged cabinets, the copy of an entry
// to a writer (the same bytes and statuses as CABREADFILE into a file), a
// refusing writer, and the status texts.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "exports/cabinet_view.h"
#include "kspack16.h"
#include "support/test_support.h"

namespace {

void append_u32(Bytes &data, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        data.push_back(uint8_t(value >> (8 * i)));
}

Bytes cabinet_image(const std::vector<uint32_t> &ids, const std::vector<uint32_t> &sizes, const Bytes &data)
{
    Bytes image;
    append_u32(image, uint32_t(ids.size()));
    for (uint32_t id : ids)
        append_u32(image, id);
    for (uint32_t size : sizes)
        append_u32(image, size);
    image.insert(image.end(), data.begin(), data.end());
    return image;
}

// A writer that collects the bytes, refusing them after room bytes.
struct Collector {
    Bytes bytes;
    size_t room = SIZE_MAX;
};

bool collect(const uint8_t *bytes, size_t count, void *context)
{
    auto *out = static_cast<Collector *>(context);
    if (out->bytes.size() + count > out->room)
        return false;
    out->bytes.insert(out->bytes.end(), bytes, bytes + count);
    return true;
}

TEST(cabinet_view, slots_of_filled_empty_and_damaged_slots)
{
    Bytes a = make_sample(SampleKind::text, 300, 1);
    struct Case {
        const char *name;
        Bytes image;
        std::vector<CabinetSlot> slots;
    } cases[] = {
        {"entry_and_empty", cabinet_image({7, 0xFFFFFFFF}, {300, 0}, a),
         {{7, 300, 20, CabinetSlotState::entry}, {0xFFFFFFFF, 0, 320, CabinetSlotState::empty}}},
        {"empty_entry_with_an_identifier", cabinet_image({5}, {0}, {}), {{5, 0, 12, CabinetSlotState::entry}}},
        {"size_beyond_int32_max", cabinet_image({1, 2, 3}, {300, 0x80000000, 0}, a),
         {{1, 300, 28, CabinetSlotState::entry},
          {2, 0x80000000, -1, CabinetSlotState::damaged},
          {3, 0, -1, CabinetSlotState::damaged}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        write_file(dir.file("c.cab"), c.image);
        CabinetHandle *cabinet = CABOPEN(dir.file("c.cab").c_str(), 0);
        ASSERT_NE(cabinet, nullptr);
        std::vector<CabinetSlot> slots = list_cabinet_slots(cabinet);
        ASSERT_EQ(slots.size(), c.slots.size());
        for (size_t i = 0; i < slots.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(slots[i].id, c.slots[i].id);
            EXPECT_EQ(slots[i].size, c.slots[i].size);
            EXPECT_EQ(slots[i].offset, c.slots[i].offset);
            EXPECT_EQ(slots[i].state, c.slots[i].state);
        }
        EXPECT_EQ(CABCLOSE(cabinet), KSPACK_CAB_OK);
    }
    EXPECT_STREQ(cabinet_slot_state_name(CabinetSlotState::entry), "entry");
    EXPECT_STREQ(cabinet_slot_state_name(CabinetSlotState::empty), "empty");
    EXPECT_STREQ(cabinet_slot_state_name(CabinetSlotState::damaged), "damaged");
}

TEST(cabinet_view, copy_gives_what_cabreadfile_gives)
{
    // An entry larger than the copy buffer, a second one after it, and a
    // second slot that carries the first one's identifier (never found).
    Bytes a = make_sample(SampleKind::binary, 3 * kCabinetCopyBufferSize + 17, 2);
    Bytes b = make_sample(SampleKind::text, 999, 3);
    Bytes data = a;
    data.insert(data.end(), b.begin(), b.end());
    TempDir dir;
    write_file(dir.file("c.cab"), cabinet_image({1, 2, 1}, {uint32_t(a.size()), 999, 0}, data));
    CabinetHandle *cabinet = CABOPEN(dir.file("c.cab").c_str(), 0);
    ASSERT_NE(cabinet, nullptr);
    for (uint32_t id : {2u, 1u}) {
        SCOPED_TRACE(id);
        Collector out;
        EXPECT_EQ(copy_cabinet_entry(cabinet, id, collect, &out), KSPACK_CAB_OK);
        std::string file = dir.file("entry" + std::to_string(id));
        ASSERT_EQ(CABREADFILE(cabinet, id, file.c_str(), 0), KSPACK_CAB_OK);
        EXPECT_EQ(out.bytes, read_file(file));
        EXPECT_EQ(out.bytes, id == 1 ? a : b);
    }
    Collector none;
    EXPECT_EQ(copy_cabinet_entry(cabinet, 9, collect, &none), KSPACK_CAB_NOT_FOUND);
    EXPECT_TRUE(none.bytes.empty());
    Collector refusing;
    refusing.room = kCabinetCopyBufferSize;  // takes the first block, refuses the second
    EXPECT_EQ(copy_cabinet_entry(cabinet, 1, collect, &refusing), KSPACK_CAB_FILE_ERROR);
    EXPECT_EQ(refusing.bytes, Bytes(a.begin(), a.begin() + long(kCabinetCopyBufferSize)));
    int error = -1;
    EXPECT_TRUE(flush_cabinet(cabinet, &error));
    EXPECT_EQ(error, -1);  // untouched on success
    EXPECT_EQ(CABCLOSE(cabinet), KSPACK_CAB_OK);
}

TEST(cabinet_view, damaged_or_cut_entries_are_file_errors)
{
    Bytes a = make_sample(SampleKind::text, 300, 4);
    struct Case {
        const char *name;
        Bytes image;
    } cases[] = {
        {"data_cut_short", truncate_at(cabinet_image({1}, {300}, a), 12 + 299)},
        {"unreachable_after_a_huge_size", cabinet_image({2, 1}, {0x80000000, 300}, a)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        write_file(dir.file("c.cab"), c.image);
        CabinetHandle *cabinet = CABOPEN(dir.file("c.cab").c_str(), 0);
        ASSERT_NE(cabinet, nullptr);
        Collector out;
        EXPECT_EQ(copy_cabinet_entry(cabinet, 1, collect, &out), KSPACK_CAB_FILE_ERROR);
        EXPECT_LT(out.bytes.size(), a.size());
        EXPECT_EQ(CABCLOSE(cabinet), KSPACK_CAB_OK);
    }
}

TEST(cabinet_view, status_texts)
{
    struct Case {
        uint16_t status;
        const char *text;
    } cases[] = {
        {KSPACK_CAB_OK, "success"},
        {KSPACK_CAB_WRONG_MODE, "wrong mode for this cabinet"},
        {KSPACK_CAB_FILE_ERROR, "a file operation failed"},
        {KSPACK_CAB_FULL, "no free slot left"},
        {KSPACK_CAB_NO_MEMORY, "no memory for the copy buffer"},
        {KSPACK_CAB_NOT_FOUND, "no slot carries the identifier"},
        {99, "unknown status"},
    };
    for (const Case &c : cases)
        EXPECT_STREQ(cabinet_status_text(c.status), c.text) << c.status;
}

}  // namespace
