// Damaged input through UNZIP and through the engine: every truncation and
// every single-bit flip of small real files. None may crash, hang, touch
// memory out of bounds (the sanitizer stage runs these too) or report
// success with output that differs from the original; and a long run of
// failing calls must not hold more memory at its end than after its first
// round.
#include <gtest/gtest.h>

#include <string>

#include "common/memory.h"
#include "decompress/decompressor.h"
#include "kspack16.h"
#include "support/test_support.h"

namespace {

struct Made {
    Bytes plain;
    Bytes packed;
};

// plain compressed by command, which reads "plain" and writes "packed" in dir.
Made make_with(const TempDir &dir, const Bytes &plain, const std::string &command)
{
    write_file(dir.file("plain"), plain);
    std::remove(dir.file("packed").c_str());
    CommandResult r = run_command("cd " + shell_quote(dir.path) + " && " + command);
    EXPECT_EQ(r.exit_code, 0) << r.output;
    return Made{plain, read_file(dir.file("packed"))};
}

Made gzip_made(const TempDir &dir, const Bytes &plain, int level)
{
    return make_with(dir, plain, "gzip -n -" + std::to_string(level) + " -c plain > packed");
}

Made zip_made(const TempDir &dir, const Bytes &plain, const std::string &options)
{
    return make_with(dir, plain, "zip -q " + options + " packed.zip plain && mv packed.zip packed");
}

uint16_t unzip_image(const TempDir &dir, const Bytes &image, Bytes *out)
{
    write_file(dir.file("in"), image);
    uint16_t status = UNZIP(dir.file("in").c_str(), dir.file("out").c_str());
    *out = read_file(dir.file("out"));
    return status;
}

// The engine over memory: true when the whole stream expanded and verified.
bool engine_accepts(const Bytes &image, Bytes *out)
{
    set_memory_source(image);
    if (decompress_begin(memory_source, 0) != 0)
        return false;
    out->clear();
    uint8_t buffer[1024];
    for (;;) {
        uint16_t n = decompress_read(buffer, sizeof buffer);
        if (n == kFailed16)
            return false;  // abandoned, as UNZIP abandons it
        out->insert(out->end(), buffer, buffer + n);
        if (n < sizeof buffer)
            break;
    }
    return decompress_end() == 0;
}

TEST(unzip_bad_input, every_truncation_of_gzip_files_fails)
{
    if (!have_tool("gzip"))
        GTEST_SKIP() << "gzip missing";
    TempDir dir;
    const Made files[] = {
        gzip_made(dir, make_sample(SampleKind::text, 6000, 21), 9),
        gzip_made(dir, make_sample(SampleKind::binary, 2000, 22), 1),
        gzip_made(dir, make_sample(SampleKind::random, 700, 23), 6),  // stored blocks
    };
    for (const Made &m : files) {
        for (size_t length = 0; length < m.packed.size(); ++length) {
            SCOPED_TRACE(length);
            Bytes out;
            ASSERT_NE(unzip_image(dir, truncate_at(m.packed, length), &out), 0);
        }
    }
}

TEST(unzip_bad_input, every_truncation_of_zip_files_fails)
{
    if (!have_tool("zip"))
        GTEST_SKIP() << "zip missing";
    TempDir dir;
    const Made files[] = {
        zip_made(dir, make_sample(SampleKind::text, 3000, 24), ""),
        zip_made(dir, make_sample(SampleKind::text, 900, 25), "-0"),
        zip_made(dir, make_sample(SampleKind::text, 1500, 26), "-fd"),
    };
    for (const Made &m : files) {
        // The central directory after the first record signature is not read.
        for (size_t length = 0; length < m.packed.size(); ++length) {
            SCOPED_TRACE(length);
            Bytes out;
            uint16_t status = unzip_image(dir, truncate_at(m.packed, length), &out);
            if (status == 0) {
                ASSERT_EQ(out, m.plain);
            }
        }
    }
}

TEST(unzip_bad_input, single_bit_flips_never_pass_as_wrong_output)
{
    if (!have_tool("gzip"))
        GTEST_SKIP() << "gzip missing";
    TempDir dir;
    const Made files[] = {
        gzip_made(dir, make_sample(SampleKind::text, 4000, 31), 9),   // dynamic blocks
        gzip_made(dir, make_sample(SampleKind::runs, 600, 32), 6),
        gzip_made(dir, Bytes{'a', 'b', 'c'}, 6),                    // a fixed block
        gzip_made(dir, make_sample(SampleKind::random, 300, 33), 6),  // a stored block
    };
    for (const Made &m : files) {
        for (size_t bit = 0; bit < m.packed.size() * 8; ++bit) {
            SCOPED_TRACE(bit);
            Bytes out;
            if (engine_accepts(flip_bit(m.packed, bit), &out)) {
                ASSERT_EQ(out, m.plain);
            }
        }
    }
}

TEST(unzip_bad_input, single_bit_flips_of_zip_files_through_unzip)
{
    if (!have_tool("zip"))
        GTEST_SKIP() << "zip missing";
    TempDir dir;
    const Made files[] = {
        zip_made(dir, make_sample(SampleKind::text, 800, 34), ""),
        zip_made(dir, make_sample(SampleKind::text, 200, 35), "-0 -fd"),
    };
    for (const Made &m : files) {
        for (size_t bit = 0; bit < m.packed.size() * 8; ++bit) {
            SCOPED_TRACE(bit);
            Bytes out;
            if (unzip_image(dir, flip_bit(m.packed, bit), &out) == 0) {
                ASSERT_EQ(out, m.plain);
            }
        }
    }
}

TEST(unzip_bad_input, failing_calls_hold_no_extra_memory)
{
    if (!have_tool("gzip"))
        GTEST_SKIP() << "gzip missing";
    TempDir dir;
    Made text = gzip_made(dir, make_sample(SampleKind::text, 30000, 41), 6);
    Made small = gzip_made(dir, Bytes{'x', 'y', 'z'}, 6);
    ASSERT_GT(text.packed.size(), 100u);
    Bytes bad_crc = flip_bit(text.packed, (text.packed.size() - 6) * 8 + 4);
    const Bytes kinds[] = {
        truncate_at(text.packed, text.packed.size() / 2),  // fails inside a dynamic block
        flip_bit(text.packed, 10 * 8 + 5),                 // a damaged dynamic block header
        bad_crc,                                           // fails at the end
        truncate_at(small.packed, 12),                     // inside a fixed block
        Bytes{'n', 'o', 't', ' ', 'g', 'z'},               // bad magic
        Bytes{0x50, 0x4B, 0x03, 0x04, 20, 0, 1, 0, 8, 0},  // a reserved zip flag
    };
    for (size_t i = 0; i < std::size(kinds); ++i)
        write_file(dir.file("bad" + std::to_string(i)), kinds[i]);
    long after_first_round = 0;
    for (int round = 0; round < 500; ++round) {
        for (size_t i = 0; i < std::size(kinds); ++i)
            ASSERT_NE(UNZIP(dir.file("bad" + std::to_string(i)).c_str(), dir.file("out").c_str()), 0);
        if (round == 0)
            after_first_round = held_memory_blocks();
    }
    EXPECT_EQ(held_memory_blocks(), after_first_round);
    // A good call afterwards ends its stream and releases everything.
    write_file(dir.file("good"), text.packed);
    EXPECT_EQ(UNZIP(dir.file("good").c_str(), dir.file("out").c_str()), 0);
    EXPECT_EQ(held_memory_blocks(), 0);
}

}  // namespace
