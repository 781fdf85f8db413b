// The stream interface: exact container bytes, the zip records, the time
// stamp, parameter and call-order checks, failures of the sink and of
// memory, and agreement with the standard gzip tool.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>

#include "common/crc32.h"
#include "common/error_code.h"
#include "common/memory.h"
#include "compress/compress_helpers.h"
#include "compress/deflate_reader.h"
#include "compress/state.h"
#include "compress/stream.h"

using namespace compressor;

namespace {

// With no input the member is 20 bytes: a 10-byte header, one final block of fixed codes holding
// just the end-of-block symbol (3 + 7 bits, padded to the bytes 03 00), and 8 zero bytes for the
// CRC-32 and the length. With the bytes spelled out, a change to a header field shows here
// directly instead of in a comparison with another stream.
TEST(compress_stream, empty_gzip_member_bytes)
{
    // The XFL byte is 4 for level 1 and 2 for level 9. Levels 2 and 8, right next to the two
    // marked ones, must give 0 just as level 6 does.
    struct Case {
        int16_t level;
        uint8_t xfl;
    } cases[] = {{6, 0x00}, {1, 0x04}, {9, 0x02}, {2, 0x00}, {8, 0x00}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.level);
        uint32_t result = 0;
        Bytes out = compress_stream({}, c.level, kContainerGzip, 1024, &result);
        Bytes expected = {0x1F, 0x8B, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, c.xfl, 0x00,
                          0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
        EXPECT_EQ(out, expected);
        EXPECT_EQ(result, 20u);
    }
}

// The 116 bytes are a 30-byte local header with no name, 2 bytes of data, a 16-byte data
// descriptor, a 46-byte central directory header and a 22-byte end record. The offsets below
// follow from these sizes: the descriptor is at 30 + 2 = 32, the central header at 32 + 16 = 48
// and the end record at 48 + 46 = 94.
TEST(compress_stream, empty_zip_file_records)
{
    uint32_t result = 0;
    Bytes out = compress_stream({}, 5, kContainerZip, 1024, &result);
    ASSERT_EQ(out.size(), 116u);
    EXPECT_EQ(result, 116u);
    EXPECT_EQ(read_le(out, 0, 4), 0x04034B50u);
    EXPECT_EQ(read_le(out, 4, 2), 19u);
    // Bit 3 says that the CRC and sizes follow the data in a descriptor, since a stream can't know
    // them when it writes the local header.
    EXPECT_EQ(read_le(out, 6, 2), 0x0008u);
    EXPECT_EQ(read_le(out, 8, 2), 8u);
    EXPECT_EQ(Bytes(out.begin() + 30, out.begin() + 32), (Bytes{0x03, 0x00}));
    EXPECT_EQ(read_le(out, 32, 4), 0x08074B50u);
    EXPECT_EQ(read_le(out, 36, 4), 0u);  // CRC-32
    EXPECT_EQ(read_le(out, 40, 4), 2u);  // compressed size
    EXPECT_EQ(read_le(out, 44, 4), 0u);  // uncompressed size
    EXPECT_EQ(read_le(out, 48, 4), 0x02014B50u);
    EXPECT_EQ(read_le(out, 94, 4), 0x06054B50u);
    EXPECT_EQ(read_le(out, 94 + 8, 2), 1u);
    EXPECT_EQ(read_le(out, 94 + 10, 2), 1u);
    // The end record gives the size of the central directory (one header, 46 bytes) and then its
    // offset (48); a reader finds the entry through these two.
    EXPECT_EQ(read_le(out, 94 + 12, 4), 46u);
    EXPECT_EQ(read_le(out, 94 + 16, 4), 48u);
}

// Values stored twice in the file must agree: flags, time stamp, CRC and both sizes. The
// compressed size is taken from the decoder and not from the records, so a wrong size can't hide
// by being wrong in both places.
TEST(compress_stream, zip_records_agree)
{
    Bytes data = make_sample(SampleKind::text, 50000, 2);
    struct Case {
        int16_t level;
        uint16_t flag;
    } cases[] = {{1, 0x000C}, {5, 0x0008}, {9, 0x000A}};
    // Bits 1 and 2 of the flags carry the level's class beside bit 3: level 1 adds 4 (8 + 4 =
    // 0x000C), level 9 adds 2 (0x000A) and level 5 adds nothing.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.level);
        Bytes out = compress_stream(data, c.level, kContainerZip);
        // The data begins at offset 30 because the entry has no name. The decoder gets the rest of
        // the file too and reports in bytes_used where the deflate data really ends.
        Decoded d = read_deflate(out.data() + 30, out.size() - 30);
        ASSERT_TRUE(d.ok) << d.error;
        EXPECT_EQ(d.output, data);
        uint32_t csize = uint32_t(d.bytes_used);
        size_t desc = 30 + csize, central = desc + 16, end = central + 46;
        ASSERT_EQ(out.size(), end + 22);
        // crc_fold is given the raw register, so the caller supplies the starting value of all
        // ones and inverts the result to get the CRC-32 that the records hold.
        uint32_t crc = crc_fold(0xFFFFFFFFu, data.data(), data.size()) ^ 0xFFFFFFFFu;
        EXPECT_EQ(read_le(out, 6, 2), c.flag);
        EXPECT_EQ(read_le(out, central + 8, 2), c.flag);
        EXPECT_EQ(read_le(out, 10, 4), read_le(out, central + 12, 4));  // time and date
        EXPECT_EQ(read_le(out, desc + 4, 4), crc);
        EXPECT_EQ(read_le(out, central + 16, 4), crc);
        EXPECT_EQ(read_le(out, desc + 8, 4), csize);
        EXPECT_EQ(read_le(out, central + 20, 4), csize);
        EXPECT_EQ(read_le(out, desc + 12, 4), data.size());
        EXPECT_EQ(read_le(out, central + 24, 4), data.size());
        EXPECT_EQ(read_le(out, central + 4, 2), 20u);
        EXPECT_EQ(read_le(out, central + 6, 2), 19u);
        // The central directory's offset is the local header, the data and the descriptor: 30 +
        // csize + 16 = csize + 46.
        EXPECT_EQ(read_le(out, end + 16, 4), csize + 46);
    }
}

