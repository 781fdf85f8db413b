// The architecture option and the PE machine reader, on small images made
// here: the fields that decide, and each way a file can fail to be a PE
// image of a known machine.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tools/media/boot_arch.h"

namespace {

// An MS-DOS header whose e_lfanew is header_offset, then "PE\0\0" and the
// machine there; size bytes in all.
std::vector<uint8_t> make_image(uint32_t header_offset, uint16_t machine, size_t size)
{
    // The buffer first gets room for the 4-byte signature and the 20-byte file header, whatever
    // size asks for, so the writes below stay inside it. With offset 0x80 and size 0x3F it starts
    // at 0x98 bytes.
    std::vector<uint8_t> image(std::max<size_t>(size, header_offset + 24), 0);
    image[0] = 'M';
    image[1] = 'Z';
    // e_lfanew is four bytes at 0x3C, lowest first: 0x80 is stored as 80 00 00 00.
    for (int i = 0; i < 4; ++i)
        image[0x3C + i] = uint8_t(header_offset >> (8 * i));
    image[header_offset] = 'P';
    image[header_offset + 1] = 'E';
    // The machine follows the four signature bytes, also lowest first: 0x8664 becomes 64 86. The
    // two zeros of the signature come from the fill.
    image[header_offset + 4] = uint8_t(machine);
    image[header_offset + 5] = uint8_t(machine >> 8);
    // The cut comes last, so an image can end in the middle of a field that was written whole.
    image.resize(size);
    return image;
}

}  // namespace

TEST(boot_arch, names_parse_and_print)
{
    BootArch arch = BootArch::x64;
    EXPECT_TRUE(parse_boot_arch("x86", &arch));
    EXPECT_EQ(arch, BootArch::x86);
    EXPECT_TRUE(parse_boot_arch("x64", &arch));
    EXPECT_EQ(arch, BootArch::x64);
    for (const char *bad : {"", "X86", "x86 ", "i686", "amd64", "win32", "x"}) {
        SCOPED_TRACE(bad);
        // Set again for each name: a refused name must leave the variable alone. x64 is not the
        // default, so falling back to the default would show.
        arch = BootArch::x64;
        EXPECT_FALSE(parse_boot_arch(bad, &arch));
        EXPECT_EQ(arch, BootArch::x64);
    }
    EXPECT_STREQ(boot_arch_name(BootArch::x86), "x86");
    EXPECT_STREQ(boot_arch_name(BootArch::x64), "x64");
    EXPECT_STREQ(boot_build_dir_name(BootArch::x86), "build-win32");
    EXPECT_STREQ(boot_build_dir_name(BootArch::x64), "build-win");
    EXPECT_EQ(kDefaultBootArch, BootArch::x86);
}

TEST(boot_arch, machine_of_an_image)
{
    struct Case {
        const char *name;
        std::vector<uint8_t> image;
        PeMachine expected;
    };
    std::vector<uint8_t> no_mz = make_image(0x80, 0x014C, 0x200);
    no_mz[0] = 'N';
    std::vector<uint8_t> no_signature = make_image(0x80, 0x014C, 0x200);
    // The signature starts at 0x80, so this spoils its second letter.
    no_signature[0x81] = 'F';
    // The sizes sit on the edges. 0x46 is 0x40 + 4 + 2, the least that holds the machine field;
    // 0x85 keeps only the first of its two bytes; 0x3F lacks the last byte of the offset field.
    const Case cases[] = {
        {"i386", make_image(0x80, 0x014C, 0x200), PeMachine::x86},
        {"amd64", make_image(0x80, 0x8664, 0x200), PeMachine::x64},
        {"arm64", make_image(0x80, 0xAA64, 0x200), PeMachine::other},
        {"header_right_after_the_offset_field", make_image(0x40, 0x8664, 0x46), PeMachine::x64},
        {"cut_inside_the_machine_field", make_image(0x80, 0x8664, 0x85), PeMachine::not_pe},
        {"cut_before_the_offset_field", make_image(0x80, 0x014C, 0x3F), PeMachine::not_pe},
        {"offset_beyond_the_file", make_image(0x80, 0x014C, 0x200), PeMachine::not_pe},
        {"no_mz", no_mz, PeMachine::not_pe},
        {"no_pe_signature", no_signature, PeMachine::not_pe},
        {"empty", {}, PeMachine::not_pe},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The table is const, so the one case that moves its offset works on a copy.
        std::vector<uint8_t> image = c.image;
        if (std::string(c.name) == "offset_beyond_the_file")
            image[0x3D] = 0x10;  // e_lfanew 0x1080, past the 0x200 bytes
        EXPECT_EQ(read_pe_machine(image.data(), image.size()), c.expected);
    }
}

TEST(boot_arch, only_another_machine_contradicts)
{
    EXPECT_FALSE(machine_contradicts(PeMachine::x86, BootArch::x86));
    EXPECT_FALSE(machine_contradicts(PeMachine::x64, BootArch::x64));
    EXPECT_TRUE(machine_contradicts(PeMachine::x64, BootArch::x86));
    EXPECT_TRUE(machine_contradicts(PeMachine::x86, BootArch::x64));
    // A machine that is neither x86 nor x64 contradicts both choices, while a file that is no PE
    // image names no machine and so contradicts neither.
    for (BootArch arch : {BootArch::x86, BootArch::x64}) {
        EXPECT_TRUE(machine_contradicts(PeMachine::other, arch));
        EXPECT_FALSE(machine_contradicts(PeMachine::not_pe, arch));
    }
}

TEST(boot_arch, machine_of_a_file)
{
    const std::string path = testing::TempDir() + "boot_arch_test.exe";
    std::vector<uint8_t> image = make_image(0xF0, 0x8664, 0x400);
    std::FILE *out = std::fopen(path.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    std::fwrite(image.data(), 1, image.size(), out);
    // Closing writes out what stdio still buffers; before that the reader could find a short file.
    std::fclose(out);
    EXPECT_EQ(read_pe_machine_of_file(path), PeMachine::x64);
    std::remove(path.c_str());
    // A file that cannot be opened gives the same answer as one that is no PE image, not an error
    // of its own.
    EXPECT_EQ(read_pe_machine_of_file(path), PeMachine::not_pe);
}
