// UNZIP through files: its failure table, what the destination holds after
// each failure, and files made by the standard tools (gzip, zip, Python's
// zlib and zipfile) at run time.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>

#include "common/memory.h"
#include "kspack16.h"
#include "support/test_support.h"

namespace {

// Builds compressed images in memory or by running a tool in a temporary directory, passes them to
// UNZIP by path, and checks the returned status and the destination's bytes. For images held in
// memory, unzip_bytes does the file work; tests about paths or archives made on disk call UNZIP
// directly. The helpers reuse fixed names in the directory ("plain", "plain.gz", "in", "out"), so
// a later call replaces what an earlier one left there. Tests that run an external tool skip when
// it is missing.
Bytes bytes_of(const char *text)
{
    return Bytes(text, text + std::char_traits<char>::length(text));
}

// A valid gzip member of the given plain data, made by the standard gzip.
Bytes gzip_of(const TempDir &dir, const Bytes &plain, int level = 6)
{
    write_file(dir.file("plain"), plain);
    // -n leaves the name and time out of the header, so the member has no FNAME field. The
    // redirection truncates plain.gz, which lets a test call this repeatedly in one directory.
    CommandResult r = run_command("gzip -" + std::to_string(level) + " -n -c " + shell_quote(dir.file("plain")) +
                                  " > " + shell_quote(dir.file("plain.gz")));
    // EXPECT rather than ASSERT, because a fatal assertion can only be used in a function
    // returning void.
    EXPECT_EQ(r.exit_code, 0) << r.output;
    return read_file(dir.file("plain.gz"));
}

// Returns UNZIP's status and puts the destination's content in out. A missing destination also
// reads as empty, so a test that must tell the two apart checks file_exists itself.
uint16_t unzip_bytes(const TempDir &dir, const Bytes &compressed, Bytes *out)
{
    write_file(dir.file("in"), compressed);
    // Without this, a call that fails before opening the destination would leave the previous
    // call's output to be read as its own.
    std::remove(dir.file("out").c_str());
    uint16_t status = UNZIP(dir.file("in").c_str(), dir.file("out").c_str());
    *out = file_exists(dir.file("out")) ? read_file(dir.file("out")) : Bytes{};
    return status;
}

TEST(unzip, neither_gzip_nor_zip_gives_3_and_an_empty_destination)
{
    TempDir dir;
    Bytes out;
    EXPECT_EQ(unzip_bytes(dir, bytes_of("plain text, not compressed"), &out), 3);
    EXPECT_TRUE(file_exists(dir.file("out")));
    EXPECT_TRUE(out.empty());
}

TEST(unzip, wrong_gzip_crc_gives_11_with_all_bytes_written)
{
    if (!have_tool("gzip"))
        GTEST_SKIP() << "gzip missing";
    TempDir dir;
    Bytes plain = make_sample(SampleKind::text, 5000, 4);
    Bytes gz = gzip_of(dir, plain);
    // The trailer is the CRC-32 and then the length, four bytes each, so size() - 8 is where the
    // CRC starts and the deflate data stays intact.
    gz[gz.size() - 8] ^= 0x01;  // first CRC byte of the trailer
    Bytes out;
    EXPECT_EQ(unzip_bytes(dir, gz, &out), 11);
    // The checksum can only be judged after the last block, when all 5000 bytes are decoded. A
    // complete-looking destination therefore does not prove success; only the status does.
    EXPECT_EQ(out, plain);
}

TEST(unzip, zip_entry_with_a_reserved_flag_gives_4_and_an_empty_destination)
{
    TempDir dir;
    // The bytes 0x01, 0x00 are the little-endian flag word 1. Bit 0 marks an encrypted entry in
    // the zip format.
    Bytes zip = {0x50, 0x4B, 0x03, 0x04, 20, 0, 0x01, 0x00, 8, 0};
    // A local file header has 30 fixed bytes. The zeros complete it, so the input does not run out
    // inside the header.
    zip.resize(64, 0);
    Bytes out;
    EXPECT_EQ(unzip_bytes(dir, zip, &out), 4);
    EXPECT_TRUE(file_exists(dir.file("out")));
    EXPECT_TRUE(out.empty());
}

TEST(unzip, missing_source_gives_11_and_no_destination)
{
    TempDir dir;
    EXPECT_EQ(UNZIP(dir.file("absent.gz").c_str(), dir.file("out").c_str()), 11);
    // The source has to be found missing before the destination is created, or an empty file would
    // be left behind.
    EXPECT_FALSE(file_exists(dir.file("out")));
}

TEST(unzip, unwritable_destination_gives_11)
{
    if (!have_tool("gzip"))
        GTEST_SKIP() << "gzip missing";
    TempDir dir;
    write_file(dir.file("in.gz"), gzip_of(dir, bytes_of("x")));
    EXPECT_EQ(UNZIP(dir.file("in.gz").c_str(), dir.file("no/such/dir/out").c_str()), 11);
}

TEST(unzip, unreadable_source_gives_11)
{
    TempDir dir;  // a directory opens for reading but every read fails
    // Status 11 rather than 3 shows that a read error is not mistaken for a source in neither
    // format.
    EXPECT_EQ(UNZIP(dir.path.c_str(), dir.file("out").c_str()), 11);
}

TEST(unzip, null_paths_give_11)
{
    TempDir dir;
    EXPECT_EQ(UNZIP(nullptr, dir.file("out").c_str()), 11);
    EXPECT_EQ(UNZIP(dir.file("in").c_str(), nullptr), 11);
}

TEST(unzip, full_disk_gives_11)
{
    if (!have_tool("gzip"))
        GTEST_SKIP() << "gzip missing";
    if (!file_exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    TempDir dir;
    write_file(dir.file("in.gz"), gzip_of(dir, make_sample(SampleKind::text, 10000)));
    // Opening /dev/full succeeds and the failure comes only when data reaches the device, so
    // errors from writing or flushing must make their way into the status.
    EXPECT_EQ(UNZIP(dir.file("in.gz").c_str(), "/dev/full"), 11);
}

// What follows the first member decides the result: another gzip member is refused, while bytes
// that do not start one are ignored and the first member's output stands. This differs from
// expand_all_members, which expands every member.
TEST(unzip, gzip_followed_by_a_second_member_gives_11)
{
    if (!have_tool("gzip"))
        GTEST_SKIP() << "gzip missing";
    TempDir dir;
    Bytes a = gzip_of(dir, bytes_of("first member\n"));
    Bytes b = gzip_of(dir, bytes_of("second member\n"));
    Bytes both = a;
    both.insert(both.end(), b.begin(), b.end());
    Bytes out;
    EXPECT_EQ(unzip_bytes(dir, both, &out), 11);
    Bytes trailing = a;
    for (uint8_t c : bytes_of("trailing bytes"))
        trailing.push_back(c);
    EXPECT_EQ(unzip_bytes(dir, trailing, &out), 0);
    EXPECT_EQ(out, bytes_of("first member\n"));
}

// Sizes around the chunk of 1024 bytes and a few large ones.
const size_t interop_sizes[] = {0, 1, 1023, 1024, 1025, 4096, 65536, 100000, 3 * 1024 * 1024};

TEST(unzip, files_from_gzip_at_every_level)
{
    if (!have_tool("gzip"))
        GTEST_SKIP() << "gzip missing";
    TempDir dir;
    const SampleKind kinds[] = {SampleKind::text, SampleKind::binary, SampleKind::runs, SampleKind::random};
    for (int level = 1; level <= 9; ++level) {
        for (size_t size : interop_sizes) {
            // Shifts the kind with the level, so each size up to 100000 meets all four kinds. Size
            // 1023 at level 1 gives 1024 % 4 = 0, text; at level 2 it gives 1, binary.
            SampleKind kind = kinds[(size + size_t(level)) % 4];
            if (size > 100000 && level % 4 != 1)
                continue;  // the large file at levels 1, 5 and 9 keeps the suite fast
            SCOPED_TRACE("level " + std::to_string(level) + " size " + std::to_string(size));
            Bytes plain = make_sample(kind, size, uint32_t(level * 31 + size));
            Bytes out;
            ASSERT_EQ(unzip_bytes(dir, gzip_of(dir, plain, level), &out), 0);
            ASSERT_EQ(out, plain);
        }
    }
}

// The header flags 0x1d are FTEXT (1), FEXTRA (4), FNAME (8) and FCOMMENT (16). FHCRC (2) stays
// clear because UNZIP refuses it as reserved. The optional fields must follow in the order extra,
// name, comment. A window of -15 makes zlib emit raw deflate data, so the script adds the header
// and trailer itself.
TEST(unzip, gzip_with_name_and_comment_fields)
{
    if (!have_tool("python3"))
        GTEST_SKIP() << "python3 missing";
    TempDir dir;
    Bytes plain = make_sample(SampleKind::text, 20000, 9);
    write_file(dir.file("plain"), plain);
    // gzip writes FNAME; Python adds FEXTRA/FCOMMENT through a raw header.
    std::string script =
        "import sys, zlib, struct\n"
        "data = open(sys.argv[1], 'rb').read()\n"
        "c = zlib.compressobj(6, zlib.DEFLATED, -15)\n"
        "body = c.compress(data) + c.flush()\n"
        "hdr = b'\\x1f\\x8b\\x08' + bytes([0x1d]) + b'\\0\\0\\0\\0\\0\\x03' + struct.pack('<H', 5) + b'extra'\n"
        "hdr += b'name.txt\\0' + b'a comment\\0'\n"
        "open(sys.argv[2], 'wb').write(hdr + body + struct.pack('<II', zlib.crc32(data), len(data)))\n";
    write_text(dir.file("make.py"), script);
    CommandResult r = run_command("python3 " + shell_quote(dir.file("make.py")) + " " +
                                  shell_quote(dir.file("plain")) + " " + shell_quote(dir.file("x.gz")));
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_EQ(UNZIP(dir.file("x.gz").c_str(), dir.file("out").c_str()), 0);
    EXPECT_EQ(read_file(dir.file("out")), plain);
}

struct ZipCase {
    const char *name;
    const char *command;  // run in the directory; makes t.zip from the file "f" (or from stdin)
};

// With a descriptor, the CRC and sizes follow the data instead of being settled in the local
// header. The pipe case gets there because zip cannot seek back in its output to fill them in;
// -fz- keeps it from using zip64 for an input of unknown length.
const ZipCase zip_cases[] = {
    {"deflated", "zip -q t.zip f"},
    {"deflated_level_1", "zip -q -1 t.zip f"},
    {"stored", "zip -q -0 t.zip f"},
    {"deflated_with_descriptor", "zip -q -fd t.zip f"},
    {"stored_with_descriptor", "zip -q -0 -fd t.zip f"},
    {"streamed_from_a_pipe", "cat f | zip -q -fz- - - | cat > t.zip"},
};

TEST(unzip, files_from_zip)
{
    if (!have_tool("zip"))
        GTEST_SKIP() << "zip missing";
    TempDir dir;
    for (const ZipCase &c : zip_cases) {
        for (size_t size : {size_t(0), size_t(1), size_t(1024), size_t(70000)}) {
            SCOPED_TRACE(std::string(c.name) + " size " + std::to_string(size));
            Bytes plain = make_sample(size % 3 ? SampleKind::text : SampleKind::binary, size, uint32_t(size));
            write_file(dir.file("f"), plain);
            // zip updates an archive that already exists, so the previous case's t.zip must go
            // first.
            std::remove(dir.file("t.zip").c_str());
            CommandResult r = run_command("cd " + shell_quote(dir.path) + " && " + c.command);
            ASSERT_EQ(r.exit_code, 0) << r.output;
            ASSERT_EQ(UNZIP(dir.file("t.zip").c_str(), dir.file("out").c_str()), 0);
            // The destination is not removed between rounds, so this also checks that UNZIP
            // truncates it: the empty file of one command comes after the 70000 bytes of the one
            // before.
            ASSERT_EQ(read_file(dir.file("out")), plain);
        }
    }
}

// Python's zlib with each strategy, as gzip (wbits 31) and as a zipfile
// entry, over small and large inputs.
TEST(unzip, files_from_python_zlib_and_zipfile)
{
    if (!have_tool("python3"))
        GTEST_SKIP() << "python3 missing";
    TempDir dir;
    // One run writes 15 gzip files, named by strategy and level, and two zip files named by method
    // number: ZIP_DEFLATED is 8 and ZIP_STORED is 0. The name lists in the loops below must match.
    // The strategies vary the deflate data: huffman uses no matches, rle only matches at distance
    // one, and fixed avoids dynamic codes.
    std::string script =
        "import sys, zlib, zipfile\n"
        "data = open(sys.argv[1], 'rb').read()\n"
        "names = {'default': zlib.Z_DEFAULT_STRATEGY, 'filtered': zlib.Z_FILTERED,\n"
        "         'huffman': zlib.Z_HUFFMAN_ONLY, 'rle': zlib.Z_RLE, 'fixed': zlib.Z_FIXED}\n"
        "for name, strategy in names.items():\n"
        "    for level in (1, 6, 9):\n"
        "        c = zlib.compressobj(level, zlib.DEFLATED, 31, 9, strategy)\n"
        "        open(f'{sys.argv[2]}/{name}{level}.gz', 'wb').write(c.compress(data) + c.flush())\n"
        "for method in (zipfile.ZIP_DEFLATED, zipfile.ZIP_STORED):\n"
        "    with zipfile.ZipFile(f'{sys.argv[2]}/m{method}.zip', 'w', method) as z:\n"
        "        z.writestr('entry', data)\n";
    write_text(dir.file("make.py"), script);
    for (size_t size : {size_t(0), size_t(1), size_t(2048), size_t(200000), size_t(2500000)}) {
        Bytes plain = make_sample(size % 2 ? SampleKind::binary : SampleKind::text, size, uint32_t(size + 3));
        write_file(dir.file("plain"), plain);
        CommandResult r = run_command("python3 " + shell_quote(dir.file("make.py")) + " " +
                                      shell_quote(dir.file("plain")) + " " + shell_quote(dir.path));
        ASSERT_EQ(r.exit_code, 0) << r.output;
        for (const char *name : {"default1", "default6", "default9", "filtered1", "filtered6", "filtered9",
                                 "huffman1", "huffman6", "huffman9", "rle1", "rle6", "rle9", "fixed1", "fixed6",
                                 "fixed9"}) {
            SCOPED_TRACE(std::string(name) + " size " + std::to_string(size));
            std::string path = dir.file(std::string(name) + ".gz");
            ASSERT_EQ(UNZIP(path.c_str(), dir.file("out").c_str()), 0);
            ASSERT_EQ(read_file(dir.file("out")), plain);
        }
        for (const char *name : {"m8.zip", "m0.zip"}) {
            SCOPED_TRACE(std::string(name) + " size " + std::to_string(size));
            ASSERT_EQ(UNZIP(dir.file(name).c_str(), dir.file("out").c_str()), 0);
            ASSERT_EQ(read_file(dir.file("out")), plain);
        }
    }
}

// Two threads expanding at once take turns inside the library.
TEST(unzip, concurrent_callers_are_serialised)
{
    if (!have_tool("gzip"))
        GTEST_SKIP() << "gzip missing";
    TempDir dir;
    Bytes plain = make_sample(SampleKind::text, 300000, 12);
    write_file(dir.file("a.gz"), gzip_of(dir, plain));
    // 99 is no success, so a thread that never stored a result fails the final checks.
    uint16_t status[2] = {99, 99};
    // Each thread has its own status slot and output file; the source file and plain are shared
    // but only read.
    auto run = [&](int k) {
        for (int i = 0; i < 5 && status[k] != 1000; ++i) {
            std::string out = dir.file("out" + std::to_string(k));
            status[k] = UNZIP(dir.file("a.gz").c_str(), out.c_str());
            // 1000 marks a bad status or wrong bytes and also ends the loop, so a later good round
            // cannot hide the failure.
            if (status[k] != 0 || read_file(out) != plain)
                status[k] = 1000;
        }
    };
    std::thread t0(run, 0), t1(run, 1);
    // Both joins must come before the statuses are read, and before the locals that run captures
    // by reference go out of scope.
    t0.join();
    t1.join();
    EXPECT_EQ(status[0], 0);
    EXPECT_EQ(status[1], 0);
}

}  // namespace