// The date is in the high half (year since 1980, month, day) and the time in the low half (hour,
// minute, seconds halved). For 17:30:00 the low half is 17 << 11 | 30 << 5 = 0x8BC0. Second 59 is
// stored as 29, and a year before 1980 is clamped to midnight on 1 January 1980, dropping its own
// month, day and hour.
TEST(compress_stream, dos_time_stamp)
{
    struct Case {
        const char *name;
        int year, month, day, hour, minute, second;
        uint32_t expected;
    } cases[] = {
        {"17:30:00", 2026, 12, 31, 17, 30, 0, uint32_t((46 << 9 | 12 << 5 | 31) << 16 | 0x8BC0)},
        {"odd seconds round down", 2000, 1, 2, 0, 0, 59, uint32_t((20 << 9 | 1 << 5 | 2) << 16 | 29)},
        {"first representable day", 1980, 1, 1, 23, 59, 58, uint32_t((0 << 9 | 1 << 5 | 1) << 16 | 23 << 11 | 59 << 5 | 29)},
        {"before 1980", 1970, 6, 15, 12, 0, 0, uint32_t((1 << 5 | 1) << 16)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::tm t{};
        // std::tm counts years from 1900 and months from 0, unlike the DOS date, whose months
        // start at 1.
        t.tm_year = c.year - 1900;
        t.tm_mon = c.month - 1;
        t.tm_mday = c.day;
        t.tm_hour = c.hour;
        t.tm_min = c.minute;
        t.tm_sec = c.second;
        EXPECT_EQ(pack_dos_time_stamp(t), c.expected);
    }
}

// The two platform functions take their arguments in opposite order. Both fill the caller's
// struct, so the result doesn't depend on a shared static buffer as with std::localtime.
std::tm local_time(std::time_t t)
{
    std::tm out{};
#if defined(_WIN32)
    localtime_s(&out, &t);
#else
    localtime_r(&t, &out);
#endif
    return out;
}

// The clock may tick during the test, so the stamp is bounded by the times taken before and after
// the stream. Packed stamps compare as plain integers because year, month, day, hour, minute and
// second run from the highest bits down.
TEST(compress_stream, zip_carries_the_time_of_begin)
{
    std::time_t before = std::time(nullptr);
    Bytes out = compress_stream({}, 6, kContainerZip);
    std::time_t after = std::time(nullptr);
    uint32_t stamp = uint32_t(read_le(out, 10, 4));
    uint32_t low = pack_dos_time_stamp(local_time(before));
    uint32_t high = pack_dos_time_stamp(local_time(after));
    EXPECT_GE(stamp, low);
    EXPECT_LE(stamp, high);
}

// Containers 1 and 2 and levels 1 to 9 are the valid ranges, and each case lies just outside one
// of them while the other parameter is good. The check must come before the header is written and
// before buffers are taken, as the empty sink and the unchanged block count show.
TEST(compress_stream, bad_parameters_write_and_hold_nothing)
{
    struct Case {
        const char *name;
        uint16_t container;
        int16_t level;
    } cases[] = {{"level 0", 2, 0}, {"level 10", 2, 10}, {"level -1", 1, -1}, {"container 0", 0, 6}, {"container 3", 3, 6}};
    long held = held_memory_blocks();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        reset_memory_sink();
        error_code = 0;
        EXPECT_EQ(compress_begin(memory_sink, c.container, c.level), 4);
        EXPECT_EQ(error_code, 4);
        EXPECT_TRUE(memory_sink_bytes().empty());
        EXPECT_EQ(held_memory_blocks(), held);
    }
}

