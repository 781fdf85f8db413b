// The kspack media command run as a user runs it: the media it writes
// expand back through UNZIP (and the standard gzip) to the source bytes,
// setup.inf holds the header and the file lines in order, unsafe or
// colliding names are refused before anything is written.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "kspack16.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

// POSIX leaves the declaration of environ to the program. The interruption test below hands it to
// posix_spawn, so that the spawned tool inherits this process's environment.
extern char **environ;

namespace {

// The commands below are built as shell text, so each path passes through here to stay one
// argument. The "no list" path in the refusal test, with its space, would otherwise split in two.
std::string q(const std::string &text)
{
    return shell_quote(text);
}

// Overwrites the last character, whatever it is: "setup.exe" gives "setup.ex_" and "data_" gives
// "data_" again, which callers have to allow for. The name must not be empty, since back() of an
// empty string is undefined. It is taken by value, so the caller's string stays as it was.
std::string packed_name(std::string name)
{
    name.back() = '_';
    return name;
}

struct SourceFile {
    // Serves both as the path below the source directory and, unchanged, as the file's line in the
    // list.
    const char *name;
    Bytes data;
    bool compressed;  // the form expected on the media
};

// A source tree, a list naming its files, and an empty media directory.
struct MediaFixture {
    // Must stay the first member: the paths below are initialised through dir.file(), and members
    // are initialised in the order they are declared.
    TempDir dir;
    std::string source = dir.file("source");
    // Just a path. The constructor creates source and boot but not this directory, so a test can
    // show that a refused run wrote nothing by checking that it still does not exist. Tests that
    // need earlier content here create it themselves.
    std::string media = dir.file("media");
    std::string list = dir.file("files.lst");
    std::string boot = dir.file("boot");

    // Writes the files and lists them in the order given, each name followed by line_end. The
    // order matters to the tests, because the last name listed becomes the program that starts
    // last. With no files the list is empty.
    MediaFixture(const std::vector<SourceFile> &files, const std::string &line_end = "\n")
    {
        fs::create_directories(source);
        fs::create_directories(boot);
        std::string text;
        for (const SourceFile &file : files) {
            write_file(source + "/" + file.name, file.data);
            text += std::string(file.name) + line_end;
        }
        write_text(list, text);
    }

    // The options are appended as they stand after the three paths, so that one string can carry
    // several of them. A value with spaces or shell characters must therefore be quoted by the
    // caller, as in --title 'Installing Demo'.
    CommandResult run(const std::string &options = "") const
    {
        return kspack_command("media " + q(source) + " " + q(list) + " " + q(media) + " " + options);
    }

    // Stand-ins for the bootstrapper's programs in boot.
    void write_boot_files() const
    {
        // Plain text and not a PE image, so no architecture can be read from either file. The
        // tests that use these name the directory with --boot-dir and give no --arch, and expect
        // the files to be accepted.
        write_text(boot + "/KSBOOT16.EXE", "boot program");
        write_text(boot + "/KSPACK16.DLL", "library");
    }
};

}  // namespace

TEST(media_cli, media_expand_back_to_the_source_files)
{
    // One file for each way a name can end up on the media: compressible data, data that does not
    // shrink, an empty file, a name that already ends in an underscore, and a name with a space.
    // The form expected of each stands in the last field.
    std::vector<SourceFile> files = {
        {"setup.exe", make_sample(SampleKind::text, 200000, 1), true},
        {"random.bin", make_sample(SampleKind::random, 5000, 2), false},
        {"empty.txt", {}, false},
        {"data_", make_sample(SampleKind::text, 9000, 3), false},  // its compressed name is its own
        {"read me.txt", make_sample(SampleKind::text, 3000, 4), true},
        {"install.exe", make_sample(SampleKind::binary, 30000, 5), true},
    };
    // The list gets CRLF line ends. A carriage return taken for part of a name would make the
    // lookup in the source fail.
    MediaFixture fixture(files, "\r\n");
    write_text(fixture.boot + "/KSBOOT16.EXE", "boot program");
    write_text(fixture.boot + "/KSPACK16.DLL", "library");
    CommandResult result = fixture.run("--title 'Installing Demo' --boot-dir " + q(fixture.boot));
    ASSERT_EQ(result.exit_code, 0) << result.output;

    Bytes inf = read_file(fixture.media + "/setup.inf");
    // Three header lines come first: the title, then the texts for a full disk and for a failed
    // copy, here left at their defaults. The file lines follow in list order under the source
    // names, so setup.exe is listed although the media hold setup.ex_.
    EXPECT_EQ(std::string(inf.begin(), inf.end()),
              "Installing Demo\r\nNot enough disk space to prepare setup.\r\nSetup files could not be copied.\r\n"
              "setup.exe\r\nrandom.bin\r\nempty.txt\r\ndata_\r\nread me.txt\r\ninstall.exe\r\n");
    for (const SourceFile &file : files) {
        SCOPED_TRACE(file.name);
        std::string plain = fixture.media + "/" + file.name;
        std::string packed = fixture.media + "/" + packed_name(file.name);
        if (file.compressed) {
            ASSERT_TRUE(file_exists(packed));
            // A file may be present in one form only. The verification test below treats both
            // forms together as damage.
            EXPECT_FALSE(file_exists(plain));
            EXPECT_LT(read_file(packed).size(), file.data.size());
            std::string expanded = fixture.dir.file("expanded");
            ASSERT_EQ(UNZIP(packed.c_str(), expanded.c_str()), 0);
            EXPECT_EQ(read_file(expanded), file.data);
            if (have_tool("gzip")) {
                // gzip reads from standard input because it would judge a named file by its
                // suffix, and "_" is not one it knows. The redirection empties the file UNZIP
                // wrote before gzip starts, so the comparison after it really tests gzip's output.
                CommandResult gzip = run_command("gzip -dc < " + q(packed) + " > " + q(expanded));
                EXPECT_EQ(gzip.exit_code, 0) << gzip.output;
                EXPECT_EQ(read_file(expanded), file.data);
            }
            // The space after the name makes sure that the whole name stands in the table and not
            // just the start of a longer one.
            EXPECT_TRUE(contains(result.output, packed_name(file.name) + " ")) << result.output;
        } else {
            ASSERT_TRUE(file_exists(plain));
            EXPECT_EQ(read_file(plain), file.data);
            // For data_ the packed name and the plain name are the same path, which was just
            // required to exist. Checking for its absence would contradict that.
            if (std::string(file.name) != packed_name(file.name)) {
                EXPECT_FALSE(file_exists(packed));
            }
        }
    }
    EXPECT_EQ(read_file(fixture.media + "/KSBOOT16.EXE"), Bytes({'b', 'o', 'o', 't', ' ', 'p', 'r', 'o', 'g',
                                                                 'r', 'a', 'm'}));
    EXPECT_TRUE(file_exists(fixture.media + "/KSPACK16.DLL"));
    // The spaces are part of the check. The name column is as wide as the longest name plus two:
    // install.ex_ has 11 characters, so setup.ex_ with 9 is followed by 4 spaces and random.bin
    // with 10 by 3.
    EXPECT_TRUE(contains(result.output, "setup.ex_    compressed        200000")) << result.output;
    EXPECT_TRUE(contains(result.output, "random.bin   plain               5000          5000  100.0%"))
        << result.output;
    // An empty file has no size to divide by, so the table shows a dash in place of a percentage.
    EXPECT_TRUE(contains(result.output, "empty.txt    plain                  0             0       -"))
        << result.output;
    EXPECT_TRUE(contains(result.output, "install.exe starts last")) << result.output;
}

TEST(media_cli, levels_and_header_options)
{
    // One text is used for the three levels, so that the stored sizes can be compared with each
    // other.
    Bytes text = make_sample(SampleKind::text, 100000, 6);
    MediaFixture fixture({{"go.exe", text, true}});
    fixture.write_boot_files();
    struct Case {
        const char *name;
        std::string options;
    } cases[] = {
        {"fastest", "-1 --no-space 'Disk full' --copy-failed 'Copy failed'"},
        {"default_is_9", "--no-space 'Disk full' --copy-failed 'Copy failed'"},
        {"level_9", "-9 --no-space 'Disk full' --copy-failed 'Copy failed'"},
    };
    // Filled in the order of the cases: index 0 is -1, index 1 no level at all, index 2 is -9. The
    // checks after the loop depend on that order.
    std::vector<size_t> sizes;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The runs share one media directory, so the second and third also replace the media of
        // the run before them.
        CommandResult result = fixture.run(c.options + " --boot-dir " + q(fixture.boot));
        EXPECT_EQ(result.exit_code, 0) << result.output;
        EXPECT_TRUE(contains(result.output, "KSBOOT16.EXE copied from " + fixture.boot)) << result.output;
        Bytes inf = read_file(fixture.media + "/setup.inf");
        EXPECT_EQ(std::string(inf.begin(), inf.end()),
                  "Preparing setup, please wait...\r\nDisk full\r\nCopy failed\r\ngo.exe\r\n");
        std::string expanded = fixture.dir.file("expanded");
        // ASSERT leaves the test on failure, so the code after the loop is reached only when sizes
        // holds three entries and can be indexed.
        ASSERT_EQ(UNZIP((fixture.media + "/go.ex_").c_str(), expanded.c_str()), 0);
        EXPECT_EQ(read_file(expanded), text);
        sizes.push_back(read_file(fixture.media + "/go.ex_").size());
    }
    // Equal sizes for no option and for -9 are the evidence that 9 is the default. The next line
    // allows equality as well, since a higher level promises no strictly smaller result for a
    // given text.
    EXPECT_EQ(sizes[1], sizes[2]);
    EXPECT_GE(sizes[0], sizes[2]);

    // Without --boot-dir the command looks beside the project's build: it
    // either finds both boot files or fails naming where it looked.
    CommandResult result = fixture.run();
    if (result.exit_code == 0) {
        EXPECT_TRUE(contains(result.output, "KSBOOT16.EXE copied from")) << result.output;
    } else {
        EXPECT_EQ(result.exit_code, 1) << result.output;
        EXPECT_TRUE(contains(result.output, "KSBOOT16.EXE and KSPACK16.DLL not found (looked in ")) << result.output;
    }
}

