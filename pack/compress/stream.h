// Internal parts of the compressor's stream interface (compressor.h has
// the calls that callers use).
#pragma once

#include <cstdint>
#include <ctime>

namespace compressor {

// Packs a broken-down local time as DOS time (low 16 bits) and date (high
// 16 bits); seconds round down to even; a year before 1980 gives
// 1980-01-01 00:00:00, a year after 2107 is stored as 2107-12-31 23:59:58.
uint32_t pack_dos_time_stamp(const std::tm &local);

// The local date and time now, from one clock reading, packed as above.
uint32_t current_time_stamp();

// Releases the matcher's buffers, then the symbol buffers.
void release_compressor_buffers();

}  // namespace compressor
