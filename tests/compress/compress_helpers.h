// Shared steps of the compressor tests: running a whole stream into the
// memory sink, and reading little-endian fields of the output.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

#include "common/callbacks.h"
#include "compress/compressor.h"
#include "support/test_support.h"

// Compresses data in chunks of chunk bytes into a fresh memory sink.
// Returns the sink's bytes; end_result receives compress_end's result.
inline Bytes compress_stream(const Bytes &data, int16_t level, uint16_t container = kContainerGzip,
                             size_t chunk = 1024, uint32_t *end_result = nullptr)
{
    reset_memory_sink();
    EXPECT_EQ(compress_begin(memory_sink, container, level), 0);
    for (size_t at = 0; at < data.size(); at += chunk) {
        uint16_t n = uint16_t(std::min(chunk, data.size() - at));
        EXPECT_EQ(compress_write(data.data() + at, n), n);
    }
    uint32_t result = compress_end();
    if (end_result != nullptr)
        *end_result = result;
    EXPECT_EQ(result, memory_sink_bytes().size());
    return memory_sink_bytes();
}

// A block sink that appends to the Bytes its context points to.
inline int append_to_bytes(const uint8_t *bytes, size_t length, void *context)
{
    auto *into = static_cast<Bytes *>(context);
    into->insert(into->end(), bytes, bytes + length);
    return 0;
}

// A whole stream of data (below 64 KB) begun with compress_begin_entry at
// level 6; *result gets compress_end's result.
inline Bytes compress_entry(const Bytes &data, uint16_t container, const EntryHeader &entry, uint32_t *result)
{
    Bytes out;
    EXPECT_EQ(compress_begin_entry(append_to_bytes, &out, container, 6, &entry), 0);
    if (!data.empty()) {
        EXPECT_EQ(compress_write(data.data(), uint16_t(data.size())), data.size());
    }
    *result = compress_end();
    return out;
}

inline uint32_t read_le(const Bytes &b, size_t at, int bytes)
{
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = v << 8 | b.at(at + size_t(i));
    return v;
}
