// ZIP, the file-to-file gzip compression: round trips read back by the
// standard clients (gzip and Python's zlib), the failure table, and memory
// that is neither leaked nor accumulated by failing calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>

#if !defined(_WIN32)
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "common/memory.h"
#include "kspack16.h"
#include "support/test_support.h"

namespace {

// Expands a gzip file with the standard gzip tool; returns false when gzip
// rejects it.
bool gunzip_with_tool(const std::string &path, const std::string &out)
{
    CommandResult r = run_command("gzip -dc " + shell_quote(path) + " > " + shell_quote(out));
    return r.exit_code == 0;
}

struct Input {
    const char *name;
    Bytes data;
};

std::vector<Input> round_trip_inputs()
{
    std::vector<Input> inputs = {
        {"empty", {}},
        {"one byte", {'x'}},
        {"text", make_sample(SampleKind::text, 200000, 1)},
        {"binary", make_sample(SampleKind::binary, 150000, 2)},
        {"random", make_sample(SampleKind::random, 80000, 3)},
        {"runs", make_sample(SampleKind::runs, 300000, 4)},
        {"exact 1024 multiple", make_sample(SampleKind::text, 8192, 5)},
    };
    inputs[6].data.resize(8192);
    // A real executable: the kspack tool itself, cut to keep the suite fast.
    Bytes tool = read_file(kspack_tool());
    tool.resize(std::min<size_t>(tool.size(), 400000));
    inputs.push_back({"executable", tool});
    return inputs;
}

#if defined(_WIN32)
constexpr bool kWindows = true;
#else
constexpr bool kWindows = false;
#endif

TEST(zip_export, round_trips_read_by_gzip_and_python_at_every_level)
{
    if (!have_tool("gzip") || !have_tool("python3"))
        GTEST_SKIP() << "gzip or python3 missing";
    TempDir dir;
    std::string source = dir.file("in"), packed = dir.file("in.gz"), back = dir.file("back");
    for (const Input &in : round_trip_inputs()) {
        write_file(source, in.data);
        std::string list;
        for (int16_t level = 1; level <= 9; ++level) {
            SCOPED_TRACE(testing::Message() << in.name << " level " << level);
            std::string file = packed + std::to_string(level);
            ASSERT_EQ(ZIP(source.c_str(), file.c_str(), level), 0);
            CommandResult test = run_command("gzip -t " + shell_quote(file));
            EXPECT_EQ(test.exit_code, 0) << test.output;
            ASSERT_TRUE(gunzip_with_tool(file, back));
            EXPECT_TRUE(read_file(back) == in.data);
            list.push_back(' ');
            list += shell_quote(file);
        }
        SCOPED_TRACE(in.name);
        CommandResult py = run_command(
            "python3 -c 'import sys, zlib\n"
            "want = open(sys.argv[1], \"rb\").read()\n"
            "for f in sys.argv[2:]:\n"
            "    assert zlib.decompress(open(f, \"rb\").read(), 31) == want, f\n'" +
            std::string(" ") + shell_quote(source) + list);
        EXPECT_EQ(py.exit_code, 0) << py.output;
    }
}

TEST(zip_export, zip_then_unzip_gives_the_original_at_every_level)
{
    TempDir dir;
    std::string source = dir.file("in"), packed = dir.file("in.gz"), back = dir.file("back");
    std::vector<Input> inputs = round_trip_inputs();
    Bytes runs_of_zero(70000, 0);  // long matches across the first slide
    inputs.push_back({"zeros", runs_of_zero});
    for (const Input &in : inputs) {
        write_file(source, in.data);
        for (int16_t level = 1; level <= 9; ++level) {
            SCOPED_TRACE(testing::Message() << in.name << " level " << level);
            ASSERT_EQ(ZIP(source.c_str(), packed.c_str(), level), 0);
            ASSERT_EQ(UNZIP(packed.c_str(), back.c_str()), 0);
            EXPECT_TRUE(read_file(back) == in.data);
        }
    }
    EXPECT_EQ(held_memory_blocks(), 0);
}

TEST(zip_export, several_megabytes_round_trip_at_every_level)
{
    // Many slides of the window and many blocks of every kind.
    TempDir dir;
    Bytes data = make_sample(SampleKind::text, 1500000, 31);
    Bytes more = make_sample(SampleKind::binary, 1000000, 32);
    Bytes noise = make_sample(SampleKind::random, 200000, 33);
    data.insert(data.end(), noise.begin(), noise.end());
    data.insert(data.end(), more.begin(), more.end());
    std::string source = dir.file("in"), packed = dir.file("in.gz"), back = dir.file("back");
    write_file(source, data);
    for (int16_t level = 1; level <= 9; ++level) {
        SCOPED_TRACE(level);
        ASSERT_EQ(ZIP(source.c_str(), packed.c_str(), level), 0);
        ASSERT_EQ(UNZIP(packed.c_str(), back.c_str()), 0);
        EXPECT_TRUE(read_file(back) == data);
    }
}

TEST(zip_export, empty_source_gives_the_20_byte_member)
{
    TempDir dir;
    write_file(dir.file("empty"), Bytes{});
    ASSERT_EQ(ZIP(dir.file("empty").c_str(), dir.file("out").c_str(), 6), 0);
    Bytes expected = {0x1F, 0x8B, 0x08, 0, 0, 0, 0, 0, 0, 0, 0x03, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(read_file(dir.file("out")), expected);
}

TEST(zip_export, failure_table)
{
    TempDir dir;
    write_file(dir.file("in"), make_sample(SampleKind::text, 5000, 1));
    struct Case {
        const char *name;
        std::string source, destination;
        int16_t level;
        uint16_t status;
        bool destination_exists;  // afterwards, empty when it exists
    } cases[] = {
        {"level 0", dir.file("in"), dir.file("out0"), 0, 4, true},
        {"level 10", dir.file("in"), dir.file("out10"), 10, 4, true},
        {"missing source", dir.file("nope"), dir.file("out-missing"), 6, 11, false},
        {"destination in a missing directory", dir.file("in"), dir.file("no/dir/out"), 6, 11, false},
        // A directory opens for reading on POSIX systems (the read fails
        // later) but not on Windows, where the call ends before the
        // destination is created.
        {"source is a directory", dir.path, dir.file("out-dir"), 6, 11, !kWindows},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ZIP(c.source.c_str(), c.destination.c_str(), c.level), c.status);
        EXPECT_EQ(file_exists(c.destination), c.destination_exists);
        if (c.destination_exists && c.status == 4) {
            EXPECT_TRUE(read_file(c.destination).empty());
        }
    }
}

TEST(zip_export, a_failed_read_of_the_source_keeps_what_was_written_before_it)
{
    if (kWindows)
        GTEST_SKIP() << "a directory does not open as a file on Windows";
    // The directory opens, its first read fails: the gzip header that the
    // compressor wrote at its begin is in the destination, nothing more.
    TempDir dir;
    EXPECT_EQ(ZIP(dir.path.c_str(), dir.file("out").c_str(), 6), 11);
    Bytes header = {0x1F, 0x8B, 0x08, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(read_file(dir.file("out")), header);
}

TEST(zip_export, full_disk_gives_11_and_memory_does_not_pile_up)
{
    if (!file_exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    TempDir dir;
    // Large enough that a whole output block is written while compressing,
    // so the failure is met inside the compressor; the small one fails when
    // its only block is written after the trailer.
    write_file(dir.file("big"), make_sample(SampleKind::random, 100000, 2));
    write_file(dir.file("small"), make_sample(SampleKind::text, 100, 2));
    long held_after_first = -1;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        EXPECT_EQ(ZIP(dir.file("big").c_str(), "/dev/full", 6), 11);
        if (held_after_first < 0)
            held_after_first = held_memory_blocks();
        EXPECT_EQ(held_memory_blocks(), held_after_first);
        EXPECT_EQ(ZIP(dir.file("small").c_str(), "/dev/full", 6), 11);
    }
    // A successful call releases whatever the abandoned streams left.
    ASSERT_EQ(ZIP(dir.file("small").c_str(), dir.file("ok").c_str(), 6), 0);
    EXPECT_EQ(held_memory_blocks(), 0);
}

TEST(zip_export, memory_failure_in_each_allocation)
{
    TempDir dir;
    write_file(dir.file("in"), make_sample(SampleKind::text, 3000, 1));
    ASSERT_EQ(held_memory_blocks(), 0);
    for (long countdown = 0; countdown < 5; ++countdown) {
        SCOPED_TRACE(countdown);
        fail_allocation_after(countdown);
        uint16_t status = ZIP(dir.file("in").c_str(), dir.file("out").c_str(), 6);
        fail_allocation_after(-1);
        EXPECT_EQ(status, 2);
        EXPECT_EQ(held_memory_blocks(), 0);
        EXPECT_TRUE(read_file(dir.file("out")).empty());
    }
}

#if !defined(_WIN32)
// Feeds data into the FIFO at path in pieces of piece bytes, each written
// only once the reader has taken everything before it, so that every read
// on the other side is short. Stops early when the reader goes away.
void feed_fifo_in_pieces(const std::string &path, const Bytes &data, size_t piece)
{
    int fd = ::open(path.c_str(), O_WRONLY);
    if (fd < 0)
        return;
    for (size_t at = 0; at < data.size(); at += piece) {
        size_t n = std::min(piece, data.size() - at);
        if (::write(fd, data.data() + at, n) != ssize_t(n))
            break;
        bool reader_gone = false;
        for (int waiting = 0; waiting < 10000; ++waiting) {
            int queued = 0;
            if (::ioctl(fd, FIONREAD, &queued) != 0 || queued == 0)
                break;
            pollfd p = {fd, POLLOUT, 0};
            if (::poll(&p, 1, 1) > 0 && (p.revents & POLLERR)) {
                reader_gone = true;
                break;
            }
        }
        if (reader_gone)
            break;
    }
    ::close(fd);
}

TEST(zip_export, a_source_that_delivers_short_reads_is_read_to_its_end)
{
    // A pipe hands over what has been written so far: a read shorter than
    // asked for is not the end of the source.
    TempDir dir;
    std::string fifo = dir.file("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    auto old_handler = std::signal(SIGPIPE, SIG_IGN);
    struct Case {
        const char *name;
        size_t piece;
    } cases[] = {{"1000-byte pieces", 1000}, {"1-byte pieces", 1}, {"1024-byte pieces", 1024}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Bytes data = make_sample(SampleKind::random, c.piece == 1 ? 3000 : 50000, uint32_t(c.piece));
        std::thread writer(feed_fifo_in_pieces, fifo, data, c.piece);
        uint16_t status = ZIP(fifo.c_str(), dir.file("out.gz").c_str(), 6);
        writer.join();
        ASSERT_EQ(status, 0);
        ASSERT_EQ(UNZIP(dir.file("out.gz").c_str(), dir.file("back").c_str()), 0);
        Bytes back = read_file(dir.file("back"));
        EXPECT_EQ(back.size(), data.size());
        EXPECT_TRUE(back == data);
    }
    std::signal(SIGPIPE, old_handler);
}
#endif

TEST(zip_export, same_input_and_level_give_the_same_bytes)
{
    TempDir dir;
    write_file(dir.file("in"), make_sample(SampleKind::binary, 120000, 9));
    write_file(dir.file("other"), make_sample(SampleKind::random, 90000, 9));
    for (int16_t level : {1, 5, 9}) {
        SCOPED_TRACE(level);
        ASSERT_EQ(ZIP(dir.file("in").c_str(), dir.file("a").c_str(), level), 0);
        ASSERT_EQ(ZIP(dir.file("other").c_str(), dir.file("b").c_str(), level), 0);
        ASSERT_EQ(ZIP(dir.file("in").c_str(), dir.file("c").c_str(), level), 0);
        EXPECT_TRUE(read_file(dir.file("a")) == read_file(dir.file("c")));
    }
}

}  // namespace
