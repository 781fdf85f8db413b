// CRC-32 of gzip and zip (ISO 3309, reflected polynomial 0xEDB88320).
//
// One register serves the whole library: both engines preset it when a
// stream begins, fold in every byte of uncompressed data in order, and read
// the complemented value at the end. A compression and an expansion therefore
// never run interleaved.
#pragma once

#include <cstddef>
#include <cstdint>

// Presets the shared register to 0xFFFFFFFF.
void crc_reset();

// Folds length bytes at data into the shared register.
void crc_update(const uint8_t *data, size_t length);

// Returns the complemented register without changing it.
uint32_t crc_final();

// Folds length bytes into a caller's own register (preset 0xFFFFFFFF,
// complement at the end); the shared register is not touched.
uint32_t crc_fold(uint32_t reg, const uint8_t *data, size_t length);

// crc_fold by the tables alone, whatever the CPU offers; for tests that
// compare the two ways.
uint32_t crc_fold_slicing(uint32_t reg, const uint8_t *data, size_t length);
