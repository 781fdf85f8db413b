// Resource checks: failing calls of every kind, repeated, hold no more
// memory blocks at the end than after their first round, and a successful
// call afterwards leaves nothing held. The sanitizer stage runs the same
// tests with LeakSanitizer, which also sees memory outside the library's
// counters (files, the run-time's own blocks). Streams abandoned after a
// failure and followed by a new one leak nothing either.
#include <cstdio>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "common/callbacks.h"
#include "common/error_code.h"
#include "common/memory.h"
#include "compress/compressor.h"
#include "decompress/decompressor.h"
#include "kspack16.h"
#include "support/test_support.h"

namespace {

// The first round sets the count to compare with and the other four must not raise it, so even one
// block lost per call shows.
constexpr int kRounds = 5;

// Runs call kRounds times; the held block count after the last round must
// equal the count after the first.
void expect_steady(const std::function<void()> &call)
{
    // This round runs before the count is taken because a failed call may keep a buffer for its
    // successor. That one-time rise is allowed; growth from round to round is not.
    call();
    const long after_first = held_memory_blocks();
    for (int i = 1; i < kRounds; ++i)
        call();
    EXPECT_EQ(held_memory_blocks(), after_first);
}

// Files made at run time: a valid gzip member by the gzip command (or by
// our own ZIP when gzip is missing) and damaged forms of it.
struct Inputs {
    // All files, inputs and results alike, live in this one directory, so a test must not write
    // its results under the name of a shared input.
    TempDir dir;
    std::string plain, member, text, fhcrc, name_cut, btype3, truncated, bad_crc, bad_size, zip_next_local;
    Inputs() {
        plain = dir.file("plain.bin");
        // The length matters to the cabinet test: its "past the end" row asks for a range that
        // ends at 200090, beyond these 200000 bytes.
        write_file(plain, make_sample(SampleKind::text, 200000, 3));
        member = dir.file("member.gz");
        // Input from a pipe and -n leave out the optional name field, so the deflate data start
        // right after the 10 fixed header bytes. The abandoned-decompression test relies on this
        // when it edits byte 10.
        if (have_tool("gzip"))
            run_command("gzip -c -9 -n < " + shell_quote(plain) + " > " + shell_quote(member));
        else
            ZIP(plain.c_str(), member.c_str(), 6);
        Bytes good = read_file(member);
        text = save("text", Bytes{'h', 'e', 'l', 'l', 'o', '\n'});
        // Flag 0x02 announces a header CRC-16, here two zero bytes. An empty fixed block (0x03, 0)
        // and a zero trailer follow, so the data after the header are well formed and the flag
        // decides the result.
        fhcrc = save("fhcrc.gz", Bytes{0x1F, 0x8B, 8, 0x02, 0, 0, 0, 0, 0, 3, 0, 0, 0x03, 0, 0, 0, 0, 0, 0, 0, 0, 0});
        // Flag 0x08 announces a name that ends in a zero byte; the file stops after "ab" without
        // one.
        name_cut = save("name.gz", Bytes{0x1F, 0x8B, 8, 0x08, 0, 0, 0, 0, 0, 3, 'a', 'b'});
        // 0x07 is binary 111, read from the lowest bit: last block 1, then block type 3, which
        // deflate reserves.
        btype3 = save("btype3.gz", Bytes{0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 0, 3, 0x07, 0, 0, 0, 0, 0, 0, 0, 0});
        truncated = save("truncated.gz", truncate_at(good, good.size() / 2));
        Bytes crc = good;
        // A gzip member ends in CRC-32 and then the length, four bytes each, low byte first. Size
        // - 8 is thus the lowest CRC byte, and size - 4 below is the lowest length byte. The
        // deflate data stay intact, so the mismatch can only be found at the end.
        crc[crc.size() - 8] ^= 0x01;
        bad_crc = save("crc.gz", crc);
        Bytes size = good;
        size[size.size() - 4] ^= 0x01;
        bad_size = save("size.gz", size);
        // A stored zip entry of 0 bytes followed by another local header.
        Bytes zip = {0x50, 0x4B, 3, 4, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                     0, 0, 0, 0, 0, 0, 0, 0, 0x50, 0x4B, 3, 4};
        // The 30 header bytes give method 0 and length 0, so the entry has no data and the second
        // signature at offset 30 is the next thing read.
        zip_next_local = save("next.zip", zip);
    }
    // Returns the full path, so that a field can be set in the same statement that writes its
    // file. An existing file of that name is replaced.
    std::string save(const std::string &name, const Bytes &data) {
        write_file(dir.file(name), data);
        return dir.file(name);
    }
};

Inputs &inputs()
{
    // Built by whichever test asks first and then shared, so the gzip command runs once per
    // process and the tests work in any order or alone.
    static Inputs made;
    return made;
}

}  // namespace