TEST(media_cli, a_second_run_removes_the_stale_form)
{
    // Three bytes cannot shrink: the header and trailer of a gzip stream alone take 18 bytes.
    // go.exe therefore stays plain through all the runs here, while a.txt changes its form.
    MediaFixture fixture({{"a.txt", make_sample(SampleKind::text, 50000, 7), true}, {"go.exe", {1, 2, 3}, false}});
    ASSERT_EQ(fixture.run("--no-boot").exit_code, 0);
    ASSERT_TRUE(file_exists(fixture.media + "/a.tx_"));
    // The same name with data that does not compress moves the file from a.tx_ to a.txt. The run
    // has to remove the old a.tx_, or the media would hold both forms, one of them with outdated
    // content. Further down the change is made in the other direction.
    Bytes now_random = make_sample(SampleKind::random, 50000, 8);
    write_file(fixture.source + "/a.txt", now_random);
    ASSERT_EQ(fixture.run("--no-boot").exit_code, 0);
    EXPECT_FALSE(file_exists(fixture.media + "/a.tx_"));
    EXPECT_EQ(read_file(fixture.media + "/a.txt"), now_random);

    write_file(fixture.source + "/a.txt", make_sample(SampleKind::text, 50000, 9));
    ASSERT_EQ(fixture.run("--no-boot").exit_code, 0);
    EXPECT_TRUE(file_exists(fixture.media + "/a.tx_"));
    EXPECT_FALSE(file_exists(fixture.media + "/a.txt"));
    ASSERT_TRUE(file_exists(fixture.media + "/setup.inf"));

    // A directory where a file of the media would go is no part of the
    // earlier media: the run is refused before it writes anything, and the
    // earlier media stay as they were.
    Bytes inf = read_file(fixture.media + "/setup.inf");
    // The file has to go first, because create_directories cannot put a directory where a regular
    // file stands.
    fs::remove(fixture.media + "/a.tx_");
    fs::create_directories(fixture.media + "/a.tx_");
    // Forcing makes no difference here: -f replaces foreign files in other tests, but a directory
    // in the way is refused with and without it.
    for (const char *force : {"", "-f"}) {
        SCOPED_TRACE(force);
        CommandResult failed = fixture.run("--no-boot " + std::string(force));
        EXPECT_EQ(failed.exit_code, 1) << failed.output;
        EXPECT_TRUE(contains(failed.output, "a.tx_ is a directory where a file of the media would go"))
            << failed.output;
        EXPECT_EQ(read_file(fixture.media + "/setup.inf"), inf);
        EXPECT_EQ(read_file(fixture.media + "/go.exe"), Bytes({1, 2, 3}));
    }
}

