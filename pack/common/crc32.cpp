// CRC-32 in two ways that give the same register values:
//
// - Table-driven, processing the input in 8-byte groups through eight
//   derived tables ("slicing by eight"), equivalent to the byte-at-a-time
//   rule reg = table[(reg ^ b) & 0xFF] ^ (reg >> 8). It serves every CPU.
// - Carry-less multiplication (x86 PCLMULQDQ), chosen at run time when the
//   CPU has it, for inputs of 64 bytes and more. The register is folded into
//   the first 16 bytes, and each 16-byte accumulator is carried 128 bits
//   further by multiplying its halves with x^(128+64) and x^128 modulo the
//   polynomial and adding the next 16 bytes (four accumulators side by side
//   over long inputs, carried 512 bits at a time); the last one is then
//   reduced by the table over its 16 bytes. Where the CPU has 256-bit
//   carry-less multiplication (VPCLMULQDQ), inputs of 256 bytes and more
//   are folded eight accumulators at a time, two to a register, carried
//   1024 bits at a time, and then gathered into one. In the reflected bit order of
//   the CRC, a 64 x 64-bit carry-less product comes out shifted by one bit,
//   which the constants absorb (x^n mod P is used as x^(n-33) mod P in the
//   low 32 bits, see fold_constant).
#include "common/crc32.h"

#include <array>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define KSPACK_CRC_CLMUL 1
#endif

