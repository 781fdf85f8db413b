// kspack unzip over what the standard tools write, made by the tools
// themselves while the test runs: Info-ZIP zip (deflated, stored, -fz,
// from a pipe), Python's zipfile (deflated, stored, streamed to a stream
// that cannot seek, force_zip64, a non-ASCII name, names that must not be
// used as they are), 7z, and gzip members with every optional header
// field (FHCRC built by hand: gzip does not write it). Each archive is
// expanded from its file, tested with -t, and expanded from a pipe; each
// gives the data under the right name or is refused with a message that
// says what is wrong. And kspack zip --zip archives, extracted by unzip,
// Python, bsdtar and 7z, byte for byte, under the input's name and time.
#include <gtest/gtest.h>

#include <filesystem>

#include <sys/stat.h>

#include "tools/cli/cli_support.h"

namespace fs = std::filesystem;

namespace {

std::string q(const std::string &path)
{
    return shell_quote(path);
}

// Python that builds one gzip member from report.csv with the header
// fields the flags ask for (FHCRC 0x02, FEXTRA 0x04, FNAME 0x08, FCOMMENT
// 0x10), the DEFLATE data from zlib; a header CRC off by one with bad_crc.
std::string gzip_member_script(int flags, bool bad_crc)
{
    return "python3 - <<'EOF'\n"
           "import struct, zlib\n"
           "data = open('report.csv', 'rb').read()\n"
           "flags = " + std::to_string(flags) + "\n"
           "h = b'\\x1f\\x8b\\x08' + bytes([flags]) + struct.pack('<I', 1700000000) + b'\\x00\\x03'\n"
           "if flags & 4: h += struct.pack('<H', 6) + b'Ab\\x02\\x00hi'\n"
           "if flags & 8: h += b'report.csv\\x00'\n"
           "if flags & 16: h += b'a comment\\x00'\n"
           "if flags & 2: h += struct.pack('<H', (zlib.crc32(h) & 0xFFFF) ^ " + (bad_crc ? "1" : "0") + ")\n"
           "c = zlib.compressobj(9, zlib.DEFLATED, -15)\n"
           "body = c.compress(data) + c.flush()\n"
           "open('archive.gz', 'wb').write(h + body + struct.pack('<II', zlib.crc32(data), len(data)))\n"
           "EOF\n";
}

// Python that writes archive.zip with one entry of report.csv's bytes.
std::string python_zip_script(const std::string &body)
{
    return "python3 - <<'EOF'\n"
           "import io, zipfile\n"
           "data = open('report.csv', 'rb').read()\n" + body + "EOF\n";
}

std::string python_named_entry(const std::string &name)
{
    return python_zip_script("with zipfile.ZipFile('archive.zip', 'w', zipfile.ZIP_DEFLATED) as z:\n"
                             "    z.writestr(zipfile.ZipInfo(" + name + "), data)\n");
}

struct ReadCase {
    const char *name;
    const char *tool;          // on PATH, or the case is skipped
    const char *archive;       // what the recipe makes
    std::string recipe;        // shell commands run in the case's directory
    const char *options;       // for kspack unzip
    const char *expanded;      // the name the data take from the file; null: refused
    const char *message;       // refused: part of the message (from the file, and -t)
    const char *pipe_message;  // from a pipe: null when the data come out, else part of the refusal
};

const char *const kStreamedStored =
    "stored zip entry whose size only the central directory gives; kspack reads it from a file, not from a pipe";

std::vector<ReadCase> read_cases()
{
    const std::string unseekable =
        "class Pipe(io.RawIOBase):\n"
        "    def __init__(self, f): self.f = f\n"
        "    def writable(self): return True\n"
        "    def write(self, b): return self.f.write(b)\n"
        "    def seekable(self): return False\n"
        "    def tell(self): raise OSError\n";
    auto streamed = [&unseekable](const char *method) {
        return python_zip_script(unseekable + "with open('archive.zip', 'wb') as f:\n"
                                              "    with zipfile.ZipFile(Pipe(f), 'w', zipfile." + method + ") as z:\n"
                                              "        with z.open('report.csv', 'w') as w: w.write(data)\n");
    };
    return {
        {"info_zip_deflated", "zip", "archive.zip", "zip -q archive.zip report.csv", "", "report.csv", nullptr, nullptr},
        {"info_zip_stored", "zip", "archive.zip", "zip -q -0 archive.zip report.csv", "", "report.csv", nullptr, nullptr},
        {"info_zip_zip64", "zip", "archive.zip", "zip -q -fz archive.zip report.csv", "", "report.csv", nullptr, nullptr},
        // Info-ZIP names data from a pipe "-": the archive's name is used.
        {"info_zip_from_a_pipe", "zip", "archive.zip", "cat report.csv | zip -q - - | cat > archive.zip", "", "archive",
         nullptr, nullptr},
        {"python_deflated", "python3", "archive.zip",
         python_zip_script("with zipfile.ZipFile('archive.zip', 'w', zipfile.ZIP_DEFLATED) as z:\n"
                           "    z.writestr('report.csv', data)\n"),
         "", "report.csv", nullptr, nullptr},
        {"python_stored", "python3", "archive.zip",
         python_zip_script("with zipfile.ZipFile('archive.zip', 'w', zipfile.ZIP_STORED) as z:\n"
                           "    z.writestr('report.csv', data)\n"),
         "", "report.csv", nullptr, nullptr},
        {"python_streamed_deflated", "python3", "archive.zip", streamed("ZIP_DEFLATED"), "", "report.csv", nullptr,
         nullptr},
        // Stored, sizes in the data descriptor: only the central directory
        // says where the data end, and a pipe cannot be read from its end.
        {"python_streamed_stored", "python3", "archive.zip", streamed("ZIP_STORED"), "", "report.csv", nullptr,
         kStreamedStored},
        {"python_force_zip64", "python3", "archive.zip",
         python_zip_script("with zipfile.ZipFile('archive.zip', 'w', zipfile.ZIP_DEFLATED) as z:\n"
                           "    with z.open('report.csv', 'w', force_zip64=True) as w: w.write(data)\n"),
         "", "report.csv", nullptr, nullptr},
        {"python_utf8_name", "python3", "archive.zip",
         python_zip_script("with zipfile.ZipFile('archive.zip', 'w', zipfile.ZIP_DEFLATED) as z:\n"
                           "    z.writestr('rapport-\\u00e9t\\u00e9.csv', data)\n"),
         "", "rapport-\xc3\xa9t\xc3\xa9.csv", nullptr, nullptr},
        {"name_in_a_directory", "python3", "archive.zip", python_named_entry("'data/2024/report.csv'"), "", "report.csv",
         nullptr, nullptr},
        {"name_absolute", "python3", "archive.zip", python_named_entry("'/etc/report.csv'"), "", "archive", nullptr,
         nullptr},
        {"name_dot_dot", "python3", "archive.zip", python_named_entry("'data/..'"), "", "archive", nullptr, nullptr},
        {"name_with_a_drive", "python3", "archive.zip", python_named_entry("'C:report.csv'"), "", "archive", nullptr,
         nullptr},
        {"name_with_a_control_character", "python3", "archive.zip", python_named_entry("'rep\\x1bort.csv'"), "",
         "archive", nullptr, nullptr},
        {"seven_zip", "7z", "archive.zip", "7z a -tzip -bso0 -bsp0 archive.zip report.csv", "", "report.csv", nullptr,
         nullptr},
        {"two_entries", "zip", "archive.zip", "cp report.csv other.csv && zip -q archive.zip report.csv other.csv", "",
         nullptr, "is a zip archive of 2 entries; kspack reads single-entry archives only",
         "is a zip archive of more than one entry; kspack reads single-entry archives only"},
        {"encrypted", "zip", "archive.zip", "zip -q -P secret archive.zip report.csv", "", nullptr,
         "zip entry is encrypted; kspack does not decrypt", "zip entry is encrypted"},
        {"bzip2_method", "zip", "archive.zip", "zip -q -Z bzip2 archive.zip report.csv", "", nullptr,
         "zip entry uses compression method 12; kspack reads stored and deflated entries", "compression method 12"},
        // gzip: the name in the header is used with -N only.
        {"gzip_fname", "gzip", "archive.gz", "gzip -c report.csv > archive.gz", "", "archive", nullptr, nullptr},
        {"gzip_fname_with_N", "gzip", "archive.gz", "gzip -c report.csv > archive.gz", "-N ", "report.csv", nullptr,
         nullptr},
        {"gzip_fcomment", "python3", "archive.gz", gzip_member_script(0x10, false), "", "archive", nullptr, nullptr},
        {"gzip_fextra", "python3", "archive.gz", gzip_member_script(0x04, false), "", "archive", nullptr, nullptr},
        {"gzip_fhcrc", "python3", "archive.gz", gzip_member_script(0x02, false), "", "archive", nullptr, nullptr},
        {"gzip_every_field", "python3", "archive.gz", gzip_member_script(0x1E, false), "-N ", "report.csv", nullptr,
         nullptr},
        {"gzip_bad_fhcrc", "python3", "archive.gz", gzip_member_script(0x1E, true), "", nullptr,
         "gzip header CRC does not match (the header is damaged)", "gzip header CRC does not match"},
    };
}

// Expands the archive from its file, with -t, and from a pipe; checks the
// name and bytes, or the refusal.
void check_read_case(const ReadCase &c, const Bytes &data)
{
    TempDir dir;
    write_file(dir.file("report.csv"), data);
    CommandResult made = run_command("cd " + q(dir.path) + " && { " + c.recipe + "\n} 2>&1");
    ASSERT_EQ(made.exit_code, 0) << made.output;
    fs::create_directory(dir.file("out"));
    fs::copy_file(dir.file(c.archive), dir.file("out/") + c.archive);
    const std::string archive = dir.file("out/") + c.archive;

    KspackRun from_file = run_kspack(std::string("unzip ") + c.options + q(archive));
    KspackRun tested = run_kspack("unzip -t " + q(archive));
    KspackRun piped = run_kspack("unzip -c < " + q(archive));
    if (c.expanded != nullptr) {
        EXPECT_EQ(from_file.exit_code, 0) << from_file.err;
        EXPECT_EQ(from_file.err, "");
        const std::string out = dir.file("out/") + c.expanded;
        ASSERT_TRUE(file_exists(out)) << "missing " << c.expanded;
        EXPECT_TRUE(read_file(out) == data);
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.file("out")), fs::directory_iterator()), 2)
            << "only the archive and its expansion";
        EXPECT_EQ(tested.exit_code, 0) << tested.err;
    } else {
        EXPECT_EQ(from_file.exit_code, 1);
        EXPECT_EQ(from_file.err, "kspack: " + archive + ": " + c.message + "\n");
        EXPECT_EQ(tested.exit_code, 1);
        EXPECT_TRUE(contains(tested.err, c.message)) << tested.err;
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.file("out")), fs::directory_iterator()), 1)
            << "nothing written beside the archive";
    }
    if (c.pipe_message == nullptr) {
        EXPECT_EQ(piped.exit_code, 0) << piped.err;
        EXPECT_TRUE(piped.out == std::string(data.begin(), data.end()));
    } else {
        EXPECT_EQ(piped.exit_code, 1);
        EXPECT_TRUE(contains(piped.err, "kspack: stdin: ")) << piped.err;
        EXPECT_TRUE(contains(piped.err, c.pipe_message)) << piped.err;
    }
}