// A failed write returns the sentinel kFailed16 in place of a byte count, and a failed end returns
// kFailed32. error_code is set to 0 before the calls so that a value left by an earlier one can't
// satisfy the check.
TEST(compress_stream, calls_outside_a_stream_fail_with_1)
{
    uint8_t byte = 'a';
    error_code = 0;
    EXPECT_EQ(compress_write(&byte, 1), kFailed16);
    EXPECT_EQ(error_code, 1);
    // A whole stream is opened and closed here; the calls after it must fail as they would before
    // any stream, which shows that ending one really closes it.
    compress_stream({}, 6);
    error_code = 0;
    EXPECT_EQ(compress_write(&byte, 1), kFailed16);
    EXPECT_EQ(error_code, 1);
    error_code = 0;
    EXPECT_EQ(compress_end(), kFailed32);
    EXPECT_EQ(error_code, 1);
}

// A write of no bytes returns 0, which is a count and not a failure, and must neither end the
// stream nor flush a block. It is placed between two halves so that a disturbed parse state would
// change the bytes that follow.
TEST(compress_stream, empty_write_changes_nothing)
{
    Bytes data = make_sample(SampleKind::text, 3000, 8);
    Bytes plain = compress_stream(data, 6);
    reset_memory_sink();
    ASSERT_EQ(compress_begin(memory_sink, kContainerGzip, 6), 0);
    EXPECT_EQ(compress_write(data.data(), 1500), 1500);
    EXPECT_EQ(compress_write(data.data(), 0), 0);
    EXPECT_EQ(compress_write(data.data() + 1500, 1500), 1500);
    EXPECT_EQ(compress_end(), plain.size());
    EXPECT_EQ(memory_sink_bytes(), plain);
}

// Puts stamp into the time and date fields of a whole single-entry zip
// file: the local file header's at offset 10 and the central directory
// file header's, 56 bytes before the end (46 + 22 bytes of the two
// closing records, time at offset 12 of the first).
Bytes with_zip_time_stamp(Bytes zip, uint32_t stamp)
{
    // Both records store the time and then the date, each low byte first, so the four bytes are
    // the packed stamp in little-endian order. The file is taken by value, so the caller's
    // reference copy keeps its own stamp.
    for (size_t at : {size_t(10), zip.size() - 56})
        for (int k = 0; k < 4; ++k)
            zip.at(at + k) = uint8_t(stamp >> (8 * k));
    return zip;
}