TEST(resources, failing_unzip_calls_hold_nothing_more)
{
    Inputs &in = inputs();
    const std::string out = in.dir.file("out");
    const std::string missing_dir = in.dir.file("no/such/dir/out");
    struct Case {
        const char *name;
        std::string source;
        std::string destination;
        // The number of allocations that still succeed before one fails: 0 makes the first fail, 9
        // the tenth.
        long fail_allocation;  // -1: no allocation fails
        uint16_t status;       // 0: any failure
    } cases[] = {
        // Allocation failures first: a failed stream keeps its window for
        // the next begin, which then obtains nothing.
        {"first allocation fails", in.member, out, 0, KSPACK_E_GENERIC},
        {"second allocation fails", in.member, out, 1, KSPACK_E_NO_MEMORY},
        {"third allocation fails", in.member, out, 2, 0},
        {"tenth allocation fails", in.member, out, 9, 0},
        {"missing source", in.dir.file("absent.gz"), out, -1, 0},
        {"source is a directory", in.dir.path, out, -1, KSPACK_E_GENERIC},
        {"destination in a missing directory", in.member, missing_dir, -1, 0},
        {"bad magic", in.text, out, -1, KSPACK_E_BAD_MAGIC},
        {"header crc flag", in.fhcrc, out, -1, KSPACK_E_RESERVED},
        {"file ends in the name", in.name_cut, out, -1, KSPACK_E_HEADER_EOF},
        {"block type 3", in.btype3, out, -1, KSPACK_E_BAD_DATA},
        {"truncated data", in.truncated, out, -1, 0},
        {"bad crc (a failed end is reported as 11)", in.bad_crc, out, -1, KSPACK_E_GENERIC},
        {"bad size", in.bad_size, out, -1, KSPACK_E_GENERIC},
        {"another local header follows", in.zip_next_local, out, -1, KSPACK_E_GENERIC},
        {"device full", in.member, "/dev/full", -1, 0},
    };
    // Taken before the first failure. Between cases the count may lie above it, because a kept
    // window is still held; only the successful call at the end has to bring it back.
    const long baseline = held_memory_blocks();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Systems without this device skip the row. Where it exists, opening it works and writes
        // to it fail for lack of space.
        if (c.destination == "/dev/full" && !file_exists("/dev/full"))
            continue;
        expect_steady([&] {
            fail_allocation_after(c.fail_allocation);
            uint16_t status = UNZIP(c.source.c_str(), c.destination.c_str());
            // Switched off before the checks: a call that makes fewer allocations than the limit
            // leaves the countdown running, and it would then hit some later, unrelated
            // allocation.
            fail_allocation_after(-1);
            if (c.status != 0) {
                EXPECT_EQ(status, c.status);
            } else if (c.fail_allocation < 9) {
                // Reached by the rows with status 0, apart from the tenth-allocation row. That row
                // has no demand on its status, since a call may finish with fewer than ten
                // allocations; only its block count is checked.
                EXPECT_NE(status, 0);
            }
        });
    }
    // A good call after all the failures shows that no state of theirs spoils the next stream. Its
    // regular end also releases what they kept, so the count can be compared with the baseline.
    EXPECT_EQ(UNZIP(in.member.c_str(), out.c_str()), 0);
    EXPECT_EQ(read_file(out), read_file(in.plain));
    EXPECT_EQ(held_memory_blocks(), baseline);
}

