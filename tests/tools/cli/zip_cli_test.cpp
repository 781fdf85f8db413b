// kspack zip, run as a user would run it: levels, both containers read by
// the standard clients, and the error reports.
#include <gtest/gtest.h>

#include "support/test_support.h"

namespace {

// Joins stderr to stdout, so the error messages can be looked for in the result's output.
CommandResult kspack(const std::string &args)
{
    return run_command(shell_quote(kspack_tool()) + " " + args + " 2>&1");
}

TEST(zip_cli, levels_set_the_gzip_speed_byte)
{
    TempDir dir;
    Bytes data = make_sample(SampleKind::text, 40000, 3);
    write_file(dir.file("in"), data);
    struct Case {
        const char *flags;
        // The XFL byte of the gzip header: 2 marks the slowest, strongest compression and 4 the
        // fastest, so -9 gives 2, -1 gives 4 and -6 gives 0. With -1 -9 the later option wins,
        // hence 2.
        uint8_t xfl;
    } cases[] = {{"", 0x00}, {"-1", 0x04}, {"-6", 0x00}, {"-9", 0x02}, {"-1 -9", 0x02}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.flags);
        // -f is needed from the second case on, when out.gz is already there.
        CommandResult r = kspack(std::string("zip -f ") + c.flags + " -o " + shell_quote(dir.file("out.gz")) + " " +
                                 shell_quote(dir.file("in")));
        ASSERT_EQ(r.exit_code, 0) << r.output;
        Bytes out = read_file(dir.file("out.gz"));
        // A gzip file has at least a 10-byte header and an 8-byte trailer, so more than 18 bytes
        // means there is data between them. It also makes reading out[8] below valid.
        ASSERT_GT(out.size(), 18u);
        EXPECT_EQ(out[8], c.xfl);
        // Without gzip only this round trip is left out; the header byte has been checked by then.
        if (have_tool("gzip")) {
            CommandResult back = run_command("gzip -dc " + shell_quote(dir.file("out.gz")) + " > " +
                                             shell_quote(dir.file("back")));
            EXPECT_EQ(back.exit_code, 0) << back.output;
            EXPECT_TRUE(read_file(dir.file("back")) == data);
        }
    }
}