namespace {

using CrcTables = std::array<std::array<uint32_t, 256>, 8>;

constexpr uint32_t kReflectedPolynomial = 0xEDB88320u;
constexpr uint64_t kPolynomial = 0x104C11DB7u;  // x^32 + ... + 1, bit i is the coefficient of x^i

constexpr CrcTables make_crc_tables()
{
    CrcTables t{};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? kReflectedPolynomial ^ (c >> 1) : c >> 1;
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

uint32_t fold_by_tables(uint32_t reg, const uint8_t *data, size_t length)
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

#if KSPACK_CRC_CLMUL

constexpr size_t kClmulMinimum = 64;

// x^n modulo the polynomial, bit i the coefficient of x^i.
constexpr uint32_t power_of_x_mod_p(unsigned n)
{
    uint64_t v = 1;
    for (unsigned k = 0; k < n; ++k) {
        v <<= 1;
        if (v & (uint64_t(1) << 32))
            v ^= kPolynomial;
    }
    return uint32_t(v);
}

constexpr uint32_t reflect32(uint32_t v)
{
    uint32_t r = 0;
    for (int i = 0; i < 32; ++i)
        r |= ((v >> i) & 1u) << (31 - i);
    return r;
}

// The multiplier that carries a reflected 64-bit half n bits further.
constexpr uint64_t fold_constant(unsigned n)
{
    return reflect32(power_of_x_mod_p(n - 33));
}

// The first 8 bytes of an accumulator are its higher-order half: the
// multipliers for carrying it 128 bits on, and 512 bits on (four
// accumulators side by side over 64 bytes at a time).
constexpr uint64_t kFold128High = fold_constant(128 + 64);
constexpr uint64_t kFold128Low = fold_constant(128);
constexpr uint64_t kFold512High = fold_constant(512 + 64);
constexpr uint64_t kFold512Low = fold_constant(512);
// And 1024 bits on: eight accumulators side by side, two to each 256-bit
// register, over 128 bytes at a time.
constexpr uint64_t kFold1024High = fold_constant(1024 + 64);
constexpr uint64_t kFold1024Low = fold_constant(1024);
constexpr size_t kWideMinimum = 256;

__attribute__((target("pclmul,sse2"))) inline __m128i load_block(const uint8_t *p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}

// The accumulator carried on by the distance of the constants, plus next.
__attribute__((target("pclmul,sse2"))) inline __m128i carry_on(__m128i acc, __m128i constants, __m128i next)
{
    const __m128i high = _mm_clmulepi64_si128(acc, constants, 0x00);
    const __m128i low = _mm_clmulepi64_si128(acc, constants, 0x11);
    return _mm_xor_si128(_mm_xor_si128(high, low), next);
}

__attribute__((target("pclmul,sse2"))) uint32_t fold_by_clmul(uint32_t reg, const uint8_t *data, size_t length)
{
    const __m128i by128 = _mm_set_epi64x(int64_t(kFold128Low), int64_t(kFold128High));
    const __m128i by512 = _mm_set_epi64x(int64_t(kFold512Low), int64_t(kFold512High));
    __m128i acc = _mm_xor_si128(load_block(data), _mm_cvtsi32_si128(int32_t(reg)));
    if (length >= 128) {
        __m128i acc1 = load_block(data + 16);
        __m128i acc2 = load_block(data + 32);
        __m128i acc3 = load_block(data + 48);
        data += 64;
        length -= 64;
        while (length >= 64) {
            acc = carry_on(acc, by512, load_block(data));
            acc1 = carry_on(acc1, by512, load_block(data + 16));
            acc2 = carry_on(acc2, by512, load_block(data + 32));
            acc3 = carry_on(acc3, by512, load_block(data + 48));
            data += 64;
            length -= 64;
        }
        acc = carry_on(acc, by128, acc1);
        acc = carry_on(acc, by128, acc2);
        acc = carry_on(acc, by128, acc3);
    } else {
        data += 16;
        length -= 16;
    }
    while (length >= 16) {
        acc = carry_on(acc, by128, load_block(data));
        data += 16;
        length -= 16;
    }
    alignas(16) uint8_t last[16];
    _mm_store_si128(reinterpret_cast<__m128i *>(last), acc);
    return fold_by_tables(fold_by_tables(0, last, 16), data, length);
}

// The eight accumulators of the wide fold, two 16-byte lanes to each
// 256-bit register in input order, carried 1024 bits on plus the next 32
// bytes each.
__attribute__((target("vpclmulqdq,avx2"))) inline __m256i carry_wide(__m256i acc, __m256i constants, const uint8_t *next)
{
    const __m256i high = _mm256_clmulepi64_epi128(acc, constants, 0x00);
    const __m256i low = _mm256_clmulepi64_epi128(acc, constants, 0x11);
    const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(next));
    return _mm256_xor_si256(_mm256_xor_si256(high, low), bytes);
}

// The lanes of acc carried on into the one 16-byte accumulator, in order.
__attribute__((target("vpclmulqdq,avx2"))) inline __m128i carry_lanes(__m128i into, __m256i acc, __m128i by128)
{
    into = carry_on(into, by128, _mm256_castsi256_si128(acc));
    return carry_on(into, by128, _mm256_extracti128_si256(acc, 1));
}

// fold_by_clmul for long inputs, with 256-bit carry-less multiplication
// (VPCLMULQDQ): the first 128 bytes fill eight lanes, each lane is carried
// 1024 bits on over every further 128 bytes, and the lanes are then folded
// into one accumulator, in order, to go on as fold_by_clmul does.
// Requires length >= kWideMinimum.
__attribute__((target("vpclmulqdq,avx2,pclmul"))) uint32_t fold_wide(uint32_t reg, const uint8_t *data, size_t length)
{
    const __m256i by1024 = _mm256_set_epi64x(int64_t(kFold1024Low), int64_t(kFold1024High), int64_t(kFold1024Low),
                                             int64_t(kFold1024High));
    const __m128i by128 = _mm_set_epi64x(int64_t(kFold128Low), int64_t(kFold128High));
    __m256i acc0 = _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(data)),
                                    _mm256_castsi128_si256(_mm_cvtsi32_si128(int32_t(reg))));
    __m256i acc1 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(data + 32));
    __m256i acc2 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(data + 64));
    __m256i acc3 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(data + 96));
    for (data += 128, length -= 128; length >= 128; data += 128, length -= 128) {
        acc0 = carry_wide(acc0, by1024, data);
        acc1 = carry_wide(acc1, by1024, data + 32);
        acc2 = carry_wide(acc2, by1024, data + 64);
        acc3 = carry_wide(acc3, by1024, data + 96);
    }
    __m128i acc = _mm256_castsi256_si128(acc0);
    acc = carry_on(acc, by128, _mm256_extracti128_si256(acc0, 1));
    acc = carry_lanes(acc, acc1, by128);
    acc = carry_lanes(acc, acc2, by128);
    acc = carry_lanes(acc, acc3, by128);
    for (; length >= 16; data += 16, length -= 16)
        acc = carry_on(acc, by128, load_block(data));
    alignas(16) uint8_t last[16];
    _mm_store_si128(reinterpret_cast<__m128i *>(last), acc);
    return fold_by_tables(fold_by_tables(0, last, 16), data, length);
}

bool cpu_has_wide_clmul()
{
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("vpclmulqdq") != 0 && __builtin_cpu_supports("avx2") != 0;
    }();
    return has;
}

bool cpu_has_clmul()
{
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("pclmul") != 0;
    }();
    return has;
}

#endif

}  // namespace

uint32_t crc_fold(uint32_t reg, const uint8_t *data, size_t length)
{
#if KSPACK_CRC_CLMUL
    if (length >= kWideMinimum && cpu_has_wide_clmul())
        return fold_wide(reg, data, length);
    if (length >= kClmulMinimum && cpu_has_clmul())
        return fold_by_clmul(reg, data, length);
#endif
    return fold_by_tables(reg, data, length);
}

uint32_t crc_fold_slicing(uint32_t reg, const uint8_t *data, size_t length)
{
    return fold_by_tables(reg, data, length);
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