TEST(resources, failing_zip_calls_hold_nothing_more)
{
    Inputs &in = inputs();
    const std::string out = in.dir.file("out.gz");
    struct Case {
        const char *name;
        std::string source;
        std::string destination;
        int16_t level;
        long fail_allocation;
        uint16_t status;  // 0: any failure
    } cases[] = {
        // Allocation failures first: a stream abandoned after a write
        // error keeps its buffers for the next begin, which then obtains
        // nothing.
        {"first allocation fails", in.plain, out, 6, 0, KSPACK_E_NO_MEMORY},
        {"second allocation fails", in.plain, out, 9, 1, KSPACK_E_NO_MEMORY},
        {"third allocation fails", in.plain, out, 1, 2, 0},
        {"fifth allocation fails", in.plain, out, 4, 4, 0},
        {"missing source", in.dir.file("absent"), out, 6, -1, 0},
        {"source is a directory", in.dir.path, out, 6, -1, KSPACK_E_GENERIC},
        {"level 0", in.plain, out, 0, -1, KSPACK_E_RESERVED},
        {"level 10", in.plain, out, 10, -1, KSPACK_E_RESERVED},
        {"destination in a missing directory", in.plain, in.dir.file("no/dir/out.gz"), 6, -1, 0},
        {"device full", in.plain, "/dev/full", 6, -1, 0},
    };
    // As in the UNZIP test, this is compared only after a successful call, not between the cases.
    const long baseline = held_memory_blocks();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.destination == "/dev/full" && !file_exists("/dev/full"))
            continue;
        expect_steady([&] {
            fail_allocation_after(c.fail_allocation);
            uint16_t status = ZIP(c.source.c_str(), c.destination.c_str(), c.level);
            fail_allocation_after(-1);
            if (c.status != 0) {
                EXPECT_EQ(status, c.status);
            } else if (c.fail_allocation < 0) {
                // Stricter than nothing but looser than the UNZIP test: the rows for the third and
                // fifth allocation have no demand on their status, and only rows without a forced
                // allocation failure must fail here.
                EXPECT_NE(status, 0);
            }
        });
    }
    EXPECT_EQ(ZIP(in.plain.c_str(), out.c_str(), 6), 0);
    EXPECT_EQ(held_memory_blocks(), baseline);
    // The count is checked before this call as well as after it, so a block left by ZIP cannot be
    // hidden by UNZIP releasing it.
    EXPECT_EQ(UNZIP(out.c_str(), in.dir.file("back").c_str()), 0);
    EXPECT_EQ(read_file(in.dir.file("back")), read_file(in.plain));
    EXPECT_EQ(held_memory_blocks(), baseline);
}