// For a sink that takes just accept bytes, the stream must fail with the write error, leave
// exactly that prefix of the full output in the sink and release its buffers. As accept stays
// below the full size, at least one byte is refused in each round.
TEST(compress_stream, sink_failure_at_every_byte)
{
    Bytes data = make_sample(SampleKind::text, 4000, 6);
    for (uint16_t container : {kContainerGzip, kContainerZip}) {
        Bytes full = compress_stream(data, 6, container);
        // Every limit is tried near the two ends, where the header and the closing records lie,
        // and every 37th one in the middle. The last 120 bytes cover the 16 + 46 + 22 = 84 bytes
        // of zip records and some of the data before them.
        for (size_t accept = 0; accept < full.size(); accept += (accept < 40 || accept + 120 > full.size()) ? 1 : 37) {
            SCOPED_TRACE(testing::Message() << "container " << container << " accept " << accept);
            reset_memory_sink(accept);
            error_code = 0;
            uint16_t begun = compress_begin(memory_sink, container, 6);
            // The limit is inclusive: a sink with room for exactly 10 bytes takes the whole gzip
            // header, so compress_begin succeeds and the refusal comes later.
            bool header_fits = accept >= (container == kContainerGzip ? 10u : 30u);
            EXPECT_EQ(begun, header_fits ? 0 : 10);
            bool failed = begun != 0;
            // This small input may stay buffered, so a successful write proves nothing about the
            // sink; the refusal can come as late as compress_end.
            if (!failed)
                failed = compress_write(data.data(), uint16_t(data.size())) == kFailed16;
            // The end is called even after a failed begin or write, because it is what releases
            // the buffers. Its result decides the outcome only if no earlier call has failed.
            uint32_t end = compress_end();
            if (!failed)
                failed = end == kFailed32;
            EXPECT_TRUE(failed);
            EXPECT_EQ(error_code, 10);
            // A zip stream carries the time of its own start, which may lie in
            // another two-second step than that of the reference stream.
            Bytes expected = container == kContainerZip
                                 ? with_zip_time_stamp(full, compressor_state.time_stamp)
                                 : full;
            EXPECT_EQ(memory_sink_bytes(), Bytes(expected.begin(), expected.begin() + long(accept)));
            EXPECT_EQ(held_memory_blocks(), 0);
        }
    }
}

TEST(compress_stream, a_broken_stream_only_closes)
{
    // The refusal comes while a full block of 32767 symbols is written; the
    // stream must not parse on from that state.
    Bytes data = make_sample(SampleKind::random, 60000, 12);
    // Six random bits a byte leave 64 values and few, short matches, so the 60000 bytes give more
    // than 32767 symbols and a block has to be written during the one compress_write.
    for (uint8_t &b : data)
        b = uint8_t(b & 0x3F);
    for (int16_t level : {1, 9}) {
        SCOPED_TRACE(level);
        // Thirty bytes hold the 10-byte header and the first 20 bytes of the block, so begin
        // succeeds and the refusal falls inside the block.
        reset_memory_sink(30);
        ASSERT_EQ(compress_begin(memory_sink, kContainerGzip, level), 0);
        EXPECT_EQ(compress_write(data.data(), uint16_t(data.size())), kFailed16);
        size_t written = memory_sink_bytes().size();
        error_code = 0;
        // A write to the broken stream must report the write error again, 10, and not 1, which is
        // for calls outside a stream: the stream is still open until compress_end.
        EXPECT_EQ(compress_write(data.data(), 100), kFailed16);
        EXPECT_EQ(error_code, 10);
        error_code = 0;
        EXPECT_EQ(compress_end(), kFailed32);
        EXPECT_EQ(error_code, 10);
        // Closing must not push out pending data or the trailer, since the output already has a
        // gap where the sink refused.
        EXPECT_EQ(memory_sink_bytes().size(), written);
        EXPECT_EQ(held_memory_blocks(), 0);
    }
}

