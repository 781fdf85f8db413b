// The ways a compressing command can lose a user's data, each run against
// the real kspack: an output that is its own input (by any path or link),
// an existing output, a full disk, an interrupt mid-file, a corrupt or
// truncated input, an input that is not a file, files and directories the
// user may not read or write, a file size limit, a message to a closed pipe. Each case names the files
// that must still hold their bytes afterwards and the files that must not
// have appeared; no temporary file may stay behind.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tools/cli/cli_support.h"

namespace fs = std::filesystem;

namespace {

// Turns a path into a single shell word wherever the tests build a command line themselves. The
// file names written bare in the in_dir cases hold no characters special to the shell, so they do
// without it.
std::string q(const std::string &path)
{
    return shell_quote(path);
}

// The plain input shared by many cases, 1300000 bytes long. It is made once, on the first call,
// and handed out by reference, so a case that wants altered data must copy it first.
const Bytes &report()
{
    // The size matters to the small-disk test below: expanded again, this is about five times the
    // 262144 bytes that a 256k tmpfs holds, so unzip must run out of space there.
    static const Bytes data = make_sample(SampleKind::text, 1300000, 11);
    return data;
}

// report() as a gzip file written by kspack itself.
const Bytes &packed_report()
{
    // An empty vector means "not built yet", so kspack runs once and later calls return the cached
    // bytes.
    static Bytes packed;
    if (packed.empty()) {
        TempDir dir;
        write_file(dir.file("r"), report());
        // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and so
        // do not compile in a function that returns one. zip writes r.gz beside r, which is where
        // the next line reads it.
        EXPECT_EQ(run_kspack("zip " + q(dir.file("r"))).exit_code, 0);
        packed = read_file(dir.file("r.gz"));
    }
    return packed;
}

// Copies the characters only; no terminating zero byte is added, so the file on disk holds exactly
// the text.
Bytes text_bytes(const std::string &text)
{
    return Bytes(text.begin(), text.end());
}

// A zip archive of two entries, written with Python's zipfile.
void write_two_entry_zip(const std::string &path)
{
    // The script sits in single quotes for the shell, so its own strings use double quotes. A
    // plain \n ends a Python line, while \\n reaches Python as an escape inside its string. The
    // path goes in as sys.argv[1], which spares quoting it a second time for Python.
    CommandResult made = run_command("python3 -c 'import sys, zipfile\n"
                                     "z = zipfile.ZipFile(sys.argv[1], \"w\", zipfile.ZIP_DEFLATED)\n"
                                     "z.writestr(\"a.txt\", \"first entry\\n\" * 100)\n"
                                     "z.writestr(\"b.txt\", \"second entry\\n\" * 100)\n"
                                     "z.close()' " +
                                     q(path));
    ASSERT_EQ(made.exit_code, 0) << made.output;
}

// Builds the run step of a case. The command starts inside the case's directory, so names stay
// relative and the expected messages can say "f" instead of a full path. Redirections in the
// arguments work too: in "zip -c f >> f" the shell opens f for appending, which leaves its content
// in place, before kspack starts.
auto in_dir(const std::string &arguments)
{
    // Captured by value, because the lambda is stored in the case table and called long after
    // in_dir has returned.
    return [arguments](const TempDir &dir) { return run_kspack(arguments, dir.path); };
}

// Builds the prepare step of a case. Only the name is stored; the bytes are fetched from report()
// when the case runs.
auto write_report(const std::string &name)
{
    return [name](const TempDir &dir) { write_file(dir.file(name), report()); };
}

auto write_packed(const std::string &name)
{
    return [name](const TempDir &dir) { write_file(dir.file(name), packed_report()); };
}

// Checks the path itself and not what it points to: symlink_status does not follow links, so a
// dangling link passes, while a regular file put in its place, or nothing at all, fails.
void expect_symlink(const std::string &path)
{
    std::error_code error;
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(path, error))) << path << " is no longer a link";
}

