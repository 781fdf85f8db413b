/*
 * Checks the running CRC-32 and its two fold functions against a reference that works one bit at a
 * time. crc_reset, crc_update and crc_final share one register, so a test has to reset it before
 * feeding bytes. The fold functions take the register as an argument and return it without the
 * final inversion, which is why the tests invert their results.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "common/crc32.h"

namespace {

// The register starts as all ones and is inverted at the end, so empty data gives 0. Bits leave at
// the low end, which calls for the reflected polynomial.
uint32_t bytewise_crc(const std::vector<uint8_t> &data)
{
    uint32_t reg = 0xFFFFFFFFu;
    for (uint8_t b : data) {
        reg ^= b;
        for (int k = 0; k < 8; ++k)
            reg = (reg & 1) ? 0xEDB88320u ^ (reg >> 1) : reg >> 1;
    }
    return ~reg;
}

}  // namespace

TEST(crc32, check_value_of_123456789)
{
    const char *text = "123456789";
    crc_reset();
    crc_update(reinterpret_cast<const uint8_t *>(text), std::strlen(text));
    EXPECT_EQ(crc_final(), 0xCBF43926u);
}

TEST(crc32, empty_input_gives_zero_and_final_does_not_change_register)
{
    crc_reset();
    EXPECT_EQ(crc_final(), 0u);
    EXPECT_EQ(crc_final(), 0u);
}

TEST(crc32, pieces_of_every_length_match_the_bitwise_rule)
{
    std::vector<uint8_t> data(1000);
    uint32_t seed = 12345;
    for (auto &b : data) {
        seed = seed * 1103515245u + 12345u;
        b = uint8_t(seed >> 16);
    }
    const uint32_t expected = bytewise_crc(data);
    // The last piece is usually shorter: 999 leaves one byte, and 7 leaves 6 after 142 full
    // pieces.
    for (size_t piece : {1u, 3u, 7u, 8u, 9u, 64u, 999u}) {
        SCOPED_TRACE(piece);
        crc_reset();
        for (size_t at = 0; at < data.size(); at += piece)
            crc_update(data.data() + at, std::min(piece, data.size() - at));
        EXPECT_EQ(crc_final(), expected);
    }
}

// The carry-less multiplication path (taken from 64 bytes on where the CPU
// has it) and the tables give the same register for every length, every
// alignment and any register going in.
TEST(crc32, fold_agrees_with_the_tables_and_the_bitwise_rule)
{
    std::vector<uint8_t> data(4096 + 16);
    uint32_t seed = 777;
    for (auto &b : data) {
        seed = seed * 1103515245u + 12345u;
        b = uint8_t(seed >> 16);
    }
    for (size_t offset : {0u, 1u, 5u, 15u}) {
        // Takes each length up to 300, then steps of 61. The 16 spare bytes in data keep the
        // largest offset, 15, inside the buffer.
        for (size_t length = 0; length <= 4096; length += (length < 300 ? 1 : 61)) {
            SCOPED_TRACE(::testing::Message() << "offset " << offset << " length " << length);
            std::vector<uint8_t> piece(data.begin() + long(offset), data.begin() + long(offset + length));
            const uint32_t expected = bytewise_crc(piece);
            EXPECT_EQ(~crc_fold(0xFFFFFFFFu, data.data() + offset, length), expected);
            EXPECT_EQ(~crc_fold_slicing(0xFFFFFFFFu, data.data() + offset, length), expected);
            const uint32_t reg = 0x12345678u ^ uint32_t(length);
            EXPECT_EQ(crc_fold(reg, data.data() + offset, length), crc_fold_slicing(reg, data.data() + offset, length));
            // Stops at the first mismatch, as thousands of further lengths would probably repeat
            // it.
            if (HasFailure())
                return;
        }
    }
}
