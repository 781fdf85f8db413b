// Magic values of the gzip member and the zip records, as 16- or 32-bit
// little-endian values. See doc/gzip-member.md and doc/zip-entry.md.
#pragma once

#include <cstdint>

inline constexpr uint16_t kGzipMagic = 0x8B1F;          // bytes 1F 8B
inline constexpr uint8_t kGzipMethodDeflate = 8;
inline constexpr uint16_t kZipMagicLow = 0x4B50;        // bytes 50 4B
inline constexpr uint16_t kZipLocalHeaderHigh = 0x0403; // bytes 03 04
inline constexpr uint32_t kZipLocalHeaderSignature = 0x04034B50;
inline constexpr uint32_t kZipDescriptorSignature = 0x08074B50;
inline constexpr uint32_t kZipCentralHeaderSignature = 0x02014B50;
inline constexpr uint32_t kZipEndRecordSignature = 0x06054B50;
inline constexpr uint32_t kZip64EndRecordSignature = 0x06064B50;
inline constexpr uint32_t kZip64EndLocatorSignature = 0x07064B50;
inline constexpr uint16_t kZip64ExtraTag = 0x0001;
inline constexpr uint16_t kZipMethodStored = 0;
inline constexpr uint16_t kZipMethodDeflate = 8;

// Record sizes and fixed field values of the containers.
inline constexpr uint32_t kGzipHeaderSize = 10;        // as written: no optional fields
inline constexpr uint32_t kGzipTrailerSize = 8;        // CRC32, ISIZE
inline constexpr uint32_t kZipLocalHeaderSize = 30;    // before the name and extra field
inline constexpr uint32_t kZipDescriptorSize = 16;     // with its signature
inline constexpr uint32_t kZipCentralHeaderSize = 46;  // before the name, extra field, comment
inline constexpr uint32_t kZipEndRecordSize = 22;      // before the comment
inline constexpr uint16_t kZipDescriptorFlag = 0x0008; // general purpose flag bit 3
inline constexpr uint16_t kZipVersionNeeded = 19;
inline constexpr uint16_t kZipVersionMadeBy = 20;

// Zip64: an entry whose sizes, or an archive whose central directory
// offset, reach kZip64Mark keep them in 64-bit fields; the 32-bit fields
// then hold the mark itself. Writers switch at the mark, readers of a data
// descriptor tell its two forms apart by the entry's size.
inline constexpr uint32_t kZip64Mark = 0xFFFFFFFFu;
inline constexpr uint16_t kZip64Version = 45;               // made by, needed to extract
inline constexpr uint32_t kZip64DescriptorSize = 24;        // signature, CRC-32, two 8-byte sizes
inline constexpr uint32_t kZip64ExtraSize = 20;             // tag, length, two 8-byte sizes
inline constexpr uint32_t kZip64EndRecordSize = 56;
inline constexpr uint32_t kZip64EndLocatorSize = 20;