// Runs `kspack ARGUMENTS` in dir with standard error on a pipe whose
// reading end is already closed: the first message ends the command with
// SIGPIPE (its default action), while its output is still being written.
KspackRun run_with_stderr_closed(const TempDir &dir, const std::string &arguments)
{
    int broken[2];
    if (pipe(broken) != 0)
        return {-1, "", "no pipe"};
    // Closed before the fork, so that neither process holds a reading end. With one still open,
    // the child's write would succeed and no SIGPIPE would come.
    close(broken[0]);
    // exec lets kspack take the place of the shell, so waitpid sees the end of kspack itself.
    // Standard output is thrown away; only standard error goes to the broken pipe.
    std::string command = "cd " + q(dir.path) + " && exec " + q(kspack_tool()) + " " + arguments + " >/dev/null";
    pid_t child = fork();
    if (child == 0) {
        // An ignored signal stays ignored across exec. If the test process ran with SIGPIPE
        // ignored, kspack would get a write error (EPIPE) instead of being ended, and the case
        // would not test what it is meant to.
        std::signal(SIGPIPE, SIG_DFL);
        dup2(broken[1], 2);
        close(broken[1]);
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char *>(nullptr));
        // Reached only when execl fails. _exit skips exit handlers and the flushing of stdio
        // buffers copied from the test process, which would otherwise print its pending output
        // twice.
        _exit(127);
    }
    close(broken[1]);
    int status = 0;
    waitpid(child, &status, 0);
    // Gives the same form as KspackRun::exit_code: an end by SIGPIPE, signal 13 on Linux, becomes
    // 128 + 13 = 141, and a normal exit keeps its own status.
    int code = WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
    return {code, "", ""};
}

