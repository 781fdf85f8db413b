// compress_whole_stream: the member it writes is the one the ZIP export
// writes (gzip, at every level, over reads of any size; the zip container
// read back by the library), and each failure is reported as the side that
// failed: the writer's refusal before a failed read, a failed read, a
// level the engine refuses. Nothing is held after any of them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "common/callbacks.h"
#include "common/error_code.h"
#include "common/memory.h"
#include "exports/compress_stream.h"
#include "exports/expand_stream.h"
#include "kspack16.h"
#include "support/test_support.h"

namespace {

// A reader over bytes in pieces of at most piece bytes, failing instead of
// ending when fail_at_end.
struct Reader {
    const Bytes *data;
    size_t piece;
    size_t taken = 0;
    bool fail_at_end = false;
};

int64_t read_piece(uint8_t *bytes, size_t room, void *context)
{
    auto *in = static_cast<Reader *>(context);
    size_t n = std::min({room, in->piece, in->data->size() - in->taken});
    if (n == 0)
        return in->fail_at_end ? kCompressReadFailed : 0;
    std::copy_n(in->data->begin() + long(in->taken), n, bytes);
    in->taken += n;
    return int64_t(n);
}

// A writer that collects, refusing everything after room bytes.
struct Writer {
    Bytes bytes;
    size_t room = SIZE_MAX;
    size_t largest_block = 0;
};

bool write_block(const uint8_t *bytes, size_t count, void *context)
{
    auto *out = static_cast<Writer *>(context);
    if (out->bytes.size() + count > out->room)
        return false;
    out->largest_block = std::max(out->largest_block, count);
    out->bytes.insert(out->bytes.end(), bytes, bytes + count);
    return true;
}

Bytes zip_export_output(const Bytes &data, int16_t level)
{
    TempDir dir;
    write_file(dir.file("in"), data);
    EXPECT_EQ(ZIP(dir.file("in").c_str(), dir.file("in.gz").c_str(), level), 0);
    return read_file(dir.file("in.gz"));
}

TEST(compress_stream, gzip_member_is_the_zip_exports_at_every_level)
{
    Bytes data = make_sample(SampleKind::text, 300000, 5);
    for (int16_t level = 1; level <= 9; ++level) {
        for (size_t piece : {size_t(1000), size_t(65536)}) {
            SCOPED_TRACE(testing::Message() << "level " << level << " pieces of " << piece);
            Reader in{&data, piece};
            Writer out;
            CompressOutcome outcome;
            compress_whole_stream(read_piece, &in, write_block, &out, kContainerGzip, level, &outcome);
            EXPECT_EQ(outcome.stop, CompressStop::complete);
            EXPECT_EQ(outcome.status, 0);
            EXPECT_EQ(outcome.input_bytes, data.size());
            EXPECT_EQ(outcome.output_bytes, out.bytes.size());
            EXPECT_LE(out.largest_block, size_t(64 * 1024));
            EXPECT_TRUE(out.bytes == zip_export_output(data, level));
        }
    }
    EXPECT_EQ(held_memory_blocks(), 0);
}

bool collect(const uint8_t *bytes, size_t count, void *context)
{
    auto *out = static_cast<Bytes *>(context);
    out->insert(out->end(), bytes, bytes + count);
    return true;
}

// The next byte of the member being expanded, for expand_all_members.
const Bytes *member = nullptr;
size_t member_at = 0;
int take_byte()
{
    return member_at < member->size() ? (*member)[member_at++] : -1;
}
int peek_byte()
{
    return member_at < member->size() ? (*member)[member_at] : -1;
}

TEST(compress_stream, empty_input_and_the_zip_container_read_back)
{
    for (size_t size : {size_t(0), size_t(100000)}) {
        SCOPED_TRACE(size);
        Bytes data = make_sample(SampleKind::binary, size, 6);
        Reader in{&data, 4096};
        Writer out;
        CompressOutcome outcome;
        compress_whole_stream(read_piece, &in, write_block, &out, kContainerZip, 6, &outcome);
        ASSERT_EQ(outcome.stop, CompressStop::complete);
        EXPECT_EQ(out.bytes[0], 'P');
        member = &out.bytes;
        member_at = 0;
        Bytes back;
        ExpandOutcome expanded;
        expand_all_members(take_byte, peek_byte, collect, &back, &expanded);
        EXPECT_EQ(expanded.stop, ExpandStop::complete);
        EXPECT_EQ(expanded.container, kContainerZip);
        EXPECT_TRUE(back == data);
    }
}

TEST(compress_stream, failures_name_the_side_that_failed)
{
    Bytes data = make_sample(SampleKind::random, 200000, 7);
    struct Case {
        const char *name;
        bool fail_read;
        size_t room;
        int16_t level;
        CompressStop stop;
        uint16_t status;
    } cases[] = {
        {"read_fails", true, SIZE_MAX, 6, CompressStop::read_failed, kErrorGeneric},
        {"writer_refuses_the_header", false, 0, 6, CompressStop::write_failed, kErrorWrite},
        {"writer_refuses_midway", false, 70000, 6, CompressStop::write_failed, kErrorWrite},
        // The refusal comes before the input ends: the read never fails.
        {"writer_refuses_before_a_read_would_fail", true, 70000, 6, CompressStop::write_failed, kErrorWrite},
        {"level_refused", false, SIZE_MAX, 10, CompressStop::failed, kErrorReserved},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Reader in{&data, 32768};
        in.fail_at_end = c.fail_read;
        Writer out;
        out.room = c.room;
        CompressOutcome outcome;
        compress_whole_stream(read_piece, &in, write_block, &out, kContainerGzip, c.level, &outcome);
        EXPECT_EQ(outcome.stop, c.stop);
        EXPECT_EQ(outcome.status, c.status);
        EXPECT_LE(out.bytes.size(), c.room);
        EXPECT_EQ(held_memory_blocks(), 0);
    }
}

}  // namespace
