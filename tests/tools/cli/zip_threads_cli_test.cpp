// kspack zip -T N and kspack media with large files, run as a user would
// run them: every thread count writes the bytes of -T 1 (and so gzip -n's
// DEFLATE data and trailer), the default picks threads by the input's size,
// and media compress a large file on many cores into the bytes ZIP writes.
#include <gtest/gtest.h>

#include <string>

#include "support/test_support.h"

namespace {

CommandResult kspack(const std::string &args)
{
    return run_command(shell_quote(kspack_tool()) + " " + args + " 2>&1");
}

// 17 MB of mixed data: above the size from which the default is every core.
Bytes large_input()
{
    Bytes data = make_sample(SampleKind::text, 8000000, 21);
    Bytes more = make_sample(SampleKind::binary, 5000000, 22);
    Bytes runs = make_sample(SampleKind::runs, 2500000, 23);
    Bytes noise = make_sample(SampleKind::random, 1500000, 24);
    for (const Bytes *part : {&more, &runs, &noise})
        data.insert(data.end(), part->begin(), part->end());
    return data;
}

Bytes without_header(const Bytes &gzip_file)
{
    return Bytes(gzip_file.begin() + 10, gzip_file.end());
}

TEST(zip_threads_cli, every_thread_count_writes_the_bytes_of_one_thread)
{
    TempDir dir;
    write_file(dir.file("in"), large_input());
    for (int level : {1, 6, 9}) {
        SCOPED_TRACE("level " + std::to_string(level));
        const std::string l = " -" + std::to_string(level) + " ";
        ASSERT_EQ(kspack("zip -f" + l + "-T 1 -o " + shell_quote(dir.file("t1.gz")) + " " +
                         shell_quote(dir.file("in"))).exit_code, 0);
        const Bytes single = read_file(dir.file("t1.gz"));
        for (const char *threads : {"-T 2", "--threads 5", ""}) {
            SCOPED_TRACE(threads);
            if (level == 9 && std::string(threads) != "-T 2")
                continue;  // level 9 is slow: one count is enough there
            ASSERT_EQ(kspack("zip -f" + l + threads + " -o " + shell_quote(dir.file("tn.gz")) + " " +
                             shell_quote(dir.file("in"))).exit_code, 0);
            EXPECT_TRUE(read_file(dir.file("tn.gz")) == single);
        }
        if (have_tool("gzip")) {
            ASSERT_EQ(run_command("gzip -n" + l + "-c " + shell_quote(dir.file("in")) + " > " +
                                  shell_quote(dir.file("ref.gz"))).exit_code, 0);
            EXPECT_TRUE(without_header(read_file(dir.file("ref.gz"))) == without_header(single));
        }
    }
}

// The named zip entry and the -N gzip header come out of the many-core
// compressor as out of one thread, byte for byte.
TEST(zip_threads_cli, names_and_times_on_many_threads_as_on_one)
{
    TempDir dir;
    write_file(dir.file("big.bin"), large_input());
    ASSERT_EQ(run_command("touch -d '2024-03-05 10:20:30' " + shell_quote(dir.file("big.bin"))).exit_code, 0);
    for (const char *form : {"--zip", "-N"}) {
        SCOPED_TRACE(form);
        const std::string in = shell_quote(dir.file("big.bin"));
        ASSERT_EQ(kspack(std::string("zip -f ") + form + " -T 1 -o " + shell_quote(dir.file("one")) + " " + in).exit_code, 0);
        ASSERT_EQ(kspack(std::string("zip -f ") + form + " -T 4 -o " + shell_quote(dir.file("four")) + " " + in).exit_code, 0);
        EXPECT_TRUE(read_file(dir.file("one")) == read_file(dir.file("four")));
        const Bytes four = read_file(dir.file("four"));
        const std::string text(four.begin(), four.begin() + 64);
        EXPECT_NE(text.find("big.bin"), std::string::npos) << "the name in the header";
    }
}

TEST(zip_threads_cli, a_bad_thread_count_is_a_usage_error)
{
    TempDir dir;
    write_text(dir.file("in"), "some text");
    for (const char *threads : {"-T 0", "-T x", "--threads -3", "-T 100000"}) {
        SCOPED_TRACE(threads);
        CommandResult r = kspack(std::string("zip ") + threads + " -c " + shell_quote(dir.file("in")));
        EXPECT_EQ(r.exit_code, 2) << r.output;
    }
}

TEST(zip_threads_cli, media_compress_a_large_file_into_the_bytes_zip_writes)
{
    TempDir dir;
    run_command("mkdir " + shell_quote(dir.file("src")));
    const Bytes data = large_input();
    write_file(dir.file("src/disk.img"), data);
    write_text(dir.file("src/setup.exe"), "MZ not really a program");
    CommandResult r = kspack("media --no-boot --program setup.exe " + shell_quote(dir.file("src")) + " " +
                             shell_quote(dir.file("media")));
    ASSERT_EQ(r.exit_code, 0) << r.output;
    ASSERT_EQ(kspack("zip -9 -T 1 -c " + shell_quote(dir.file("src/disk.img")) + " > " +
                     shell_quote(dir.file("ref.gz"))).exit_code, 0);
    const Bytes on_media = read_file(dir.file("media/disk.im_"));
    EXPECT_TRUE(on_media == read_file(dir.file("ref.gz")));
    ASSERT_EQ(kspack("unzip -c " + shell_quote(dir.file("media/disk.im_")) + " > " +
                     shell_quote(dir.file("back"))).exit_code, 0);
    EXPECT_TRUE(read_file(dir.file("back")) == data);
}

}  // namespace
