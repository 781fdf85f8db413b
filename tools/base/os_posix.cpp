// The operating system seam (see os.h) for POSIX systems: Linux first, with
// /proc for the read positions of open files, and the calls of the other
// Unix systems where Linux has its own (renameat2, prctl).
#include "tools/base/os.h"

#include <cerrno>
#include <cstdlib>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include <fcntl.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif

extern char **environ;

namespace fs = std::filesystem;

namespace {

FileId file_id_of_stat(const struct stat &info)
{
    return FileId{uint64_t(info.st_dev), uint64_t(info.st_ino)};
}

// The signals the interrupt handler takes, and the mask in force before
// hold_interrupts.
constexpr int kInterruptSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};
thread_local sigset_t mask_before_hold;
struct sigaction pipe_action_before;
void (*interrupt_callback)() = nullptr;

void on_interrupt_signal(int signal_number)
{
    if (interrupt_callback != nullptr)
        interrupt_callback();
    // SA_RESETHAND has restored the default action and SA_NODEFER lets the
    // signal through again: the process ends as the signal would end it.
    ::raise(signal_number);
}

}  // namespace

// ---------------------------------------------------------------- process

long os_process_id()
{
    return long(getpid());
}

std::string os_program_path()
{
    std::error_code error;
    fs::path self = fs::read_symlink("/proc/self/exe", error);
    return error ? std::string() : self.string();
}

bool os_boot_files_beside_program()
{
    return false;
}

int os_run_posix_shell(const std::string &command)
{
    std::fflush(stdout);
    int result = std::system(command.c_str());
    if (result == -1)
        return -1;
    return WIFEXITED(result) ? WEXITSTATUS(result) : 1;
}

bool os_arguments_are_utf8()
{
    return true;
}

bool os_decode_ansi_text(const std::string &, std::vector<char32_t> *, size_t *bad_at)
{
    *bad_at = 0;
    return false;
}

// ---------------------------------------------------------------- streams

bool os_is_terminal(FILE *stream)
{
    return isatty(fileno(stream)) != 0;
}

void os_set_binary(FILE *)
{
}

void os_write_to_stderr(const char *bytes, size_t count)
{
    (void)!::write(2, bytes, count);
}

// ---------------------------------------------------------------- files

PathKind kind_of_path(const std::string &path, int *error)
{
    struct stat info;
    if (::stat(path.c_str(), &info) != 0) {
        if (error != nullptr)
            *error = errno;
        return PathKind::none;
    }
    if (S_ISREG(info.st_mode))
        return PathKind::regular;
    if (S_ISDIR(info.st_mode))
        return PathKind::directory;
    if (S_ISBLK(info.st_mode))
        return PathKind::block_device;
    return PathKind::device;
}

bool something_at(const std::string &path)
{
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0;
}

bool file_id_of_path(const std::string &path, FileId *id, int *error)
{
    struct stat info;
    if (::stat(path.c_str(), &info) != 0) {
        *error = errno;
        return false;
    }
    *id = file_id_of_stat(info);
    return true;
}

bool file_id_of_stream(FILE *stream, FileId *id)
{
    struct stat info;
    if (::fstat(fileno(stream), &info) != 0)
        return false;
    *id = file_id_of_stat(info);
    return true;
}

