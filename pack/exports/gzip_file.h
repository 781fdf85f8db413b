// What a tool reads of a gzip file without expanding it.
#pragma once

#include <cstdint>

// The input size that the gzip member at path records in its trailer (the
// last four bytes of the file, little-endian: the count of input bytes
// modulo 2^32). False when the file cannot be read or is shorter than four
// bytes.
bool read_gzip_recorded_size(const char *path, uint32_t *size);
