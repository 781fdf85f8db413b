// The Windows architecture of the boot programs that media and one-file
// setups carry: KSBOOT16.EXE, KSPACK16.DLL and the one-file stub are built
// for 32-bit Windows (x86, build-win32), which also runs them on 64-bit and
// ARM64 Windows, and for 64-bit Windows (x64, build-win). x86 is the
// default. A program file's architecture is read from its PE header (the
// machine field of the COFF header that the e_lfanew field at 0x3C of the
// MS-DOS header points to), so that a build for the wrong architecture is
// refused by what it is, not by where it was found.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

enum class BootArch { x86, x64 };

inline constexpr BootArch kDefaultBootArch = BootArch::x86;

// The option's names: "x86" or "x64". parse_boot_arch returns false (and
// leaves *arch) for any other text.
bool parse_boot_arch(std::string_view name, BootArch *arch);
const char *boot_arch_name(BootArch arch);

// For messages: "32-bit Windows (x86)" or "64-bit Windows (x64)".
const char *boot_arch_description(BootArch arch);

// The project's build tree of the architecture: "build-win32" or "build-win".
const char *boot_build_dir_name(BootArch arch);

// What the PE header of a program or DLL says it runs on.
enum class PeMachine {
    not_pe,  // no MS-DOS header, no PE signature, or cut before the machine field
    x86,     // IMAGE_FILE_MACHINE_I386, 0x014C
    x64,     // IMAGE_FILE_MACHINE_AMD64, 0x8664
    other,   // any other machine (ARM64, ...)
};

// The machine of the PE image whose first size bytes are at bytes.
PeMachine read_pe_machine(const uint8_t *bytes, size_t size);

// The machine of the PE file at path; not_pe as well when it cannot be read.
PeMachine read_pe_machine_of_file(const std::string &path);

// True when machine shows a program built for another machine than arch.
// A file that is no PE image at all (not_pe) does not contradict: what it
// is cannot be told from its header, and a stand-in is taken as it is.
bool machine_contradicts(PeMachine machine, BootArch arch);

// For messages: "32-bit Windows (x86)", "64-bit Windows (x64)", "another
// machine" or "not a Windows program".
const char *pe_machine_description(PeMachine machine);
