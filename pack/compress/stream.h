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

// The closing steps of compress_end_counting once the DEFLATE data are
// complete (data_complete: the final block written and padded, with
// compressed_bit_count counting it as finish_block does): writes the
// trailer from the CRC-32 register, input_total and compressed_bit_count,
// then closes the stream and releases every buffer. With data_complete
// false it only closes and releases. Returns the stream's total bytes, or
// kFailed64 (error_code 10) when the trailer could not be written or the
// data were not complete.
uint64_t close_stream(bool data_complete);

}  // namespace compressor