// Builds a table and hands each row to check_data_loss_case. The values in a row follow the order
// of DataLossCase: name, prepare, run, exit status, message, kept, absent, also. A last {}
// therefore means no further check, and an empty message asks nothing of standard error. Rows that
// depend on the system or need helpers of their own are pushed on after the table.
TEST(data_loss, each_case_keeps_the_data)
{
    // Differs from anything kspack would write in these cases, so an overwritten file cannot pass
    // for an untouched one.
    const Bytes precious = text_bytes("precious data that must survive\n");
    Bytes corrupt = packed_report();
    // XOR with 0xFF flips all eight bits, so the byte changes whatever its value was. The middle
    // of the file lies well inside the compressed data, past the gzip header and before the
    // trailer. The change is made to a copy; the cached packed_report() stays intact.
    corrupt[corrupt.size() / 2] ^= 0xFF;
    // The first half is a valid beginning of a gzip file. As a file it ends too early; fed through
    // an open pipe it leaves unzip waiting for more, which the interrupt cases below rely on.
    Bytes truncated(packed_report().begin(), packed_report().begin() + packed_report().size() / 2);
    const bool have_full = file_exists("/dev/full");

    std::vector<DataLossCase> cases = {
        // The same file by another name: refused before anything is written.
        {"zip onto its own input", write_report("f"), in_dir("zip -f -o f f"), 1, "kspack: f: is the input file itself",
         {"f"}, {}, {}},
        {"zip onto its input as ./f", write_report("f"), in_dir("zip -f -o ./f f"), 1,
         "kspack: ./f: is the input file itself", {"f"}, {}, {}},
        {"zip onto a symbolic link to its input",
         [](const TempDir &dir) {
             write_file(dir.file("f"), report());
             // The target is relative and is resolved from the link's own directory, so f.lnk
             // leads to the f beside it.
             fs::create_symlink("f", dir.file("f.lnk"));
         },
         in_dir("zip -f -o f.lnk f"), 1, "kspack: f.lnk: is the input file itself", {"f"}, {},
         [](const TempDir &dir) { expect_symlink(dir.file("f.lnk")); }},
        {"zip onto a hard link of its input",
         [](const TempDir &dir) {
             write_file(dir.file("f"), report());
             // A hard link has a path of its own and no link to resolve, so comparing path names,
             // even resolved ones, would not show that both are one file.
             fs::create_hard_link(dir.file("f"), dir.file("hard"));
         },
         in_dir("zip -f -o hard f"), 1, "kspack: hard: is the input file itself", {"f"}, {}, {}},
        {"unzip onto its own input", write_packed("r.gz"), in_dir("unzip -f -o r.gz r.gz"), 1,
         "kspack: r.gz: is the input file itself", {"r.gz"}, {}, {}},
        {"unzip onto its input through a directory link",
         [](const TempDir &dir) {
             write_file(dir.file("r.gz"), packed_report());
             // "here" points to the directory it lies in, so here/r.gz and r.gz are the same file
             // under two different paths.
             fs::create_directory_symlink(".", dir.file("here"));
         },
         in_dir("unzip -f -o here/r.gz r.gz"), 1, "kspack: here/r.gz: is the input file itself", {"r.gz"}, {}, {}},
        {"zip -c to standard output appended to its input", write_report("f"), in_dir("zip -c f >> f"), 1,
         "kspack: stdout: is the input file itself", {"f"}, {}, {}},

        // Existing outputs: refused without -f; with -f a link is replaced,
        // not written through.
        {"zip over an existing output",
         [precious](const TempDir &dir) {
             write_file(dir.file("f"), report());
             write_file(dir.file("f.gz"), precious);
         },
         in_dir("zip f"), 1, "kspack: f.gz: already exists; not overwritten", {"f", "f.gz"}, {}, {}},
        {"unzip over an existing output",
         [precious](const TempDir &dir) {
             write_file(dir.file("r.gz"), packed_report());
             write_file(dir.file("r"), precious);
         },
         in_dir("unzip r.gz"), 1, "kspack: r: already exists; not overwritten", {"r", "r.gz"}, {}, {}},
        {"zip over a dangling link", 
         [](const TempDir &dir) {
             write_file(dir.file("f"), report());
             // The target does not exist, so a check that follows the link would find no file at
             // f.gz. The case expects a refusal all the same, and listing "nowhere" as absent
             // shows that nothing was written through the link.
             fs::create_symlink("nowhere", dir.file("f.gz"));
         },
         in_dir("zip f"), 1, "kspack: f.gz: already exists", {"f"}, {"nowhere"},
         [](const TempDir &dir) { expect_symlink(dir.file("f.gz")); }},
        {"zip -f over a link replaces the link, not its target",
         [precious](const TempDir &dir) {
             write_file(dir.file("f"), report());
             write_file(dir.file("victim"), precious);
             fs::create_symlink("victim", dir.file("f.gz"));
         },
         in_dir("zip -f f"), 0, "", {"f", "victim"}, {},
         [](const TempDir &dir) {
             std::error_code error;
             // Looks at f.gz without following it: a link still pointing to victim, itself a
             // regular file, would otherwise pass.
             EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir.file("f.gz"), error)));
             // The comparison is made inside EXPECT_TRUE, so a mismatch does not print two strings
             // of 1.3 MB.
             EXPECT_TRUE(run_kspack("unzip -c " + q(dir.file("f.gz"))).out == std::string(report().begin(), report().end()));
         }},
        {"--rm keeps the input when its output exists",
         [precious](const TempDir &dir) {
             write_file(dir.file("f"), report());
             write_file(dir.file("f.gz"), precious);
         },
         in_dir("zip --rm f"), 1, "kspack: f.gz: already exists", {"f", "f.gz"}, {}, {}},

        // Damaged or unusable inputs: no output under the final name.
        {"unzip of corrupt data", [corrupt](const TempDir &dir) { write_file(dir.file("c.gz"), corrupt); },
         in_dir("unzip c.gz"), 1, "kspack: c.gz: corrupt compressed data", {"c.gz"}, {"c"}, {}},
        {"unzip -f of corrupt data over an existing file",
         [corrupt, precious](const TempDir &dir) {
             write_file(dir.file("c.gz"), corrupt);
             write_file(dir.file("c"), precious);
         },
         in_dir("unzip -f c.gz"), 1, "kspack: c.gz: corrupt compressed data", {"c", "c.gz"}, {}, {}},
        {"unzip of a truncated file", [truncated](const TempDir &dir) { write_file(dir.file("t.gz"), truncated); },
         in_dir("unzip t.gz"), 1, "kspack: t.gz: unexpected end of file", {"t.gz"}, {"t"}, {}},
        {"unzip of a file in neither format", write_report("plain.gz"), in_dir("unzip plain.gz"), 1,
         "kspack: plain.gz: not in gzip or zip format", {"plain.gz"}, {"plain"}, {}},
        {"unzip of a zip archive with two entries",
         [](const TempDir &dir) { write_two_entry_zip(dir.file("two.zip")); }, in_dir("unzip two.zip"), 1,
         "kspack: two.zip: is a zip archive of 2 entries; kspack reads single-entry archives only",
         {"two.zip"}, {"two"}, {}},
        {"zip of a directory", [](const TempDir &dir) { fs::create_directory(dir.file("d")); }, in_dir("zip d"), 1,
         "kspack: d: is a directory", {}, {"d.gz"}, {}},
        {"zip of a missing file", [](const TempDir &) {}, in_dir("zip nope"), 1,
         "kspack: nope: No such file or directory", {}, {"nope.gz"}, {}},
        {"zip into a missing directory", write_report("f"), in_dir("zip -o no/such/f.gz f"), 1,
         "kspack: no/such/f.gz: No such file or directory", {"f"}, {}, {}},

        // Interrupted mid-file: the temporary output goes, an existing
        // destination stays as it was.
        {"SIGINT while zip writes over an existing file with -f",
         [precious](const TempDir &dir) { write_file(dir.file("out.gz"), precious); },
         [](const TempDir &dir) {
             // The path is given in full because interrupt_kspack takes no working directory. The
             // final "-" makes kspack read the pipe, which stays open after the first 1 MiB, so
             // the command cannot finish before the signal arrives.
             return interrupt_kspack("zip -f -o " + q(dir.file("out.gz")) + " -",
                                     make_sample(SampleKind::random, 1 << 20, 3), dir.path, SIGINT);
         },
         128 + SIGINT, "", {"out.gz"}, {}, {}},
        {"SIGINT while unzip writes a new file",
         [](const TempDir &) {},
         [truncated](const TempDir &dir) {
             // The half file keeps unzip busy without an error of its own: it is correct as far as
             // it goes, and the open pipe never signals an end. With corrupt data the command
             // could exit with status 1 before the signal.
             return interrupt_kspack("unzip -o " + q(dir.file("out")) + " -", truncated, dir.path, SIGINT);
         },
         128 + SIGINT, "", {}, {"out"}, {}},
        {"SIGTERM while unzip writes over an existing file with -f",
         [precious](const TempDir &dir) { write_file(dir.file("out"), precious); },
         [truncated](const TempDir &dir) {
             return interrupt_kspack("unzip -f -o " + q(dir.file("out")) + " -", truncated, dir.path, SIGTERM);
         },
         128 + SIGTERM, "", {"out"}, {}, {}},
        {"SIGHUP while zip writes a new file", [](const TempDir &) {},
         [](const TempDir &dir) {
             return interrupt_kspack("zip -o " + q(dir.file("out.gz")) + " -", make_sample(SampleKind::text, 1 << 20, 4),
                                     dir.path, SIGHUP);
         },
         128 + SIGHUP, "", {}, {"out.gz"}, {}},
    };
    // A file size limit (ulimit -f) met mid-file: the write fails and is
    // reported like a full disk.
    const Bytes random = make_sample(SampleKind::random, 1 << 20, 6);
    // Random bytes hardly compress, so the output stays near 1 MiB and is sure to pass the limit.
    // The text sample might shrink below it.
    auto write_random = [random](const TempDir &dir) { write_file(dir.file("f"), random); };
    auto limited = [](const std::string &arguments) {
        return [arguments](const TempDir &dir) {
            // The limit is set in the shell started for this one run, so the test process and
            // later cases keep theirs. A unit is 512 or 1024 bytes depending on the shell, so 200
            // means 102400 or 204800 bytes, both far below 1 MiB. Status 1 is expected, so the
            // command must outlive SIGXFSZ, whose default action would end it, and report the
            // failed write.
            CommandResult r = run_command("cd " + q(dir.path) + " && ulimit -f 200 && " + q(kspack_tool()) + " " +
                                          arguments + " 2>&1");
            // 2>&1 has put both streams into one output; it is returned as err because that is
            // where the expected message is looked for.
            return KspackRun{r.exit_code, "", r.output};
        };
    };
    cases.push_back({"zip past the file size limit", write_random, limited("zip f"), 1,
                     "kspack: f.gz: File too large", {"f"}, {"f.gz"}, {}});
    cases.push_back({"zip -f past the file size limit over an existing file",
                     [write_random, precious](const TempDir &dir) {
                         write_random(dir);
                         write_file(dir.file("f.gz"), precious);
                     },
                     limited("zip -f f"), 1, "kspack: f.gz: File too large", {"f", "f.gz"}, {}, {}});
    // The message about a corrupt input goes to a closed pipe: SIGPIPE ends
    // the command while its temporary output exists; it must go with it.
    cases.push_back({"unzip -f of corrupt data with standard error on a closed pipe",
                     [corrupt, precious](const TempDir &dir) {
                         // c must exist beforehand and -f must be given, so that unzip gets as far
                         // as decoding over an existing file and meets the damage there.
                         write_file(dir.file("c.gz"), corrupt);
                         write_file(dir.file("c"), precious);
                     },
                     [](const TempDir &dir) { return run_with_stderr_closed(dir, "unzip -f c.gz"); }, 128 + SIGPIPE,
                     "", {"c", "c.gz"}, {}, {}});
    if (have_full) {
        // Writes to /dev/full fail with ENOSPC, which gives a full disk without a mount. The extra
        // check matters when the tests run as root: replacing the output by a rename would put a
        // regular file where the device was.
        cases.push_back({"zip onto /dev/full", write_report("f"), in_dir("zip -o /dev/full f"), 1,
                         "kspack: /dev/full: No space left on device", {"f"}, {}, [](const TempDir &) {
                             struct stat info;
                             ASSERT_EQ(stat("/dev/full", &info), 0);
                             EXPECT_TRUE(S_ISCHR(info.st_mode)) << "/dev/full is no longer a device";
                         }});
        cases.push_back({"zip -c with standard output on /dev/full", write_report("f"), in_dir("zip -c f > /dev/full"),
                         1, "kspack: stdout: No space left on device", {"f"}, {}, {}});
        cases.push_back({"unzip onto /dev/full", write_packed("r.gz"), in_dir("unzip -o /dev/full r.gz"), 1,
                         "kspack: /dev/full: No space left on device", {"r.gz"}, {"r"}, {}});
        // The input may be removed only after its output is complete; here the output fails, so f
        // has to stay.
        cases.push_back({"--rm keeps the input when its output fails", write_report("f"),
                         in_dir("zip --rm -o /dev/full f"), 1, "kspack: /dev/full: No space left on device", {"f"},
                         {}, {}});
    }
    for (const DataLossCase &c : cases)
        check_data_loss_case(c);
}