TEST(resources, failing_cabinet_calls_hold_nothing)
{
    Inputs &in = inputs();
    const std::string cab = in.dir.file("good.cab");
    {
        CabinetHandle *writer = CABOPEN(cab.c_str(), 3);
        ASSERT_NE(writer, nullptr);
        ASSERT_EQ(CABINSERTFILE(writer, 1, in.plain.c_str(), -1, 0), KSPACK_CAB_OK);
        // Inserted last, so its data lie at the end of the file, where the 5-byte cut for
        // short.cab falls. That cabinet still opens, and the damage shows only when entry 2 is
        // read.
        ASSERT_EQ(CABINSERTFILE(writer, 2, in.plain.c_str(), 100, 10), KSPACK_CAB_OK);
        ASSERT_EQ(CABCLOSE(writer), KSPACK_CAB_OK);
    }
    Bytes whole = read_file(cab);
    const std::string short_cab = in.save("short.cab", truncate_at(whole, whole.size() - 5));
    const std::string header_cab = in.save("header.cab", truncate_at(whole, 10));
    const std::string huge_cab = in.save("huge.cab", Bytes{0xFF, 0xFF, 0, 0});
    // The "insert a missing file" row uses this path as its absent source. It must therefore stay
    // ahead of the rows that give the same path to CABREADFILE as a destination.
    const std::string out = in.dir.file("entry");
    const std::string bad_out = in.dir.file("no/dir/entry");
    using Call = std::function<void()>;
    // Opens with 0 slots, which means reading, and closes after use. The close must succeed even
    // when the operation in between was refused. ASSERT_NE leaves only this lambda, not the test.
    auto reading = [](const std::string &path, const std::function<void(CabinetHandle *)> &use) {
        CabinetHandle *h = CABOPEN(path.c_str(), 0);
        ASSERT_NE(h, nullptr);
        use(h);
        EXPECT_EQ(CABCLOSE(h), KSPACK_CAB_OK);
    };
    // Creates a fresh cabinet of 2 slots at the same path for every call, so no row sees the
    // entries of another.
    auto writing = [&](const std::function<void(CabinetHandle *)> &use) {
        CabinetHandle *h = CABOPEN(in.dir.file("new.cab").c_str(), 2);
        ASSERT_NE(h, nullptr);
        use(h);
        EXPECT_EQ(CABCLOSE(h), KSPACK_CAB_OK);
    };
    struct Case {
        const char *name;
        Call call;
    } cases[] = {
        {"open a missing file", [&] { EXPECT_EQ(CABOPEN(in.dir.file("absent").c_str(), 0), nullptr); }},
        {"open a truncated header", [&] { EXPECT_EQ(CABOPEN(header_cab.c_str(), 0), nullptr); }},
        {"open too many slots", [&] { EXPECT_EQ(CABOPEN(huge_cab.c_str(), 0), nullptr); }},
        {"create in a missing directory", [&] { EXPECT_EQ(CABOPEN(bad_out.c_str(), 2), nullptr); }},
        {"create with -1 slots", [&] { EXPECT_EQ(CABOPEN(out.c_str(), -1), nullptr); }},
        {"open, allocations fail",
         [&] {
             // Opening has to make at least four allocations for this bound to hold; with fewer,
             // the call would succeed and the null check fail. At n = 3 three blocks are already
             // obtained, and the failed open must give them all back.
             for (long n = 0; n < 4; ++n) {
                 fail_allocation_after(n);
                 CabinetHandle *h = CABOPEN(cab.c_str(), 0);
                 fail_allocation_after(-1);
                 EXPECT_EQ(h, nullptr);
             }
         }},
        {"create, allocations fail",
         [&] {
             // The same bound holds for creating a cabinet, which also needs at least four
             // allocations.
             for (long n = 0; n < 4; ++n) {
                 fail_allocation_after(n);
                 CabinetHandle *h = CABOPEN(out.c_str(), 2);
                 fail_allocation_after(-1);
                 EXPECT_EQ(h, nullptr);
             }
         }},
        {"insert into a reading cabinet",
         [&] { reading(cab, [&](CabinetHandle *h) { EXPECT_EQ(CABINSERTFILE(h, 5, in.plain.c_str(), -1, 0), 1); }); }},
        {"insert a missing file",
         [&] { writing([&](CabinetHandle *h) { EXPECT_EQ(CABINSERTFILE(h, 5, out.c_str(), -1, 0) , 2); }); }},
        {"insert past the end of the file",
         [&] { writing([&](CabinetHandle *h) { EXPECT_EQ(CABINSERTFILE(h, 5, in.plain.c_str(), 199990, 100), 2); }); }},
        {"insert, copy buffer fails",
         [&] {
             writing([&](CabinetHandle *h) {
                 // Set after the cabinet is open, so the countdown meets the insert's own first
                 // allocation and not one of CABOPEN's. It is switched off again before the helper
                 // closes the handle.
                 fail_allocation_after(0);
                 EXPECT_EQ(CABINSERTFILE(h, 5, in.plain.c_str(), -1, 0), 4);
                 fail_allocation_after(-1);
             });
         }},
        {"insert into a full cabinet",
         [&] {
             // The helper's cabinet has 2 slots: identifiers 1 and 2 fill them, and 3 is refused
             // with code 3. The close afterwards must still succeed.
             writing([&](CabinetHandle *h) {
                 EXPECT_EQ(CABINSERTFILE(h, 1, in.text.c_str(), -1, 0), 0);
                 EXPECT_EQ(CABINSERTFILE(h, 2, in.text.c_str(), -1, 0), 0);
                 EXPECT_EQ(CABINSERTFILE(h, 3, in.text.c_str(), -1, 0), 3);
             });
         }},
        {"read from a writing cabinet",
         [&] { writing([&](CabinetHandle *h) { EXPECT_EQ(CABREADFILE(h, 1, out.c_str(), 0), 1); }); }},
        {"read an absent identifier",
         [&] { reading(cab, [&](CabinetHandle *h) { EXPECT_EQ(CABREADFILE(h, 9, out.c_str(), 0), 5); }); }},
        {"read into a missing directory",
         [&] { reading(cab, [&](CabinetHandle *h) { EXPECT_EQ(CABREADFILE(h, 1, bad_out.c_str(), 0), 2); }); }},
        {"read a truncated entry",
         [&] { reading(short_cab, [&](CabinetHandle *h) { EXPECT_EQ(CABREADFILE(h, 2, out.c_str(), 0), 2); }); }},
        {"read, copy buffer fails",
         [&] {
             reading(cab, [&](CabinetHandle *h) {
                 fail_allocation_after(0);
                 EXPECT_EQ(CABREADFILE(h, 1, out.c_str(), 0), 4);
                 fail_allocation_after(-1);
             });
         }},
        {"close a cabinet on a full device",
         [&] {
             // Returns from this row's lambda only, so without the device the row passes with
             // nothing done.
             if (!file_exists("/dev/full"))
                 return;
             CabinetHandle *h = CABOPEN("/dev/full", 2);
             ASSERT_NE(h, nullptr);
             // The open succeeds and the write error surfaces here, as 2. The handle must be
             // released all the same, which the block count after the rounds confirms.
             EXPECT_EQ(CABCLOSE(h), 2);
         }},
    };
    const long baseline = held_memory_blocks();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Stricter than expect_steady: the count is compared with the one from before the first
        // round, so a cabinet call may not keep even a single buffer for later.
        for (int i = 0; i < kRounds; ++i)
            c.call();
        EXPECT_EQ(held_memory_blocks(), baseline);
    }
}