// compress_begin makes five allocations. A countdown of n lets n of them succeed and fails the
// next, so 0 to 4 hit each one in turn, and the buffers already taken must be given back. If begin
// allocates more or fewer buffers, the 5 here and in the next test must change with it.
TEST(compress_stream, memory_failure_in_each_allocation)
{
    ASSERT_EQ(held_memory_blocks(), 0);
    for (long countdown = 0; countdown < 5; ++countdown) {
        SCOPED_TRACE(countdown);
        reset_memory_sink();
        fail_allocation_after(countdown);
        error_code = 0;
        EXPECT_EQ(compress_begin(memory_sink, kContainerGzip, 6), 2);
        // Injection is switched off before anything else runs, or the armed failure could strike a
        // later stream.
        fail_allocation_after(-1);
        EXPECT_EQ(error_code, 2);
        EXPECT_EQ(held_memory_blocks(), 0);
        EXPECT_TRUE(memory_sink_bytes().empty());
        // An open stream would return 0 for an empty write, so the failure sentinel shows that no
        // stream was left half open.
        EXPECT_EQ(compress_write(nullptr, 0), kFailed16);  // nothing was opened
    }
    // With five allocations let through, the stream must complete with the usual 20 bytes. This
    // proves that five is the full count and that the loop above missed none.
    fail_allocation_after(5);
    uint32_t result = 0;
    compress_stream({}, 6, kContainerGzip, 1024, &result);
    fail_allocation_after(-1);
    EXPECT_EQ(result, 20u);
    EXPECT_EQ(held_memory_blocks(), 0);
}

TEST(compress_stream, abandoned_stream_buffers_are_reused_and_output_unchanged)
{
    // Levels 1 and 2 keep one link per chain entry, levels 3 to 9 four, in
    // the same tables: a stream of either kind takes over the stale
    // entries of the other.
    struct Case {
        int16_t abandoned_level;
        int16_t level;
    } cases[] = {{7, 7}, {1, 7}, {7, 1}, {2, 9}, {9, 2}, {1, 3}};
    Bytes data = make_sample(SampleKind::binary, 100000, 3);
    Bytes other = make_sample(SampleKind::random, 60000, 4);
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "level " << c.abandoned_level << " then " << c.level);
        // The reference is made while no buffers are held, since each round ends with none; it
        // therefore can't be affected by the abandoned stream.
        Bytes clean = compress_stream(data, c.level);
        reset_memory_sink(500);
        ASSERT_EQ(compress_begin(memory_sink, kContainerGzip, c.abandoned_level), 0);
        // The sink has room for 500 bytes, so this write fails and the stream is left without
        // compress_end, its five buffers still held and its tables filled from other data.
        EXPECT_EQ(compress_write(other.data(), uint16_t(other.size())), kFailed16);
        long held = held_memory_blocks();
        EXPECT_EQ(held, 5);
        // The next stream takes over the buffers, stale contents and all.
        reset_memory_sink();
        ASSERT_EQ(compress_begin(memory_sink, kContainerGzip, c.level), 0);
        // An unchanged count shows that begin took over the five buffers: new ones beside them
        // would give 10, and a leak would show here as well.
        EXPECT_EQ(held_memory_blocks(), held);
        for (size_t at = 0; at < data.size(); at += 1024) {
            uint16_t n = uint16_t(std::min<size_t>(1024, data.size() - at));
            ASSERT_EQ(compress_write(data.data() + at, n), n);
        }
        EXPECT_EQ(compress_end(), clean.size());
        EXPECT_EQ(memory_sink_bytes(), clean);
        EXPECT_EQ(held_memory_blocks(), 0);
    }
}

// The bytes reduced to an alphabet of the first count letters.
Bytes letters_of(Bytes data, int count)
{
    // With a count of 4 each letter stands for 64 of the 256 byte values, so random input stays
    // evenly spread over a to d. The count must be above zero.
    for (uint8_t &b : data)
        b = uint8_t('a' + b % count);
    return data;
}

// The bytes followed by 1000 random ones.
Bytes with_random_tail(Bytes data)
{
    // The tail is nearly four times the longest match of 258 bytes and has no structure, so
    // matches in the data before it end well ahead of the end of the input.
    Bytes tail = make_sample(SampleKind::random, 1000, 99);
    data.insert(data.end(), tail.begin(), tail.end());
    return data;
}

// The bytes followed by copies of themselves: times copies in all.
Bytes repeat_after(const Bytes &data, int times)
{
    // Each byte after the first copy repeats the one data.size() bytes back, so the size of the
    // unit is the match distance under test.
    Bytes out;
    for (int i = 0; i < times; ++i)
        out.insert(out.end(), data.begin(), data.end());
    return out;
}

