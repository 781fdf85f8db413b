// The central directory of a zip archive, read from its end by a reader
// that can seek: the end of central directory record (with its Zip64 forms)
// and the first central directory file header. The stream reader needs
// none of it; a seeking caller uses it for what only the central directory
// holds (the size of a stored entry written with a data descriptor) and
// for the number of entries. See doc/zip-entry.md.
#pragma once

#include <cstddef>
#include <cstdint>

#include "decompress/decompressor.h"

// Reads count bytes at offset of the archive into to; returns how many it
// read (fewer only at the end of the file or on a read error). context is
// the caller's.
using ReadAt = size_t (*)(uint64_t offset, uint8_t *to, size_t count, void *context);

enum class CentralFound : uint8_t {
    found,         // *entry holds the first entry and the number of entries
    no_directory,  // no end of central directory record in the last 65557 bytes
    damaged,       // the records point outside the file or hold wrong signatures
};

// Finds the end record in the last bytes of an archive of file_size bytes,
// follows it (and the Zip64 locator and end record when its fields hold
// the mark) to the central directory, and reads the first file header
// there, its Zip64 extra field included. An archive of 0 entries gives
// found with entries 0 and the other fields 0; with no_directory and
// damaged every field of *entry is 0.
CentralFound read_zip_central_entry(ReadAt read_at, void *context, uint64_t file_size, ZipCentralEntry *entry);