// A real full disk: a small tmpfs mounted for the test (needs root and a
// system that allows the mount; skipped otherwise).
TEST(data_loss, full_file_system_keeps_the_data)
{
    TempDir probe;
    fs::create_directory(probe.file("mnt"));
    // The first condition short-circuits, so mount is tried only as root. Trying it on a separate
    // directory first lets the whole test be skipped, where a failure inside a case would count as
    // an error.
    if (geteuid() != 0 || mount("tmpfs", probe.file("mnt").c_str(), "tmpfs", 0, "size=256k") != 0)
        GTEST_SKIP() << "cannot mount a small tmpfs here";
    umount(probe.file("mnt").c_str());

    const Bytes precious = text_bytes("an older file on the small disk\n");
    // 1 MiB that hardly compresses, against 256 KiB of space: zip must run out partway through.
    const Bytes random = make_sample(SampleKind::random, 1 << 20, 5);
    // Only mnt is on the small file system. Inputs are written next to it, on the normal disk, so
    // they do not use up its space.
    auto mount_small = [](const TempDir &dir) {
        fs::create_directory(dir.file("mnt"));
        ASSERT_EQ(mount("tmpfs", dir.file("mnt").c_str(), "tmpfs", 0, "size=256k"), 0);
    };
    // Runs as the last check of a case, since the names under mnt/ can be checked only while it is
    // mounted. leftover_temporaries does not look into subdirectories, so a search of the case's
    // directory would miss files in mnt; they are looked for here, before the unmount takes them
    // out of sight.
    auto check_and_unmount = [](const TempDir &dir) {
        std::vector<std::string> left = leftover_temporaries(dir.file("mnt"));
        EXPECT_TRUE(left.empty()) << "left on the full disk: " << (left.empty() ? "" : left.front());
        EXPECT_EQ(umount(dir.file("mnt").c_str()), 0);
    };
    std::vector<DataLossCase> cases = {
        {"zip onto a full tmpfs",
         [&](const TempDir &dir) {
             mount_small(dir);
             write_file(dir.file("f"), random);
         },
         in_dir("zip -o mnt/f.gz f"), 1, "kspack: mnt/f.gz: No space left on device", {"f"}, {"mnt/f.gz"},
         check_and_unmount},
        {"zip -f onto a full tmpfs over an existing file",
         [&](const TempDir &dir) {
             mount_small(dir);
             write_file(dir.file("f"), random);
             // Written after the mount: a file put into mnt earlier would be hidden beneath it,
             // and the command would find no existing output.
             write_file(dir.file("mnt/old.gz"), precious);
         },
         in_dir("zip -f -o mnt/old.gz f"), 1, "kspack: mnt/old.gz: No space left on device", {"f", "mnt/old.gz"}, {},
         check_and_unmount},
        {"unzip onto a full tmpfs",
         [&](const TempDir &dir) {
             mount_small(dir);
             write_file(dir.file("r.gz"), packed_report());
         },
         in_dir("unzip -o mnt/r r.gz"), 1, "kspack: mnt/r: No space left on device", {"r.gz"}, {"mnt/r"},
         check_and_unmount},
    };
    for (const DataLossCase &c : cases)
        check_data_loss_case(c);
}