TEST(compress_stream, same_bytes_as_the_standard_gzip)
{
    // The standard gzip tool uses the same parse and tree construction, so
    // apart from its OS byte it must write the very same member.
    if (!have_tool("gzip"))
        GTEST_SKIP() << "gzip not installed";
    TempDir dir;
    // gzip looks back at most 32768 - 262 = 32506 bytes. A unit of that size can still be matched
    // in its next copy, and a unit one byte longer can't, so an error of one in the distance limit
    // changes the output of one of the two cases.
    struct Case {
        const char *name;
        Bytes data;
    } cases[] = {
        {"text", make_sample(SampleKind::text, 300000, 1)},
        {"binary", make_sample(SampleKind::binary, 200000, 2)},
        {"runs", make_sample(SampleKind::runs, 150000, 3)},
        {"random", make_sample(SampleKind::random, 70000, 4)},
        {"tiny", Bytes{'a', 'b', 'a', 'b', 'a', 'b'}},
        // Long chains that run into the budget and the distance floor
        // across several slides, walked four candidates per link entry.
        // Each ends in random bytes: where matches reach the very end of
        // the input, gzip parses the last bytes differently.
        {"four letters", with_random_tail(letters_of(make_sample(SampleKind::random, 200000, 5), 4))},
        // Repeats just inside and just beyond the farthest distance, and
        // runs of 258-byte matches up to the window's end at each slide.
        {"repeat at 32506", with_random_tail(repeat_after(make_sample(SampleKind::random, 32506, 6), 3))},
        {"repeat at 32507", with_random_tail(repeat_after(make_sample(SampleKind::random, 32507, 7), 3))},
        {"zeros", with_random_tail(Bytes(200000, 0))},
    };
    for (const Case &c : cases) {
        write_file(dir.file("in"), c.data);
        for (int16_t level = 1; level <= 9; ++level) {
            SCOPED_TRACE(testing::Message() << c.name << " level " << level);
            // The -n option leaves out the file name and time, which gives the same bare 10-byte
            // header that compress_stream writes.
            CommandResult r = run_command("gzip -" + std::to_string(level) + " -n -c " + shell_quote(dir.file("in")) +
                                          " > " + shell_quote(dir.file("ref")));
            ASSERT_EQ(r.exit_code, 0) << r.output;
            Bytes reference = read_file(dir.file("ref"));
            Bytes ours = compress_stream(c.data, level);
            // Equal sizes are required before byte 9 is patched, which also guarantees that both
            // members have that byte.
            ASSERT_EQ(ours.size(), reference.size());
            ours[9] = reference[9];  // the OS byte
            EXPECT_TRUE(ours == reference);
        }
    }
}

Bytes block_sink_out;
// The sink and its limit are globals, so each test sets both before it opens a stream; otherwise
// the limit of an earlier test would still hold.
size_t block_sink_room = SIZE_MAX;

// A block is taken whole or refused whole: one that would pass the limit leaves nothing behind, so
// the collected size never exceeds block_sink_room.
int collecting_block_sink(const uint8_t *bytes, size_t length, void *context)
{
    EXPECT_EQ(context, &block_sink_out);  // the pointer given with the sink, passed on
    if (block_sink_out.size() + length > block_sink_room)
        return -1;
    block_sink_out.insert(block_sink_out.end(), bytes, bytes + length);
    return 0;
}

