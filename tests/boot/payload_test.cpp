// One-file setups without Windows: the payload's place after a PE image
// (sections, a symbol table, a certificate table), the payload's own checks
// (header, CRC-32, tables, setup.inf's lines), and the bootstrapper staging
// from a payload against the scripted double of its system seam. Setups
// are written by the kspack command's own writer (tools/single_file.h)
// behind a fake program (support/fake_program.h).
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "boot/boot.h"
#include "boot/boot_state.h"
#include "boot/payload.h"
#include "boot/payload_format.h"
#include "boot/setup_inf.h"
#include "kspack16.h"
#include "platform_double.h"
#include "support/fake_program.h"
#include "support/test_support.h"
#include "tools/media/single_file.h"

namespace fs = std::filesystem;

namespace {

bool read_memory(void *context, uint64_t offset, void *buffer, size_t size)
{
    const auto *bytes = static_cast<const Bytes *>(context);
    if (offset > bytes->size() || size > bytes->size() - offset)
        return false;
    std::memcpy(buffer, bytes->data() + offset, size);
    return true;
}

PayloadFault locate(const Bytes &bytes, PayloadPlace *place)
{
    return locate_overlay(read_memory, const_cast<Bytes *>(&bytes), bytes.size(), place);
}

PayloadFault find(const Bytes &bytes, PayloadPlace *place)
{
    return find_payload(read_memory, const_cast<Bytes *>(&bytes), bytes.size(), place);
}

void set_certificate(Bytes *bytes, const FakeProgram &shape, uint32_t offset, uint32_t size)
{
    put_le(bytes, fake_certificate_entry(shape), offset, 4);
    put_le(bytes, fake_certificate_entry(shape) + 4, size, 4);
}

struct SetupFile {
    std::string name;
    std::string contents;
    bool compressed;
};

const std::vector<SetupFile> kFiles = {
    {"README.TXT", std::string(3000, 'r') + "readme", true},
    {"EMPTY.TXT", "", false},
    {"DATA.BIN", "plain bytes \x01\x02\x03", false},
    {"SETUP.EXE", "the installer's bytes, compressed", true},
};

// A one-file setup: program, then the payload of files with the given
// header texts, written by the command's writer.
Bytes build_setup(const TempDir &dir, const Bytes &program, const std::vector<SetupFile> &files = kFiles)
{
    write_file(dir.file("stub.exe"), program);
    std::vector<std::string> names;
    std::vector<PayloadFile> payload;
    for (size_t i = 0; i < files.size(); ++i) {
        const SetupFile &file = files[i];
        std::string plain = dir.file("plain" + std::to_string(i)), stored = dir.file("stored" + std::to_string(i));
        write_text(plain, file.contents);
        if (file.compressed)
            EXPECT_EQ(ZIP(plain.c_str(), stored.c_str(), 9), 0);
        else
            fs::copy_file(plain, stored, fs::copy_options::overwrite_existing);
        names.push_back(file.name);
        payload.push_back({file.name, stored, file.compressed});
    }
    write_text(dir.file("setup.inf"), format_setup_inf("TITLE", "NO SPACE", "COPY FAILED", names));
    write_text(dir.file("cabinet"), "");
    write_text(dir.file("setup.exe"), "");
    EXPECT_EQ(write_single_file(dir.file("stub.exe"), dir.file("setup.inf"), payload, dir.file("cabinet"),
                                dir.file("setup.exe")),
              "");
    return read_file(dir.file("setup.exe"));
}

// ---- The end of the image

TEST(payload_place, overlay_starts_where_the_image_ends)
{
    struct Case {
        const char *name;
        FakeProgram shape;
        std::function<void(Bytes *)> change;
        PayloadFault fault;
        uint64_t image_end;  // when fault is none
    } cases[] = {
        {"pe32_plus_two_sections", {true, 2, 0}, nullptr, PayloadFault::none, 0x800},
        {"pe32_one_section", {false, 1, 0}, nullptr, PayloadFault::none, 0x600},
        {"no_sections_headers_only", {true, 0, 0}, nullptr, PayloadFault::none, 0x400},
        {"symbol_table_after_the_sections", {true, 2, 10}, nullptr, PayloadFault::none, 0x800 + 180 + 8},
        {"not_mz", {}, [](Bytes *b) { (*b)[0] = 'X'; }, PayloadFault::not_a_program, 0},
        {"no_pe_signature", {}, [](Bytes *b) { (*b)[0x81] = 'X'; }, PayloadFault::not_a_program, 0},
        {"pe_pointer_beyond_the_file", {}, [](Bytes *b) { put_le(b, 0x3C, 0x7FFFFFF0, 4); },
         PayloadFault::not_a_program, 0},
        {"unknown_optional_header", {}, [](Bytes *b) { put_le(b, 0x98, 0x107, 2); }, PayloadFault::not_a_program, 0},
        {"section_beyond_the_file", {}, [](Bytes *b) { put_le(b, 0x98 + 240 + 40 + 16, 0x10000, 4); },
         PayloadFault::damaged_image, 0},
        {"too_many_sections", {}, [](Bytes *b) { put_le(b, 0x86, 97, 2); }, PayloadFault::damaged_image, 0},
        {"cut_inside_the_sections", {}, [](Bytes *b) { b->resize(0x700); }, PayloadFault::damaged_image, 0},
        {"empty_file", {}, [](Bytes *b) { b->clear(); }, PayloadFault::not_a_program, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Bytes program = make_fake_program(c.shape);
        if (c.change)
            c.change(&program);
        PayloadPlace place;
        EXPECT_EQ(locate(program, &place), c.fault);
        if (c.fault == PayloadFault::none) {
            EXPECT_EQ(place.image_end, c.image_end);
            EXPECT_EQ(place.overlay_end, program.size());
            EXPECT_EQ(place.certificate_size, 0u);
        }
    }
}

TEST(payload_place, certificate_table_must_end_the_file_after_the_image)
{
    FakeProgram shape;
    struct Case {
        const char *name;
        uint32_t overlay, offset, size, after;  // bytes of overlay, table place and size, bytes after the table
        PayloadFault fault;
    } cases[] = {
        {"signed_without_overlay", 0, 0x800, 0x100, 0, PayloadFault::none},
        {"signed_after_an_overlay", 0x40, 0x840, 0x100, 0, PayloadFault::none},
        {"table_inside_the_image", 0x40, 0x700, 0x240, 0, PayloadFault::damaged_signature},
        {"table_past_the_end", 0x40, 0x840, 0x200, 0, PayloadFault::damaged_signature},
        {"bytes_after_the_table", 0x40, 0x840, 0x100, 0x10, PayloadFault::bytes_after},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Bytes file = make_fake_program(shape);
        file.resize(file.size() + c.overlay + 0x100 + c.after, 0x5A);
        set_certificate(&file, shape, c.offset, c.size);
        PayloadPlace place;
        EXPECT_EQ(locate(file, &place), c.fault);
        if (c.fault == PayloadFault::none) {
            EXPECT_EQ(place.image_end, 0x800u);
            EXPECT_EQ(place.overlay_end, c.offset);
            EXPECT_EQ(place.certificate_size, c.size);
        }
    }
}

// ---- The payload's own checks

class Setup : public ::testing::Test {
protected:
    TempDir dir;
    Bytes program = make_fake_program({true, 2, 3});
    Bytes setup = build_setup(dir, program);
};

TEST_F(Setup, a_written_setup_is_found_whole)
{
    PayloadPlace place;
    ASSERT_EQ(find(setup, &place), PayloadFault::none);
    EXPECT_EQ(place.image_end, program.size());
    EXPECT_EQ(place.cabinet_offset, program.size() + kPayloadHeaderSize);
    EXPECT_EQ(place.cabinet_offset + place.cabinet_size, setup.size());
    EXPECT_EQ(check_payload_crc(read_memory, &setup, place), PayloadFault::none);
    uint32_t count = 0;
    ASSERT_EQ(read_payload_slot_count(read_memory, &setup, place, &count), PayloadFault::none);
    ASSERT_EQ(count, kFiles.size() + 1);
    std::vector<PayloadSlot> slots(count);
    ASSERT_EQ(read_payload_slots(read_memory, &setup, place, slots.data(), count), PayloadFault::none);
    EXPECT_EQ(slots[0].id, 0u);
    for (uint32_t k = 1; k < count; ++k) {
        SCOPED_TRACE(kFiles[k - 1].name);
        EXPECT_EQ(slots[k].id, payload_slot_id(k, kFiles[k - 1].compressed));
        std::string delivered;
        auto keep = [](const uint8_t *bytes, size_t n, void *context) {
            static_cast<std::string *>(context)->append(reinterpret_cast<const char *>(bytes), n);
            return true;
        };
        EXPECT_EQ(deliver_payload_slot(read_memory, &setup, slots[k], keep, &delivered), SlotResult::ok);
        EXPECT_EQ(delivered, kFiles[k - 1].contents);
    }
}

TEST_F(Setup, damage_is_found_where_it_lies)
{
    size_t header = program.size();
    size_t last = setup.size() - 1;
    struct Case {
        const char *name;
        std::function<Bytes(Bytes)> damage;
        PayloadFault place_fault;  // from find_payload
        PayloadFault crc_fault;    // from check_payload_crc when the place is found
    } cases[] = {
        {"nothing_after_the_image", [&](Bytes b) { return truncate_at(b, header); }, PayloadFault::no_payload,
         PayloadFault::none},
        {"part_of_the_header", [&](Bytes b) { return truncate_at(b, header + 10); }, PayloadFault::no_payload,
         PayloadFault::none},
        {"mark_changed", [&](Bytes b) { return flip_bit(b, 8 * header); }, PayloadFault::no_payload,
         PayloadFault::none},
        {"size_changed", [&](Bytes b) { return flip_bit(b, 8 * (header + 12)); }, PayloadFault::damaged_header,
         PayloadFault::none},
        {"header_crc_changed", [&](Bytes b) { return flip_bit(b, 8 * (header + 22)); }, PayloadFault::damaged_header,
         PayloadFault::none},
        {"cut_by_one_byte", [&](Bytes b) { return truncate_at(b, b.size() - 1); }, PayloadFault::cut,
         PayloadFault::none},
        {"one_byte_more", [&](Bytes b) { b.push_back(0); return b; }, PayloadFault::bytes_after, PayloadFault::none},
        {"second_payload", [&](Bytes b) { b.insert(b.end(), b.begin() + header, b.end()); return b; },
         PayloadFault::bytes_after, PayloadFault::none},
        {"flipped_last_byte", [&](Bytes b) { return flip_bit(b, 8 * last); }, PayloadFault::none,
         PayloadFault::damaged_cabinet},
        {"flipped_slot_table", [&](Bytes b) { return flip_bit(b, 8 * (header + kPayloadHeaderSize + 5)); },
         PayloadFault::none, PayloadFault::damaged_cabinet},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Bytes damaged = c.damage(setup);
        PayloadPlace place;
        EXPECT_EQ(find(damaged, &place), c.place_fault);
        if (c.place_fault == PayloadFault::none) {
            EXPECT_EQ(check_payload_crc(read_memory, &damaged, place), c.crc_fault);
        }
    }
}

TEST_F(Setup, a_signature_after_the_payload_keeps_it_found)
{
    // A signing tool pads to 8 bytes with zeros and appends the table.
    for (size_t padding : {0, 3, 7, 8}) {
        SCOPED_TRACE(padding);
        Bytes signed_setup = setup;
        signed_setup.resize(setup.size() + padding, 0);
        uint32_t table = uint32_t(signed_setup.size());
        signed_setup.resize(table + 0x80, 0x33);
        set_certificate(&signed_setup, {true, 2, 3}, table, 0x80);
        PayloadPlace place;
        EXPECT_EQ(find(signed_setup, &place), padding <= kSignaturePadding ? PayloadFault::none
                                                                           : PayloadFault::bytes_after);
        if (padding == 3) {
            signed_setup[setup.size() + 1] = 1;  // padding that is not zero
            EXPECT_EQ(find(signed_setup, &place), PayloadFault::bytes_after);
        }
    }
}

// ---- Staging from a payload

class BootFromPayload : public Setup {
protected:
    void SetUp() override
    {
        reset_boot_state();
        close_payload();
        reset_platform_double(dir.file("drives"));
        add_drive('C', int64_t(100) << 20);
        fs::create_directories(host_path("C:\\TEMP"));
        fs::create_directories(host_path("C:\\DIST"));
        platform_double.environment["TEMP"] = "C:\\TEMP";
        platform_double.program_path = "C:\\DIST\\SETUP.EXE";
    }

    void TearDown() override
    {
        reset_boot_state();
        close_payload();
    }
};

TEST_F(BootFromPayload, stages_every_file_from_the_payload_and_starts_the_last)
{
    ASSERT_EQ(open_payload(read_memory, &setup, setup.size()), PayloadFault::none);
    ASSERT_TRUE(open_setup_header());
    EXPECT_EQ(narrow(boot_state.window_text), "TITLE");
    EXPECT_EQ(narrow(boot_state.copy_failed_text), "COPY FAILED");
    ASSERT_EQ(stage_and_launch(), 1);
    EXPECT_TRUE(platform_double.messages.empty());
    ASSERT_EQ(platform_double.started.size(), 1u);
    EXPECT_EQ(platform_double.started[0], "C:\\TEMP\\ks012345\\SETUP.EXE C:\\DIST\\");
    for (const SetupFile &file : kFiles) {
        SCOPED_TRACE(file.name);
        Bytes staged = read_file(host_path("C:\\TEMP\\ks012345\\" + file.name));
        EXPECT_EQ(std::string(staged.begin(), staged.end()), file.contents);
    }
    // Nothing of the media directory was read: it holds no setup.inf at all.
    EXPECT_FALSE(fs::exists(host_path("C:\\DIST\\setup.inf")));
    request_cleanup(kExitDone);
    while (boot_state.phase != RunPhase::ended)
        advance_run();
    EXPECT_EQ(boot_state.exit_status, kExitDone);
    EXPECT_FALSE(fs::exists(host_path("C:\\TEMP\\ks012345")));
}

TEST_F(BootFromPayload, a_damaged_payload_is_refused_before_anything_is_staged)
{
    size_t header = program.size();
    struct Case {
        const char *name;
        Bytes file;
        std::string text;  // the author's text when setup.inf can still be read
    } cases[] = {
        {"flipped_last_byte", flip_bit(setup, 8 * (setup.size() - 1)), "COPY FAILED"},
        {"cut_by_one_byte", truncate_at(setup, setup.size() - 1), "COPY FAILED"},
        {"second_payload", [&] { Bytes b = setup; b.insert(b.end(), setup.begin() + header, setup.end()); return b; }(),
         "COPY FAILED"},
        {"damaged_header", flip_bit(setup, 8 * (header + 13)), narrow(kPayloadFallbackText)},
        {"no_payload", truncate_at(setup, header), narrow(kPayloadFallbackText)},
        {"cut_inside_the_tables", truncate_at(setup, header + kPayloadHeaderSize + 6), narrow(kPayloadFallbackText)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        EXPECT_FALSE(start_from_payload(read_memory, const_cast<Bytes *>(&c.file), c.file.size()));
        EXPECT_EQ(platform_double.messages, std::vector<std::string>{c.text});
        EXPECT_TRUE(platform_double.created.empty());
        EXPECT_TRUE(platform_double.started.empty());
    }
}

TEST_F(BootFromPayload, setup_inf_must_list_one_line_per_file)
{
    // A payload whose setup.inf names one file fewer than it carries.
    std::vector<SetupFile> files = kFiles;
    Bytes other = build_setup(dir, program, files);
    std::vector<std::string> names = {"README.TXT", "SETUP.EXE"};
    write_text(dir.file("setup.inf"), format_setup_inf("TITLE", "NO SPACE", "COPY FAILED", names));
    std::vector<PayloadFile> payload;
    for (size_t i = 0; i < files.size(); ++i)
        payload.push_back({files[i].name, dir.file("stored" + std::to_string(i)), files[i].compressed});
    write_text(dir.file("setup.exe"), "");
    ASSERT_EQ(write_single_file(dir.file("stub.exe"), dir.file("setup.inf"), payload, dir.file("cabinet"),
                                dir.file("setup.exe")),
              "");
    Bytes short_list = read_file(dir.file("setup.exe"));
    EXPECT_EQ(open_payload(read_memory, &short_list, short_list.size()), PayloadFault::damaged_cabinet);
    EXPECT_EQ(open_payload(read_memory, &other, other.size()), PayloadFault::none);
}

}  // namespace