namespace {

// Expands data through the stream interface with 1024-byte reads; returns
// decompress_end's result, or -2 when a read failed (then the stream is
// left open, abandoned).
int expand_memory(const Bytes &data, Bytes *out, bool end_after_failure)
{
    set_memory_source(data);
    // The separate result -3 lets a caller that expects -2 tell a failing read from a stream that
    // never began.
    if (decompress_begin(memory_source, kContainerDetect) != 0)
        return -3;
    uint8_t buffer[1024];
    for (;;) {
        uint16_t got = decompress_read(buffer, sizeof buffer);
        // Must be tested before got is used as a length, because kFailed16 is a mark and not a
        // byte count.
        if (got == kFailed16) {
            if (end_after_failure)
                decompress_end();
            return -2;
        }
        out->insert(out->end(), buffer, buffer + got);
        // A short read marks the end of the data. For 200000 bytes, 195 full reads give 199680 and
        // the next gives 320. A length that is an exact multiple of 1024 takes one more read,
        // which returns 0.
        if (got < sizeof buffer)
            return decompress_end();
    }
}

}  // namespace

TEST(resources, abandoned_decompression_followed_by_a_new_one_leaks_nothing)
{
    Inputs &in = inputs();
    const Bytes good = read_file(in.member);
    // Bits 1 and 2 of the first deflate byte hold the block type, and 0x04 under the mask 0x06 is
    // type 2, dynamic. In another block type the bits changed below would not be HLIT.
    ASSERT_EQ(good[10] & 0x06, 0x04) << "the first block should be a dynamic one";
    Bytes hlit31 = good;
    // HLIT is the upper five bits of this byte. All set they give 31, that is 257 + 31 = 288
    // literal and length codes, more than the 286 that deflate allows.
    hlit31[10] |= 0xF8;  // HLIT 31: refused while the block is prepared
    struct Case {
        const char *name;
        Bytes damaged;
    } cases[] = {
        {"truncated mid-block", truncate_at(good, good.size() / 3)},
        {"dynamic block header with HLIT 31", hlit31},
        {"block type 3", read_file(in.btype3)},
        {"fails on a table allocation", good},
    };
    const long baseline = held_memory_blocks();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        for (int i = 0; i < kRounds; ++i) {
            Bytes ignored;
            // The row's name selects the forced failure, so renaming that row without the word
            // "allocation" would expand an undamaged member and break the check for -2.
            const bool allocation = std::string(c.name).find("allocation") != std::string::npos;
            if (allocation)
                fail_allocation_after(1);  // the window is obtained, the first table is not
            // With false the failed stream is never ended, so the begin of the following round has
            // to deal with what it left. Five in a row make a loss per stream add up.
            EXPECT_EQ(expand_memory(c.damaged, &ignored, false), -2);
            fail_allocation_after(-1);
        }
        Bytes out;
        // An abandoned stream may still hold memory, so the count is not compared until this
        // complete stream has begun, run and ended.
        EXPECT_EQ(expand_memory(good, &out, true), 0);
        EXPECT_EQ(out, read_file(in.plain));
        EXPECT_EQ(held_memory_blocks(), baseline);
    }
}