// The two kinds of sink must receive the same bytes for the same input, level and container,
// however the output is cut into blocks. The cases cover an empty stream, coded and stored blocks,
// and the zip records.
TEST(compress_stream, block_sink_gets_the_bytes_of_the_byte_sink)
{
    struct Case {
        const char *name;
        Bytes data;
        uint16_t container;
    } cases[] = {
        {"empty gzip", {}, kContainerGzip},
        {"text gzip", make_sample(SampleKind::text, 200000, 21), kContainerGzip},
        {"random gzip (stored blocks)", make_sample(SampleKind::random, 100000, 22), kContainerGzip},
        {"binary zip", make_sample(SampleKind::binary, 90000, 23), kContainerZip},
    };
    for (const Case &c : cases) {
        for (int16_t level : {1, 6, 9}) {
            SCOPED_TRACE(testing::Message() << c.name << " level " << level);
            Bytes expected = compress_stream(c.data, level, c.container, 4000);
            block_sink_out.clear();
            block_sink_room = SIZE_MAX;
            ASSERT_EQ(compress_begin_blocks(collecting_block_sink, &block_sink_out, c.container, level), 0);
            for (size_t at = 0; at < c.data.size(); at += 4000) {
                uint16_t n = uint16_t(std::min<size_t>(4000, c.data.size() - at));
                ASSERT_EQ(compress_write(c.data.data() + at, n), n);
            }
            EXPECT_EQ(compress_end(), expected.size());
            if (c.container == kContainerZip) {
                // The time stamps of the two streams may differ.
                ASSERT_EQ(block_sink_out.size(), expected.size());
                // The central header's time field is 22 + 46 - 12 = 56 bytes before the end.
                // Taking both stamps from the expected file leaves the other bytes to be compared.
                for (size_t at : {size_t(10), expected.size() - 22 - 46 + 12})
                    std::copy_n(expected.begin() + long(at), 4, block_sink_out.begin() + long(at));
            }
            EXPECT_TRUE(block_sink_out == expected);
        }
    }
}

TEST(compress_stream, refused_block_is_a_write_error)
{
    block_sink_out.clear();
    block_sink_room = 5;  // not even the header
    EXPECT_EQ(compress_begin_blocks(collecting_block_sink, &block_sink_out, kContainerGzip, 6), kErrorWrite);
    EXPECT_EQ(error_code, kErrorWrite);
    // After a refused header the end still has to be called and reports failure, and afterwards no
    // buffers are held.
    EXPECT_EQ(compress_end(), kFailed32);
    EXPECT_EQ(held_memory_blocks(), 0);

    // Refused in a block written during the writes, and in the final one.
    Bytes data = make_sample(SampleKind::text, 300000, 24);
    // Which call meets the refusal depends on how far the output has got, so the loop accepts
    // either outcome; compress_end must fail in both. The input is exactly ten writes of 30000
    // bytes, so the fixed count never reads past it.
    for (size_t room : {size_t(20000), size_t(60000)}) {
        SCOPED_TRACE(room);
        block_sink_out.clear();
        block_sink_room = room;
        ASSERT_EQ(compress_begin_blocks(collecting_block_sink, &block_sink_out, kContainerGzip, 6), 0);
        bool failed = false;
        for (size_t at = 0; at < data.size() && !failed; at += 30000)
            failed = compress_write(data.data() + at, 30000) == kFailed16;
        if (failed) {
            EXPECT_EQ(error_code, kErrorWrite);
        }
        EXPECT_EQ(compress_end(), kFailed32);
        EXPECT_EQ(error_code, kErrorWrite);
        EXPECT_LE(block_sink_out.size(), room);
        EXPECT_EQ(held_memory_blocks(), 0);
    }
}

}  // namespace

// The header grows by the name and its closing zero byte: "a.txt" gives 10 + 5 + 1 = 16 bytes and
// "a" gives 12. An empty name counts as no name, with neither the flag nor a lone zero byte. The
// time field is 32 bits unsigned, so a negative time or 1 << 33 is stored as 0, meaning no time,
// and not cut down to a wrong date.
TEST(compress_stream, entry_header_in_the_gzip_member)
{
    const Bytes data = make_sample(SampleKind::text, 3000, 3);
    struct Case {
        const char *name;
        EntryHeader entry;
        uint8_t flg;
        uint32_t mtime;
        size_t header_size;
    } cases[] = {
        {"name and time", {"a.txt", true, 1700000000}, 0x08, 1700000000u, 16},
        {"time only", {nullptr, true, 1234}, 0x00, 1234u, 10},
        {"empty name", {"", true, 1234}, 0x00, 1234u, 10},
        {"time before 1970 is none", {"a", true, -5}, 0x08, 0u, 12},
        {"time past 2106 is none", {"a", true, int64_t(1) << 33}, 0x08, 0u, 12},
        {"no time", {"a", false, 1700000000}, 0x08, 0u, 12},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        uint32_t result = 0;
        Bytes out = compress_entry(data, kContainerGzip, c.entry, &result);
        EXPECT_EQ(result, out.size());
        EXPECT_EQ(out[3], c.flg);
        EXPECT_EQ(read_le(out, 4, 4), c.mtime);
        if (c.flg & 0x08) {
            // The name runs from offset 10 to one byte before the header's end; the byte left out
            // is its terminator.
            EXPECT_EQ(std::string(out.begin() + 10, out.begin() + long(c.header_size) - 1), c.entry.name);
        }
        // What follows the header is the member ZIP writes, byte for byte.
        Bytes plain = compress_stream(data, 6, kContainerGzip, 65534);
        EXPECT_TRUE(Bytes(out.begin() + long(c.header_size), out.end()) == Bytes(plain.begin() + 10, plain.end()));
    }
}

