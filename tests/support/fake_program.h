// A small stand-in for a Windows program in the tests of one-file setups:
// a PE image with nothing but its headers and sections of raw data, laid
// out as the PE format describes (DOS header pointing at "PE\0\0" at 0x80,
// the COFF header, a PE32 or PE32+ optional header with 16 data
// directories, the section table; headers end at 0x400, each section takes
// 0x200 bytes after them), optionally followed by a COFF symbol table with
// its string table as an unstripped build keeps it.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

struct FakeProgram {
    bool pe32_plus = true;
    uint16_t sections = 2;
    uint32_t symbols = 0;  // COFF symbols after the sections (with an 8-byte string table)
};

inline void put_le(std::vector<uint8_t> *bytes, size_t at, uint32_t value, int width)
{
    for (int i = 0; i < width; ++i)
        (*bytes)[at + i] = uint8_t(value >> (8 * i));
}

// Where the certificate table's entry of the data directories lies.
inline size_t fake_certificate_entry(const FakeProgram &shape)
{
    return 0x80 + 24 + (shape.pe32_plus ? 112 : 96) + 4 * 8;
}

inline std::vector<uint8_t> make_fake_program(const FakeProgram &shape = {})
{
    const size_t headers = 0x400, section_size = 0x200;
    size_t image = headers + shape.sections * section_size;
    size_t size = image + (shape.symbols ? shape.symbols * 18 + 8 : 0);
    std::vector<uint8_t> bytes(size, 0);
    for (size_t i = headers; i < image; ++i)
        bytes[i] = uint8_t(i * 7);
    bytes[0] = 'M';
    bytes[1] = 'Z';
    put_le(&bytes, 0x3C, 0x80, 4);
    std::memcpy(&bytes[0x80], "PE\0\0", 4);
    uint16_t optional_size = shape.pe32_plus ? 240 : 224;
    put_le(&bytes, 0x84, shape.pe32_plus ? 0x8664 : 0x14C, 2);
    put_le(&bytes, 0x86, shape.sections, 2);
    put_le(&bytes, 0x8C, shape.symbols ? uint32_t(image) : 0, 4);
    put_le(&bytes, 0x90, shape.symbols, 4);
    put_le(&bytes, 0x94, optional_size, 2);
    size_t optional = 0x98;
    put_le(&bytes, optional, shape.pe32_plus ? 0x20B : 0x10B, 2);
    put_le(&bytes, optional + 60, uint32_t(headers), 4);
    put_le(&bytes, optional + (shape.pe32_plus ? 108 : 92), 16, 4);
    for (uint16_t s = 0; s < shape.sections; ++s) {
        size_t at = optional + optional_size + 40 * s;
        std::memcpy(&bytes[at], ".data\0\0\0", 8);
        put_le(&bytes, at + 16, uint32_t(section_size), 4);
        put_le(&bytes, at + 20, uint32_t(headers + s * section_size), 4);
    }
    if (shape.symbols)
        put_le(&bytes, image + shape.symbols * 18, 8, 4);
    return bytes;
}
