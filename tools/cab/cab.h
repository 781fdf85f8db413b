// kspack cab: build, list and extract cabinets by hand.
//
//   kspack cab create CABINET SLOTS [ID=FILE[@OFFSET:LENGTH]]...
//   kspack cab list [--json] CABINET
//   kspack cab extract CABINET ID DESTINATION|- [--append]
//
// Identifiers, offsets and lengths are decimal or 0x hex. An entry's file
// name is split from its slice at the last "@" only when what follows it
// reads as OFFSET:LENGTH, so names containing "@" still work. Identifiers
// must differ: a lookup finds only the first slot that carries one.
//
// create and extract write through safe outputs (tools/base/safe_output.h):
// the cabinet or the entry is written to a temporary file beside its
// destination and renamed into place only once complete, so a failure or
// an interrupt leaves the destination as it was and removes only the
// temporary file of this run. An existing destination is refused unless -f
// (for extract --append it is the point: the temporary file then starts as
// a copy of it), and so is a destination that is one of the command's own
// input files, by whatever path. list, and extract to standard output
// ("-"), read the cabinet through the library's cabinet view; the rest goes
// through the exports.
//
// arguments.cpp reads the command line, create.cpp builds a cabinet,
// read.cpp lists one and extracts its entries. Each run_* returns the exit
// status, its failures reported.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One entry to insert: ID=FILE or ID=FILE@OFFSET:LENGTH.
struct EntrySpec {
    uint32_t id;
    std::string path;
    int32_t offset;  // -1: the whole file
    int32_t length;
};

// What kspack cab create is asked to build; checked already (slots 1 to
// 8191, no more entries than slots, every identifier once).
struct CreateRequest {
    std::string cabinet;
    int16_t slots;
    std::vector<EntrySpec> entries;
    bool force;
};

int run_create(const CreateRequest &request);
int run_list(const std::string &cabinet_path, bool json);
int run_extract(const std::string &cabinet_path, const std::string &id_text, const std::string &destination,
                bool append, bool force);

// Prints "kspack: cab OPERATION: WHAT: STATUS: MEANING" and returns 1.
int report_cabinet_status(const std::string &operation, const std::string &what, uint16_t status);
