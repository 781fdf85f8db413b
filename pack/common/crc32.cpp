// Table-driven CRC-32, processing the input in 8-byte groups through eight
// derived tables ("slicing by eight"), which gives the same register value
// as the byte-at-a-time rule reg = table[(reg ^ b) & 0xFF] ^ (reg >> 8).
#include "common/crc32.h"

#include <array>

namespace {

using CrcTables = std::array<std::array<uint32_t, 256>, 8>;

constexpr CrcTables make_crc_tables()
{
    CrcTables t{};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        t[0][n] = c;
    }
    for (int s = 1; s < 8; ++s)
        for (uint32_t n = 0; n < 256; ++n)
            t[s][n] = t[0][t[s - 1][n] & 0xFF] ^ (t[s - 1][n] >> 8);
    return t;
}

constexpr CrcTables crc_tables = make_crc_tables();

uint32_t crc_register = 0xFFFFFFFFu;

uint32_t load_le32(const uint8_t *p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

}  // namespace

uint32_t crc_fold(uint32_t reg, const uint8_t *data, size_t length)
{
    const auto &t = crc_tables;
    while (length >= 8) {
        uint32_t lo = load_le32(data) ^ reg;
        uint32_t hi = load_le32(data + 4);
        reg = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
              t[3][hi & 0xFF] ^ t[2][(hi >> 8) & 0xFF] ^ t[1][(hi >> 16) & 0xFF] ^ t[0][hi >> 24];
        data += 8;
        length -= 8;
    }
    while (length-- > 0)
        reg = t[0][(reg ^ *data++) & 0xFF] ^ (reg >> 8);
    return reg;
}

void crc_reset()
{
    crc_register = 0xFFFFFFFFu;
}

void crc_update(const uint8_t *data, size_t length)
{
    crc_register = crc_fold(crc_register, data, length);
}

uint32_t crc_final()
{
    return ~crc_register;
}
