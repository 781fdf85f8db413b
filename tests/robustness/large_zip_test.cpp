// Zip files of real streams past the sizes that 32 bits hold, checked with
// the standard readers (unzip -t, Python's zipfile) and with the library's
// own UNZIP. Past 512 MiB of output the old 32-bit count of bits wrapped
// and the central directory pointed 536870912 bytes too low; past 4 GiB of
// input or output the sizes need the Zip64 records. The 4 GiB streams take
// minutes and run only with KSPACK_LARGE_TESTS=1.
#include <gtest/gtest.h>

#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/callbacks.h"
#include "common/crc32.h"
#include "compress/compressor.h"
#include "kspack16.h"
#include "support/test_support.h"

namespace {

FILE *sink_file = nullptr;

int file_sink(uint16_t byte)
{
    return putc_unlocked(byte & 0xFF, sink_file) == EOF ? -1 : 0;
}

enum class Fill { zeros, random };

struct Written {
    uint64_t input;
    uint64_t total;  // compress_end_counting's result
    uint64_t file_size;
};

// Compresses size bytes of fill at level 1 into a zip file at path.
Written write_zip(const std::string &path, Fill fill, uint64_t size)
{
    Written w{size, kFailed64, 0};
    sink_file = std::fopen(path.c_str(), "wb");
    EXPECT_NE(sink_file, nullptr);
    if (sink_file == nullptr)
        return w;
    std::vector<char> file_buffer(1 << 20);
    std::setvbuf(sink_file, file_buffer.data(), _IOFBF, file_buffer.size());
    EXPECT_EQ(compress_begin(file_sink, kContainerZip, 1), 0);
    std::vector<uint8_t> chunk(32768);
    uint64_t state = 0x9E3779B97F4A7C15ull;
    for (uint64_t done = 0; done < size;) {
        uint16_t n = uint16_t(std::min<uint64_t>(chunk.size(), size - done));
        if (fill == Fill::random) {
            for (size_t i = 0; i < n; i += 8) {
                state ^= state << 13;
                state ^= state >> 7;
                state ^= state << 17;
                for (size_t k = 0; k < 8 && i + k < n; ++k)
                    chunk[i + k] = uint8_t(state >> (8 * k));
            }
        }
        if (compress_write(chunk.data(), n) != n) {
            ADD_FAILURE() << "compress_write failed at " << done;
            break;
        }
        done += n;
    }
    w.total = compress_end_counting();
    EXPECT_EQ(std::fclose(sink_file), 0);
    sink_file = nullptr;
    w.file_size = uint64_t(std::filesystem::file_size(path));
    return w;
}

// The readers that must accept the file: unzip -t, Python's zipfile (its
// CRC check and the size it reads from the central directory) and UNZIP.
void expect_readers_accept(const std::string &path, uint64_t input)
{
    if (have_tool("unzip")) {
        CommandResult r = run_command("unzip -tq " + shell_quote(path));
        EXPECT_EQ(r.exit_code, 0) << r.output;
    }
    if (have_tool("python3")) {
        CommandResult r = run_command(
            "python3 -c 'import sys, zipfile\n"
            "z = zipfile.ZipFile(sys.argv[1])\n"
            "assert z.testzip() is None\n"
            "print(z.infolist()[0].file_size)' " +
            shell_quote(path));
        EXPECT_EQ(r.exit_code, 0) << r.output;
        EXPECT_EQ(r.output, std::to_string(input) + "\n");
    }
    EXPECT_EQ(UNZIP(path.c_str(), "/dev/null"), 0);
}

bool large_tests_asked()
{
    const char *asked = std::getenv("KSPACK_LARGE_TESTS");
    return asked != nullptr && std::string(asked) == "1";
}

}  // namespace

TEST(large_zip, output_past_512_MiB)
{
    TempDir dir;
    const uint64_t size = 600ull << 20;
    Written w = write_zip(dir.file("big.zip"), Fill::random, size);
    EXPECT_EQ(w.total, w.file_size);
    EXPECT_GT(w.file_size, 512ull << 20);
    expect_readers_accept(dir.file("big.zip"), size);
}

// Zeros: 4.5 GiB of input, little output (the sizes and only they need
// Zip64). Random bytes: the output itself passes 4 GiB, and so does the
// central directory's offset.
TEST(large_zip, past_4_GiB)
{
    if (!large_tests_asked())
        GTEST_SKIP() << "streams of over 4 GiB: set KSPACK_LARGE_TESTS=1";
    struct Case {
        const char *name;
        Fill fill;
        uint64_t size;
        bool output_past_4_GiB;
    } cases[] = {
        {"input_past_4_GiB", Fill::zeros, 4500ull << 20, false},
        {"output_past_4_GiB", Fill::random, 4100ull << 20, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        Written w = write_zip(dir.file("big.zip"), c.fill, c.size);
        EXPECT_EQ(w.total, w.file_size);
        EXPECT_EQ(w.file_size > 0xFFFFFFFFull, c.output_past_4_GiB);
        expect_readers_accept(dir.file("big.zip"), c.size);
    }
}

// The command's --zip container for 4.5 GiB of zeros from a sparse file:
// no disk for the input and a few MiB of output, so it runs in every suite.
// unzip's listing and Python's zipfile read the entry's sizes, CRC-32 and
// offsets from the Zip64 records without expanding it; with
// KSPACK_LARGE_TESTS=1 the 4.5 GiB are expanded and checked as well.
TEST(large_zip, command_writes_zip64_records_for_an_input_past_4_GiB)
{
    TempDir dir;
    const uint64_t size = 4500ull << 20;
    const std::string input = dir.file("zeros"), archive = dir.file("zeros.zip");
    write_file(input, {});
    std::filesystem::resize_file(input, size);
    CommandResult zipped = run_command(shell_quote(kspack_tool()) + " zip -1 --zip -o " + shell_quote(archive) +
                                       " " + shell_quote(input));
    ASSERT_EQ(zipped.exit_code, 0) << zipped.output;
    const uint64_t archive_size = std::filesystem::file_size(archive);
    // The local header, the data, and the trailer of the Zip64 forms; the
    // entry's name ("zeros") in the local and the central header.
    const uint64_t csize = archive_size - 30 - 188 - 2 * 5;
    ASSERT_LT(archive_size, uint64_t(64) << 20);

    if (have_tool("unzip")) {
        CommandResult listed = run_command("unzip -lv " + shell_quote(archive));
        EXPECT_EQ(listed.exit_code, 0) << listed.output;
        EXPECT_NE(listed.output.find(std::to_string(size) + "  Defl:"), std::string::npos) << listed.output;
        EXPECT_NE(listed.output.find(" " + std::to_string(csize) + " "), std::string::npos) << listed.output;
    }
    if (have_tool("python3")) {
        CommandResult read = run_command(
            "python3 -c 'import sys, zipfile, zlib\n"
            "entries = zipfile.ZipFile(sys.argv[1]).infolist()\n"
            "zeros, crc = bytes(1 << 20), 0\n"
            "for _ in range(4500):\n"
            "    crc = zlib.crc32(zeros, crc)\n"
            "e = entries[0]\n"
            "print(len(entries), e.filename, e.file_size, e.compress_size, e.header_offset, e.CRC == crc)' " +
            shell_quote(archive));
        EXPECT_EQ(read.exit_code, 0) << read.output;
        EXPECT_EQ(read.output, "1 zeros " + std::to_string(size) + " " + std::to_string(csize) + " 0 True\n");
    }
    if (large_tests_asked())
        expect_readers_accept(archive, size);
}
