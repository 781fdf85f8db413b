// The checks behind the fuzz targets, shared with the regression replay.
//
// Each check takes one arbitrary input, drives a reader of outside data
// with it and returns an empty string when every property held, or a text
// naming the first property that failed. The libFuzzer targets abort on a
// non-empty result; the replay test in tests/regressions reports it as a
// test failure. The checks are self-contained: their oracles (CRC-32,
// trailer fields, slices of a cabinet) are computed here, not taken from
// the library. They use the library's single engine state and are not
// reentrant.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Input: byte 0 container selector (mod 3), byte 1 read pattern, abandon
// flag and read-size range, bytes 2..3 seed of the read sizes, the rest the stream.
// Expands the stream twice, with the read sizes of the pattern and with
// 1024-byte reads, and checks that both runs agree, that a success matches
// the container's trailer (its CRC-32 too when the library compares it)
// and that no memory stays held after decompress_end.
std::string check_decompress_case(const uint8_t *data, size_t size);

// Input: byte 0 level, byte 1 container and piece pattern, byte 2 seed,
// byte 3 repeat count, the rest the data (repeated). Compresses the data
// in pieces and checks that the output is a well-formed container that
// expands to the data exactly.
std::string check_roundtrip_case(const uint8_t *data, size_t size);

// Input: a whole compressed file. Expands it with UNZIP (file to file) and
// checks the status and the written file against the stream interface on
// the same bytes, and that nothing stays held once a stream has ended.
std::string check_unzip_case(const uint8_t *data, size_t size);

// Input: a whole cabinet file. Opens it for reading, reads every identifier
// of its table and some absent ones, closes it, and checks each status and
// each extracted file against the slices the table describes.
std::string check_cabinet_case(const uint8_t *data, size_t size);
