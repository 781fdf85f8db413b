// DEFLATE constants shared by the reader and the writer (RFC 1951, 3.2.5
// and 3.2.7): base lengths and distances with their extra-bit counts, and
// the order in which the code-length code lengths are sent.
#pragma once

#include <array>
#include <cstdint>

inline constexpr int kMinMatch = 3;
inline constexpr int kMaxMatch = 258;
inline constexpr int kEndOfBlock = 256;
inline constexpr int kLengthCodeCount = 29;    // symbols 257..285
inline constexpr int kDistanceCodeCount = 30;  // symbols 0..29
inline constexpr int kCodeLengthCodeCount = 19;

// Rows 0..28 are the length symbols 257..285. Rows 29 and 30 (symbols 286
// and 287, which only the fixed code assigns) carry base 0 and 99 extra
// bits so that a decoder built from these rows marks them invalid.
inline constexpr std::array<uint16_t, 31> length_bases = {
    3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19, 23, 27, 31,
    35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258, 0, 0};
inline constexpr std::array<uint16_t, 31> length_extra_bits = {
    0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2,
    3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0, 99, 99};

inline constexpr std::array<uint16_t, 30> distance_bases = {
    1, 2, 3, 4, 5, 7, 9, 13, 17, 25, 33, 49, 65, 97, 129, 193,
    257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
inline constexpr std::array<uint16_t, 30> distance_extra_bits = {
    0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6,
    7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

inline constexpr std::array<uint8_t, 19> code_length_order = {
    16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// Code lengths of the fixed literal/length code (RFC 1951, 3.2.6).
constexpr int fixed_literal_length(int symbol)
{
    return symbol < 144 ? 8 : symbol < 256 ? 9 : symbol < 280 ? 7 : 8;
}
inline constexpr int kFixedDistanceLength = 5;
