// The byte callbacks through which the engines meet their files.
#pragma once

#include <cstddef>
#include <cstdint>

// Returns the next input byte as 0..255, or -1 once no byte is left; it
// keeps returning -1 after the end. It may also leave through the caller's
// recovery point instead of returning.
using ByteSource = int (*)();
inline constexpr int kSourceEnded = -1;  // what a ByteSource returns once no byte is left

// Hands over the next block of input: stores a pointer to its bytes in
// *bytes and returns their count, or 0 once no byte is left (and 0 ever
// after). The bytes stay valid until the next call. context is the pointer
// the caller gave with the source, passed on unchanged. Like a ByteSource
// it may leave through the caller's recovery point instead of returning.
using BlockSource = size_t (*)(const uint8_t **bytes, void *context);

// Stores the low 8 bits of its argument (the upper bits carry nothing);
// returns -1 when the byte could not be stored, any other value otherwise.
using ByteSink = int (*)(uint16_t byte);

// Stores length bytes from bytes, in order; returns -1 when they could not
// all be stored, any other value otherwise. context is the pointer the
// caller gave with the sink, passed on unchanged. Like a ByteSink it may
// leave through the caller's recovery point instead of returning.
using BlockSink = int (*)(const uint8_t *bytes, size_t length, void *context);

// Container selector: the compressor takes 1 or 2; the decompressor treats
// every other value as "detect from the first bytes".
inline constexpr uint8_t kContainerDetect = 0;
inline constexpr uint8_t kContainerZip = 1;
inline constexpr uint8_t kContainerGzip = 2;

// 16- and 32-bit results in which all bits set mean failure.
inline constexpr uint16_t kFailed16 = 0xFFFF;
inline constexpr uint32_t kFailed32 = 0xFFFFFFFFu;
inline constexpr uint64_t kFailed64 = ~uint64_t(0);

// A byte count in a 32-bit result: counts beyond kLargestByteCount32 are
// reported as it, so that a count never reads as kFailed32.
inline constexpr uint32_t kLargestByteCount32 = 0xFFFFFFFEu;
inline constexpr uint32_t saturate_byte_count(uint64_t count)
{
    return count > kLargestByteCount32 ? kLargestByteCount32 : uint32_t(count);
}