TEST(media_cli, unsafe_or_colliding_lists_are_refused_before_writing)
{
    struct Case {
        const char *name;
        std::string list;
        std::string options;
        std::vector<std::string> messages;
    } cases[] = {
        {"spaces_around_a_name", "a.txt\n  x \ngo.exe\n", "", {"line 2 \"  x \": has a component ending in"}},
        {"parent_directory", "../a.txt\ngo.exe\n", "", {"line 1 \"..\\a.txt\": has a \"..\" component"}},
        {"absolute", "/etc/passwd\ngo.exe\n", "", {"is absolute"}},
        {"drive", "c:a.txt\ngo.exe\n", "", {"contains a \":\""}},
        {"device", "a.txt\nCon.txt\ngo.exe\n", "", {"line 2 \"Con.txt\": names the Windows device"}},
        {"lpt_device", "lpt1\ngo.exe\n", "", {"device \"lpt1\""}},
        {"trailing_space", "a.txt \ngo.exe\n", "", {"ending in a dot or a space"}},
        {"folder_missing_from_the_source", "sub/a.txt\ngo.exe\n", "", {"line 1 \"sub\\a.txt\": no such file in"}},
        {"empty_folder_name", "sub//a.txt\ngo.exe\n", "", {"line 1 \"sub\\\\a.txt\": has an empty component"}},
        {"file_where_a_folder_goes", "a.txt\na.txt/b.txt\ngo.exe\n", "",
         {"line 1 \"a.txt\" would be a file where line 2 \"a.txt\\b.txt\" needs a folder"}},
        {"device_folder", "nul/a.txt\ngo.exe\n", "", {"device \"nul\""}},
        {"too_long", std::string(300, 'x') + "\ngo.exe\n", "", {"at most 258"}},
        {"overflows_paths", std::string(250, 'x') + "\ngo.exe\n", "", {"at most 247"}},
        {"collision", "readme.txt\nREADME.TX1\ngo.exe\n", "",
         {"line 1 \"readme.txt\" and line 2 \"README.TX1\" would both be stored as \"README.TX_\""}},
        {"same_file_by_case", "a.txt\nA.TXT\ngo.exe\n", "", {"name the same file on Windows"}},
        {"missing_file", "b.txt\ngo.exe\n", "", {"line 1 \"b.txt\": no such file in"}},
        {"com0_device", "COM0.log\ngo.exe\n", "", {"device \"COM0\""}},
        {"console_device", "a.txt\nconout$\n", "", {"device \"conout$\""}},
        {"empty_list", "", "", {"names no file"}},
        {"setup_inf_listed", "setup.inf\ngo.exe\n", "", {"overwrite the media's own setup.inf"}},
        {"title_too_long", "go.exe\n", "--title " + std::string(259, 't'), {"the text of --title is 259"}},
        {"only_comments", "# a.txt\n\n#go.exe\n", "", {"names no file"}},
        {"every_problem_reported", "con\n../x\n\nlpt1\ngo.exe\n", "",
         {"line 1 \"con\"", "line 2 \"..\\x\"", "line 4 \"lpt1\"", "nothing written (3 problems)"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        MediaFixture fixture({{"a.txt", {'a'}, false}, {"go.exe", {'g'}, false}});
        // These files exist in the source so that the collision cases fail for the clash between
        // names and not for a missing file. readme.txt and README.TX1 differ in their last
        // character, which is the one the underscore replaces, so both would become README.TX_.
        write_text(fixture.source + "/readme.txt", "r");
        write_text(fixture.source + "/README.TX1", "R");
        write_text(fixture.source + "/A.TXT", "A");
        write_text(fixture.source + "/read me.txt", "m");
        // Replaces the list that the fixture's constructor wrote.
        write_text(fixture.list, c.list);
        CommandResult result = fixture.run(c.options + " --no-boot");
        EXPECT_EQ(result.exit_code, 1) << result.output;
        EXPECT_TRUE(contains(result.output, "kspack: media: ")) << result.output;
        for (const std::string &message : c.messages)
            EXPECT_TRUE(contains(result.output, message)) << message << " not in\n" << result.output;
        // The fixture never created this directory, so its absence shows that the run was refused
        // before it made even an empty one.
        EXPECT_FALSE(file_exists(fixture.media)) << "media written although refused";
    }

    // From here on the arguments themselves are at fault. In this part exit code 1 stands for a
    // run that was refused or could not read its input, and 2 for a command line with the wrong
    // number of arguments.
    MediaFixture same({{"go.exe", {'g'}, false}});
    CommandResult result = kspack_command("media " + q(same.source) + " " + q(same.list) + " " + q(same.source));
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_TRUE(contains(result.output, "MEDIA_DIR is SOURCE_DIR")) << result.output;
    // Two paths and no --program: the list or the media directory is missing from the command
    // line, which is a usage error and not a refusal.
    EXPECT_EQ(kspack_command("media " + q(same.source) + " " + q(same.list)).exit_code, 2);
    EXPECT_EQ(kspack_command("media " + q(same.source) + " " + q(same.dir.file("no list")) + " " + q(same.media)).exit_code,
              1);
    // A LIST that cannot be read is named with the reason.
    fs::create_directories(same.dir.file("listdir"));
    // Each path is paired with the system's own error text for it: reading a directory and opening
    // a name that does not exist fail for different reasons, and the message has to tell them
    // apart.
    for (const auto &[list, reason] : {std::pair<std::string, std::string>{same.dir.file("listdir"), "is a directory"},
                                       {same.dir.file("no list"), "No such file or directory"}}) {
        CommandResult unread = kspack_command("media --no-boot " + q(same.source) + " " + q(list) + " " + q(same.media));
        EXPECT_EQ(unread.exit_code, 1) << unread.output;
        EXPECT_TRUE(contains(unread.output, "kspack: media: " + list + ": " + reason)) << unread.output;
        EXPECT_FALSE(file_exists(same.media));
    }
}

namespace {

// The names of the entries of directory, sorted; empty when it is missing.
std::vector<std::string> entries_of(const std::string &directory)
{
    std::vector<std::string> names;
    // With an error_code the iterator of a missing directory, or of a path that is no directory,
    // equals the end iterator instead of throwing. The loop then runs zero times and the result is
    // empty, which tests of refused runs rely on.
    std::error_code error;
    for (const fs::directory_entry &entry : fs::directory_iterator(directory, error))
        names.push_back(entry.path().filename().string());
    // Directory order is unspecified, so without sorting two listings of the same directory could
    // compare unequal. The order is by character code, which puts upper case before lower case:
    // "SETUP.EX_" comes before "extras".
    std::sort(names.begin(), names.end());
    return names;
}

// Keeps the bytes as they are, carriage returns included, so expected texts have to spell out
// \r\n.
std::string text_of(const std::string &path)
{
    Bytes bytes = read_file(path);
    return std::string(bytes.begin(), bytes.end());
}

// Three files of the usual kinds: a compressible program, incompressible
// data, a text.
std::vector<SourceFile> usual_files()
{
    return {{"README.TXT", make_sample(SampleKind::text, 40000, 11), true},
            {"RANDOM.BIN", make_sample(SampleKind::random, 5000, 12), false},
            {"SETUP.EXE", make_sample(SampleKind::binary, 60000, 13), true}};
}

}  // namespace

TEST(media_cli, missing_boot_files_are_an_error_before_anything_is_written)
{
    // Boot files are needed as a pair: having one of them gives the same "not found" error as
    // having none. Status 2 is for options that exclude each other, status 1 for files that were
    // looked for and not found.
    struct Case {
        const char *name;
        std::vector<const char *> boot_files;  // written into the boot directory
        std::string options;                   // @BOOT@ stands for the boot directory
        int status;
        const char *message;
    } cases[] = {
        {"both_there", {"KSBOOT16.EXE", "KSPACK16.DLL"}, "--boot-dir @BOOT@", 0, "KSPACK16.DLL copied from"},
        {"boot_program_missing", {"KSPACK16.DLL"}, "--boot-dir @BOOT@", 1,
         "KSBOOT16.EXE and KSPACK16.DLL not found (looked in @BOOT@)"},
        {"library_missing", {"KSBOOT16.EXE"}, "--boot-dir @BOOT@", 1, "not found (looked in @BOOT@)"},
        {"boot_dir_nowhere", {}, "--boot-dir @BOOT@/nowhere", 1, "not found (looked in @BOOT@/nowhere)"},
        {"payload_only", {}, "--no-boot", 0, "setup.inf lists 3 files"},
        {"no_boot_and_boot_dir", {}, "--no-boot --boot-dir @BOOT@", 2, "excludes"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        MediaFixture fixture(usual_files());
        for (const char *file : c.boot_files)
            write_text(fixture.boot + "/" + file, file);
        std::string options = c.options, message = c.message;
        // One replacement for each text is enough here, since no option or message in this table
        // holds the marker twice. The 6 is the length of "@BOOT@".
        for (std::string *text : {&options, &message})
            if (size_t at = text->find("@BOOT@"); at != std::string::npos)
                text->replace(at, 6, fixture.boot);
        CommandResult result = fixture.run(options);
        EXPECT_EQ(result.exit_code, c.status) << result.output;
        EXPECT_TRUE(contains(result.output, message)) << message << " not in\n" << result.output;
        std::vector<std::string> written = entries_of(fixture.media);
        // A missing media directory and an empty one both give an empty listing, so this accepts
        // either after a refusal.
        if (c.status != 0) {
            EXPECT_TRUE(written.empty()) << "written although refused: " << written.size() << " files";
            continue;
        }
        // The cases that succeed supply both boot files or none, so a count of 2 tells whether the
        // media should hold them.
        bool boot = c.boot_files.size() == 2;
        EXPECT_EQ(file_exists(fixture.media + "/KSBOOT16.EXE"), boot);
        EXPECT_EQ(file_exists(fixture.media + "/KSPACK16.DLL"), boot);
        EXPECT_TRUE(file_exists(fixture.media + "/setup.inf"));
    }
}

namespace {

// The first bytes of a PE image for machine (0x014C i386, 0x8664 AMD64):
// an MS-DOS header pointing at the PE signature and the machine field.
Bytes pe_stand_in(uint16_t machine)
{
    // The zero fill supplies the bytes not set below: the upper three bytes of the offset at 0x3C
    // and the two zeros that complete the signature "PE\0\0".
    Bytes image(0x100, 0);
    image[0] = 'M';
    image[1] = 'Z';
    // The field at 0x3C holds the file offset of the PE signature, little-endian. With the zeros
    // after it the value reads 0x00000080, where the signature is placed.
    image[0x3C] = 0x80;
    image[0x80] = 'P';
    image[0x81] = 'E';
    // The machine field follows the four signature bytes, low byte first: 0x8664 is stored as 0x64
    // at 0x84 and 0x86 at 0x85. The cast keeps the low eight bits.
    image[0x84] = uint8_t(machine);
    image[0x85] = uint8_t(machine >> 8);
    return image;
}

}  // namespace

TEST(media_cli, boot_files_of_another_architecture_are_refused)
{
    constexpr uint16_t x86 = 0x014C, x64 = 0x8664;
    // With --boot-dir alone either architecture is taken as long as both files agree. With --arch
    // both files must match it, and the message names the file that does not. An --arch value that
    // is not known, or one given together with --no-boot, is a usage error with status 2.
    struct Case {
        const char *name;
        uint16_t boot_machine, library_machine;
        std::string options;  // @BOOT@ stands for the boot directory, in the message too
        int status;
        const char *message;
    } cases[] = {
        {"x86_by_default", x86, x86, "--boot-dir @BOOT@", 0, "KSBOOT16.EXE copied from"},
        {"x64_asked_for", x64, x64, "--arch x64 --boot-dir @BOOT@", 0, "KSBOOT16.EXE copied from"},
        {"x86_asked_for", x86, x86, "--arch x86 --boot-dir @BOOT@", 0, "KSPACK16.DLL copied from"},
        {"boot_dir_alone_takes_x64", x64, x64, "--boot-dir @BOOT@", 0, "KSBOOT16.EXE copied from"},
        {"x64_files_for_x86", x64, x64, "--arch x86 --boot-dir @BOOT@", 1,
         "not found (looked in @BOOT@) for 32-bit Windows (x86), @BOOT@/KSBOOT16.EXE is for 64-bit Windows (x64)"},
        {"x86_files_for_x64", x86, x86, "--arch x64 --boot-dir @BOOT@", 1,
         "for 64-bit Windows (x64), @BOOT@/KSBOOT16.EXE is for 32-bit Windows (x86)"},
        {"library_of_the_other_one", x86, x64, "--boot-dir @BOOT@", 1,
         "@BOOT@/KSBOOT16.EXE is for 32-bit Windows (x86) but KSPACK16.DLL for 64-bit Windows (x64)"},
        {"library_of_the_other_one_for_x86", x86, x64, "--arch x86 --boot-dir @BOOT@", 1,
         "@BOOT@/KSPACK16.DLL is for 64-bit Windows (x64)"},
        {"another_machine", 0xAA64, 0xAA64, "--arch x64 --boot-dir @BOOT@", 1, "KSBOOT16.EXE is for another machine"},
        {"unknown_arch", x86, x86, "--arch arm64 --boot-dir @BOOT@", 2, "--arch"},
        {"arch_without_boot_files", x86, x86, "--arch x64 --no-boot", 2, "excludes"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        MediaFixture fixture(usual_files());
        write_file(fixture.boot + "/KSBOOT16.EXE", pe_stand_in(c.boot_machine));
        write_file(fixture.boot + "/KSPACK16.DLL", pe_stand_in(c.library_machine));
        std::string options = c.options, message = c.message;
        // Loops until no marker is left, because some messages name the boot directory twice, once
        // as the place searched and once in the path of the offending file. The search starts
        // again from the beginning each time, so the path put in must not contain the marker
        // itself.
        for (std::string *text : {&options, &message})
            for (size_t at; (at = text->find("@BOOT@")) != std::string::npos;)
                text->replace(at, 6, fixture.boot);
        CommandResult result = fixture.run(options);
        EXPECT_EQ(result.exit_code, c.status) << result.output;
        EXPECT_TRUE(contains(result.output, message)) << message << " not in\n" << result.output;
        if (c.status != 0) {
            EXPECT_TRUE(entries_of(fixture.media).empty());
            continue;
        }
        // The boot files are copied byte for byte; unlike the listed files they have no compressed
        // form.
        EXPECT_EQ(read_file(fixture.media + "/KSBOOT16.EXE"), pe_stand_in(c.boot_machine));
        EXPECT_EQ(read_file(fixture.media + "/KSPACK16.DLL"), pe_stand_in(c.library_machine));
    }
}

TEST(media_cli, list_may_hold_a_bom_comments_and_blank_lines)
{
    MediaFixture fixture(usual_files());
    write_text(fixture.list, "\xEF\xBB\xBF# payload of the demo\r\nREADME.TXT\r\n\r\n   \r\n#RANDOM.BIN\r\n"
                             "\tSETUP.EXE is not this\r\nSETUP.EXE");
    CommandResult refused = fixture.run("--no-boot");
    EXPECT_EQ(refused.exit_code, 1) << refused.output;
    EXPECT_TRUE(contains(refused.output, "line 6 \"\tSETUP.EXE is not this\"")) << refused.output;

    write_text(fixture.list, "\xEF\xBB\xBF# payload of the demo\r\nREADME.TXT\r\n\r\n   \r\n#RANDOM.BIN\r\nSETUP.EXE");
    CommandResult result = fixture.run("--no-boot");
    ASSERT_EQ(result.exit_code, 0) << result.output;
    // RANDOM.BIN is missing because its line is a comment. The mark before the first "#" neither
    // turns that comment into a name nor shows up in setup.inf.
    EXPECT_EQ(text_of(fixture.media + "/setup.inf"),
              "Preparing setup, please wait...\r\nNot enough disk space to prepare setup.\r\n"
              "Setup files could not be copied.\r\nREADME.TXT\r\nSETUP.EXE\r\n");
}

TEST(media_cli, program_without_list_takes_every_file_of_the_source)
{
    MediaFixture fixture(usual_files());
    fs::create_directories(fixture.source + "/subdir");
    write_text(fixture.source + "/subdir/NESTED.TXT", "in a folder");
    // Without a list the whole source tree is taken, and a file in a folder is listed with a
    // backslash. With a list, just the listed files are. In both cases the file named by --program
    // moves to the end, although README.TXT stands first in the list.
    struct Case {
        const char *name;
        std::string arguments;
        std::string file_lines;  // of setup.inf
    } cases[] = {
        {"no_list_takes_the_folders_too", "--program README.TXT " + q(fixture.source) + " " + q(fixture.media),
         "RANDOM.BIN\r\nSETUP.EXE\r\nsubdir\\NESTED.TXT\r\nREADME.TXT\r\n"},
        {"list_and_program", "--program README.TXT " + q(fixture.source) + " " + q(fixture.list) + " " +
                                 q(fixture.media),
         "RANDOM.BIN\r\nSETUP.EXE\r\nREADME.TXT\r\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Both cases write to the same media directory, so the second also has to drop
        // subdir\NESTED.TXT, which the first one listed.
        CommandResult result = kspack_command("media --no-boot " + c.arguments);
        ASSERT_EQ(result.exit_code, 0) << result.output;
        std::string inf = text_of(fixture.media + "/setup.inf");
        // The default third header line ends in "copied.", so the file lines start after that word
        // and its CRLF: 7 + 2 = 9 characters.
        EXPECT_EQ(inf.substr(inf.find("copied.\r\n") + 9), c.file_lines);
        EXPECT_TRUE(contains(result.output, "README.TXT starts last")) << result.output;
    }
    CommandResult missing = kspack_command("media --no-boot --program GONE.EXE " + q(fixture.source) + " " +
                                   q(fixture.dir.file("other")));
    EXPECT_EQ(missing.exit_code, 1) << missing.output;
    EXPECT_TRUE(contains(missing.output, "GONE.EXE is not a file below")) << missing.output;
    // Two paths without --program are ambiguous about what starts last, so a list is required and
    // the run ends as a usage error.
    EXPECT_EQ(kspack_command("media --no-boot " + q(fixture.source) + " " + q(fixture.media)).exit_code, 2);
}

TEST(media_cli, header_texts_are_written_in_windows_1252)
{
    // Titles arrive as UTF-8 and are stored with one byte per character: C3 A9 becomes E9 and the
    // euro sign E2 82 AC becomes 80. Positions in messages count from 1: "Setup " fills characters
    // 1 to 6, so the first CJK character is number 7, and "Caf" fills bytes 1 to 3, so the bad
    // byte is 4. Literals such as "\x9C" "ber" are split because a hex escape would otherwise
    // swallow the letters b and e.
    struct Case {
        const char *name;
        std::string title;
        std::string line;     // line 1 of setup.inf, "" when refused
        const char *problem;  // part of the message when refused
    } cases[] = {
        {"ascii", "Installing Demo", "Installing Demo", ""},
        {"latin_1", "Caf\xC3\xA9 \xC3\x9C" "ber", "Caf\xE9 \xDC" "ber", ""},
        {"windows_specials", "\xE2\x80\x93 \xE2\x82\xAC \xE2\x80\x9Cq\xE2\x80\x9D \xC5\xA0", "\x96 \x80 \x93q\x94 \x8A",
         ""},
        {"cjk", "Setup \xE6\x97\xA5\xE6\x9C\xAC", "", "has the character U+65E5 (character 7)"},
        {"c1_control", "a\xC2\x81", "", "has the character U+0081"},
        {"emoji", "\xF0\x9F\x98\x80", "", "has the character U+1F600"},
        {"not_utf8", "Caf\xE9", "", "is not valid UTF-8 (at byte 4)"},
        {"truncated_sequence", "ab\xE2\x80", "", "is not valid UTF-8 (at byte 3)"},
        {"overlong", "\xC0\xAF", "", "is not valid UTF-8"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        MediaFixture fixture(usual_files());
        CommandResult result = fixture.run("--no-boot --title " + q(c.title));
        // An empty expected line marks a title that must be refused, so this table cannot hold a
        // case for a title that is accepted and empty.
        if (c.line.empty()) {
            EXPECT_EQ(result.exit_code, 1) << result.output;
            EXPECT_TRUE(contains(result.output, std::string("the text of --title ") + c.problem)) << result.output;
            EXPECT_FALSE(file_exists(fixture.media));
            continue;
        }
        ASSERT_EQ(result.exit_code, 0) << result.output;
        std::string inf = text_of(fixture.media + "/setup.inf");
        EXPECT_EQ(inf.substr(0, inf.find("\r\n")), c.line);
    }
}

TEST(media_cli, dry_run_prints_the_table_and_writes_nothing)
{
    MediaFixture fixture(usual_files());
    fixture.write_boot_files();
    std::string boot = "--boot-dir " + q(fixture.boot);
    CommandResult dry = fixture.run(boot + " --dry-run");
    ASSERT_EQ(dry.exit_code, 0) << dry.output;
    // The dry run does not even create the media directory.
    EXPECT_FALSE(file_exists(fixture.media));
    // Nothing is compressed in a dry run, so the form is shown as a question and the stored size
    // as a dash. The column is again the longest name plus two: 10 + 2 = 12, so the 9 characters
    // of SETUP.EXE are followed by 3 spaces.
    EXPECT_TRUE(contains(dry.output, "SETUP.EXE   compress?          60000             -")) << dry.output;
    EXPECT_TRUE(contains(dry.output, "setup.inf would list 3 files; SETUP.EXE starts last")) << dry.output;
    EXPECT_TRUE(contains(dry.output, "KSBOOT16.EXE would be copied from " + fixture.boot)) << dry.output;
    EXPECT_TRUE(contains(dry.output, "dry run: nothing written")) << dry.output;

    // Over earlier media: the files the new list drops would be removed,
    // but nothing changes.
    ASSERT_EQ(fixture.run(boot).exit_code, 0);
    // The listing and the bytes of setup.inf are taken before the dry run and compared after it,
    // since its output alone would not prove that nothing changed.
    std::vector<std::string> before = entries_of(fixture.media);
    Bytes inf = read_file(fixture.media + "/setup.inf");
    write_text(fixture.list, "SETUP.EXE\n");
    dry = fixture.run(boot + " -n");
    ASSERT_EQ(dry.exit_code, 0) << dry.output;
    // The three are README.TX_, RANDOM.BIN and SETUP.EX_. SETUP.EXE is still listed, but its
    // earlier stored form counts as removed too, because the run would replace it.
    EXPECT_TRUE(contains(dry.output, "3 files of the earlier media would be removed")) << dry.output;
    EXPECT_EQ(entries_of(fixture.media), before);
    EXPECT_EQ(read_file(fixture.media + "/setup.inf"), inf);

    // GTEST_SKIP returns from the test and reports it as skipped, although the checks above have
    // already run.
    if (!have_tool("python3"))
        GTEST_SKIP() << "no python3 to read the JSON";
    // The JSON table, read by a real JSON parser, for a run and a dry run.
    write_text(fixture.list, "README.TXT\nRANDOM.BIN\nSETUP.EXE\n");
    // The script stands in single quotes for the shell and so uses double quotes inside. Python
    // prints the values in its own notation, hence True and the single-quoted names in the
    // expected text. A stored size of null in the JSON arrives as None.
    std::string check = " | python3 -c 'import json,sys; d=json.load(sys.stdin); "
                        "print(d[\"dry_run\"], d[\"program\"], [(f[\"name\"], f[\"form\"], f[\"stored\"] is None) "
                        "for f in d[\"files\"]], [b[\"name\"] for b in d[\"boot\"]], d[\"removed\"])'";
    // Written out as a full command line and not through the fixture, because the table has to be
    // piped into the parser. A message that strayed into standard output would break the JSON.
    CommandResult json = run_command(shell_quote(kspack_tool()) + " media --json -n " + boot + " " + q(fixture.source) +
                                     " " + q(fixture.list) + " " + q(fixture.media) + check);
    // A dry run reports source names and leaves the form open, with no stored size. The run below
    // reports the names on the media and the form chosen. The list of removed files is the same in
    // both, which also shows that the dry run removed nothing.
    EXPECT_EQ(json.output,
              "True SETUP.EXE [('README.TXT', 'compressed or plain', True), ('RANDOM.BIN', 'compressed or plain', "
              "True), ('SETUP.EXE', 'compressed or plain', True)] ['KSBOOT16.EXE', 'KSPACK16.DLL'] "
              "['RANDOM.BIN', 'README.TX_', 'SETUP.EX_']\n");
    json = run_command(shell_quote(kspack_tool()) + " media --json " + boot + " " + q(fixture.source) + " " +
                       q(fixture.list) + " " + q(fixture.media) + check);
    EXPECT_EQ(json.output,
              "False SETUP.EXE [('README.TX_', 'compressed', False), ('RANDOM.BIN', 'plain', False), "
              "('SETUP.EX_', 'compressed', False)] ['KSBOOT16.EXE', 'KSPACK16.DLL'] ['RANDOM.BIN', 'README.TX_', "
              "'SETUP.EX_']\n");
}

TEST(media_cli, links_in_the_media_directory_are_never_written_through)
{
    // The earlier media that some cases start from: a setup.inf whose file
    // lines are given, and the file (or link) each case places.
    struct Case {
        const char *name;
        const char *earlier_lines;  // file lines of an earlier setup.inf; nullptr: no setup.inf
        // Some links point at a source file, where writing through them would overwrite the input
        // of the run, and others at a file outside both trees. A link counts as a file of the
        // media when the earlier setup.inf lists its name in either form; otherwise -f is needed
        // to replace it.
        const char *link;           // the link placed in MEDIA_DIR
        const char *target;         // what it points to, relative to MEDIA_DIR
        const char *options;
        int status;
        const char *message;
    } cases[] = {
        {"listed_by_earlier_media", "SETUP.EXE\r\n", "SETUP.EX_", "../source/SETUP.EXE", "", 0, "SETUP.EX_"},
        {"plain_form_listed", "RANDOM.BIN\r\nSETUP.EXE\r\n", "RANDOM.BIN", "../outside/victim.txt", "", 0,
         "RANDOM.BIN"},
        {"not_media", nullptr, "SETUP.EX_", "../source/SETUP.EXE", "", 1, "is neither empty nor earlier media"},
        {"not_media_forced", nullptr, "RANDOM.BIN", "../outside/victim.txt", "-f", 1,
         "is neither empty nor earlier media"},
        {"unlisted_refused", "SETUP.EXE\r\n", "RANDOM.BIN", "../outside/victim.txt", "", 1,
         "RANDOM.BIN exists and is not part of the earlier media; -f replaces it"},
        {"unlisted_forced", "SETUP.EXE\r\n", "RANDOM.BIN", "../outside/victim.txt", "-f", 0,
         "RANDOM.BIN, not part of the earlier media, replaced (-f)"},
        {"unlisted_compressed_forced", "README.TXT\r\n", "SETUP.EX_", "../source/SETUP.EXE", "-f", 0,
         "SETUP.EX_, not part of the earlier media, replaced (-f)"},
        {"setup_inf_is_a_link", nullptr, "setup.inf", "../outside/victim.txt", "", 1,
         "setup.inf is a symbolic link, not the setup.inf of earlier media"},
        {"boot_file_is_a_link", "SETUP.EXE\r\n", "KSBOOT16.EXE", "../outside/victim.txt", "", 0, "KSBOOT16.EXE"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<SourceFile> files = usual_files();
        MediaFixture fixture(files);
        fixture.write_boot_files();
        // The fixture leaves this directory uncreated, and a link needs a place to stand in.
        fs::create_directories(fixture.media);
        fs::create_directories(fixture.dir.file("outside"));
        write_text(fixture.dir.file("outside/victim.txt"), "precious");
        // The least that passes for earlier media: three header lines of any text, then file
        // lines. Without it the directory counts as foreign, and in the case of the linked
        // setup.inf the name has to stay free for the link.
        if (c.earlier_lines)
            write_text(fixture.media + "/setup.inf", std::string("a\r\nb\r\nc\r\n") + c.earlier_lines);
        fs::create_symlink(c.target, fixture.media + "/" + c.link);

        CommandResult result = fixture.run(std::string(c.options) + " --boot-dir " + q(fixture.boot));
        EXPECT_EQ(result.exit_code, c.status) << result.output;
        EXPECT_TRUE(contains(result.output, c.message)) << c.message << " not in\n" << result.output;
        // Neither the source nor the file outside changed.
        for (const SourceFile &file : files)
            EXPECT_EQ(read_file(fixture.source + "/" + file.name), file.data) << file.name;
        EXPECT_EQ(text_of(fixture.dir.file("outside/victim.txt")), "precious");
        std::string at = fixture.media + "/" + c.link;
        if (c.status != 0) {
            // is_symlink looks at the link itself and does not follow it, so this holds even
            // though the target exists.
            EXPECT_TRUE(fs::is_symlink(at)) << "the link was touched although the run was refused";
            continue;
        }
        // The link itself was replaced by (or removed for) a file of the media.
        EXPECT_FALSE(fs::is_symlink(at));
        // Verifying against the source shows that the run finished the media and did not merely
        // remove the link.
        CommandResult verify = kspack_command("media --verify " + q(fixture.media) + " " + q(fixture.source));
        EXPECT_EQ(verify.exit_code, 0) << verify.output;
    }
}

TEST(media_cli, a_media_directory_that_holds_no_media_is_left_alone)
{
    struct Case {
        const char *name;
        // A plain function pointer is enough, because the lambdas capture nothing and receive the
        // media path as their argument.
        void (*prepare)(const std::string &media);
        const char *message;
    } cases[] = {
        {"a_file", [](const std::string &media) { write_text(media, "a file"); }, "exists and is not a directory"},
        {"foreign_files",
         [](const std::string &media) {
             fs::create_directories(media);
             // Two foreign entries make the message name one and count the other, "and 1 more".
             // That one of them looks like a compressed file does not turn the directory into
             // media; setup.inf decides.
             write_text(media + "/notes.txt", "mine");
             write_text(media + "/SETUP.EX_", "mine too");
         },
         "is neither empty nor earlier media (it holds SETUP.EX_ and 1 more but no setup.inf)"},
        {"setup_inf_a_directory",
         [](const std::string &media) {
             fs::create_directories(media + "/setup.inf");
             write_text(media + "/setup.inf/inside", "mine");
         },
         "setup.inf is a directory, not the setup.inf of earlier media"},
        {"setup_inf_a_dangling_link",
         [](const std::string &media) {
             fs::create_directories(media);
             fs::create_symlink("nowhere", media + "/setup.inf");
         },
         "setup.inf is a symbolic link, not the setup.inf of earlier media"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        MediaFixture fixture(usual_files());
        c.prepare(fixture.media);
        // When media is a plain file this listing is empty both before and after, so for that case
        // the exit code and the message carry the check.
        std::vector<std::string> before = entries_of(fixture.media);
        CommandResult result = fixture.run("--no-boot");
        EXPECT_EQ(result.exit_code, 1) << result.output;
        EXPECT_TRUE(contains(result.output, c.message)) << c.message << " not in\n" << result.output;
        EXPECT_TRUE(contains(result.output, "nothing written (1 problem)")) << result.output;
        EXPECT_EQ(entries_of(fixture.media), before);
    }
}

TEST(media_cli, the_table_goes_to_stdout_and_every_message_to_stderr)
{
    MediaFixture fixture(usual_files());
    // Each call runs the tool twice, first keeping standard output and then standard error. The
    // second run therefore meets whatever the first one left in the media directory.
    auto streams = [&fixture](const std::string &options) {
        std::string command = "media " + q(fixture.source) + " " + q(fixture.list) + " " + q(fixture.media) + " " +
                              options;
        // Each in a subshell, whose own streams then both go to the capture.
        std::string tool = shell_quote(kspack_tool()) + " " + command;
        // The order in "2>&1 >/dev/null" matters: standard error is first pointed at the capture,
        // then standard output is discarded. The other way round both would be discarded. The
        // braces of the pair also fix the order of the two runs, from left to right.
        return std::pair{run_command("(" + tool + " 2>/dev/null)"), run_command("(" + tool + " 2>&1 >/dev/null)")};
    };
    // A run that is refused prints nothing on stdout.
    auto [refused_out, refused_err] = streams("--boot-dir " + q(fixture.dir.file("nowhere")));
    EXPECT_EQ(refused_out.exit_code, 1);
    EXPECT_EQ(refused_out.output, "");
    EXPECT_TRUE(contains(refused_err.output, "not found (looked in")) << refused_err.output;

    // A run that succeeds (off a terminal: no progress line) says nothing
    // on stderr.
    auto [out, err] = streams("--no-boot");
    EXPECT_EQ(out.exit_code, 0) << out.output;
    EXPECT_TRUE(contains(out.output, "setup.inf lists 3 files")) << out.output;
    EXPECT_EQ(err.exit_code, 0);
    EXPECT_EQ(err.output, "");

    // A run with a warning: the table on stdout, the warning on stderr.
    write_text(fixture.media + "/setup.inf", text_of(fixture.media + "/setup.inf") + "../elsewhere.txt\r\n");
    // The dry run keeps the altered setup.inf in place for both runs made by streams. A real run
    // would rewrite it the first time, and the second run, the one whose standard error is
    // captured, would have nothing left to warn about.
    std::tie(out, err) = streams("--no-boot --dry-run");
    EXPECT_EQ(out.exit_code, 0) << out.output;
    EXPECT_TRUE(contains(out.output, "setup.inf would list 3 files")) << out.output;
    EXPECT_FALSE(contains(out.output, "warning")) << out.output;
    EXPECT_TRUE(contains(err.output, "kspack: media: warning: the earlier setup.inf lists \"../elsewhere.txt\""))
        << err.output;
    EXPECT_FALSE(contains(err.output, "setup.inf would list")) << err.output;
}

TEST(media_cli, links_in_the_source_are_followed_only_inside_it)
{
    struct Case {
        const char *name;
        // Relative targets start from the source directory, where the link stands. "@OUTSIDE@"
        // stands for an absolute path, which is known only once the fixture has made its temporary
        // directory.
        const char *target;  // of SOURCE_DIR/LINKED.TXT
        int status;
        const char *message;
    } cases[] = {
        {"inside", "README.TXT", 0, "LINKED.TX_"},
        {"inside_through_a_subdirectory", "sub/../README.TXT", 0, "LINKED.TX_"},
        {"outside", "../outside/secret.txt", 1, "is a link to "},
        {"outside_absolute", "@OUTSIDE@", 1, ", outside "},
        {"dangling", "missing.txt", 1, "is a link to nothing"},
        {"to_a_directory", "sub", 1, "is a directory"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        MediaFixture fixture(usual_files());
        // Used in two ways: as a step in the path "sub/../README.TXT", which resolves only if the
        // directory exists, and as the target of the link to a directory.
        fs::create_directories(fixture.source + "/sub");
        fs::create_directories(fixture.dir.file("outside"));
        write_text(fixture.dir.file("outside/secret.txt"), std::string(20000, 's'));
        std::string target = c.target;
        if (target == "@OUTSIDE@")
            target = fixture.dir.file("outside/secret.txt");
        fs::create_symlink(target, fixture.source + "/LINKED.TXT");
        write_text(fixture.list, "LINKED.TXT\nSETUP.EXE\n");
        CommandResult result = fixture.run("--no-boot");
        EXPECT_EQ(result.exit_code, c.status) << result.output;
        EXPECT_TRUE(contains(result.output, c.message)) << c.message << " not in\n" << result.output;
        if (c.status != 0) {
            EXPECT_FALSE(file_exists(fixture.media));
            continue;
        }
        // Verification reads the source through the same link, so it compares the media with the
        // content of README.TXT.
        CommandResult verify = kspack_command("media --no-boot --verify " + q(fixture.media) + " " + q(fixture.source));
        EXPECT_EQ(verify.exit_code, 0) << verify.output;
    }

    // A link into earlier media that lie inside the source tree: the run
    // would remove the very file the link reads.
    MediaFixture fixture(usual_files());
    // Here the link stays inside the source tree, so the rule tested above would accept it. The
    // refusal has to come from the second rule, that its target lies in the media directory.
    // OLD.TXT is listed by the earlier setup.inf and would be removed as part of those media.
    std::string media = fixture.source + "/media";
    fs::create_directories(media);
    write_text(media + "/setup.inf", "a\r\nb\r\nc\r\nOLD.TXT\r\n");
    write_text(media + "/OLD.TXT", "the only copy");
    fs::create_symlink("media/OLD.TXT", fixture.source + "/LINKED.TXT");
    write_text(fixture.list, "LINKED.TXT\nSETUP.EXE\n");
    CommandResult result = kspack_command("media --no-boot " + q(fixture.source) + " " + q(fixture.list) + " " + q(media));
    EXPECT_EQ(result.exit_code, 1) << result.output;
    EXPECT_TRUE(contains(result.output, "in MEDIA_DIR, whose files this run replaces")) << result.output;
    EXPECT_EQ(text_of(media + "/OLD.TXT"), "the only copy");
}

TEST(media_cli, earlier_media_are_replaced_and_nothing_else_is_touched)
{
    MediaFixture fixture(usual_files());
    write_text(fixture.source + "/OLD.TXT", std::string(30000, 'o'));
    write_text(fixture.list, "OLD.TXT\nREADME.TXT\nRANDOM.BIN\nSETUP.EXE\n");
    ASSERT_EQ(fixture.run("--no-boot").exit_code, 0);
    ASSERT_TRUE(file_exists(fixture.media + "/OLD.TX_"));
    // What the author keeps beside the media, and what the earlier
    // setup.inf claims but kspack would never have written.
    write_text(fixture.media + "/notes.doc", "mine");
    fs::create_directories(fixture.media + "/extras");
    // The earlier media stored this file as OLD.TX_. A listed name covers both of its forms, so
    // the plain one is removed along with it.
    write_text(fixture.media + "/OLD.TXT", "a stale plain form");
    write_text(fixture.dir.file("victim.txt"), "precious");
    std::string inf = text_of(fixture.media + "/setup.inf");
    // Two claims that must not lead to a removal: a path that leaves the media directory, which is
    // reported and left alone, and the name of a directory.
    write_text(fixture.media + "/setup.inf", inf + "../victim.txt\r\nextras\r\n");

    write_text(fixture.list, "README.TXT\nSETUP.EXE\n");
    CommandResult result = fixture.run("--no-boot");
    ASSERT_EQ(result.exit_code, 0) << result.output;
    // The five are OLD.TX_, the stale OLD.TXT, README.TX_, RANDOM.BIN and SETUP.EX_. The two that
    // are listed again count as well, since their earlier files are replaced.
    EXPECT_TRUE(contains(result.output, "5 files of the earlier media removed")) << result.output;
    EXPECT_TRUE(contains(result.output, "lists \"../victim.txt\", which is no safe media name; left alone"))
        << result.output;
    // In the order of entries_of, by character code, so the upper-case names come first.
    EXPECT_EQ(entries_of(fixture.media),
              (std::vector<std::string>{"README.TX_", "SETUP.EX_", "extras", "notes.doc", "setup.inf"}));
    EXPECT_EQ(text_of(fixture.dir.file("victim.txt")), "precious");
    EXPECT_EQ(text_of(fixture.media + "/notes.doc"), "mine");
    CommandResult verify = kspack_command("media --no-boot --verify " + q(fixture.media) + " " + q(fixture.source));
    EXPECT_EQ(verify.exit_code, 0) << verify.output;
}

TEST(media_cli, foreign_files_are_met_whatever_their_case)
{
    // On Windows and on FAT media a foreign "readme.tx_" is the file that
    // README.TXT would be compressed into.
    struct Case {
        const char *foreign;  // written into earlier media
        const char *options;
        int status;
        const char *message;
    } cases[] = {
        {"readme.tx_", "", 1, "readme.tx_ exists and is not part of the earlier media; -f replaces it"},
        {"Random.Bin", "", 1, "Random.Bin exists and is not part of the earlier media"},
        {"readme.tx_", "-f", 0, "readme.tx_, not part of the earlier media, replaced (-f)"},
        {"readme.tx1", "", 0, "setup.inf lists 3 files"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.foreign) + " " + c.options);
        MediaFixture fixture(usual_files());
        // The first run lists SETUP.EXE alone. README.TXT and RANDOM.BIN are then unknown to the
        // earlier media, so a file under either name counts as foreign.
        write_text(fixture.list, "SETUP.EXE\n");
        ASSERT_EQ(fixture.run("--no-boot").exit_code, 0);
        write_text(fixture.media + "/" + c.foreign, "mine");
        write_text(fixture.list, "README.TXT\nRANDOM.BIN\nSETUP.EXE\n");
        std::vector<std::string> before = entries_of(fixture.media);
        CommandResult result = fixture.run(std::string("--no-boot ") + c.options);
        EXPECT_EQ(result.exit_code, c.status) << result.output;
        EXPECT_TRUE(contains(result.output, c.message)) << c.message << " not in\n" << result.output;
        if (c.status != 0) {
            EXPECT_EQ(entries_of(fixture.media), before);
            EXPECT_EQ(text_of(fixture.media + "/" + c.foreign), "mine");
        } else if (std::string(c.options) == "-f") {
            // The forced run stores README.TX_ and must remove the other spelling. Where case
            // matters both could stay side by side, and they would collide once copied to a file
            // system that ignores case.
            EXPECT_FALSE(file_exists(fixture.media + "/" + c.foreign));
        } else {
            // readme.tx1 is neither README.TXT nor README.TX_ in any case, so it is not in the way
            // and keeps its content.
            EXPECT_EQ(text_of(fixture.media + "/" + c.foreign), "mine");
        }
    }
}

TEST(media_cli, verify_finds_every_damage)
{
    std::vector<SourceFile> files = usual_files();
    MediaFixture fixture(files);
    fixture.write_boot_files();
    ASSERT_EQ(fixture.run("--boot-dir " + q(fixture.boot)).exit_code, 0);
    CommandResult good = kspack_command("media --verify " + q(fixture.media) + " " + q(fixture.source));
    ASSERT_EQ(good.exit_code, 0) << good.output;
    EXPECT_TRUE(contains(good.output, "3 listed files verified against " + fixture.source)) << good.output;

    struct Case {
        const char *name;
        std::function<void(const MediaFixture &)> damage;
        bool with_source;
        const char *message;  // "" when the media still verify
    } cases[] = {
        {"bit_flipped_in_compressed_form",
         [](const MediaFixture &f) {
             write_file(f.media + "/SETUP.EX_", flip_bit(read_file(f.media + "/SETUP.EX_"), 4000 * 8 + 3));
         },
         false, "line 6 \"SETUP.EXE\": does not expand"},
        {"compressed_form_cut_short",
         [](const MediaFixture &f) {
             // Losing five bytes reaches no further than the eight-byte gzip trailer with its
             // checksum and length. The case fails only because the end of the stream is checked
             // as well as the data.
             Bytes packed = read_file(f.media + "/README.TX_");
             write_file(f.media + "/README.TX_", truncate_at(packed, packed.size() - 5));
         },
         false, "line 4 \"README.TXT\": does not expand"},
        {"file_missing", [](const MediaFixture &f) { fs::remove(f.media + "/RANDOM.BIN"); }, false,
         "line 5 \"RANDOM.BIN\": missing in both forms"},
        {"both_forms", [](const MediaFixture &f) { write_text(f.media + "/SETUP.EXE", "stale"); }, false,
         "present in both forms"},
        {"plain_file_changed",
         [](const MediaFixture &f) {
             write_file(f.media + "/RANDOM.BIN", flip_bit(read_file(f.media + "/RANDOM.BIN"), 100));
         },
         true, "line 5 \"RANDOM.BIN\": differs from " },
        {"plain_file_changed_without_source",
         [](const MediaFixture &f) {
             // The same change as in the case before, but verified without the source. A plain
             // file carries no checksum of its own, so the change cannot be noticed and the media
             // are expected to pass.
             write_file(f.media + "/RANDOM.BIN", flip_bit(read_file(f.media + "/RANDOM.BIN"), 100));
         },
         false, ""},
        {"source_changed",
         [](const MediaFixture &f) { write_text(f.source + "/README.TXT", "new text"); }, true,
         "line 4 \"README.TXT\": differs from "},
        {"boot_program_missing", [](const MediaFixture &f) { fs::remove(f.media + "/KSBOOT16.EXE"); }, false,
         "KSBOOT16.EXE: missing"},
        {"unsafe_name", [](const MediaFixture &f) {
             write_text(f.media + "/setup.inf", text_of(f.media + "/setup.inf") + "..\\boot.ini\r\n");
         }, false, "line 7 \"..\\boot.ini\": has a \"..\" component"},
        {"short_setup_inf", [](const MediaFixture &f) { write_text(f.media + "/setup.inf", "a\r\nb\r\nc\r\n"); },
         false, "setup.inf has 3 lines"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case damages fresh media, because no damage is undone. The fixture built first
        // stays intact for the checks after the loop.
        MediaFixture damaged(files);
        damaged.write_boot_files();
        ASSERT_EQ(damaged.run("--boot-dir " + q(damaged.boot)).exit_code, 0);
        c.damage(damaged);
        CommandResult result = kspack_command("media --verify " + q(damaged.media) +
                                      (c.with_source ? " " + q(damaged.source) : std::string()));
        // The empty message has to be caught before the checks below, which expect a failure.
        if (std::string(c.message).empty()) {
            EXPECT_EQ(result.exit_code, 0) << result.output;
            continue;
        }
        EXPECT_EQ(result.exit_code, 1) << result.output;
        EXPECT_TRUE(contains(result.output, c.message)) << c.message << " not in\n" << result.output;
        EXPECT_TRUE(contains(result.output, "failed verification")) << result.output;
    }
    // Payload-only media verify without the boot files when asked to.
    fs::remove(fixture.media + "/KSBOOT16.EXE");
    fs::remove(fixture.media + "/KSPACK16.DLL");
    // Missing boot files fail the verification by default; --no-boot on the next line accepts the
    // same media.
    EXPECT_EQ(kspack_command("media --verify " + q(fixture.media)).exit_code, 1);
    EXPECT_EQ(kspack_command("media --verify --no-boot " + q(fixture.media)).exit_code, 0);
    EXPECT_EQ(kspack_command("media --verify " + q(fixture.dir.file("nowhere"))).exit_code, 1);
}

TEST(media_cli, any_number_of_workers_writes_the_same_media)
{
    std::vector<SourceFile> files;
    static const char *const names[] = {"A.TXT", "B.BIN", "C.DAT", "D.TXT", "E.RUN", "F.TXT", "G.BIN", "H.EXE"};
    // The kinds repeat every four files, so files 1 and 5 hold random data and are the ones marked
    // as staying plain. Sizes grow from 50000 to 50000 + 7 * 70001 = 540007 bytes, so with several
    // workers a later file can be finished before an earlier one.
    SampleKind kinds[] = {SampleKind::text, SampleKind::random, SampleKind::binary, SampleKind::runs};
    for (size_t i = 0; i < 8; ++i)
        files.push_back({names[i], make_sample(kinds[i % 4], 50000 + i * 70001, uint32_t(20 + i)), i % 4 != 1});
    MediaFixture fixture(files);
    std::vector<std::string> media;
    for (const char *jobs : {"-j 1", "-j 3", "-j 8", ""}) {
        SCOPED_TRACE(jobs);
        // Each worker count writes to its own directory, media0 to media3, so that the results can
        // be compared afterwards. The empty string in the list is the run with the default number
        // of workers.
        std::string out = fixture.dir.file("media" + std::to_string(media.size()));
        CommandResult result = kspack_command("media --no-boot " + std::string(jobs) + " " + q(fixture.source) + " " +
                                      q(fixture.list) + " " + q(out));
        ASSERT_EQ(result.exit_code, 0) << result.output;
        media.push_back(out);
    }
    std::vector<std::string> names_written = entries_of(media[0]);
    // Eight files and setup.inf. Both sides of the comparison below come from the tool, so this
    // count rules out media that agree merely because they lack the same file.
    ASSERT_EQ(names_written.size(), 9u);
    for (size_t m = 1; m < media.size(); ++m) {
        EXPECT_EQ(entries_of(media[m]), names_written);
        for (const std::string &name : names_written)
            EXPECT_EQ(read_file(media[m] + "/" + name), read_file(media[0] + "/" + name)) << m << " " << name;
    }
    CommandResult verify = kspack_command("media --no-boot --verify " + q(media[2]) + " " + q(fixture.source));
    EXPECT_EQ(verify.exit_code, 0) << verify.output;
    // Zero workers could never do anything, so the value is rejected as a usage error.
    EXPECT_EQ(kspack_command("media --no-boot -j 0 " + q(fixture.source) + " " + q(fixture.list) + " " +
                     q(fixture.dir.file("m0"))).exit_code, 2);
}

TEST(media_cli, twenty_thousand_names)
{
    MediaFixture fixture({});
    std::string list;
    for (int i = 0; i < 20000; ++i) {
        std::string name = "F";
        name += std::to_string(i) + ".TXT";
        // Every thousandth file, 20 in all, holds 5000 equal characters and so has something to
        // compress; the others are empty. That keeps the test about the number of names and not
        // about the amount of data.
        write_text(fixture.source + "/" + name, i % 1000 == 0 ? std::string(5000, char('a' + i % 26)) : "");
        list += name + "\n";
    }
    write_text(fixture.source + "/SETUP.EXE", std::string(10000, 'x'));
    write_text(fixture.list, list + "SETUP.EXE\n");
    CommandResult dry = fixture.run("--no-boot -n");
    // The output is cut to 2000 characters on failure, since the table has a row for each file.
    ASSERT_EQ(dry.exit_code, 0) << dry.output.substr(0, 2000);
    EXPECT_TRUE(contains(dry.output, "setup.inf would list 20001 files")) << dry.output.substr(0, 2000);

    // Collisions among them are still found, each against the first name.
    write_text(fixture.source + "/F19999.TX_", "");
    write_text(fixture.list, list + "f17.txt\nF19999.TX_\nSETUP.EXE\n");
    write_text(fixture.source + "/f17.txt", "");
    CommandResult clash = fixture.run("--no-boot -n");
    EXPECT_EQ(clash.exit_code, 1);
    EXPECT_TRUE(contains(clash.output, "line 18 \"F17.TXT\" and line 20001 \"f17.txt\" name "
                                       "the same file"))
        << clash.output;
    EXPECT_TRUE(contains(clash.output, "line 20000 \"F19999.TXT\" and line 20002 "
                                       "\"F19999.TX_\" would both be stored as \"F19999.TX_\""))
        << clash.output;
    EXPECT_TRUE(contains(clash.output, "nothing written (2 problems)")) << clash.output;

    // The names that collided leave the list but stay in the source directory. They do no harm
    // there, because a run with a list takes just what the list names.
    write_text(fixture.list, list + "SETUP.EXE\n");
    CommandResult result = fixture.run("--no-boot");
    ASSERT_EQ(result.exit_code, 0) << result.output.substr(0, 2000);
    // 20000 generated files, SETUP.EXE and setup.inf.
    EXPECT_EQ(entries_of(fixture.media).size(), 20002u);
    CommandResult verify = kspack_command("media --no-boot --verify " + q(fixture.media) + " " + q(fixture.source));
    EXPECT_EQ(verify.exit_code, 0) << verify.output.substr(0, 2000);
}

// A real full disk: a small tmpfs mounted for the test (needs root and a
// system that allows the mount; skipped otherwise). The disk fills while
// the new files are written, or only when the boot files are copied; the
// earlier media stay as they were either way.
TEST(media_cli, a_full_disk_leaves_the_earlier_media_as_they_were)
{
    struct Case {
        const char *name;
        // The disk has 256 KiB = 262144 bytes, and the earlier media fill a little over 122000 of
        // them: two boot files of 60000, GO.EXE of 2000 and the small rest. 400000 more bytes
        // cannot fit at all. 100000 fit beside the earlier files, but another 120000 for the new
        // boot files do not.
        size_t new_file;  // bytes of random data (stored plain) in the new media
    } cases[] = {
        {"full_while_the_files_are_written", 400000},
        {"full_only_when_the_boot_files_are_copied", 100000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        MediaFixture fixture({{"A.TXT", make_sample(SampleKind::text, 3000, 40), true},
                              {"GO.EXE", make_sample(SampleKind::random, 2000, 41), false}});
        write_file(fixture.boot + "/KSBOOT16.EXE", make_sample(SampleKind::random, 60000, 42));
        write_file(fixture.boot + "/KSPACK16.DLL", make_sample(SampleKind::random, 60000, 43));
        std::string disk = fixture.dir.file("disk");
        fs::create_directory(disk);
        // The test for root comes first, so that the mount is not even tried without it. The
        // directory for the mount point has to exist already.
        if (geteuid() != 0 || mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=256k") != 0)
            GTEST_SKIP() << "cannot mount a small tmpfs here";
        std::string media = disk + "/media";
        std::string boot = " --boot-dir " + q(fixture.boot) + " ";
        CommandResult first = kspack_command("media" + boot + q(fixture.source) + " " + q(fixture.list) + " " + q(media));
        EXPECT_EQ(first.exit_code, 0) << first.output;
        std::vector<std::string> before = entries_of(media);
        // The content is saved along with the names, because a file overwritten in place would
        // leave the listing unchanged.
        std::vector<Bytes> bytes;
        for (const std::string &name : before)
            bytes.push_back(read_file(media + "/" + name));

        write_file(fixture.source + "/NEW.BIN", make_sample(SampleKind::random, c.new_file, 44));
        // A.TXT is left out and NEW.BIN added, so a run that had replaced the media even in part
        // would show in the listing.
        write_text(fixture.list, "NEW.BIN\nGO.EXE\n");
        CommandResult second = kspack_command("media" + boot + q(fixture.source) + " " + q(fixture.list) + " " + q(media));
        EXPECT_EQ(second.exit_code, 1) << second.output;
        EXPECT_TRUE(contains(second.output, "No space left on device")) << second.output;
        EXPECT_EQ(entries_of(media), before);
        for (size_t i = 0; i < before.size(); ++i)
            EXPECT_EQ(read_file(media + "/" + before[i]), bytes[i]) << before[i];
        // The disk has to be unmounted before the fixture and its temporary directory go away. For
        // the same reason the checks after the mount use EXPECT: an ASSERT would return from the
        // test with the disk still mounted.
        EXPECT_EQ(umount(disk.c_str()), 0);
    }
}

TEST(media_cli, an_interrupted_run_leaves_the_earlier_media_as_they_were)
{
    for (const char *jobs : {"1", "2"}) {
        SCOPED_TRACE(std::string("-j ") + jobs);
        MediaFixture fixture({{"GO.EXE", make_sample(SampleKind::binary, 30000, 31), true}});
        ASSERT_EQ(fixture.run("--no-boot").exit_code, 0);
        std::vector<std::string> before = entries_of(fixture.media);
        Bytes inf = read_file(fixture.media + "/setup.inf");
        Bytes program = read_file(fixture.media + "/GO.EX_");
        // 40 << 20 is 41943040 bytes, which at level 9 keeps the tool busy long enough to be
        // interrupted while it compresses.
        write_file(fixture.source + "/BIG.TXT", make_sample(SampleKind::text, 40 << 20, 32));
        write_text(fixture.list, "BIG.TXT\nGO.EXE\n");

        // The tool is spawned directly and not through a shell, so that pid is its own process and
        // the signal below reaches it.
        std::string tool = kspack_tool();
        std::vector<std::string> words = {tool, "media", "--no-boot", "-9", "-j", jobs, fixture.source, fixture.list,
                                          fixture.media};
        std::vector<char *> argv;
        // argv takes pointers into the strings of words, so words must neither change nor go away
        // before posix_spawn has returned. The list has to end in a null pointer.
        for (std::string &word : words)
            argv.push_back(word.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Both output streams of the child are discarded. The test judges this run by its exit
        // status and by the files it leaves.
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        pid_t pid;
        ASSERT_EQ(posix_spawn(&pid, tool.c_str(), &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        // Interrupt it once its temporary files are there.
        int status = 0;
        bool ended = false;
        // Polls every 5 ms, at most 2000 times, so for about 10 seconds. A listing that differs
        // from the earlier one is the sign that the run has begun to write.
        for (int wait = 0; wait < 2000 && entries_of(fixture.media) == before; ++wait) {
            // WNOHANG returns at once while the child is running. If it has ended, this call has
            // already collected it and pid must not be used again, which is why the ASSERT after
            // the loop comes before the kill.
            if (waitpid(pid, &status, WNOHANG) == pid) {
                ended = true;
                break;
            }
            usleep(5000);
        }
        ASSERT_FALSE(ended) << "the run ended before it could be interrupted";
        usleep(100000);  // well inside the compression of BIG.TXT
        kill(pid, SIGINT);
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        // Two endings are accepted: the process dies from SIGINT itself, or it catches the signal
        // and exits with 128 + 2 = 130, the shell's convention for the same thing.
        EXPECT_TRUE((WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) ||
                    (WIFEXITED(status) && WEXITSTATUS(status) == 130))
            << "status " << status;
        usleep(200000);  // time for a worker to go down with it
        // The loop above waited until the listing differed, so an equal listing now means that the
        // temporary files were removed again and that no new file had reached its final name.
        EXPECT_EQ(entries_of(fixture.media), before);
        EXPECT_EQ(read_file(fixture.media + "/setup.inf"), inf);
        EXPECT_EQ(read_file(fixture.media + "/GO.EX_"), program);
    }
}