bool is_regular_stream(FILE *stream, int64_t *size)
{
    struct stat info;
    if (::fstat(fileno(stream), &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    *size = int64_t(info.st_size);
    return true;
}

size_t read_stream_at(FILE *stream, uint64_t offset, uint8_t *to, size_t count)
{
    if (fseeko(stream, off_t(offset), SEEK_SET) != 0)
        return 0;
    return std::fread(to, 1, count, stream);
}

FileAttributes attributes_of_stream(FILE *stream)
{
    FileAttributes attributes;
    struct stat info;
    if (::fstat(fileno(stream), &info) != 0)
        return attributes;
    attributes.has_permissions = true;
    attributes.permissions = uint32_t(info.st_mode & 0777);
    attributes.has_times = true;
    attributes.access_seconds = info.st_atim.tv_sec;
    attributes.access_nanoseconds = info.st_atim.tv_nsec;
    attributes.modify_seconds = info.st_mtim.tv_sec;
    attributes.modify_nanoseconds = info.st_mtim.tv_nsec;
    return attributes;
}

FileAttributes attributes_for_new_file()
{
    FileAttributes attributes;
    mode_t mask = ::umask(0);
    ::umask(mask);
    attributes.has_permissions = true;
    attributes.permissions = 0666 & ~uint32_t(mask);
    return attributes;
}

void apply_attributes(const std::string &path, const FileAttributes &attributes)
{
    if (attributes.has_permissions)
        ::chmod(path.c_str(), mode_t(attributes.permissions & 0777));
    if (!attributes.has_times)
        return;
    struct timespec times[2];
    times[0].tv_sec = time_t(attributes.access_seconds);
    times[0].tv_nsec = long(attributes.access_nanoseconds);
    times[1].tv_sec = time_t(attributes.modify_seconds);
    times[1].tv_nsec = long(attributes.modify_nanoseconds);
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

int create_temporary_file(const std::string &prefix, std::string *name, int *error)
{
    *name = prefix + "XXXXXX";
    int fd = mkstemp(name->data());
    if (fd < 0)
        *error = errno;
    return fd;
}

int create_exclusive(const char *path)
{
    int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        return errno;
    close(fd);
    return 0;
}

FILE *open_descriptor_stream(int descriptor)
{
    return fdopen(descriptor, "wb");
}

void close_descriptor(int descriptor)
{
    ::close(descriptor);
}

void remove_file(const std::string &path)
{
    ::unlink(path.c_str());
}

void remove_file_now(const char *path)
{
    ::unlink(path);
}

void remove_empty_directory_now(const char *path)
{
    ::rmdir(path);
}

int rename_into_place(const std::string &from, const std::string &to, bool replace)
{
    if (replace)
        return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
#if defined(RENAME_NOREPLACE)
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        return errno;
#endif
    // Without an atomic no-replace rename: a hard link fails when the name
    // is taken; file systems without hard links get a checked rename.
    if (::link(from.c_str(), to.c_str()) == 0) {
        ::unlink(from.c_str());
        return 0;
    }
    if (errno == EEXIST || something_at(to))
        return EEXIST;
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

int creation_error_in(const std::string &directory)
{
    std::string name = directory + "/.kspack-probe-XXXXXX";
    int fd = mkstemp(name.data());
    if (fd < 0)
        return errno;
    ::close(fd);
    ::unlink(name.c_str());
    return 0;
}

bool file_system_full(const std::string &directory)
{
    struct statvfs info;
    return ::statvfs(directory.c_str(), &info) == 0 && info.f_bavail == 0;
}

int64_t open_file_position(long process, const std::string &path)
{
    std::error_code error;
    fs::path wanted = fs::weakly_canonical(path, error);
    const std::string base = "/proc/" + std::to_string(process);
    fs::path fd_dir = base + "/fd";
    if (error || !fs::exists(fd_dir, error))
        return -1;
    for (const fs::directory_entry &entry : fs::directory_iterator(fd_dir, error)) {
        std::error_code link_error;
        if (fs::read_symlink(entry.path(), link_error) != wanted || link_error)
            continue;
        std::ifstream info(base + "/fdinfo/" + entry.path().filename().string());
        std::string key;
        int64_t position;
        if (info >> key >> position && key == "pos:")
            return position;
    }
    return -1;
}

// ---------------------------------------------------------------- interrupts

void install_interrupt_handler(void (*on_interrupt)())
{
    interrupt_callback = on_interrupt;
    // A write past the file size limit fails with EFBIG, reported and
    // cleaned up as any failed write, instead of ending the process.
    ::signal(SIGXFSZ, SIG_IGN);
    for (int signal_number : kInterruptSignals) {
        struct sigaction current;
        if (::sigaction(signal_number, nullptr, &current) != 0 || current.sa_handler == SIG_IGN)
            continue;
        struct sigaction action;
        std::memset(&action, 0, sizeof action);
        action.sa_handler = on_interrupt_signal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESETHAND | SA_NODEFER;
        ::sigaction(signal_number, &action, nullptr);
    }
}

void hold_interrupts()
{
    sigset_t held;
    sigemptyset(&held);
    for (int signal_number : kInterruptSignals)
        sigaddset(&held, signal_number);
    pthread_sigmask(SIG_BLOCK, &held, &mask_before_hold);
}

void release_interrupts()
{
    pthread_sigmask(SIG_SETMASK, &mask_before_hold, nullptr);
}

void ignore_broken_pipe(bool ignore)
{
    if (!ignore) {
        sigaction(SIGPIPE, &pipe_action_before, nullptr);
        return;
    }
    struct sigaction action = {};
    action.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &action, &pipe_action_before);
}

// ---------------------------------------------------------------- workers

bool start_worker_process(WorkerProcess *worker, const std::vector<std::string> &arguments)
{
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0)
        return false;
    if (pipe2(out, O_CLOEXEC) != 0) {
        close(in[0]);
        close(in[1]);
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<std::string> words = {"kspack"};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char *> argv;
    for (std::string &word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t pid;
    int failed = posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    if (failed != 0) {
        close(in[1]);
        close(out[0]);
        return false;
    }
    *worker = WorkerProcess{intptr_t(pid), in[1], out[0]};
    return true;
}

long worker_process_id(const WorkerProcess &worker)
{
    return long(worker.process);
}

bool write_to_worker(const WorkerProcess &worker, const std::string &bytes)
{
    size_t at = 0;
    while (at < bytes.size()) {
        ssize_t written = write(int(worker.to_worker), bytes.data() + at, bytes.size() - at);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        at += size_t(written);
    }
    return true;
}

bool read_line_from_worker(const WorkerProcess &worker, std::string *line)
{
    line->clear();
    char c;
    for (;;) {
        ssize_t got = read(int(worker.from_worker), &c, 1);
        if (got < 0 && errno == EINTR)
            continue;
        if (got != 1)
            return false;
        if (c == '\n')
            return true;
        line->push_back(c);
    }
}

void stop_worker_process(WorkerProcess *worker)
{
    if (worker->to_worker >= 0)
        close(int(worker->to_worker));
    if (worker->process > 0) {
        int status;
        while (waitpid(pid_t(worker->process), &status, 0) < 0 && errno == EINTR) {
        }
    }
    if (worker->from_worker >= 0)
        close(int(worker->from_worker));
    *worker = WorkerProcess{};
}

void kill_worker_process(intptr_t process)
{
    kill(pid_t(process), SIGKILL);
    int status;
    while (waitpid(pid_t(process), &status, 0) < 0 && errno == EINTR) {
    }
}

bool prepare_worker_process(long parent)
{
#if defined(__linux__)
    // A worker ends with the command that started it (killed, or ended by a
    // signal whose handler removed the temporary files), rather than go on
    // writing a file that nobody will remove.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != pid_t(parent))
        return false;  // the command ended before the worker was ready
#else
    (void)parent;
#endif
    return true;
}