TEST(zip_cli, zip_container_is_read_by_unzip_and_python)
{
    if (!have_tool("unzip") || !have_tool("python3"))
        GTEST_SKIP() << "unzip or python3 missing";
    TempDir dir;
    // The empty input matters: it must still give a valid archive, with one entry of no bytes.
    struct Case {
        const char *name;
        Bytes data;
        const char *level;
    } cases[] = {
        {"empty", {}, "-6"},
        {"text", make_sample(SampleKind::text, 300000, 5), "-9"},
        {"binary in large writes", make_sample(SampleKind::binary, 200000, 6), "-1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        write_file(dir.file("in"), c.data);
        // Something already stands at the output path, so a run that did not replace it would fail
        // the checks below.
        write_text(dir.file("out.zip"), "an earlier archive, replaced with -f");
        CommandResult r = kspack(std::string("zip -f --zip ") + c.level + " -o " + shell_quote(dir.file("out.zip")) + " " +
                                 shell_quote(dir.file("in")));
        ASSERT_EQ(r.exit_code, 0) << r.output;
        CommandResult test = run_command("unzip -t " + shell_quote(dir.file("out.zip")) + " 2>&1");
        EXPECT_EQ(test.exit_code, 0) << test.output;
        EXPECT_NE(test.output.find("No errors detected"), std::string::npos) << test.output;
        // The entry takes the input's name, and zipfile extracts it there.
        CommandResult py = run_command(
            "python3 -c 'import os, sys, zipfile\n"
            "z = zipfile.ZipFile(sys.argv[1])\n"
            "assert z.testzip() is None\n"
            "assert z.namelist() == [\"in\"], z.namelist()\n"
            "z.extractall(sys.argv[3])\n"
            "assert open(os.path.join(sys.argv[3], \"in\"), \"rb\").read() == open(sys.argv[2], \"rb\").read()\n' " +
            shell_quote(dir.file("out.zip")) + " " + shell_quote(dir.file("in")) + " " +
            shell_quote(dir.file(std::string("py-") + c.level)) + " 2>&1");
        EXPECT_EQ(py.exit_code, 0) << py.output;
    }
}

TEST(zip_cli, kspack_unzip_reads_both_containers_back)
{
    TempDir dir;
    Bytes data = make_sample(SampleKind::binary, 250000, 8);
    write_file(dir.file("in"), data);
    for (const char *form : {"", "--zip"}) {
        for (const char *level : {"-1", "-6", "-9"}) {
            SCOPED_TRACE(testing::Message() << form << " " << level);
            // The packed file has the same name, without a suffix, in both forms, so the name says
            // nothing about the container.
            std::string packed = shell_quote(dir.file("packed")), back = shell_quote(dir.file("back"));
            CommandResult zip = kspack(std::string("zip -f ") + form + " " + level + " -o " + packed + " " +
                                       shell_quote(dir.file("in")));
            ASSERT_EQ(zip.exit_code, 0) << zip.output;
            // No option names the container either: unzip has to recognise it from the contents.
            CommandResult unzip = kspack("unzip -f -o " + back + " " + packed);
            ASSERT_EQ(unzip.exit_code, 0) << unzip.output;
            // EXPECT_TRUE on the comparison keeps 250000 bytes out of the failure message, where
            // EXPECT_EQ would try to print them.
            EXPECT_TRUE(read_file(dir.file("back")) == data);
        }
    }
}

TEST(zip_cli, failures_name_the_file_and_the_reason)
{
    TempDir dir;
    // Random bytes hardly compress, so close to 300000 bytes of output are there to be written in
    // the full disk cases.
    write_file(dir.file("in"), make_sample(SampleKind::random, 300000, 7));
    std::string in = shell_quote(dir.file("in")), nope = dir.file("nope"), o = shell_quote(dir.file("o"));
    struct Case {
        const char *name;
        std::string args;
        // 1 stands for a file that could not be read or written, 2 for arguments that make no
        // sense together or are unknown.
        int exit_code;
        std::string message;
    } cases[] = {
        {"missing source", "zip " + shell_quote(nope), 1, "kspack: " + nope + ": No such file or directory\n"},
        {"missing source, zip container", "zip --zip " + shell_quote(nope), 1,
         "kspack: " + nope + ": No such file or directory\n"},
        {"full disk", "zip -o /dev/full " + in, 1, "kspack: /dev/full: No space left on device\n"},
        {"full disk, zip container", "zip --zip -o /dev/full " + in, 1, "kspack: /dev/full: No space left on device\n"},
        {"missing output directory", "zip -o " + shell_quote(dir.file("no/such/dir/o.gz")) + " " + in, 1,
         "kspack: " + dir.file("no/such/dir/o.gz") + ": No such file or directory\n"},
        {"-o with two inputs", "zip -o " + o + " " + in + " " + in, 2, "-o names the output of one input"},
        {"unknown level", "zip -0 -o " + o + " " + in, 2, ""},
        {"-k with --rm", "zip -k --rm " + in, 2, "-k and --rm exclude each other"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // /dev/full is a Linux device on which every write fails for lack of space. Where it does
        // not exist its cases are passed over and the others still run.
        if (c.args.find("/dev/full") != std::string::npos && !file_exists("/dev/full"))
            continue;
        CommandResult r = kspack(c.args);
        EXPECT_EQ(r.exit_code, c.exit_code) << r.output;
        // Looks for the message anywhere in the output, since a usage error may print more around
        // it.
        EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
    }
    // o is the output named in the usage errors, and in.gz is the name zip would choose itself in
    // the case of -k with --rm. Neither may appear.
    EXPECT_FALSE(file_exists(dir.file("o")));
    EXPECT_FALSE(file_exists(dir.file("in.gz")));
}

}  // namespace