TEST(resources, abandoned_compression_followed_by_a_new_one_leaks_nothing)
{
    const Bytes data = make_sample(SampleKind::text, 100000, 5);
    const long baseline = held_memory_blocks();
    for (uint16_t container : {kContainerGzip, kContainerZip}) {
        // A limit of 0 refuses the first byte, 5 falls inside the header of either container (10
        // bytes for gzip, 30 for zip), and 1000 lies beyond both, in the compressed data.
        for (size_t fail_after : {size_t(0), size_t(5), size_t(1000)}) {
            SCOPED_TRACE(std::to_string(container) + " sink fails after " + std::to_string(fail_after));
            reset_memory_sink(fail_after);
            uint16_t begun = compress_begin(memory_sink, container, 6);
            bool failed = begun != 0;
            // Stops at the first failure. The last piece is shorter: 97 pieces of 1024 make 99328
            // bytes, which leaves 672.
            for (size_t at = 0; !failed && at < data.size(); at += 1024)
                failed = compress_write(data.data() + at, uint16_t(std::min<size_t>(1024, data.size() - at))) == kFailed16;
            // The error may surface at the begin, at a write or only at the end. When it came
            // earlier, the || skips compress_end, and that is what leaves the stream abandoned for
            // the next begin.
            EXPECT_TRUE(failed || compress_end() == kFailed32);  // a failing sink never ends well
            // Abandoned (or ended after a failure): the next stream starts afresh.
            reset_memory_sink();
            ASSERT_EQ(compress_begin(memory_sink, container, 6), 0);
            // The length argument has 16 bits, so 100000 bytes do not fit in one call and go as
            // 60000 and 40000.
            ASSERT_EQ(compress_write(data.data(), 60000), 60000);
            ASSERT_EQ(compress_write(data.data() + 60000, uint16_t(data.size() - 60000)), data.size() - 60000);
            const uint32_t total = compress_end();
            // The new stream's total must match the bytes in the emptied sink; anything carried
            // over from the abandoned stream would upset this or the round trip below.
            EXPECT_EQ(total, memory_sink_bytes().size());
            EXPECT_EQ(held_memory_blocks(), baseline);
            Bytes out;
            EXPECT_EQ(expand_memory(memory_sink_bytes(), &out, true), 0);
            EXPECT_EQ(out, data);
        }
    }
}
