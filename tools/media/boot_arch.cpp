/*
 * Finds out which machine a Windows program is built for and supplies the texts and directory
 * names for each architecture. read_pe_machine_of_file loads the start of a file for
 * read_pe_machine, which goes from the MS-DOS header to the PE signature and the machine field
 * behind it; machine_contradicts sets that result against the wanted architecture. No state is
 * kept between calls.
 */
#include "tools/media/boot_arch.h"

#include <cstdio>
#include <vector>

namespace {

constexpr size_t kNewHeaderOffsetField = 0x3C;  // e_lfanew in the MS-DOS header
constexpr uint16_t kMachineI386 = 0x014C;
constexpr uint16_t kMachineAmd64 = 0x8664;
// The offset of the PE signature is read from the file; an image that puts
// its header further than this is not one of ours (nor a sound one).
constexpr uint32_t kNewHeaderOffsetLimit = 0x10000;

// Goes from the last byte to the first: 4C 01 gives 0x01, then 0x014C. More than 4 bytes would not
// fit the result.
uint32_t load_le(const uint8_t *p, int bytes)
{
    uint32_t value = 0;
    for (int i = bytes - 1; i >= 0; --i)
        value = value << 8 | p[i];
    return value;
}

}  // namespace

bool parse_boot_arch(std::string_view name, BootArch *arch)
{
    if (name == "x86")
        *arch = BootArch::x86;
    else if (name == "x64")
        *arch = BootArch::x64;
    else
        return false;
    return true;
}

const char *boot_arch_name(BootArch arch)
{
    return arch == BootArch::x86 ? "x86" : "x64";
}

const char *boot_arch_description(BootArch arch)
{
    return arch == BootArch::x86 ? "32-bit Windows (x86)" : "64-bit Windows (x64)";
}

const char *boot_build_dir_name(BootArch arch)
{
    return arch == BootArch::x86 ? "build-win32" : "build-win";
}

PeMachine read_pe_machine(const uint8_t *bytes, size_t size)
{
    // The size test comes first, so an empty buffer is not read; 0x3C + 4 = 64 bytes cover the
    // offset field too.
    if (size < kNewHeaderOffsetField + 4 || bytes[0] != 'M' || bytes[1] != 'Z')
        return PeMachine::not_pe;
    const uint32_t offset = load_le(bytes + kNewHeaderOffsetField, 4);
    // The 6 bytes are the signature's 4 and the machine field's 2.
    if (offset > kNewHeaderOffsetLimit || size < size_t(offset) + 6)
        return PeMachine::not_pe;
    const uint8_t *header = bytes + offset;
    if (header[0] != 'P' || header[1] != 'E' || header[2] != 0 || header[3] != 0)
        return PeMachine::not_pe;
    const uint32_t machine = load_le(header + 4, 2);
    if (machine == kMachineI386)
        return PeMachine::x86;
    if (machine == kMachineAmd64)
        return PeMachine::x64;
    return PeMachine::other;
}

PeMachine read_pe_machine_of_file(const std::string &path)
{
    std::FILE *in = std::fopen(path.c_str(), "rb");
    if (in == nullptr)
        return PeMachine::not_pe;
    // The offset limit plus 6 is the most read_pe_machine can look at, so a larger file need not
    // be loaded whole.
    std::vector<uint8_t> head(kNewHeaderOffsetLimit + 6);
    const size_t got = std::fread(head.data(), 1, head.size(), in);
    std::fclose(in);
    return read_pe_machine(head.data(), got);
}

bool machine_contradicts(PeMachine machine, BootArch arch)
{
    if (machine == PeMachine::not_pe)
        return false;
    // PeMachine::other differs from both values, so it contradicts either architecture.
    return machine != (arch == BootArch::x86 ? PeMachine::x86 : PeMachine::x64);
}

const char *pe_machine_description(PeMachine machine)
{
    switch (machine) {
    case PeMachine::x86: return boot_arch_description(BootArch::x86);
    case PeMachine::x64: return boot_arch_description(BootArch::x64);
    case PeMachine::other: return "another machine";
    case PeMachine::not_pe: break;
    }
    return "not a Windows program";
}
