// The two containers as the decompressor reads them: the gzip member
// (RFC 1952) and one zip entry (PKWARE local file header, optional data
// descriptor, then the next record's signature). See doc/gzip-member.md and
// doc/zip-entry.md.
//
// Requires for every operation here: an open stream (a source is set).
#pragma once

#include <cstddef>
#include <cstdint>

namespace decompressor {

// Results of decompress_end, also given by verify_trailer.
inline constexpr int16_t kEndVerified = 0;
inline constexpr int16_t kEndFailed = -1;      // error_code holds the reason
inline constexpr int16_t kEndBadRecord = 6;    // zip: an unknown record follows the entry
inline constexpr int16_t kEndMoreData = 7;     // data or another member/entry left over

// Parses the container header (detecting it when the selector says so) and
// sets kHeaderParsed. Returns false with error_code 3, 4 or 5.
bool parse_container_header();

// Copies up to max bytes of a zip entry stored without compression into
// buffer. Returns the count, or -1 with error_code 6 when the source ends.
int32_t copy_stored_entry(uint8_t *buffer, uint32_t max);

// Reads and checks the trailer after complete data (gzip CRC32/ISIZE, the
// zip data descriptor and the next record's signature). Returns a result of
// decompress_end; error_code holds the reason. A CRC-32 or size with a
// byte past the end of the source never matches: code 9 or 8.
int16_t verify_trailer();

}  // namespace decompressor