TEST(foreign_archives, what_the_standard_tools_write_expands_or_is_refused_with_the_reason)
{
    const Bytes data = make_sample(SampleKind::text, 150000, 21);
    for (const ReadCase &c : read_cases()) {
        SCOPED_TRACE(c.name);
        if (!have_tool(c.tool)) {
            ADD_FAILURE() << c.tool << " is missing (scripts/deps installs it)";
            continue;
        }
        check_read_case(c, data);
    }
}

// The fixtures themselves are what gzip reads: gzip checks the header CRC
// too, so a fault in the test's own member builder shows here.
TEST(foreign_archives, the_hand_built_gzip_members_are_valid_for_gzip)
{
    if (!have_tool("gzip") || !have_tool("python3"))
        GTEST_SKIP() << "gzip or python3 missing";
    TempDir dir;
    write_file(dir.file("report.csv"), make_sample(SampleKind::text, 5000, 2));
    for (int flags : {0x02, 0x04, 0x10, 0x1E}) {
        SCOPED_TRACE(flags);
        ASSERT_EQ(run_command("cd " + q(dir.path) + " && " + gzip_member_script(flags, false)).exit_code, 0);
        EXPECT_EQ(run_command("gzip -t " + q(dir.file("archive.gz"))).exit_code, 0);
    }
    ASSERT_EQ(run_command("cd " + q(dir.path) + " && " + gzip_member_script(0x1E, true)).exit_code, 0);
    EXPECT_NE(run_command("gzip -t " + q(dir.file("archive.gz")) + " 2>/dev/null").exit_code, 0);
}