// Files the user may not read and directories the user may not write: the
// error names the file and the reason, and nothing is lost. Run as an
// unprivileged user (root runs the command as "nobody", since permissions
// do not stop root); skipped when that is not possible here.
TEST(data_loss, permissions_are_named_and_nothing_is_lost)
{
    const uid_t nobody = 65534;
    std::string prefix;
    if (geteuid() == 0) {
        if (!have_tool("setpriv"))
            GTEST_SKIP() << "no setpriv to run the command as an unprivileged user";
        // Changes user and group and drops the supplementary groups, since any of these could
        // still grant access. The trailing space lets the prefix stand directly before the
        // command; for an ordinary user it stays empty.
        prefix = "setpriv --reuid=" + std::to_string(nobody) + " --regid=" + std::to_string(nobody) +
                 " --clear-groups ";
        // A trial run, because the other user may be unable to reach or execute the kspack binary,
        // for example below a private home directory. Each case would then fail for a reason that
        // has nothing to do with its files.
        if (run_command(prefix + q(kspack_tool()) + " --version").exit_code != 0)
            GTEST_SKIP() << "the command cannot be run as an unprivileged user here";
    }
    auto as_user = [prefix](const std::string &arguments) {
        return [prefix, arguments](const TempDir &dir) {
            // cd runs in the shell as the original user; the prefix covers kspack alone.
            CommandResult r = run_command("cd " + q(dir.path) + " && " + prefix + q(kspack_tool()) + " " + arguments);
            return KspackRun{r.exit_code, "", r.output};
        };
    };
    // secret cannot be read; ro/ cannot be written; f and ro/x can be read.
    auto prepare = [nobody](const TempDir &dir) {
        write_file(dir.file("f"), report());
        write_file(dir.file("f.gz"), packed_report());
        write_file(dir.file("secret"), report());
        fs::create_directory(dir.file("ro"));
        // x has to be written before ro loses its write permission, as an ordinary user could not
        // create it afterwards.
        write_file(dir.file("ro/x"), report());
        ASSERT_EQ(chmod(dir.file("secret").c_str(), 0), 0);
        ASSERT_EQ(chmod(dir.file("ro").c_str(), 0555), 0);
        if (geteuid() == 0) {
            // Gives the case's directory itself to the unprivileged user, so that outputs such as
            // x.gz can be created there. ro and the files keep root as their owner, so their modes
            // still bind that user.
            ASSERT_EQ(chown(dir.path.c_str(), nobody, nobody), 0);
        }
    };
    // Run after the checks of each case: without write permission on ro, an ordinary user could
    // not delete x from it when clearing up.
    auto restore = [](const TempDir &dir) { chmod(dir.file("ro").c_str(), 0755); };
    const std::vector<DataLossCase> cases = {
        {"zip of an unreadable file", prepare, as_user("zip secret"), 1, "kspack: secret: Permission denied",
         {"secret"}, {"secret.gz"}, restore},
        {"zip into a read-only directory", prepare, as_user("zip ro/x"), 1, "kspack: ro/x.gz: Permission denied",
         {"ro/x"}, {"ro/x.gz"}, restore},
        {"unzip into a read-only directory", prepare, as_user("unzip -o ro/out f.gz"), 1,
         "kspack: ro/out: Permission denied", {"f.gz"}, {"ro/out"}, restore},
        {"--rm of an input that may not be removed keeps it and the output", prepare,
         as_user("zip --rm -o x.gz ro/x"), 1, "kspack: ro/x: Permission denied", {"ro/x"}, {},
         [restore](const TempDir &dir) {
             // Deleting a file needs write permission on its directory, not on the file, so
             // removing ro/x fails only after x.gz has been written. The status is 1, yet the
             // finished output must be there and expand to the full report.
             EXPECT_EQ(run_kspack("unzip -c " + q(dir.file("x.gz"))).out,
                       std::string(report().begin(), report().end()));
             restore(dir);
         }},
    };
    for (const DataLossCase &c : cases)
        check_data_loss_case(c);
}

}  // namespace
