// One-file setups on the writer's side: `kspack media --single-file` puts
// the stub KSSTUB16.EXE and a payload (setup.inf and the files, each in the
// form kspack media chose, in a cabinet) into one program, and
// `kspack media --verify` checks such a program. The payload's format is
// boot/payload_format.h (doc/one-file-setup.md); this side adds the file
// handling and the messages.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "boot/payload_format.h"

// The stub's file name, looked for where KSBOOT16.EXE is.
inline constexpr const char *kSingleFileStub = "KSSTUB16.EXE";

// One listed file as it goes into the payload.
struct PayloadFile {
    std::string name;    // the file line of setup.inf
    std::string stored;  // the file holding its bytes as stored (a temporary of the run)
    bool compressed;     // stored is a gzip member of the file
};

// Why stub cannot be the stub of a one-file setup ("" when it can): it must
// be a Windows program with nothing after its image (no payload, no
// signature).
std::string check_stub(const std::filesystem::path &stub);

// The fault of the one-file setup at path (PayloadFault::none when it is
// one whose payload is whole, as far as its place and header tell), so that
// kspack media can tell an earlier setup it may replace from another file.
PayloadFault inspect_single_file(const std::filesystem::path &path);

// Writes the one-file setup into output (an empty file of this run): the
// stub's bytes, the payload header and the cabinet, which is first built in
// cabinet (another empty file of this run) with CABOPEN, CABINSERTFILE and
// CABCLOSE, setup.inf in slot 0 and the files in list order. Returns "" or
// why not.
std::string write_single_file(const std::filesystem::path &stub, const std::string &setup_inf,
                              const std::vector<PayloadFile> &files, const std::string &cabinet,
                              const std::string &output);

// One line of the verification table.
struct SingleFileCheck {
    std::string name;    // the file line, or "setup.inf"
    std::string form;    // "plain" or "compressed"
    int64_t size = -1;   // bytes delivered (expanded); -1 when unknown
    std::string result;  // "ok" or the problem
};

// Checks the one-file setup at path: the payload's place, header, CRC-32
// and tables, setup.inf as the bootstrapper reads it (three header lines,
// one file line per slot, every name one the bootstrapper stages), every
// compressed file expanding, and with source_dir not empty that every file
// has the source's bytes. Fills *checks (one per slot) and returns the
// problems, empty when the setup is sound.
std::vector<std::string> verify_single_file(const std::filesystem::path &path, const std::string &source_dir,
                                            std::vector<SingleFileCheck> *checks);

// The lines of setup.inf in the payload of the one-file setup at path, as
// the bootstrapper reads them. Returns "" or why they cannot be read (the
// payload is damaged, for one).
std::string read_single_file_lines(const std::filesystem::path &path, std::vector<std::string> *lines);

// Writes to output a copy of the one-file setup at path whose last listed
// file (the installer) is installer, stored plain; everything else keeps
// its bytes. work is an empty directory for the pieces. Returns "" or why not.
std::string replace_single_file_installer(const std::filesystem::path &path, const std::filesystem::path &installer,
                                          const std::filesystem::path &work, const std::filesystem::path &output);
