// The names an expanded file takes from its container: the name a zip
// entry (or, with -N, a gzip member) records, made safe to create beside
// the archive, and the time it records.
#pragma once

#include <cstdint>
#include <string>

#include "exports/expand_stream.h"

// The last path component of the name in record, or "" when it is not a
// name to create a file by: none, cut short, empty, ".", ".." or "-" (the
// name writers give standard input), absolute
// ("/x", "\x"), with a drive ("C:x"), or holding a control character
// (below 0x20, or 0x7F) anywhere in the recorded name.
std::string safe_entry_name(const HeaderRecord &record);

// The modification time the header records, in seconds since 1970 UTC:
// gzip's MTIME, or the zip entry's DOS date and time taken as local time.
// False when there is none (MTIME 0, a DOS date that is no date).
bool recorded_time(const HeaderRecord &record, int64_t *seconds);
