// The safe-output module in process: which destinations are refused, the
// temporary file beside the destination, commit and discard, the path form
// for library calls, and the removal of temporary files on a signal.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <filesystem>

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "kspack16.h"
#include "support/test_support.h"
#include "tools/base/interrupts.h"
#include "tools/base/os.h"
#include "tools/base/safe_output.h"

namespace fs = std::filesystem;

namespace {

// The mark is looked for anywhere in the name, so it does not matter what a temporary carries
// before or after it. The order of a directory listing is unspecified, so callers look only at the
// number of names.
std::vector<std::string> temporaries_in(const std::string &dir)
{
    std::vector<std::string> names;
    for (const fs::directory_entry &entry : fs::directory_iterator(dir))
        if (entry.path().filename().string().find(".kspack-") != std::string::npos)
            names.push_back(entry.path().filename().string());
    return names;
}

Bytes bytes_of(const std::string &text)
{
    return Bytes(text.begin(), text.end());
}

// A failed lookup is recorded with the path and the error number, but the test goes on with
// whatever id then holds, which starts out zeroed.
FileId id_of(const std::string &path)
{
    FileId id{};
    int error = 0;
    EXPECT_TRUE(file_id_of_path(path, &id, &error)) << path << ": " << error;
    return id;
}

TEST(safe_output, destinations_that_are_refused)
{
    TempDir dir;
    write_text(dir.file("source"), "the input");
    write_text(dir.file("other"), "another file");
    // A second name for the same inode: comparing paths as text would not find it, only comparing
    // file identities does.
    fs::create_hard_link(dir.file("source"), dir.file("hard"));
    // The target is relative and is resolved from the directory that holds the link, so it means
    // the source inside the temporary directory.
    fs::create_symlink("source", dir.file("soft"));
    // The link exists although its target does not. A check that followed links would find nothing
    // here and take the name for a free one.
    fs::create_symlink("nowhere", dir.file("dangling"));
    fs::create_directory(dir.file("sub"));
    const FileId source = id_of(dir.file("source"));
    // Force lifts only the refusal of an existing file; the input itself and a directory stay
    // refused with it. The device exists too, yet passes without force, because it is written in
    // place and not replaced.
    struct Case {
        std::string destination;
        bool force;
        const char *problem;  // "" when the destination may be written
    } cases[] = {
        {dir.file("new"), false, ""},
        {dir.file("other"), false, "already exists; not overwritten (-f replaces it)"},
        {dir.file("other"), true, ""},
        {dir.file("dangling"), false, "already exists; not overwritten (-f replaces it)"},
        {dir.file("dangling"), true, ""},
        {dir.file("source"), true, "is the input file itself; not overwritten"},
        {dir.file("./source"), true, "is the input file itself; not overwritten"},
        {dir.file("sub/../source"), true, "is the input file itself; not overwritten"},
        {dir.file("hard"), true, "is the input file itself; not overwritten"},
        {dir.file("soft"), true, "is the input file itself; not overwritten"},
        {dir.file("sub"), true, "is a directory"},
        {"/dev/null", false, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.destination + (c.force ? " with force" : ""));
        // The inputs go in as a pointer and a count, here a single file.
        EXPECT_EQ(check_destination(c.destination, {&source, 1}, c.force), c.problem);
    }
}

TEST(safe_output, commit_puts_the_file_in_place_with_the_attributes)
{
    TempDir dir;
    write_text(dir.file("out"), "the old content");
    SafeOutput out;
    int error = 0;
    ASSERT_TRUE(open_safe_output(&out, dir.file("out"), &error)) << error;
    ASSERT_NE(out.stream, nullptr);
    // A temporary in the destination's own directory is on the same file system, which a rename
    // into place needs.
    EXPECT_EQ(fs::path(out.temporary).parent_path(), fs::path(dir.path));
    EXPECT_EQ(temporaries_in(dir.path).size(), 1u);
    // The text may still sit in the stream's buffer when commit is called, so reading it back
    // complete afterwards also shows that commit flushes it.
    std::fputs("the new content", out.stream);
    // Until the commit the destination is as it was.
    EXPECT_EQ(read_file(dir.file("out")), bytes_of("the old content"));
    // Each group of values has its own flag, set here along with the values it announces.
    FileAttributes attributes;
    attributes.has_permissions = true;
    attributes.permissions = 0640;
    attributes.has_times = true;
    attributes.access_seconds = 1500000000;
    attributes.modify_seconds = 1400000000;
    attributes.modify_nanoseconds = 5000;
    ASSERT_TRUE(commit_safe_output(&out, &attributes, true, &error)) << error;
    struct stat info;  // before the file is read again, which moves its access time
    ASSERT_EQ(stat(dir.file("out").c_str(), &info), 0);
    EXPECT_EQ(read_file(dir.file("out")), bytes_of("the new content"));
    // The mask drops the file type bits and keeps the permissions with the set-id and sticky bits:
    // 0100640 becomes 0640.
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(info.st_mtim.tv_sec, 1400000000);
    EXPECT_EQ(info.st_atim.tv_sec, 1500000000);
    EXPECT_TRUE(temporaries_in(dir.path).empty());
    // With no path left in the object, its destructor has no temporary to remove.
    EXPECT_TRUE(out.temporary.empty());
}

TEST(safe_output, failures_leave_the_destination_as_it_was)
{
    TempDir dir;
    int error = 0;
    // Discarded: the temporary goes, the existing file stays.
    write_text(dir.file("kept"), "kept");
    {
        SafeOutput out;
        ASSERT_TRUE(open_safe_output(&out, dir.file("kept"), &error));
        std::fputs("half", out.stream);
        discard_safe_output(&out);
        discard_safe_output(&out);  // twice is harmless
    }
    EXPECT_EQ(read_file(dir.file("kept")), bytes_of("kept"));
    EXPECT_TRUE(temporaries_in(dir.path).empty());
    // Going out of scope unfinished discards too.
    {
        // Nothing is finished by hand here; the destructor at the closing brace does the removal,
        // so the checks have to stand after the block.
        SafeOutput out;
        ASSERT_TRUE(open_safe_output(&out, dir.file("never"), &error));
    }
    EXPECT_FALSE(file_exists(dir.file("never")));
    EXPECT_TRUE(temporaries_in(dir.path).empty());
    // Something appears at the destination while the output is written:
    // without replace the commit fails and leaves it alone.
    {
        SafeOutput out;
        // The name is still free at this point. The other file comes only after the open, so a
        // check made before writing cannot see it and commit has to notice it.
        ASSERT_TRUE(open_safe_output(&out, dir.file("raced"), &error));
        std::fputs("mine", out.stream);
        write_text(dir.file("raced"), "theirs");
        // A null pointer stands for no attributes to carry over, and false forbids replacing.
        EXPECT_FALSE(commit_safe_output(&out, nullptr, false, &error));
        EXPECT_EQ(error, EEXIST);
    }
    EXPECT_EQ(read_file(dir.file("raced")), bytes_of("theirs"));
    EXPECT_TRUE(temporaries_in(dir.path).empty());
    // A directory that cannot hold the temporary: nothing is created.
    SafeOutput out;
    // The parent directory is missing, so the failure comes at open, when the temporary should be
    // created, and not after all the output has been written.
    EXPECT_FALSE(open_safe_output(&out, dir.file("missing/out"), &error));
    EXPECT_EQ(error, ENOENT);
    EXPECT_EQ(os_error_text(error), "No such file or directory");
}

TEST(safe_output, replace_takes_the_place_of_a_link_not_its_target)
{
    TempDir dir;
    write_text(dir.file("target"), "must survive");
    fs::create_symlink("target", dir.file("link"));
    SafeOutput out;
    int error = 0;
    // Opening must not write through the link: that would already cut the target short.
    ASSERT_TRUE(open_safe_output(&out, dir.file("link"), &error));
    std::fputs("new file", out.stream);
    ASSERT_TRUE(commit_safe_output(&out, nullptr, true, &error));
    // symlink_status looks at the name itself. The plain status follows links and would never
    // report one.
    EXPECT_FALSE(fs::is_symlink(fs::symlink_status(dir.file("link"))));
    EXPECT_EQ(read_file(dir.file("link")), bytes_of("new file"));
    EXPECT_EQ(read_file(dir.file("target")), bytes_of("must survive"));
}

TEST(safe_output, reserved_path_for_a_library_call_and_devices)
{
    TempDir dir;
    Bytes data = make_sample(SampleKind::text, 30000, 1);
    write_file(dir.file("in"), data);
    SafeOutput out;
    int error = 0;
    // Reserving creates the file but opens no stream, for a callee that wants a path and opens the
    // file itself.
    ASSERT_TRUE(reserve_safe_output(&out, dir.file("in.gz"), &error));
    EXPECT_EQ(out.stream, nullptr);
    ASSERT_TRUE(file_exists(out.temporary));
    // The export writes over the reserved file by name; commit then moves the finished archive to
    // in.gz.
    ASSERT_EQ(ZIP(dir.file("in").c_str(), out.temporary.c_str(), 6), 0);
    ASSERT_TRUE(commit_safe_output(&out, nullptr, false, &error));
    EXPECT_TRUE(temporaries_in(dir.path).empty());
    ASSERT_EQ(UNZIP(dir.file("in.gz").c_str(), dir.file("back").c_str()), 0);
    EXPECT_EQ(read_file(dir.file("back")), data);
    // A device is written in place, and never removed.
    ASSERT_TRUE(open_safe_output(&out, "/dev/null", &error));
    EXPECT_TRUE(out.direct);
    std::fputs("gone", out.stream);
    EXPECT_TRUE(commit_safe_output(&out, nullptr, false, &error));
    // Discarding is the risky path for a device: treated as a temporary it would be unlinked,
    // which succeeds for root.
    SafeOutput discarded;
    ASSERT_TRUE(reserve_safe_output(&discarded, "/dev/null", &error));
    discard_safe_output(&discarded);
    struct stat info;
    ASSERT_EQ(stat("/dev/null", &info), 0);
    // A regular file recreated under the same name would pass the stat above but not this test.
    EXPECT_TRUE(S_ISCHR(info.st_mode));
}

// The hook takes no arguments, so the descriptor has to be global. Only the forked child sets it;
// in the test process it stays -1.
int hook_pipe = -1;

// The hook runs while a signal is being handled, so it uses write, which is async-signal-safe, and
// no stdio.
void write_hook_mark()
{
    (void)!write(hook_pipe, "H", 1);
}

TEST(safe_output, a_signal_removes_the_temporary_files_and_ends_the_process)
{
    TempDir dir;
    write_text(dir.file("existing"), "as it was");
    // Each signal ends the process it reaches, so each gets a child and a pipe of its own.
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal_number);
        int marks[2];
        ASSERT_EQ(pipe(marks), 0);
        pid_t child = fork();
        if (child == 0) {
            close(marks[0]);
            hook_pipe = marks[1];
            // Installed after the fork, so the handlers belong to the child and the test process
            // keeps its own.
            install_interrupt_cleanup();
            set_interrupt_hook(write_hook_mark);
            // One output with a stream and one only reserved: the cleanup has to know both kinds,
            // and more than one at a time.
            SafeOutput a, b;
            int error;
            // The statuses 3 and 4 tell a failed set-up from a signal that did not end the
            // process. _exit also skips the exit handlers and stream buffers copied from the test
            // process.
            if (!open_safe_output(&a, dir.file("existing"), &error) || !reserve_safe_output(&b, dir.file("new"), &error))
                _exit(3);
            std::fputs("half written", a.stream);
            std::fflush(a.stream);
            raise(signal_number);
            _exit(4);  // not reached: the signal ends the process
        }
        // The read below meets end of file only when no write end is open. With this one left
        // open, a child that wrote no mark would block the test for good.
        close(marks[1]);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        // The child must die of the signal itself; an ordinary exit after the cleanup would hide
        // the interrupt from a calling shell.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal_number) << status;
        char mark = 0;
        EXPECT_EQ(read(marks[0], &mark, 1), 1);
        EXPECT_EQ(mark, 'H');
        close(marks[0]);
        EXPECT_EQ(read_file(dir.file("existing")), bytes_of("as it was"));
        EXPECT_FALSE(file_exists(dir.file("new")));
        EXPECT_TRUE(temporaries_in(dir.path).empty());
    }
}

}  // namespace