// The name goes into both headers byte for byte. One that holds valid UTF-8 beyond ASCII also sets
// flag bit 11 and marks the entry as made on Unix (3 in the high byte, version 20 in the low one),
// with the file mode 0100644 in the upper half of the external attributes. ASCII names and bytes
// that aren't valid UTF-8 keep the plain values: \xe9 lacks its continuation bytes, and the final
// \xc3 is cut off by the end of the name.
TEST(compress_stream, entry_header_in_the_zip_records)
{
    const Bytes data = make_sample(SampleKind::binary, 5000, 4);
    const int64_t when = 1709634030;  // a fixed time: its DOS form is the local time of it
    struct Case {
        const char *name;
        const char *entry_name;
        uint16_t utf8_flag;
        uint16_t made_by;
        uint32_t external;
    } cases[] = {
        {"ascii", "report.csv", 0, 20, 0},
        {"utf8", "rapport-\xc3\xa9t\xc3\xa9.csv", 0x0800, 0x0314, 0100644u << 16},
        {"high bytes that are not utf8", "caf\xe9.txt", 0, 20, 0},
        {"a lead byte cut short", "ab\xc3", 0, 20, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        uint32_t result = 0;
        Bytes out = compress_entry(data, kContainerZip, EntryHeader{c.entry_name, true, when}, &result);
        // Lengths are in bytes, not characters: the UTF-8 name has 15 characters but 17 bytes,
        // because each accented letter takes two.
        const size_t n = std::strlen(c.entry_name);
        EXPECT_EQ(result, out.size());
        EXPECT_EQ(read_le(out, 6, 2), 0x0008u | c.utf8_flag);
        EXPECT_EQ(read_le(out, 10, 4), pack_dos_time_stamp(local_time(std::time_t(when))));
        EXPECT_EQ(read_le(out, 26, 2), n);
        EXPECT_EQ(std::string(out.begin() + 30, out.begin() + 30 + long(n)), c.entry_name);
        const size_t end_record = out.size() - 22;
        // The central header is found through the end record, as a reader would find it. The check
        // that it ends right where the end record begins then ties the offset, the size and the
        // name length together.
        const size_t central = read_le(out, end_record + 16, 4);
        EXPECT_EQ(read_le(out, end_record + 12, 4), 46 + n);
        EXPECT_EQ(central + 46 + n, end_record);
        EXPECT_EQ(read_le(out, central, 4), 0x02014B50u);
        EXPECT_EQ(read_le(out, central + 4, 2), c.made_by);
        EXPECT_EQ(read_le(out, central + 8, 2), 0x0008u | c.utf8_flag);
        EXPECT_EQ(read_le(out, central + 12, 4), read_le(out, 10, 4));
        EXPECT_EQ(read_le(out, central + 28, 2), n);
        EXPECT_EQ(read_le(out, central + 38, 4), c.external);
        EXPECT_EQ(std::string(out.begin() + long(central) + 46, out.begin() + long(central + 46 + n)), c.entry_name);
    }
}

// The name length field has 16 bits, so 65535 is the longest name it can hold, and 65536 would be
// stored as 0. The name is refused like any bad parameter, with 4, before a byte of the header
// goes out.
TEST(compress_stream, entry_name_longer_than_the_zip_field_is_refused)
{
    const std::string name(65536, 'a');
    const EntryHeader entry{name.c_str(), false, 0};
    Bytes out;
    EXPECT_EQ(compress_begin_entry(append_to_bytes, &out, kContainerZip, 6, &entry), 4);
    EXPECT_TRUE(out.empty());
}
