// expand_all_members, the member-at-a-time expansion that kspack unzip
// uses, driven in memory: every member of a multi-member gzip stream, what
// follows the last member, the single zip entry, and where it stops on
// failures.
#include <gtest/gtest.h>

#include <algorithm>

#include "common/callbacks.h"
#include "common/crc32.h"
#include "common/error_code.h"
#include "compress/compressor.h"
#include "exports/expand_stream.h"
#include "compress/compress_helpers.h"
#include "support/test_support.h"

namespace {

// A gzip member or zip file of data, from the library's own compressor.
Bytes compressed(const Bytes &data, uint8_t container)
{
    reset_memory_sink();
    EXPECT_EQ(compress_begin(memory_sink, container, 6), 0);
    for (size_t at = 0; at < data.size(); at += 32768) {
        uint16_t length = uint16_t(std::min<size_t>(32768, data.size() - at));
        EXPECT_EQ(compress_write(data.data() + at, length), length);
    }
    EXPECT_NE(compress_end(), kFailed32);
    return memory_sink_bytes();
}

Bytes joined(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes &part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

Bytes text(const char *s)
{
    return Bytes(s, s + std::char_traits<char>::length(s));
}

// The input, and how far the engine has taken it.
const Bytes *input = nullptr;
size_t taken = 0;

int take_byte()
{
    return taken < input->size() ? (*input)[taken++] : -1;
}

int peek_byte()
{
    return taken < input->size() ? (*input)[taken] : -1;
}

struct Collected {
    Bytes bytes;
    size_t refuse_after = SIZE_MAX;  // the writer fails once this many bytes are stored
    size_t writes = 0;               // calls of the writer
    size_t largest = 0;              // the most bytes handed over in one call
};

bool collect(const uint8_t *bytes, size_t count, void *context)
{
    auto *out = static_cast<Collected *>(context);
    ++out->writes;
    out->largest = std::max(out->largest, count);
    if (out->bytes.size() + count > out->refuse_after)
        return false;
    out->bytes.insert(out->bytes.end(), bytes, bytes + count);
    return true;
}

ExpandOutcome expand(const Bytes &data, Collected *out)
{
    input = &data;
    taken = 0;
    ExpandOutcome outcome;
    expand_all_members(take_byte, peek_byte, collect, out, &outcome);
    return outcome;
}

// The input handed over in blocks of block_size bytes.
size_t block_size = 0;
size_t take_block(const uint8_t **bytes, void *context)
{
    EXPECT_EQ(context, &taken);  // the pointer given with the source, passed on
    size_t n = std::min(block_size, input->size() - taken);
    *bytes = input->data() + taken;
    taken += n;
    return n;
}

ExpandOutcome expand_in_blocks(const Bytes &data, size_t size, Collected *out)
{
    input = &data;
    taken = 0;
    block_size = size;
    ExpandOutcome outcome;
    expand_all_members_in_blocks(take_block, &taken, collect, out, &outcome);
    return outcome;
}

// The same outcome and bytes through the block source, whatever the blocks.
void expect_same_in_blocks(const Bytes &data, const ExpandOutcome &by_bytes, const Collected &bytes_out)
{
    for (size_t size : {size_t(1), size_t(7), size_t(17), size_t(4096), size_t(1) << 20}) {
        SCOPED_TRACE(size);
        Collected out;
        out.refuse_after = bytes_out.refuse_after;
        ExpandOutcome outcome = expand_in_blocks(data, size, &out);
        EXPECT_EQ(int(outcome.stop), int(by_bytes.stop));
        EXPECT_EQ(outcome.status, by_bytes.status);
        EXPECT_EQ(outcome.container, by_bytes.container);
        EXPECT_EQ(outcome.members, by_bytes.members);
        EXPECT_EQ(outcome.output_bytes, by_bytes.output_bytes);
        EXPECT_TRUE(out.bytes == bytes_out.bytes);
    }
}

TEST(expand_stream, members_trailers_and_failures)
{
    const Bytes a = make_sample(SampleKind::text, 40000, 1), b = make_sample(SampleKind::binary, 70000, 2);
    const Bytes ga = compressed(a, kContainerGzip), gb = compressed(b, kContainerGzip),
                gempty = compressed({}, kContainerGzip), za = compressed(a, kContainerZip);
    Bytes damaged_second = joined({ga, gb});
    damaged_second[ga.size() + gb.size() / 2] ^= 0x10;
    Bytes bad_crc_second = joined({ga, gb});
    bad_crc_second[ga.size() + gb.size() - 6] ^= 0x01;

    struct Case {
        const char *name;
        Bytes data;
        ExpandStop stop;
        uint16_t status;     // for a failure 0: any code
        uint8_t container;
        uint32_t members;
        Bytes output;        // what the writer received
        size_t taken;        // bytes of the input the engine took (SIZE_MAX: not checked)
    } cases[] = {
        {"one member", ga, ExpandStop::complete, 0, kContainerGzip, 1, a, ga.size()},
        {"three members, one of them empty", joined({ga, gempty, gb}), ExpandStop::complete, 0, kContainerGzip, 3,
         joined({a, b}), ga.size() + gempty.size() + gb.size()},
        {"trailing bytes after two members", joined({ga, gb, text("not a member")}), ExpandStop::trailing_garbage, 0,
         kContainerGzip, 2, joined({a, b}), SIZE_MAX},
        {"trailing zeros", joined({ga, Bytes(100, 0)}), ExpandStop::trailing_garbage, 0, kContainerGzip, 1, a,
         SIZE_MAX},
        {"a zip header after a member is not a member", joined({ga, za}), ExpandStop::trailing_garbage, 0,
         kContainerGzip, 1, a, SIZE_MAX},
        {"zip entry", za, ExpandStop::complete, 0, kContainerZip, 1, a, SIZE_MAX},
        {"damaged second member", damaged_second, ExpandStop::failed, 0, kContainerGzip, 1, {}, SIZE_MAX},
        {"second member with a wrong CRC", bad_crc_second, ExpandStop::failed, kErrorBadCrc, kContainerGzip, 1, {},
         SIZE_MAX},
        {"second member cut short", joined({ga, Bytes(gb.begin(), gb.begin() + 100)}), ExpandStop::failed, 0,
         kContainerGzip, 1, {}, SIZE_MAX},
        {"neither format", text("plain text, not compressed"), ExpandStop::failed, kErrorBadMagic, 0, 0, {}, SIZE_MAX},
        {"empty input", {}, ExpandStop::failed, kErrorBadMagic, 0, 0, {}, SIZE_MAX},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Collected out;
        ExpandOutcome outcome = expand(c.data, &out);
        EXPECT_EQ(int(outcome.stop), int(c.stop));
        if (c.status != 0 || c.stop != ExpandStop::failed) {
            EXPECT_EQ(outcome.status, c.status);
        } else {
            EXPECT_NE(outcome.status, 0);
        }
        if (c.container != 0) {
            EXPECT_EQ(outcome.container, c.container);
        }
        EXPECT_EQ(outcome.members, c.members);
        if (c.stop != ExpandStop::failed) {
            EXPECT_TRUE(out.bytes == c.output);
            EXPECT_EQ(outcome.output_bytes, c.output.size());
        }
        if (c.taken != SIZE_MAX) {
            EXPECT_EQ(taken, c.taken);
        }
        expect_same_in_blocks(c.data, outcome, out);
    }
}

TEST(expand_stream, two_zip_entries_and_a_refusing_writer)
{
    // A second local file header right after the first entry.
    const Bytes a = make_sample(SampleKind::text, 5000, 3);
    Bytes za = compressed(a, kContainerZip);
    const size_t entry = za.size() - 16 - 46 - 22 + 16;  // local header, data and descriptor
    Bytes two = Bytes(za.begin(), za.begin() + entry);
    two.insert(two.end(), za.begin(), za.end());
    Collected out;
    ExpandOutcome outcome = expand(two, &out);
    EXPECT_EQ(int(outcome.stop), int(ExpandStop::multiple_entries));
    EXPECT_EQ(outcome.status, kErrorMoreData);
    expect_same_in_blocks(two, outcome, out);

    Collected refusing;
    refusing.refuse_after = 1000;
    outcome = expand(compressed(make_sample(SampleKind::random, 100000, 4), kContainerGzip), &refusing);
    EXPECT_EQ(int(outcome.stop), int(ExpandStop::write_failed));
    EXPECT_EQ(outcome.status, kErrorWrite);
    EXPECT_EQ(refusing.bytes.size(), 0u);
    expect_same_in_blocks(compressed(make_sample(SampleKind::random, 100000, 4), kContainerGzip), outcome, refusing);
}

// The writer is handed the output in pieces of 256 KB, the last one
// shorter (a file is written in few large writes), and the whole pieces
// decoded before a failure are handed over before the failure is reported.
TEST(expand_stream, output_in_large_pieces_and_the_bytes_before_a_failure)
{
    constexpr size_t kPiece = 256 * 1024;
    constexpr size_t kRead = 32768;
    const struct Case {
        const char *name;
        size_t size;
    } cases[] = {
        {"empty", 0},           {"one read", kRead},          {"just under a piece", kPiece - 1},
        {"one piece", kPiece},  {"just over a piece", kPiece + 1}, {"several pieces", 3 * kPiece + 12345},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes data = make_sample(SampleKind::text, c.size, 5);
        const Bytes gz = compressed(data, kContainerGzip);
        Collected out;
        ExpandOutcome outcome = expand(gz, &out);
        EXPECT_EQ(int(outcome.stop), int(ExpandStop::complete));
        EXPECT_TRUE(out.bytes == data);
        EXPECT_EQ(out.writes, (c.size + kPiece - 1) / kPiece);
        EXPECT_LE(out.largest, kPiece);
        expect_same_in_blocks(gz, outcome, out);
    }

    const Bytes data = make_sample(SampleKind::binary, 1000000, 6);
    const Bytes gz = compressed(data, kContainerGzip);
    const Bytes cut(gz.begin(), gz.begin() + long(gz.size() * 3 / 4));
    Collected out;
    ExpandOutcome outcome = expand(cut, &out);
    EXPECT_EQ(int(outcome.stop), int(ExpandStop::failed));
    EXPECT_GT(out.bytes.size(), kPiece);  // the pieces before the failing one
    EXPECT_EQ(out.bytes.size() % kPiece, 0u);
    ASSERT_LE(out.bytes.size(), data.size());
    EXPECT_TRUE(std::equal(out.bytes.begin(), out.bytes.end(), data.begin()));
    expect_same_in_blocks(cut, outcome, out);
}

}  // namespace

namespace {

// A gzip member of data whose header has the fields flags asks for: FHCRC
// (its CRC16 off by one with bad_crc), FEXTRA, FNAME "a.txt", FCOMMENT.
Bytes gzip_member_with(const Bytes &data, uint8_t flags, bool bad_crc = false)
{
    const Bytes plain = compressed(data, kContainerGzip);
    Bytes h = {0x1F, 0x8B, 0x08, flags, 0x00, 0xF1, 0x53, 0x65, 0x00, 0x03};  // MTIME 1700000000
    if (flags & 0x04)
        h = joined({h, {4, 0}, text("xyzw")});
    if (flags & 0x08)
        h = joined({h, text("a.txt"), {0}});
    if (flags & 0x10)
        h = joined({h, text("note"), {0}});
    if (flags & 0x02) {
        const uint32_t crc = crc_fold(0xFFFFFFFFu, h.data(), h.size()) ^ 0xFFFFFFFFu ^ (bad_crc ? 1u : 0u);
        h = joined({h, {uint8_t(crc), uint8_t(crc >> 8)}});
    }
    return joined({h, Bytes(plain.begin() + 10, plain.end())});
}

Bytes zip_entry_named(const Bytes &data, const char *name)
{
    uint32_t end = 0;
    const Bytes out = compress_entry(data, kContainerZip, EntryHeader{name, true, 1700000000}, &end);
    EXPECT_NE(end, kFailed32);
    return out;
}

}  // namespace

TEST(expand_stream, other_writers_forms_are_read_only_when_asked_for)
{
    const Bytes data = make_sample(SampleKind::text, 20000, 7);
    struct Case {
        const char *name;
        Bytes input;
        uint16_t status_off;     // the status without other_writers (as UNZIP reads)
        uint16_t status_on;      // with it
        const char *recorded;    // the name the record holds with it, null: none
        bool header_crc_bad;
    } cases[] = {
        {"gzip FHCRC", gzip_member_with(data, 0x02), kErrorReserved, 0, nullptr, false},
        {"gzip every field", gzip_member_with(data, 0x1E), kErrorReserved, 0, "a.txt", false},
        {"gzip FNAME without FHCRC", gzip_member_with(data, 0x08), 0, 0, "a.txt", false},
        {"gzip bad FHCRC", gzip_member_with(data, 0x1E, true), kErrorReserved, kErrorBadCrc, "a.txt", true},
        {"zip UTF-8 name", zip_entry_named(data, "\xc3\xa9t\xc3\xa9.txt"), kErrorReserved, 0, "\xc3\xa9t\xc3\xa9.txt",
         false},
        {"zip ASCII name", zip_entry_named(data, "dir/x.txt"), 0, 0, "dir/x.txt", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Collected off_out;
        ExpandOutcome off = expand(c.input, &off_out);
        EXPECT_EQ(off.status, c.status_off);

        HeaderRecord record{};
        ExpandOptions options;
        options.other_writers = true;
        options.first_header = &record;
        Collected on_out;
        input = &c.input;
        taken = 0;
        ExpandOutcome on;
        expand_all_members(take_byte, peek_byte, collect, &on_out, &on, options);
        EXPECT_EQ(on.status, c.status_on);
        if (c.status_on == 0) {
            EXPECT_TRUE(on_out.bytes == data);
        }
        EXPECT_TRUE(record.filled);
        EXPECT_EQ(record.header_crc_bad, c.header_crc_bad);
        EXPECT_EQ(record.has_name, c.recorded != nullptr);
        if (c.recorded != nullptr) {
            EXPECT_EQ(std::string(record.name, record.name_length), c.recorded);
        }
        if (record.container == kContainerGzip) {
            EXPECT_EQ(record.time, 1700000000u);
        }

        // The header alone gives the same record.
        HeaderRecord peeked{};
        EXPECT_EQ(peek_header(c.input.data(), c.input.size(), true, &peeked), !c.header_crc_bad);
        EXPECT_EQ(std::string(peeked.name, peeked.name_length), std::string(record.name, record.name_length));
    }
}
