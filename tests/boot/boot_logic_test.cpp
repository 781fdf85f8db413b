// The bootstrapper's staging, launch and cleanup, run against the scripted
// double of its system seam: drives are folders under a temporary
// directory, the media are D:\MEDIA (the program is D:\MEDIA\KSBOOT16.EXE),
// TEMP names C:\TEMP unless a case says otherwise, and the double's random
// source gives the bytes 0, 1, 2 ... in turn, so that the first private
// directory is ks012345 and the next name drawn ks6789ab.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "boot/boot.h"
#include "boot/boot_state.h"
#include "boot/staging.h"
#include "kspack16.h"
#include "platform_double.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

namespace {

// 100 MiB (100 * 2^20 = 104857600 bytes), far above the 4 MiB limit, so a drive with this much
// free is not passed over for lack of space.
constexpr int64_t kPlenty = int64_t(100) << 20;
// The limit that the space cases stand on either side of. A TEMP directory is accepted with
// exactly this much free, while a drive tried as a fallback needs at least one byte more.
constexpr int64_t kFourMiB = 4194304;
const std::string kTitle = "Preparing setup";
const std::string kNoSpace = "NO SPACE";
const std::string kCopyFailed = "COPY FAILED";
const std::string kPrivate = "C:\\TEMP\\ks012345";
const std::string kFirstName = "ks012345", kSecondName = "ks6789ab";

// The n-th name the double's random source makes the staging draw (from 0).
std::string drawn_name(int n)
{
    const char alphabet[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string name = "ks";
    // Six characters per name, taken in sequence: n = 1 starts at index 6 and gives ks6789ab. The
    // index wraps at 36, so the names repeat after six draws and n = 6 gives ks012345 again.
    for (int i = 0; i < 6; ++i)
        name += alphabet[(6 * n + i) % 36];
    return name;
}

// The one global double, under a short name. A test arranges its state before a run and reads its
// records (created, started, messages, events) afterwards; SetUp resets it, so a case must set its
// own switches after calling SetUp.
PlatformDouble &d = platform_double;

std::string text_of(const Bytes &bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

// The fixture lays out a media directory and an environment in the double, drives the code under
// test through run (read the header, then stage and launch) and finish_run (clean up until the
// window is gone), and compares boot_state and the double's records with what is expected.
// boot_state and the double are globals, so the cases cannot run at the same time. The table tests
// call SetUp and TearDown themselves around their cases, besides the calls that the test framework
// makes around the whole test.
class Boot : public ::testing::Test {
public:
    TempDir dir;

    // Must be repeatable within one test, since the table loops call it again and their cases
    // expect drives without the leftovers of the case before: the second row of
    // staging_directory_choice expects ks012345 once more, although the first row has just made
    // it.
    void SetUp() override
    {
        reset_boot_state();
        // The reset comes before the drives and directories are added, because they are part of
        // the state it clears; the same holds for the environment and the current drive set below.
        reset_platform_double(dir.path);
        add_drive('C', kPlenty);
        add_drive('D', kPlenty);
        make_directory("C:\\TEMP");
        make_directory("D:\\MEDIA");
        d.environment["TEMP"] = "C:\\TEMP";
        // Drives are numbered from A = 1, so C is 3 and D is 4. The run therefore starts with
        // D:\MEDIA as its current directory, and a relative path resolves there unless a case
        // moves it.
        d.current_drive = 4;
        d.drives[4].current = "\\MEDIA";
    }

    void TearDown() override { reset_boot_state(); }

    // Works on the host folder directly and not through the double's system calls, so what a test
    // prepares here does not appear in d.created; that list holds what the code under test made.
    void make_directory(const std::string &path) { fs::create_directories(host_path(path)); }
    void put(const std::string &path, const std::string &bytes)
    {
        // The parent folders are made on the way, so a test can place a file in a media subfolder
        // or on a drive's root without preparing the path.
        fs::create_directories(fs::path(host_path(path)).parent_path());
        write_text(host_path(path), bytes);
    }
    std::string get(const std::string &path) { return text_of(read_file(host_path(path))); }
    bool exists(const std::string &path) { return fs::exists(host_path(path)); }

    // setup.inf on the media: the three header texts, then body as it is.
    void write_setup_raw(const std::string &body)
    {
        // The header takes 40 bytes: 15 + 2 for the title, 8 + 2 for the no-space text, 11 + 2 for
        // the copy text. The read-error cases count their offsets from this, so a change to one of
        // these texts moves the place where their errors strike.
        put("D:\\MEDIA\\setup.inf", kTitle + "\r\n" + kNoSpace + "\r\n" + kCopyFailed + "\r\n" + body);
    }

    void write_setup(const std::vector<std::string> &names)
    {
        std::string body;
        // Every line, the last one too, ends in CR LF. A case that needs another ending, a blank
        // line or a Ctrl-Z has to go through write_setup_raw.
        for (const std::string &name : names)
            body += name + "\r\n";
        write_setup_raw(body);
    }

    // The names staged plainly on the media with their names as contents.
    void put_media(const std::vector<std::string> &names)
    {
        // Giving each file its own name as contents lets a later comparison show both that the
        // bytes arrived and that they came from the right file.
        for (const std::string &name : names)
            put("D:\\MEDIA\\" + name, "contents of " + name);
    }

    // The compressed form of contents under the media name packed.
    void put_compressed(const std::string &packed, const std::string &contents)
    {
        std::string plain = dir.file("plain.tmp");
        write_text(plain, contents);
        // Uses the library's own ZIP at level 9, which needs the target folder to exist already. A
        // failed ASSERT leaves just this helper and not the test that called it, though the test
        // is still marked as failed.
        ASSERT_EQ(ZIP(plain.c_str(), host_path("D:\\MEDIA\\" + packed).c_str(), 9), 0);
        fs::remove(plain);
    }

    // Returns what stage_and_launch returned, 1 when the program was started and 0 when the run
    // failed, or -1 when the header could not be read. ADD_FAILURE stands where an ASSERT cannot,
    // because an ASSERT needs a function returning void.
    int run()
    {
        if (!open_setup_header()) {
            ADD_FAILURE() << "setup.inf not read";
            return -1;
        }
        return stage_and_launch();
    }

    // The cleanup as the main loop runs it after WM_BOOT_DONE (or after
    // the failure that requested it): pass after pass, each followed by
    // the wait it asks for, until the window is destroyed.
    void finish_run(int status = kExitDone)
    {
        request_cleanup(status);
        // The pass limit turns a cleanup that makes no progress into a failed expectation below
        // instead of a hanging test. The wait is skipped once the phase is ended, since nothing
        // would be left to wait for. The double's stuck flag catches a wait that no event can
        // finish.
        for (int pass = 0; pass < 10000 && boot_state.phase != RunPhase::ended; ++pass) {
            unsigned wait = advance_run();
            if (boot_state.phase != RunPhase::ended)
                platform_wait(wait);
            ASSERT_FALSE(d.stuck) << "a wait without end";
        }
        EXPECT_EQ(boot_state.phase, RunPhase::ended);
    }

    // The one message box shown, or "" when none was.
    std::string message()
    {
        // A run is expected to show one message at most, so a second box fails here even in a test
        // that compares just the text of the first.
        EXPECT_LE(d.messages.size(), 1u);
        return d.messages.empty() ? "" : d.messages[0];
    }

    // The window is hidden right before every message box.
    void expect_hidden_before_messages()
    {
        for (size_t i = 0; i < d.events.size(); ++i)
            if (d.events[i].starts_with("message:")) {
                // Index 0 has no event before it, so this ASSERT also protects the access to i - 1
                // on the next line.
                ASSERT_GT(i, 0u);
                EXPECT_EQ(d.events[i - 1], "hide");
            }
    }

    std::vector<std::string> staged_records()
    {
        // Reads the records the cleanup will work from, in the order of staging, and turns their
        // wide paths into narrow strings so that a mismatch prints readably.
        std::vector<std::string> records;
        for (size_t i = 0; i < boot_state.staged.count; ++i)
            records.push_back(narrow(boot_state.staged.files[i].path));
        return records;
    }
};

// ---- Choosing the staging directory

TEST_F(Boot, staging_directory_choice)
{
    using Environment = std::vector<std::pair<std::string, std::string>>;
    // Every name that the sixteen draws can give is taken beforehand. Just six of them differ,
    // because drawn_name repeats after six; creating an existing directory again is no error, so
    // the duplicates do no harm.
    std::vector<std::string> sixteen_names;
    for (int n = 0; n < 16; ++n)
        sixteen_names.push_back("C:\\TEMP\\" + drawn_name(n));
    const std::string first = kFirstName + "\\", second = kSecondName + "\\";
    // One row sets the environment, the free space and the obstacles, and names the directory
    // expected. A fallback result starts with a lower-case drive letter (c:\), a TEMP result with
    // an upper-case one, which shows which path the choice took. An empty TEMP still counts as
    // set: TMP is then not consulted. A TEMP that names a missing directory fails the run instead
    // of falling back.
    struct Case {
        const char *name;
        Environment environment;        // replaces TEMP=C:\TEMP
        // Values past 32 bits guard against truncation. (1 << 32) + 100 cut to 32 bits would be
        // 100 and look too small, and 1 << 40 would be 0; both must be accepted. A value of -1 is
        // a drive whose space cannot be asked, which differs from -2, a drive that is absent.
        int64_t c_free, d_free, e_free; // E: is present when e_free is not -2
        std::vector<std::string> taken; // directories that exist beforehand
        std::string staging_dir;        // expected; "" when the run fails
        std::string text;               // the message shown, "" for none
        int64_t temp_mount_free;        // free space of a filesystem mounted at C:\TEMP; -2: none
    } cases[] = {
        {"temp_gets_a_private_directory", {{"TEMP", "C:\\TEMP"}}, kPlenty, kPlenty, -2, {}, "C:\\TEMP\\" + first, "", -2},
        {"temp_with_its_backslash", {{"TEMP", "C:\\TEMP\\"}}, kPlenty, kPlenty, -2, {}, "C:\\TEMP\\" + first, "", -2},
        {"private_name_taken_draws_another", {{"TEMP", "C:\\TEMP"}}, kPlenty, kPlenty, -2, {kPrivate},
         "C:\\TEMP\\" + second, "", -2},
        {"a_file_at_the_name_draws_another", {{"TEMP", "C:\\TEMP"}}, kPlenty, kPlenty, -2, {},
         "C:\\TEMP\\" + second, "", -2},
        {"sixteen_names_taken_fail", {{"TEMP", "C:\\TEMP"}}, kPlenty, kPlenty, -2, sixteen_names, "", kCopyFailed, -2},
        {"temp_empty_means_fallback_and_no_tmp", {{"TEMP", ""}, {"TMP", "C:\\TEMP"}}, kPlenty, kPlenty, -2, {},
         "c:\\" + first, "", -2},
        {"temp_lower_case_before_tmp", {{"temp", "C:\\TEMP"}, {"TMP", "D:\\MEDIA"}}, kPlenty, kPlenty, -2, {},
         "C:\\TEMP\\" + first, "", -2},
        {"tmp_without_temp", {{"TMP", "D:\\MEDIA"}}, kPlenty, kPlenty, -2, {}, "D:\\MEDIA\\" + first, "", -2},
        {"tmp_lower_case_last", {{"tmp", "D:\\MEDIA"}}, kPlenty, kPlenty, -2, {}, "D:\\MEDIA\\" + first, "", -2},
        {"names_are_case_sensitive", {{"Temp", "D:\\MEDIA"}}, kPlenty, kPlenty, -2, {}, "c:\\" + first, "", -2},
        {"temp_names_a_missing_directory", {{"TEMP", "C:\\NOPE"}}, kPlenty, kPlenty, -2, {}, "", kCopyFailed, -2},
        {"temp_drive_with_exactly_4_mib", {{"TEMP", "C:\\TEMP"}}, kFourMiB, kPlenty, -2, {}, "C:\\TEMP\\" + first, "",
         -2},
        {"temp_drive_one_byte_short", {{"TEMP", "C:\\TEMP"}}, kFourMiB - 1, kPlenty, -2, {}, "d:\\" + first, "", -2},
        {"temp_drive_lower_case_letter", {{"TEMP", "c:\\TEMP"}}, kPlenty, kPlenty, -2, {}, "C:\\TEMP\\" + first, "",
         -2},
        {"temp_drive_beyond_32_bits", {{"TEMP", "C:\\TEMP"}}, int64_t(1) << 40, kPlenty, -2, {},
         "C:\\TEMP\\" + first, "", -2},
        {"temp_drive_that_wraps_in_32_bits", {{"TEMP", "C:\\TEMP"}}, (int64_t(1) << 32) + 100, kPlenty, -2, {},
         "C:\\TEMP\\" + first, "", -2},
        {"temp_drive_cannot_be_queried", {{"TEMP", "E:\\TEMP"}}, kPlenty, kPlenty, -2, {}, "c:\\" + first, "", -2},
        // The space asked about is the directory's, not its drive root's.
        {"small_filesystem_mounted_at_temp", {{"TEMP", "C:\\TEMP"}}, kPlenty, kPlenty, -2, {}, "c:\\" + first, "",
         kFourMiB - 1},
        {"roomy_filesystem_mounted_at_temp", {{"TEMP", "C:\\TEMP"}}, 0, kPlenty, -2, {}, "C:\\TEMP\\" + first, "",
         kPlenty},
        {"fallback_drive_with_exactly_4_mib_skipped", {}, kFourMiB, kFourMiB + 1, -2, {}, "d:\\" + first, "", -2},
        {"fallback_name_taken_draws_another", {}, kPlenty, kPlenty, -2, {"C:\\" + kFirstName}, "c:\\" + second, "",
         -2},
        {"fallback_drive_beyond_31_bits", {}, 0, int64_t(1) << 42, -2, {}, "d:\\" + first, "", -2},
        {"no_drive_usable", {}, kFourMiB, -1, 10, {}, "", kNoSpace, -2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        // SetUp has put TEMP into the environment; it is cleared so that a row with an empty list
        // really runs without TEMP and TMP and reaches the fallback drives.
        d.environment.clear();
        for (const auto &[name, value] : c.environment)
            d.environment[name] = value;
        d.drives[3].free_space = c.c_free;
        d.drives[4].free_space = c.d_free;
        if (c.e_free != -2)
            add_drive('E', c.e_free);
        // Gives C:\TEMP a free space of its own, apart from drive C's. The two mount rows set the
        // two numbers against each other: a small mount on a roomy drive is refused, and a roomy
        // mount on a full drive is accepted.
        if (c.temp_mount_free != -2)
            d.directory_free["C:\\TEMP"] = c.temp_mount_free;
        for (const std::string &taken : c.taken)
            make_directory(taken);
        // The taken list can make directories only, so this row is picked out by its name to put a
        // plain file at the first private name. The staging must treat it like a taken directory
        // and draw ks6789ab.
        if (std::string(c.name) == "a_file_at_the_name_draws_another")
            put(kPrivate, "a plain file, or a dangling link");
        put_media({"GO.EXE"});
        write_setup({"GO.EXE"});

        int result = run();
        EXPECT_EQ(message(), c.text);
        expect_hidden_before_messages();
        // A failed choice must have started and created nothing. Skipping TearDown through the
        // continue is harmless, since the next pass begins with SetUp, which resets the same
        // state.
        if (c.staging_dir.empty()) {
            EXPECT_EQ(result, 0);
            EXPECT_EQ(boot_state.exit_status, kExitStagingFailed);
            EXPECT_TRUE(d.started.empty());
            for (const std::string &made : d.created)
                EXPECT_TRUE(made.empty()) << "created " << made;
            continue;
        }
        EXPECT_EQ(result, 1);
        EXPECT_EQ(narrow(boot_state.staging_dir), c.staging_dir);
        EXPECT_EQ(boot_state.dir_created, 1);
        ASSERT_FALSE(d.created.empty());
        // The expected text ends in a backslash and may have a lower-case drive letter, while the
        // double records resolved paths such as C:\TEMP\ks012345; resolving the expectation first
        // makes the two comparable.
        EXPECT_EQ(d.created[0], resolve_windows_path(c.staging_dir)) << "made by this run";
        EXPECT_EQ(get(c.staging_dir + "GO.EXE"), "contents of GO.EXE");
        EXPECT_EQ(d.started_directory, resolve_windows_path(c.staging_dir));
        TearDown();
    }
}

// A relative TEMP is made absolute against the current directory (of its
// drive) before anything is created in it, so that the cleanup finds what
// was staged.
TEST_F(Boot, relative_temp_is_made_absolute)
{
    // Three forms of a relative TEMP that must all end up under C:\WORK: a bare name, a drive
    // letter without a backslash (C:temp is taken from drive C's current directory, not its root)
    // and a path that climbs with two dots and comes back.
    struct Case {
        const char *name;
        std::string temp;
        std::string staging_dir;
    } cases[] = {
        {"relative_to_the_current_directory", "zstage", "C:\\WORK\\zstage\\" + kFirstName + "\\"},
        {"drive_relative", "C:temp", "C:\\WORK\\temp\\" + kFirstName + "\\"},
        {"dot_dot", "..\\WORK\\zstage", "C:\\WORK\\zstage\\" + kFirstName + "\\"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        make_directory("C:\\WORK\\zstage");
        make_directory("C:\\WORK\\temp");
        // Both values matter: the current drive decides where zstage starts, and drive C's own
        // current directory decides where C:temp does.
        d.current_drive = 3;
        d.drives[3].current = "\\WORK";
        d.environment["TEMP"] = c.temp;
        put_media({"A.DLL", "GO.EXE"});
        write_setup({"A.DLL", "GO.EXE"});
        ASSERT_EQ(run(), 1);
        EXPECT_EQ(narrow(boot_state.staging_dir), c.staging_dir);
        EXPECT_EQ(d.started, std::vector<std::string>{c.staging_dir + "GO.EXE D:\\MEDIA\\"});
        // The current directory moves before the cleanup: the records do not care.
        d.current_drive = 4;
        // The cleanup now runs with D:\MEDIA as the current directory. Had the records kept zstage
        // as it was written, the files would be looked for under D:\MEDIA and left behind in
        // C:\WORK.
        finish_run();
        EXPECT_FALSE(exists(c.staging_dir));
        // The directory TEMP named was there before the run, so it must survive the removal of the
        // private one inside it.
        EXPECT_TRUE(exists("C:\\WORK\\zstage"));
        EXPECT_EQ(boot_state.exit_status, kExitDone);
        TearDown();
    }
}

TEST_F(Boot, free_space_is_asked_of_the_directory)
{
    // A mount of 1000 bytes inside a drive with 100 MiB free: an answer of kPlenty for a path
    // below it would mean that the drive's root was asked instead of the directory.
    d.directory_free["C:\\TEMP\\MOUNT"] = 1000;
    make_directory("C:\\TEMP\\MOUNT\\SUB");
    // A directory that does not exist still gets an answer, that of its drive's root. The value -1
    // is kept for a path whose drive is absent or which is empty, so it cannot be confused with a
    // full disk.
    struct Case {
        const char *name;
        std::u16string directory;
        int64_t expected;
    } cases[] = {
        {"drive_root", u"C:\\", kPlenty},
        {"directory_on_the_drive", u"C:\\TEMP", kPlenty},
        {"mount_point", u"C:\\TEMP\\MOUNT", 1000},
        {"below_the_mount", u"C:\\TEMP\\MOUNT\\SUB\\", 1000},
        {"missing_directory_asks_its_root", u"C:\\NOPE", kPlenty},
        {"absent_drive", u"E:\\TEMP", -1},
        {"empty", u"", -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(free_space_of(c.directory.c_str()), c.expected);
    }
}

// ---- Staging the files and the launch

TEST_F(Boot, staging_and_launch)
{
    // One row is a list, what the media hold and what must come of it. The last listed file is the
    // program that gets started. A blank line is a name that cannot be staged, not an end of the
    // list, so it fails the run even after the last file. In the Ctrl-Z row the literal is split
    // after the escape because C is a hexadecimal digit and would otherwise be read as part of it.
    struct Case {
        const char *name;
        std::string setup_body;                // after the header
        std::vector<std::string> plain;        // on the media as they are
        std::vector<std::string> compressed;   // on the media only in compressed form (listed names)
        UnzipMode unzip;
        bool start_fails;                      // the system refuses the start
        // 1 means started, 0 failed. A refused start gives 0 as well, but it leaves a command line
        // behind, which is how the checks below tell it from a failed staging.
        int result;
        std::string text;                      // the message shown, "" for none
        // Files staged before the failing line stay recorded, because the cleanup needs them. In
        // same_name_twice the double keeps A.DLL and a.dll apart, so both are recorded and the
        // third line is the one that fails.
        std::vector<std::string> staged;       // listed names recorded, in order
        // The full path of the program, a space and the media directory with its backslash. Only
        // the program is quoted, and only when its path holds a space. With no file lines the
        // program part is empty, which leaves " D:\MEDIA\".
        std::string command_line;              // "" when nothing is started
    } cases[] = {
        {"two_files", "A.DLL\r\nGO.EXE\r\n", {"A.DLL", "GO.EXE"}, {}, UnzipMode::real, 0, 1, "",
         {"A.DLL", "GO.EXE"}, kPrivate + "\\GO.EXE D:\\MEDIA\\"},
        {"last_line_without_line_feed", "A.DLL\r\nGO.EXE", {"A.DLL", "GO.EXE"}, {}, UnzipMode::real, 0, 1, "",
         {"A.DLL", "GO.EXE"}, kPrivate + "\\GO.EXE D:\\MEDIA\\"},
        {"lf_only_lines", "A.DLL\nGO.EXE\n", {"A.DLL", "GO.EXE"}, {}, UnzipMode::real, 0, 1, "", {"A.DLL", "GO.EXE"},
         kPrivate + "\\GO.EXE D:\\MEDIA\\"},
        {"only_the_compressed_form", "A.DLL\r\nGO.EXE\r\n", {"A.DLL"}, {"GO.EXE"}, UnzipMode::real, 0, 1, "",
         {"A.DLL", "GO.EXE"}, kPrivate + "\\GO.EXE D:\\MEDIA\\"},
        {"program_name_with_a_space", "MY SETUP.EXE\r\n", {"MY SETUP.EXE"}, {}, UnzipMode::real, 0, 1, "",
         {"MY SETUP.EXE"}, "\"" + kPrivate + "\\MY SETUP.EXE\" D:\\MEDIA\\"},
        {"listed_name_ending_in_underscore_missing", "DATA_\r\nGO.EXE\r\n", {"GO.EXE"}, {}, UnzipMode::real, 0, 0,
         kCopyFailed, {}, ""},
        {"missing_in_both_forms", "A.DLL\r\nB.DLL\r\nGO.EXE\r\n", {"A.DLL", "GO.EXE"}, {}, UnzipMode::real, 0, 0,
         kCopyFailed, {"A.DLL"}, ""},
        {"unzip_fails", "A.DLL\r\nGO.EXE\r\n", {"A.DLL"}, {"GO.EXE"}, UnzipMode::status, 0, 0, kCopyFailed,
         {"A.DLL"}, ""},
        {"no_file_lines", "", {}, {}, UnzipMode::real, 0, 0, kCopyFailed, {}, " D:\\MEDIA\\"},
        {"blank_line", "A.DLL\r\n\r\nGO.EXE\r\n", {"A.DLL", "GO.EXE"}, {}, UnzipMode::real, 0, 0, kCopyFailed,
         {"A.DLL"}, ""},
        {"blank_line_at_the_end", "A.DLL\r\nGO.EXE\r\n\r\n", {"A.DLL", "GO.EXE"}, {}, UnzipMode::real, 0, 0,
         kCopyFailed, {"A.DLL", "GO.EXE"}, ""},
        {"directory_part_without_the_directory", "SUB\\A.DLL\r\nGO.EXE\r\n", {"GO.EXE"}, {}, UnzipMode::real, 0,
         0, kCopyFailed, {}, ""},
        {"launch_refused", "A.DLL\r\nGO.EXE\r\n", {"A.DLL", "GO.EXE"}, {}, UnzipMode::real, 1, 0, kCopyFailed,
         {"A.DLL", "GO.EXE"}, kPrivate + "\\GO.EXE D:\\MEDIA\\"},
        {"program_alone_starts", "GO.EXE\r\n", {"GO.EXE"}, {}, UnzipMode::real, 0, 1, "", {"GO.EXE"},
         kPrivate + "\\GO.EXE D:\\MEDIA\\"},
        {"program_alone_refused", "GO.EXE\r\n", {"GO.EXE"}, {}, UnzipMode::real, 1, 0, kCopyFailed, {"GO.EXE"},
         kPrivate + "\\GO.EXE D:\\MEDIA\\"},
        // Every file is created new: a name listed twice cannot be staged twice.
        {"same_name_twice", "A.DLL\r\na.dll\r\nA.DLL\r\nGO.EXE\r\n", {"A.DLL", "a.dll", "GO.EXE"}, {},
         UnzipMode::real, 0, 0, kCopyFailed, {"A.DLL", "a.dll"}, ""},
        {"ctrl_z_ends_the_list", "GO.EXE\r\n\x1a" "CON\r\n", {"GO.EXE"}, {}, UnzipMode::real, 0, 1, "", {"GO.EXE"},
         kPrivate + "\\GO.EXE D:\\MEDIA\\"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        put_media(c.plain);
        // The list names GO.EXE while the media hold GO.EX_: the last character gives way to an
        // underscore. Staging has to find that form by itself and expand it under the listed name.
        for (const std::string &name : c.compressed)
            put_compressed(compressed_name(name), "contents of " + name);
        d.unzip_mode = c.unzip;
        // Takes effect in the row that uses UnzipMode::status; the other rows expand for real and
        // leave the value unused.
        d.unzip_status = 9;
        d.start_fails = c.start_fails;
        write_setup_raw(c.setup_body);

        EXPECT_EQ(run(), c.result);
        EXPECT_EQ(message(), c.text);
        expect_hidden_before_messages();
        std::vector<std::string> expected;
        for (const std::string &name : c.staged) {
            expected.push_back(kPrivate + "\\" + name);
            EXPECT_EQ(get(kPrivate + "\\" + name), "contents of " + name);
        }
        // The whole list is compared, so an extra record, a missing one or a changed order each
        // fails. The order counts because the last record is the program.
        EXPECT_EQ(staged_records(), expected);
        if (c.command_line.empty()) {
            EXPECT_TRUE(d.started.empty());
        } else {
            // The double notes a start before refusing it, so launch_refused is expected to show
            // its command line here although the run returns 0.
            EXPECT_EQ(d.started, std::vector<std::string>{c.command_line});
            EXPECT_EQ(d.started_directory, kPrivate) << "the program starts in the staging directory";
            // The launched path is the last staged file; with nothing staged it is empty, and so
            // is the application name handed to the system.
            EXPECT_EQ(narrow(boot_state.launched_path), c.staged.empty() ? "" : expected.back());
            EXPECT_EQ(d.started_application, c.staged.empty() ? "" : expected.back()) << "no search for the program";
        }
        // After a success the run is not over: it waits for the installer and has no final status
        // yet. After a failure the status depends on how far the run came, which is why an
        // attempted start gives kExitStartFailed and anything earlier kExitStagingFailed.
        if (c.result == 1)
            EXPECT_EQ(boot_state.phase, RunPhase::waiting);
        else
            EXPECT_EQ(boot_state.exit_status, c.command_line.empty() ? kExitStagingFailed : kExitStartFailed);
        // Checked from the end of the record, since the number of events before the start varies
        // with the files. The size check comes first because the subtractions would wrap on a
        // shorter list.
        if (c.result == 1) {
            // One message pumped after the start, then the window hidden.
            ASSERT_GE(d.events.size(), 3u);
            EXPECT_TRUE(d.events[d.events.size() - 3].starts_with("start:"));
            EXPECT_EQ(d.events[d.events.size() - 2], "pump");
            EXPECT_EQ(d.events.back(), "hide");
            EXPECT_EQ(d.open_files, 0) << "setup.inf closed";
        }
        // UNZIP works on two ASCII scratch names inside the staging
        // directory, which are gone again afterwards.
        EXPECT_EQ(count_events("unzip:~ks"), int(c.compressed.size()));
        for (const std::string &made : d.created) {
            if (made.find("~ks") != std::string::npos) {
                EXPECT_FALSE(exists(made)) << made;
            }
        }
        // The compressed form of DATA_ would be DATA_ again. The missing file must be reported as
        // missing, without an attempt to expand a file of the same name.
        if (std::string(c.name) == "listed_name_ending_in_underscore_missing") {
            EXPECT_EQ(count_events("unzip:"), 0);
        }
        TearDown();
    }
}

// ---- Folders of staged names

TEST_F(Boot, folders_are_made_inside_the_staging_directory_and_removed_deepest_first)
{
    // The folders are nested and listed so that DATA is needed three times and DATA\SUB twice,
    // which shows whether a folder already made is reused. put_compressed below relies on DATA\SUB
    // having been made here by DEEP.TXT, since it makes no folders itself.
    put_media({"DATA\\CONFIG.INI", "DATA\\SUB\\DEEP.TXT", "HELP\\A.HLP", "GO.EXE"});
    put_compressed("DATA\\SUB\\PACKED.TX_", "contents of DATA\\SUB\\PACKED.TXT");
    put("D:\\MEDIA\\BIN\\SETUP.EXE", "contents of BIN\\SETUP.EXE");
    // BIN\SETUP.EXE stands last and is therefore the program, so the launch of a file in a
    // subfolder is covered as well.
    write_setup({"DATA\\CONFIG.INI", "DATA\\SUB\\DEEP.TXT", "DATA\\SUB\\PACKED.TXT", "HELP\\A.HLP", "GO.EXE",
                 "BIN\\SETUP.EXE"});
    ASSERT_EQ(run(), 1);
    EXPECT_EQ(message(), "");
    for (const char *name : {"DATA\\CONFIG.INI", "DATA\\SUB\\DEEP.TXT", "DATA\\SUB\\PACKED.TXT", "HELP\\A.HLP",
                             "BIN\\SETUP.EXE"})
        EXPECT_EQ(get(kPrivate + "\\" + name), std::string("contents of ") + name) << name;
    // The installer may lie in a folder too; it starts in the staging directory.
    EXPECT_EQ(d.started, std::vector<std::string>{kPrivate + "\\BIN\\SETUP.EXE D:\\MEDIA\\"});
    EXPECT_EQ(d.started_directory, kPrivate);
    // Each folder made once, outermost first, after the staging directory.
    std::vector<std::string> made(d.created.begin(), d.created.end());
    auto position = [&](const std::string &path) { return std::find(made.begin(), made.end(), path) - made.begin(); };
    EXPECT_LT(position(kPrivate), position(kPrivate + "\\DATA"));
    EXPECT_LT(position(kPrivate + "\\DATA"), position(kPrivate + "\\DATA\\SUB"));
    EXPECT_EQ(std::count(made.begin(), made.end(), kPrivate + "\\DATA"), 1);
    finish_run();
    // Removed after their files, every folder before the one that holds it,
    // and the staging directory last.
    std::vector<std::string> removed;
    // Removal runs backwards through the creation. The folders were made as DATA, DATA\SUB, HELP,
    // BIN, so they go as BIN, HELP, DATA\SUB, DATA and then the private directory; a folder
    // removed before its subfolder would not be empty and would stay.
    for (const std::string &event : d.events)
        if (event.starts_with("rmdir:"))
            removed.push_back(event.substr(6));
    EXPECT_EQ(removed, (std::vector<std::string>{kPrivate + "\\BIN", kPrivate + "\\HELP", kPrivate + "\\DATA\\SUB",
                                                 kPrivate + "\\DATA", kPrivate}));
    EXPECT_FALSE(exists(kPrivate));
    EXPECT_TRUE(exists("C:\\TEMP"));
}

TEST_F(Boot, folders_with_unsafe_components_are_refused_before_anything_is_made)
{
    // Each line breaks one rule for a folder component: climbing with two dots, a device name
    // (also with an extension), a trailing dot or space, an empty component, a drive letter, or no
    // file name after the last separator.
    struct Case {
        const char *name;
        std::string line;
    } cases[] = {
        {"leaves_upwards", "DATA\\..\\..\\EVIL.TXT"},
        {"device_folder", "CON\\A.TXT"},
        {"device_folder_with_extension", "AUX.X\\A.TXT"},
        {"trailing_dot_folder", "DATA.\\A.TXT"},
        {"trailing_space_folder", "DATA \\A.TXT"},
        {"empty_component", "DATA\\\\A.TXT"},
        {"drive_in_folder", "DATA\\C:\\A.TXT"},
        {"ends_in_a_separator", "DATA\\"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        put_media({"FIRST.TXT", "GO.EXE"});
        // The good line comes first, so that the run has already made a folder when it meets the
        // bad one. The exact list of created paths below then proves that the bad line added
        // nothing, not even the harmless DATA part at its start.
        write_setup({"FIRST\\FIRST.TXT", c.line, "GO.EXE"});
        put("D:\\MEDIA\\FIRST\\FIRST.TXT", "contents of FIRST\\FIRST.TXT");
        EXPECT_EQ(run(), 0);
        EXPECT_EQ(message(), kCopyFailed);
        // Only the staging directory and the first name's folder were made.
        EXPECT_EQ(d.created, (std::vector<std::string>{kPrivate, kPrivate + "\\FIRST", kPrivate + "\\FIRST\\FIRST.TXT"}));
        finish_run();
        EXPECT_FALSE(exists(kPrivate));
        TearDown();
    }
}

TEST_F(Boot, a_file_in_place_of_a_folder_fails_the_stage)
{
    // An earlier line staged a file under the name a later line needs as a folder.
    put_media({"DATA", "GO.EXE"});
    // The first DATA is staged as a file, so the folder needed by the second line cannot be made.
    // d.created holds files as well as directories, hence the two entries expected, and the
    // cleanup must still remove both.
    write_setup({"DATA", "DATA\\A.TXT", "GO.EXE"});
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(message(), kCopyFailed);
    EXPECT_EQ(d.created, (std::vector<std::string>{kPrivate, kPrivate + "\\DATA"}));
    EXPECT_EQ(staged_records(), std::vector<std::string>{kPrivate + "\\DATA"});
    finish_run();
    EXPECT_FALSE(exists(kPrivate));
}

TEST_F(Boot, read_errors_fail_the_run)
{
    // The error has to be told apart from an end of file. If it passed for one, the first row
    // would launch A.DLL as the last file of a shortened list, and the other two would leave a cut
    // B.DLL as staged.
    struct Case {
        const char *name;
        std::string path;  // the file whose reads fail
        long after;        // bytes read before they do
        std::vector<std::string> staged;
    } cases[] = {
        // The header takes 40 bytes, A.DLL's line 7 more: the error comes
        // while the list is read, and is no end of the list.
        {"setup_inf_after_the_first_file_line", "D:\\MEDIA\\setup.inf", 47, {"A.DLL"}},
        {"a_file_after_its_first_piece", "D:\\MEDIA\\B.DLL", 4096, {"A.DLL"}},
        {"a_file_at_once", "D:\\MEDIA\\B.DLL", 0, {"A.DLL"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        put_media({"A.DLL", "GO.EXE"});
        // 9000 bytes are copied in pieces of 4096, 4096 and 808, so an error after 4096 strikes
        // when one piece has been written and a partial file exists that has to be removed.
        put("D:\\MEDIA\\B.DLL", std::string(9000, 'b'));
        write_setup({"A.DLL", "B.DLL", "GO.EXE"});
        d.fail_read_path = c.path;
        d.fail_read_after = c.after;
        EXPECT_EQ(run(), 0);
        EXPECT_EQ(message(), kCopyFailed);
        std::vector<std::string> expected;
        for (const std::string &name : c.staged)
            expected.push_back(kPrivate + "\\" + name);
        EXPECT_EQ(staged_records(), expected);
        EXPECT_TRUE(d.started.empty()) << "a list cut by an error starts nothing";
        EXPECT_FALSE(exists(kPrivate + "\\B.DLL")) << "the partial file is removed";
        TearDown();
    }
}

TEST_F(Boot, staging_into_a_directory_with_a_space)
{
    make_directory("C:\\MY TEMP");
    // The space is in the staging directory and not in the file name; the quotes must enclose the
    // whole path of the program.
    d.environment["TEMP"] = "C:\\MY TEMP";
    put_media({"GO.EXE"});
    write_setup({"GO.EXE"});
    EXPECT_EQ(run(), 1);
    EXPECT_EQ(d.started, std::vector<std::string>{"\"C:\\MY TEMP\\" + kFirstName + "\\GO.EXE\" D:\\MEDIA\\"});
}

TEST_F(Boot, media_directory_with_a_space_stays_unquoted)
{
    make_directory("D:\\MY MEDIA");
    // The media directory is taken from the program's own path, so moving the program moves the
    // place where setup.inf and the files are looked for.
    d.program_path = "D:\\MY MEDIA\\KSBOOT16.EXE";
    put("D:\\MY MEDIA\\GO.EXE", "go");
    put("D:\\MY MEDIA\\setup.inf", "t\r\nn\r\nc\r\nGO.EXE\r\n");
    EXPECT_EQ(run(), 1);
    // The private directory has no space, so nothing in the line is quoted. The media directory
    // goes in as it is, up to the end of the line, and its space stays visible to the installer.
    EXPECT_EQ(d.started, std::vector<std::string>{kPrivate + "\\GO.EXE D:\\MY MEDIA\\"});
}

TEST_F(Boot, more_than_fifty_files_are_all_recorded_and_removed)
{
    std::vector<std::string> names;
    // 120 data files and the program make 121 records, enough to make a record list of a small
    // fixed size overflow or grow. The comparison below checks that growing keeps the earlier
    // records and their order.
    for (int i = 0; i < 120; ++i)
        names.push_back(std::to_string(i) + ".DAT");
    names.push_back("GO.EXE");
    put_media(names);
    write_setup(names);
    ASSERT_EQ(run(), 1);
    std::vector<std::string> records = staged_records();
    ASSERT_EQ(records.size(), names.size());
    for (size_t i = 0; i < names.size(); ++i)
        EXPECT_EQ(records[i], kPrivate + "\\" + names[i]);
    EXPECT_GE(boot_state.staged.capacity, names.size());

    finish_run();
    for (const std::string &name : names)
        EXPECT_FALSE(exists(kPrivate + "\\" + name)) << name;
    EXPECT_FALSE(exists(kPrivate));
    EXPECT_TRUE(exists("C:\\TEMP"));
}

TEST_F(Boot, unsafe_names_fail_before_anything_of_them_is_written)
{
    // Names that would reach outside the staging directory, name a stream or a device, or change
    // when Windows drops a trailing dot or space. Device names count in any letter case, with an
    // extension and inside a folder.
    const char *names[] = {
        "\\AUTOEXEC.BAT", "/etc/passwd", "C:\\AUTOEXEC.BAT", "C:AUTOEXEC.BAT", "GO.EXE:stream", "..\\ESCAPE.TXT",
        "../ESCAPE.TXT", "SUB\\..\\..\\ESCAPE.TXT", "SUB/../../ESCAPE.TXT", "..", "TRAIL.", "TRAIL ", ".. \\X",
        "CON", "con.txt", "Nul", "PRN.DAT", "aux", "COM0", "com9.log", "LPT0", "lpt9", "CONIN$", "conout$.txt",
        "CLOCK$", "SUB\\CON",
        // Windows-1252 bytes of setup.inf: COM and LPT with a superscript digit.
        "COM\xB9", "lpt\xB3.txt", "Com\xB2",
    };
    for (const char *name : names) {
        SCOPED_TRACE(name);
        SetUp();
        put_media({"A.DLL", "GO.EXE"});
        // Whatever the name would reach is there to be taken, in both forms.
        put("C:\\AUTOEXEC.BAT", "x");
        put("D:\\ESCAPE.TXT", "x");
        put("D:\\ESCAPE.TX_", "x");
        std::u16string media_name = utf8_to_text("D:\\MEDIA\\" + std::string(name));
        // Some of these names lead to something that exists already: two dots from D:\MEDIA give
        // the root of D, where no file can be written. Those are left as they are; for the others
        // a source is placed, so that a refusal cannot be explained by a missing file.
        if (platform_path_kind(media_name.c_str()) == PathKind::missing)
            put("D:\\MEDIA\\" + std::string(name), "x");
        // A.DLL ahead of the bad name shows that the run was working until that line, and the
        // exact lists below show that the bad name itself left no trace.
        write_setup({"A.DLL", name, "GO.EXE"});
        d.unzip_mode = UnzipMode::copy;

        EXPECT_EQ(run(), 0);
        EXPECT_EQ(message(), kCopyFailed);
        EXPECT_EQ(staged_records(), std::vector<std::string>{kPrivate + "\\A.DLL"});
        EXPECT_EQ(d.created, (std::vector<std::string>{kPrivate, kPrivate + "\\A.DLL"}));
        EXPECT_EQ(count_events("unzip:"), 0);
        EXPECT_TRUE(d.started.empty());
        TearDown();
    }
}

TEST_F(Boot, over_long_paths_fail_with_a_message)
{
    std::string long_dir(200, 'L');
    struct Case {
        const char *name;
        std::string temp;          // TEMP
        std::string media;         // the media directory, without drive
        std::string file;          // the one file listed
        std::string text;
        bool staged;               // the file was staged (only the command line is too long)
    } cases[] = {
        {"staging_directory_one_too_long", "C:\\" + std::string(247, 'x'), "\\MEDIA", "A", kNoSpace, false},
        {"temp_value_longer_than_its_buffer", "C:\\" + std::string(300, 'y'), "\\MEDIA", "A", kNoSpace, false},
        {"destination_one_too_long", "C:\\TEMP", "\\MEDIA", std::string(243, 'n'), kCopyFailed, false},
        {"source_too_long", "C:\\TEMP", "\\" + long_dir + "\\" + std::string(40, 'm'), std::string(20, 's'),
         kCopyFailed, false},
        {"command_line_one_too_long", "C:\\TEMP", "\\MEDIA", std::string(242, 'c'), kCopyFailed, true},
        {"command_line_with_a_long_media_directory", "C:\\TEMP", "\\" + long_dir, std::string(40, 'c'),
         kCopyFailed, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        d.environment["TEMP"] = c.temp;
        // The value of 303 characters is not created: its 300-letter component is beyond the 255
        // bytes that common host file systems allow for a name, and the run has to refuse it
        // before looking for it anyway.
        if (c.temp.size() < 259)
            make_directory(c.temp);
        make_directory("D:" + c.media);
        d.program_path = "D:" + c.media + "\\KSBOOT16.EXE";
        put("D:" + c.media + "\\" + c.file, "f");
        put("D:" + c.media + "\\setup.inf", kTitle + "\r\n" + kNoSpace + "\r\n" + kCopyFailed + "\r\n" + c.file);

        EXPECT_EQ(run(), 0);
        EXPECT_EQ(message(), c.text);
        // No start is even attempted, in contrast to launch_refused: the length is checked before
        // the system is asked.
        EXPECT_TRUE(d.started.empty());
        EXPECT_EQ(boot_state.staged.count, c.staged ? 1u : 0u);
        // Whatever was refused, no buffer may hold more than its 259 characters, including those
        // that were being filled when the limit was met.
        for (const char16_t *buffer : {boot_state.staging_dir, boot_state.media_dir, boot_state.dest_path,
                                       boot_state.source_path, boot_state.list_line, boot_state.launched_path})
            EXPECT_LE(text_length(buffer), 259u);
        finish_run();
        // The rows that fail on the staging directory create nothing, so an empty list is
        // accepted; indexing it without that first test would be undefined.
        EXPECT_EQ(d.created.empty() || !exists(d.created[0]), true) << "the private directory is removed";
        TearDown();
    }

    // The longest staging directory that fits still works.
    SetUp();
    // One letter less than in the first row: 3 + 246 + 1 + 8 + 1 = 259, which just fits. The
    // directory is made, but no character is left for a file name, so the failure changes from the
    // no-space text to the copy text.
    std::string temp = "C:\\" + std::string(246, 'x');
    d.environment["TEMP"] = temp;
    make_directory(temp);
    write_setup({"GO.EXE"});
    put_media({"GO.EXE"});
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(text_length(boot_state.staging_dir), 259u);
    EXPECT_EQ(message(), kCopyFailed) << "no room left for a name";

    // A program path that does not fit: the media cannot be found, and the
    // program ends as without setup.inf.
    SetUp();
    // D: with the two components is 2 + 129 + 128 = 259 characters, and \KSBOOT16.EXE adds 13 for
    // 272. The path is split in two because the host would not take one component of that length.
    std::string media = "\\" + std::string(128, 'p') + "\\" + std::string(127, 'q');
    make_directory("D:" + media);
    put("D:" + media + "\\setup.inf", "t\r\nn\r\nc\r\nGO.EXE\r\n");
    d.program_path = "D:" + media + "\\KSBOOT16.EXE";
    EXPECT_FALSE(open_setup_header());
    EXPECT_TRUE(d.messages.empty());
}

TEST_F(Boot, stage_file_copies_exactly)
{
    // The sizes sit around the copy's piece of 4096 bytes: nothing at all, less than a piece,
    // exactly one, one byte more, exactly two, and 100000 = 24 * 4096 + 1696. A copy that stops at
    // a full last piece or drops a short one fails here.
    struct Case {
        const char *name;
        size_t size;
    } cases[] = {
        {"empty", 0}, {"small", 10}, {"one_piece", 4096}, {"piece_and_a_byte", 4097},
        {"two_pieces", 8192}, {"large", 100000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Bytes data = make_sample(SampleKind::binary, c.size, 3);
        write_file(host_path("D:\\MEDIA\\IN.BIN"), data);
        // The loop runs without SetUp between its cases, and stage_file refuses a destination that
        // exists, so the file of the case before has to go first.
        fs::remove(host_path("C:\\TEMP\\OUT.BIN"));
        // The path is kept in a local array and compared after the call, because staging must hand
        // the caller's source path back unchanged.
        char16_t source[] = u"D:\\MEDIA\\IN.BIN";
        FileIdentity identity;
        EXPECT_EQ(stage_file(source, u"C:\\TEMP\\OUT.BIN", &identity), StageResult::staged);
        EXPECT_EQ(std::u16string(source), u"D:\\MEDIA\\IN.BIN");
        EXPECT_EQ(read_file(host_path("C:\\TEMP\\OUT.BIN")), data);
        // The identity is asked again by path and compared with the one stage_file reported. The
        // cleanup depends on this match: a wrong identity would make it leave its own files
        // behind.
        FileIdentity now;
        EXPECT_TRUE(platform_identity(u"C:\\TEMP\\OUT.BIN", &now));
        EXPECT_TRUE(same_identity(now, identity)) << "the identity recorded is the file's";
        EXPECT_EQ(d.open_files, 0);
    }

    // Failures: nothing is written through what stands at the name; a
    // write that stops, for lack of space or otherwise, leaves nothing; a
    // destination that cannot be created.
    Bytes data = make_sample(SampleKind::random, 10000, 4);
    write_file(host_path("D:\\MEDIA\\IN.BIN"), data);
    put("C:\\TEMP\\THERE.BIN", std::string(9000, 'o'));
    char16_t source[] = u"D:\\MEDIA\\IN.BIN";
    FileIdentity identity;
    EXPECT_EQ(stage_file(source, u"C:\\TEMP\\THERE.BIN", &identity), StageResult::failed);
    EXPECT_EQ(get("C:\\TEMP\\THERE.BIN"), std::string(9000, 'o')) << "an existing file is never written over";
    // 5000 falls inside the second piece of 4096 bytes, so a partial file exists when the write
    // stops. The same stop is then repeated as a full disk, which must give no_space instead of
    // failed, since the two lead to different messages.
    d.fail_write_after = 5000;
    EXPECT_EQ(stage_file(source, u"C:\\TEMP\\SHORT.BIN", &identity), StageResult::failed);
    EXPECT_FALSE(exists("C:\\TEMP\\SHORT.BIN")) << "the partial file is removed";
    d.writes_fail_for_space = true;
    EXPECT_EQ(stage_file(source, u"C:\\TEMP\\FULL.BIN", &identity), StageResult::no_space);
    EXPECT_FALSE(exists("C:\\TEMP\\FULL.BIN"));
    // The write limit is lifted again, so that the last failure can come from the missing
    // directory alone.
    d.fail_write_after = -1;
    d.writes_fail_for_space = false;
    EXPECT_EQ(stage_file(source, u"C:\\NOPE\\OUT.BIN", &identity), StageResult::failed);
    EXPECT_EQ(d.open_files, 0);
}

// ---- The cleanup

TEST_F(Boot, cleanup)
{
    enum class Run { unsafe_first_name_in_fallback, launch_refused, success };
    // A refusal to delete has different causes that need different patience: while the job runs
    // there is no limit, after its end there are retries for a bounded time, and then the file is
    // given up. A launched file that has vanished counts as removed.
    struct Case {
        const char *name;
        Run run;
        int refusals;                 // deletions of the launched file refused (-1: always)
        bool held_by_the_job;         // the launched file is refused while the job runs
        bool vanish;                  // the launched file is gone before the cleanup
        bool launched_left;           // the launched file stays
        int status;                   // the exit status afterwards
    } cases[] = {
        {"after_a_failure_before_the_first_file", Run::unsafe_first_name_in_fallback, 0, false, false, false,
         kExitStagingFailed},
        {"after_a_launch_failure", Run::launch_refused, 0, false, false, false, kExitStartFailed},
        {"after_a_success", Run::success, 0, false, false, false, kExitDone},
        {"installer_still_running", Run::success, 0, true, false, false, kExitDone},
        {"refused_a_few_times_after_the_job_ended", Run::success, 3, false, false, false, kExitDone},
        {"launched_file_vanished", Run::success, 0, false, true, false, kExitDone},
        {"launched_file_never_deletable", Run::success, -1, false, false, true, kExitLeftBehind},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        put("C:\\TEMP\\OTHER.TXT", "someone else's");
        put_media({"A.DLL", "B.DLL", "GO.EXE"});
        std::string staging = kPrivate;
        // Without TEMP the staging goes to a fallback drive, and CON as the first name fails it
        // before a file is staged. The cleanup then has a directory to remove but no record and no
        // launched file.
        if (c.run == Run::unsafe_first_name_in_fallback) {
            d.environment.clear();
            staging = "C:\\" + kFirstName;
            write_setup({"CON", "GO.EXE"});
        } else {
            write_setup({"A.DLL", "B.DLL", "GO.EXE"});
        }
        d.start_fails = c.run == Run::launch_refused;
        d.job_end_time = 70000;  // the installer runs 70 s
        EXPECT_EQ(run(), c.run == Run::success ? 1 : 0);
        ASSERT_TRUE(exists(staging));
        // The launched path is empty where nothing came to a start; the later checks test for that
        // before using it as a path.
        std::string launched = c.run == Run::unsafe_first_name_in_fallback ? "" : staging + "\\GO.EXE";
        EXPECT_EQ(narrow(boot_state.launched_path), launched);
        if (c.refusals != 0)
            d.delete_refusals[launched] = c.refusals;
        if (c.held_by_the_job)
            d.held_while_job.insert(launched);
        if (c.vanish)
            fs::remove(host_path(launched));
        // The records of the staging are dropped, so that the counts of waits and events below
        // belong to the cleanup alone.
        d.events.clear();
        d.waits = 0;

        // kExitDone is requested in every row, yet the rows that failed earlier expect their own
        // status: a failure already recorded is not replaced by a later request.
        finish_run(kExitDone);
        EXPECT_EQ(boot_state.exit_status, c.status);
        EXPECT_EQ(count_events("destroy"), 1) << "the window goes once the cleanup is over";
        if (c.held_by_the_job) {
            // No time limit while the job runs: one wait until its end, no spinning.
            EXPECT_EQ(count_events("wait:forever"), 1);
            EXPECT_GE(d.clock, 70000u);
        }
        // With three refusals the first leads to one wait for the end of the job and the other two
        // to one short wait each, so refusals - 1 = 2 timed waits are expected.
        if (c.refusals > 0) {
            // The first refusal waits for the job's end, the others 250 ms each.
            EXPECT_EQ(count_events("wait:forever"), 1);
            EXPECT_EQ(count_events("wait:" + std::to_string(kRetryMilliseconds)), c.refusals - 1);
        }
        // The bound on the waits follows from the retry time: 10 s in steps of 250 ms are 40, and
        // two more are allowed, 42 in all. A loop that polls without waiting, or with shorter
        // waits, would exceed it or never move the clock.
        if (c.refusals == -1) {
            EXPECT_GE(d.clock, 70000u + kLeftoverRetryMilliseconds) << "retried for 10 s after the job ended";
            EXPECT_LE(d.waits, 2 + int(kLeftoverRetryMilliseconds / kRetryMilliseconds)) << "no spinning";
        }
        EXPECT_FALSE(exists(staging + "\\A.DLL"));
        EXPECT_FALSE(exists(staging + "\\B.DLL"));
        EXPECT_EQ(!launched.empty() && exists(launched), c.launched_left);
        EXPECT_EQ(exists(staging), c.launched_left) << "the private directory goes once it is empty";
        EXPECT_TRUE(exists("C:\\TEMP\\OTHER.TXT")) << "TEMP itself is never touched";

        size_t events = d.events.size();
        // After the end a further request must change nothing: advance_run asks for an endless
        // wait, no event is added and the status stays.
        request_cleanup(kExitDone);
        EXPECT_EQ(advance_run(), kWaitForever);
        EXPECT_EQ(d.events.size(), events) << "a second WM_BOOT_DONE does nothing";
        EXPECT_EQ(boot_state.exit_status, c.status);
        TearDown();
    }
}

// The cleanup deletes only what this run created, by the identity recorded
// at creation: a file replaced after staging, or a link put in its place,
// is left alone, and so is the directory that then still holds it.
TEST_F(Boot, cleanup_deletes_only_what_this_run_created)
{
    enum class Change { replaced_by_a_copy, replaced_by_a_link, directory_replaced, foreign_file_added };
    // In each row the paths are still those of the run while something behind them has changed, so
    // a cleanup that went by path alone would delete what is not its own.
    struct Case {
        const char *name;
        Change change;
    } cases[] = {
        {"a_file_replaced_by_another", Change::replaced_by_a_copy},
        {"a_file_replaced_by_a_link", Change::replaced_by_a_link},
        {"the_directory_replaced", Change::directory_replaced},
        {"a_foreign_file_added", Change::foreign_file_added},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        put("C:\\VICTIM.TXT", "the victim's bytes");
        put_media({"A.DLL", "GO.EXE"});
        write_setup({"A.DLL", "GO.EXE"});
        d.job_end_time = 100;
        ASSERT_EQ(run(), 1);
        std::string a_dll = host_path(kPrivate + "\\A.DLL");
        switch (c.change) {
        case Change::replaced_by_a_copy:
            // Renamed over it, as a new file (a new file index).
            put(kPrivate + "\\NEW.TMP", "not ours");
            fs::rename(host_path(kPrivate + "\\NEW.TMP"), a_dll);
            break;
        case Change::replaced_by_a_link:
            // The link is made under another name and renamed over A.DLL, because creating a link
            // fails where a file already stands.
            fs::create_symlink(host_path("C:\\VICTIM.TXT"), a_dll + ".link");
            fs::rename(a_dll + ".link", a_dll);
            break;
        case Change::directory_replaced:
            // The run's own files move away with their directory, and new ones with the same names
            // take their place. Neither those files nor the new directory has the identity
            // recorded.
            fs::rename(host_path(kPrivate), host_path("C:\\TEMP\\moved"));
            make_directory(kPrivate);
            put(kPrivate + "\\A.DLL", "not ours");
            put(kPrivate + "\\GO.EXE", "not ours");
            break;
        case Change::foreign_file_added:
            put(kPrivate + "\\version.dll", "planted");
            break;
        }
        finish_run(kExitDone);
        // What stays behind is reported through the status, although the run itself went well and
        // kExitDone was requested.
        EXPECT_EQ(boot_state.exit_status, kExitLeftBehind);
        EXPECT_EQ(get("C:\\VICTIM.TXT"), "the victim's bytes");
        EXPECT_TRUE(exists(kPrivate)) << "a directory holding what is not ours stays";
        // Here the run's own files are unchanged and must go; just the planted file and the
        // directory around it remain. In the other rows A.DLL itself was replaced and must stay.
        if (c.change == Change::foreign_file_added) {
            EXPECT_EQ(get(kPrivate + "\\version.dll"), "planted");
            EXPECT_FALSE(exists(kPrivate + "\\A.DLL"));
            EXPECT_FALSE(exists(kPrivate + "\\GO.EXE"));
        } else {
            // The link is tested first: reading A.DLL would follow it and return the victim's
            // bytes, which do not match the second comparison.
            EXPECT_TRUE(fs::is_symlink(a_dll) || get(kPrivate + "\\A.DLL") == "not ours");
        }
        if (c.change == Change::directory_replaced) {
            EXPECT_EQ(get(kPrivate + "\\GO.EXE"), "not ours");
        }
        TearDown();
    }
}

// Something planted in the staging directory while the files are copied:
// a link at a name about to be written is never written through, and an
// extra file (a DLL the installer would load) stops the launch.
TEST_F(Boot, plants_in_the_staging_directory)
{
    // planted_at fixes the moment and plant the name. Planting GO.EXE when A.DLL is about to be
    // created puts an obstacle in front of the next file; planting a DLL when GO.EXE is about to
    // be created leaves the copying undisturbed, so the run must find the extra file before the
    // start.
    struct Case {
        const char *name;
        std::string planted_at;  // planted when the logic is about to create this file
        std::string plant;       // the name planted
        bool link;               // a link to C:\VICTIM.TXT, else a plain file
        bool compressed;         // GO.EXE is on the media only in compressed form
    } cases[] = {
        {"link_at_the_next_name", "A.DLL", "GO.EXE", true, false},
        {"link_at_a_name_being_expanded", "A.DLL", "GO.EXE", true, true},
        {"dangling_link_at_the_next_name", "A.DLL", "GO.EXE", true, false},
        {"dll_beside_the_installer", "GO.EXE", "version.dll", false, false},
        {"dll_while_expanding", "~ks", "dwmapi.dll", false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        put("C:\\VICTIM.TXT", "the victim's bytes");
        put_media({"A.DLL"});
        if (c.compressed)
            put_compressed("GO.EX_", "contents of GO.EXE");
        else
            put_media({"GO.EXE"});
        write_setup({"A.DLL", "GO.EXE"});
        bool dangling = std::string(c.name).starts_with("dangling");
        // Called by the double with the resolved path right before a creation. The comparison is
        // by prefix, which lets ~ks match a scratch name whose remaining characters are not known
        // here.
        d.before_create = [&](const std::string &resolved) {
            if (!resolved.starts_with(kPrivate + "\\" + c.planted_at))
                return;
            std::string at = host_path(kPrivate + "\\" + c.plant);
            if (c.link)
                fs::create_symlink(host_path(dangling ? "C:\\NOTHING" : "C:\\VICTIM.TXT"), at);
            else
                write_text(at, "planted");
            // Planting happens once: a second match would try to create a link that exists. It is
            // the last statement because clearing the stored function can destroy the running
            // lambda, after which its captures must not be used.
            d.before_create = nullptr;
        };
        EXPECT_EQ(run(), 0);
        EXPECT_EQ(message(), kCopyFailed);
        EXPECT_TRUE(d.started.empty()) << "nothing is started beside a plant";
        EXPECT_EQ(get("C:\\VICTIM.TXT"), "the victim's bytes");
        EXPECT_FALSE(exists("C:\\NOTHING")) << "a dangling link is not written through either";
        finish_run();
        EXPECT_EQ(boot_state.exit_status, kExitStagingFailed);
        EXPECT_EQ(get("C:\\VICTIM.TXT"), "the victim's bytes") << "the cleanup follows no link";
        EXPECT_FALSE(exists(kPrivate + "\\A.DLL"));
        // The link is asked about by itself, since an ordinary existence check follows links and
        // would report the dangling one as missing.
        EXPECT_TRUE(fs::is_symlink(host_path(kPrivate + "\\" + c.plant)) ||
                    fs::is_regular_file(host_path(kPrivate + "\\" + c.plant)))
            << "the plant is not ours to delete";
        for (const std::string &made : d.created) {
            if (made.find("~ks") != std::string::npos) {
                EXPECT_FALSE(exists(made)) << made;
            }
        }
        TearDown();
    }
}

// Every failure removes what its step created and runs the cleanup; a
// disk that fills up shows the no-space text.
TEST_F(Boot, failures_leave_nothing_behind)
{
    // Each row adds one fault to the same two files. The message tells the causes apart: a full
    // disk gives the no-space text whether it strikes in the copy or in the expansion, and other
    // errors give the copy text. Without a random name no directory can be made, which counts as
    // no space.
    struct Case {
        const char *name;
        std::function<void(Boot *)> arrange;
        std::string text;
    } cases[] = {
        {"disk_full_while_copying", [](Boot *) {
             d.fail_write_after = 6000;
             d.writes_fail_for_space = true;
         }, kNoSpace},
        {"write_error_while_copying", [](Boot *) { d.fail_write_after = 6000; }, kCopyFailed},
        {"disk_full_while_expanding", [](Boot *) {
             d.unzip_mode = UnzipMode::status;
             d.unzip_status = 10;
             d.unzip_no_space = true;
         }, kNoSpace},
        {"corrupt_compressed_file", [](Boot *b) { b->put("D:\\MEDIA\\GO.EX_", "\x1f\x8b\x08\x00 damaged"); },
         kCopyFailed},
        {"read_error_of_the_list", [](Boot *) {
             d.fail_read_path = "D:\\MEDIA\\setup.inf";
             // The header is 40 bytes and the line of BIG.BIN 9 more, so 55 is reached right after
             // the letters of GO.EXE and before its line end. The half-read line must not be taken
             // for a complete last name.
             d.fail_read_after = 55;
         }, kCopyFailed},
        {"no_memory_for_the_random_name", [](Boot *) { d.random_fails = true; }, kNoSpace},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        put("D:\\MEDIA\\BIG.BIN", std::string(10000, 'b'));
        put_compressed("GO.EX_", "contents of GO.EXE");
        write_setup({"BIG.BIN", "GO.EXE"});
        // The faults are set after the files have been prepared, and the row with the damaged file
        // overwrites the good GO.EX_ written above.
        c.arrange(this);
        EXPECT_EQ(run(), 0);
        EXPECT_EQ(message(), c.text);
        finish_run();
        EXPECT_EQ(boot_state.exit_status, kExitStagingFailed);
        // Stricter than looking for the private directory: a scratch file or partial copy placed
        // directly in TEMP would be found too.
        EXPECT_TRUE(fs::is_empty(host_path("C:\\TEMP"))) << "nothing of the run is left";
        EXPECT_EQ(d.open_files, 0);
        TearDown();
    }
}

// The main loop as the program runs it, with the double's messages: the
// exit status of each way a run can end, and waits that end at the right
// moment without spinning.
TEST_F(Boot, main_loop_and_exit_statuses)
{
    constexpr unsigned kWmClose = 0x0010;
    // The status tells whether the installer reported its end (kWmBootDone) and not whether it
    // ended: without that message, or with the window closed, it is kExitNoDone. In the held rows
    // the run may not end before the job does, which ended_after checks through the clock.
    struct Case {
        const char *name;
        std::vector<std::pair<uint32_t, unsigned>> messages;  // after WM_BOOT_START at 0
        uint32_t job_end;
        bool held;              // GO.EXE is refused while the job runs
        bool never_deletable;   // GO.EXE can never be deleted
        bool start_fails;
        int status;
        // A lower bound, since waits and retries may carry the clock past it. It is 0 where the
        // run can end at once, as after a refused start.
        uint32_t ended_after;   // the least clock reading at the end
    } cases[] = {
        {"done_then_the_installer_ends", {{100, kWmBootDone}}, 1000, true, false, false, kExitDone, 1000},
        {"done_while_the_installer_runs_70_s", {{100, kWmBootDone}}, 70000, true, false, false, kExitDone, 70000},
        {"ends_without_done", {}, 500, false, false, false, kExitNoDone, 500},
        {"done_posted_twice", {{100, kWmBootDone}, {150, kWmBootDone}}, 3000, true, false, false, kExitDone, 3000},
        {"window_closed", {{100, kWmClose}}, 2000, true, false, false, kExitNoDone, 2000},
        {"window_closed_before_the_staging", {{0, kWmClose}}, 2000, false, false, false, kExitNoDone, 0},
        {"done_before_the_staging_is_ignored", {{0, kWmBootDone}}, 700, false, false, false, kExitNoDone, 700},
        {"start_fails", {}, 1000, false, false, true, kExitStartFailed, 0},
        {"a_file_never_deletable", {{100, kWmBootDone}}, 1000, false, true, false, kExitLeftBehind,
         1000 + kLeftoverRetryMilliseconds},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        put_media({"A.DLL", "GO.EXE"});
        write_setup({"A.DLL", "GO.EXE"});
        d.job_end_time = c.job_end;
        d.start_fails = c.start_fails;
        if (c.held)
            d.held_while_job.insert(kPrivate + "\\GO.EXE");
        if (c.never_deletable)
            d.delete_refusals[kPrivate + "\\GO.EXE"] = -1;
        // Messages at time 0 come before WM_BOOT_START, the others after it.
        d.scripted_messages.clear();
        for (const auto &message : c.messages)
            if (message.first == 0)
                d.scripted_messages.push_back(message);
        d.scripted_messages.push_back({0, kWmBootStart});
        for (const auto &message : c.messages)
            if (message.first != 0)
                d.scripted_messages.push_back(message);
        // Plays the part of the window procedure: each message goes to the handler it would reach
        // in the program, and others are ignored.
        d.deliver = [](unsigned message) {
            if (message == kWmBootStart)
                on_start_message();
            if (message == kWmBootDone)
                on_done_message();
            if (message == kWmClose)
                on_close_message();
        };
        // The header is read before the loop is entered, since the staging begun by the start
        // message continues with the list that this call leaves open.
        ASSERT_TRUE(open_setup_header());
        EXPECT_EQ(run_main_loop(), c.status);
        EXPECT_FALSE(d.stuck);
        EXPECT_EQ(count_events("destroy"), 1);
        EXPECT_GE(d.clock, c.ended_after);
        // The retries account for 40 waits (10 s in steps of 250 ms), and the other 8 leave room
        // for the messages and the end of the job.
        EXPECT_LE(d.waits, 8 + int(kLeftoverRetryMilliseconds / kRetryMilliseconds)) << "no spinning";
        EXPECT_FALSE(exists(kPrivate + "\\A.DLL"));
        // The directory stays in just the row whose program cannot be deleted, while A.DLL beside
        // it is removed in all of them.
        EXPECT_EQ(exists(kPrivate), c.never_deletable);
        TearDown();
    }
}

// ---- Reading the header

TEST_F(Boot, setup_header)
{
    const std::string long_title(300, 'T');
    // Three lines are required and any of them may be empty; fewer, or a Ctrl-Z before the third,
    // means that no header was read. A line longer than 259 characters is not cut but continued: a
    // title of 300 gives 259 characters as the first text, the remaining 41 as the second, and b
    // as the third.
    struct Case {
        const char *name;
        std::string bytes;  // "" with present false: no setup.inf
        bool present;
        bool read;
        std::string texts[3];
    } cases[] = {
        {"missing", "", false, false, {}},
        {"empty", "", true, false, {}},
        {"two_lines", "a\r\nb\r\n", true, false, {}},
        {"ctrl_z_after_two_lines", "a\r\nb\r\n\x1a" "c\r\n", true, false, {}},
        {"three_lines", "a\r\nb\r\nc\r\n", true, true, {"a", "b", "c"}},
        {"third_without_line_feed", "a\r\nb\r\nc", true, true, {"a", "b", "c"}},
        {"empty_title", "\r\nb\r\nc\r\n", true, true, {"", "b", "c"}},
        {"title_longer_than_259", long_title + "\r\nb\r\nc\r\n", true, true,
         {std::string(259, 'T'), std::string(41, 'T'), "b"}},
        {"spaces_kept", " a \r\n\tb\r\nc \r\n", true, true, {" a ", "\tb", "c "}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        if (c.present)
            put("D:\\MEDIA\\setup.inf", c.bytes);
        EXPECT_EQ(open_setup_header(), c.read);
        // One open file after a success, because the staging goes on reading the list from where
        // the header ended; after a failure nothing may stay open.
        EXPECT_EQ(d.open_files, c.read ? 1 : 0) << "the list stays open only when the header was read";
        if (c.read) {
            EXPECT_EQ(narrow(boot_state.window_text), c.texts[0]);
            EXPECT_EQ(narrow(boot_state.no_space_text), c.texts[1]);
            EXPECT_EQ(narrow(boot_state.copy_failed_text), c.texts[2]);
        }
        EXPECT_TRUE(d.messages.empty());
        TearDown();
    }

    // Exactly three lines: no file line, a launch of " D:\MEDIA\" that fails.
    SetUp();
    put("D:\\MEDIA\\setup.inf", "t\r\nn\r\nc\r\n");
    // The message shown at the end is c, the third line of this file, so the texts come from the
    // header just read and not from a default.
    ASSERT_TRUE(open_setup_header());
    EXPECT_EQ(stage_and_launch(), 0);
    EXPECT_EQ(d.started, std::vector<std::string>{" D:\\MEDIA\\"});
    EXPECT_EQ(d.messages, std::vector<std::string>{"c"});
}

// ---- Directories

TEST_F(Boot, change_directory_rules)
{
    // The drive is changed before the directory, and this is not undone: C:\NOPE fails but leaves
    // drive C current. An absent drive or an empty path changes nothing. One trailing backslash is
    // dropped, except at a root, where it belongs to the path.
    struct Case {
        const char *name;
        std::string path;
        int result;
        int drive;            // current drive afterwards
        std::string current;  // that drive's current directory afterwards
    } cases[] = {
        {"directory_with_backslash", "C:\\TEMP\\", 0, 3, "\\TEMP"},
        {"directory_without", "C:\\TEMP\\SUB", 0, 3, "\\TEMP\\SUB"},
        {"lower_case_drive", "c:\\TEMP", 0, 3, "\\TEMP"},
        {"root_keeps_its_backslash", "C:\\", 0, 3, "\\"},
        {"drive_alone", "C:", 0, 3, "\\"},
        {"only_one_backslash_removed", "C:\\TEMP\\SUB\\\\", 0, 3, "\\TEMP\\SUB"},
        {"no_drive", "\\MEDIA\\", 0, 4, "\\MEDIA"},
        {"relative", "SUB", 0, 4, "\\MEDIA\\SUB"},
        {"parent", "..", 0, 4, "\\"},
        {"missing_directory_drive_still_changed", "C:\\NOPE\\", -1, 3, "\\"},
        {"absent_drive", "E:\\", -1, 4, "\\MEDIA"},
        {"empty", "", -1, 4, "\\MEDIA"},
        {"longer_than_259", "C:\\" + std::string(257, 'x'), -1, 3, "\\"},
        {"a_file", "D:\\MEDIA\\FILE", -1, 4, "\\MEDIA"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        make_directory("C:\\TEMP\\SUB");
        make_directory("D:\\MEDIA\\SUB");
        put("D:\\MEDIA\\FILE", "f");
        EXPECT_EQ(change_directory(utf8_to_text(c.path).c_str()), c.result);
        EXPECT_EQ(d.current_drive, c.drive);
        // Looks at the drive expected to be current, whose own directory must have stayed as it
        // was when the change failed.
        EXPECT_EQ(d.drives[c.drive].current, c.current);
        TearDown();
    }
}

TEST_F(Boot, remove_directory_rules)
{
    // Only an empty directory goes, a root is refused, and so is a path of 3 + 257 = 260
    // characters, one more than fits. A trailing backslash makes no difference to the result.
    struct Case {
        const char *name;
        std::string path;
        int result;
        std::string gone;  // the directory removed, "" for none
    } cases[] = {
        {"trailing_backslash", "C:\\TEMP\\SUB\\EMPTY\\", 0, "C:\\TEMP\\SUB\\EMPTY"},
        {"without", "C:\\TEMP\\SUB\\EMPTY", 0, "C:\\TEMP\\SUB\\EMPTY"},
        {"not_empty", "C:\\TEMP\\SUB\\", -1, ""},
        {"missing", "C:\\NOPE\\", -1, ""},
        {"root", "C:\\", -1, ""},
        {"longer_than_259", "C:\\" + std::string(257, 'x'), -1, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        make_directory("C:\\TEMP\\SUB\\EMPTY");
        EXPECT_EQ(remove_directory(utf8_to_text(c.path).c_str()), c.result);
        // SUB is the parent of the directory removed and must still be there in every row, so the
        // removal does not climb.
        EXPECT_TRUE(exists("C:\\TEMP\\SUB"));
        if (!c.gone.empty())
            EXPECT_FALSE(exists(c.gone));
        else
            EXPECT_TRUE(exists("C:\\TEMP\\SUB\\EMPTY"));
        TearDown();
    }
}

// ---- Media written by kspack media, read back by the bootstrapper

TEST_F(Boot, media_written_by_kspack_media_install)
{
    // The source files lie in a temporary directory of their own, outside the double's drives, so
    // the bootstrapper can find them only through the media that the tool writes.
    TempDir source;
    Bytes text = make_sample(SampleKind::text, 30000, 5);
    // Random bytes do not shrink, so this file is expected in plain form, while the text is
    // expected compressed; one run thus goes through both ways of staging.
    Bytes noise = make_sample(SampleKind::random, 3000, 6);
    Bytes program = make_sample(SampleKind::binary, 9000, 7);
    write_file(source.file("README.TXT"), text);
    write_file(source.file("NOISE.BIN"), noise);
    write_file(source.file("SETUP.EXE"), program);
    write_text(source.file("list"), "README.TXT\nNOISE.BIN\nSETUP.EXE\n");
    std::string media = host_path("D:\\MEDIA");
    CommandResult made = run_command(shell_quote(kspack_tool()) + " media " + shell_quote(source.path) + " " +
                                     shell_quote(source.file("list")) + " " + shell_quote(media) +
                                     " --no-boot --title 'Installing the sample'");
    ASSERT_EQ(made.exit_code, 0) << made.output;
    ASSERT_TRUE(made.output.find("setup.inf lists 3 files") != std::string::npos) << made.output;
    ASSERT_TRUE(exists("D:\\MEDIA\\README.TX_")) << "text is stored compressed";
    ASSERT_TRUE(exists("D:\\MEDIA\\NOISE.BIN")) << "noise is stored plain";

    std::vector<std::string> lines;
    // The first three lines are the texts that the bootstrapper reads as its header: the title
    // given on the command line and two that were not passed to it. The names follow in the order
    // of the list, under their full names even where the media hold a compressed form.
    ASSERT_TRUE(read_setup_file(media + "/setup.inf", &lines));
    EXPECT_EQ(lines, (std::vector<std::string>{"Installing the sample", "Not enough disk space to prepare setup.",
                                               "Setup files could not be copied.", "README.TXT", "NOISE.BIN",
                                               "SETUP.EXE"}));

    ASSERT_EQ(run(), 1);
    EXPECT_EQ(narrow(boot_state.window_text), "Installing the sample");
    EXPECT_EQ(read_file(host_path(kPrivate + "\\README.TXT")), text);
    EXPECT_EQ(read_file(host_path(kPrivate + "\\NOISE.BIN")), noise);
    EXPECT_EQ(read_file(host_path(kPrivate + "\\SETUP.EXE")), program);
    int compressed_forms = 0;
    // Counts the names ending in an underscore instead of assuming a number, since the test leaves
    // open in which form SETUP.EXE was stored. The same number of expansions must then appear in
    // the double's record.
    for (const auto &entry : fs::directory_iterator(media))
        compressed_forms += entry.path().filename().string().ends_with("_");
    EXPECT_GE(compressed_forms, 1);
    EXPECT_EQ(count_events("unzip:~ks"), compressed_forms) << "one expansion for each compressed form";
    EXPECT_EQ(d.started, std::vector<std::string>{kPrivate + "\\SETUP.EXE D:\\MEDIA\\"});
    finish_run();
    EXPECT_FALSE(exists(kPrivate));
}

}  // namespace