// One reader of a zip archive: the command that extracts it into dir.
struct Extractor {
    const char *name;
    const char *tool;
    std::string (*command)(const std::string &archive, const std::string &dir);
};

const Extractor kExtractors[] = {
    {"unzip", "unzip", [](const std::string &a, const std::string &d) { return "unzip -q " + q(a) + " -d " + q(d); }},
    {"python", "python3",
     [](const std::string &a, const std::string &d) {
         return "python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])' " + q(a) + " " +
                q(d);
     }},
    {"bsdtar", "bsdtar", [](const std::string &a, const std::string &d) { return "bsdtar -xf " + q(a) + " -C " + q(d); }},
    {"7z", "7z", [](const std::string &a, const std::string &d) { return "7z x -bso0 -bsp0 -o" + q(d) + " " + q(a); }},
};

int64_t modification_time(const std::string &path)
{
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return int64_t(info.st_mtime);
}

TEST(foreign_archives, kspack_zip_archives_extract_with_every_tool_under_the_input_name)
{
    const Bytes data = make_sample(SampleKind::binary, 120000, 9);
    struct Case {
        const char *name;
        const char *input;     // the file kspack zip --zip reads
        const char *level;
    } cases[] = {
        {"plain_name", "report.csv", "-6"},
        {"utf8_name", "rapport-\xc3\xa9t\xc3\xa9.csv", "-9"},
        {"name_with_spaces", "annual report 2024.txt", "-1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string input = dir.file(c.input);
        write_file(input, data);
        // An even second: the DOS time holds two-second steps.
        ASSERT_EQ(run_command("touch -d '2024-03-05 10:20:30' " + q(input)).exit_code, 0);
        KspackRun zipped = run_kspack(std::string("zip --zip ") + c.level + " " + q(input));
        ASSERT_EQ(zipped.exit_code, 0) << zipped.err;
        for (const Extractor &e : kExtractors) {
            SCOPED_TRACE(e.name);
            if (!have_tool(e.tool)) {
                ADD_FAILURE() << e.tool << " is missing (scripts/deps installs it)";
                continue;
            }
            const std::string out = dir.file(std::string("by-") + e.name);
            fs::create_directory(out);
            CommandResult r = run_command(e.command(input + ".zip", out) + " 2>&1");
            ASSERT_EQ(r.exit_code, 0) << r.output;
            const std::string extracted = out + "/" + c.input;
            ASSERT_TRUE(file_exists(extracted)) << r.output;
            EXPECT_TRUE(read_file(extracted) == data);
            if (std::string(e.name) == "unzip") {  // unzip sets the time the entry records
                EXPECT_EQ(modification_time(extracted), modification_time(input));
            }
        }
    }
}

TEST(foreign_archives, kspack_zip_of_standard_input_names_the_entry_dash)
{
    if (!have_tool("unzip") || !have_tool("python3"))
        GTEST_SKIP() << "unzip or python3 missing";
    TempDir dir;
    const Bytes data = make_sample(SampleKind::text, 40000, 4);
    write_file(dir.file("in"), data);
    KspackRun zipped = run_kspack("zip --zip < " + q(dir.file("in")) + " > " + q(dir.file("packed.zip")));
    ASSERT_EQ(zipped.exit_code, 0) << zipped.err;
    CommandResult listed = run_command("python3 -c 'import sys, zipfile; print(zipfile.ZipFile(sys.argv[1]).namelist())' " +
                                       q(dir.file("packed.zip")));
    EXPECT_EQ(listed.output, "['-']\n");
    CommandResult piped = run_command("unzip -p " + q(dir.file("packed.zip")) + " - > " + q(dir.file("back")));
    EXPECT_EQ(piped.exit_code, 0);
    EXPECT_TRUE(read_file(dir.file("back")) == data);
    // kspack itself expands it under the archive's name: "-" names no file.
    KspackRun back = run_kspack("unzip " + q(dir.file("packed.zip")));
    EXPECT_EQ(back.exit_code, 0) << back.err;
    EXPECT_TRUE(read_file(dir.file("packed")) == data);
}

}  // namespace
