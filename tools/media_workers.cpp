// The worker processes of kspack media (see media_workers.h).
//
// The pool starts all its workers from the calling thread, one after the
// other, before any job runs: each worker inherits only its own two pipe
// ends (the others are close-on-exec, on Windows not inheritable, and the
// child's ends are closed in this process right after the start), so that
// a worker sees the end of its input as soon as this process closes it.
// Then one thread per worker takes the next job, sends it, and waits for the
// answer. A worker that dies or answers garbage ends the pool.
#include "tools/media_workers.h"

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "compress/parallel.h"
#include "compress/state.h"
#include "kspack16.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif
#include <unistd.h>
extern char **environ;
#endif

namespace fs = std::filesystem;

namespace {

// One worker process and this side of its two pipes.
struct Worker {
#if defined(_WIN32)
    HANDLE process = nullptr;
    HANDLE to_worker = nullptr;    // its standard input
    HANDLE from_worker = nullptr;  // its standard output
#else
    pid_t pid = -1;
    int to_worker = -1;
    int from_worker = -1;
#endif
};

// Which process runs which job, for the progress line.
struct PoolState {
    std::mutex mutex;
    std::vector<long> runner;  // per job: the pid running it, 0 when none
};

PoolState pool_state;

// The workers that are running, for kill_media_workers: process ids (on
// Windows process handles), 0 in a free place.
constexpr int kMaxWorkers = 1024;
std::atomic<intptr_t> running_workers[kMaxWorkers];

void enter_running(intptr_t worker)
{
    for (std::atomic<intptr_t> &slot : running_workers) {
        intptr_t expected = 0;
        if (slot.compare_exchange_strong(expected, worker))
            return;
    }
}

void leave_running(intptr_t worker)
{
    for (std::atomic<intptr_t> &slot : running_workers) {
        intptr_t expected = worker;
        if (slot.compare_exchange_strong(expected, 0))
            return;
    }
}

#if defined(_WIN32)

bool write_all(HANDLE handle, const std::string &bytes)
{
    size_t at = 0;
    while (at < bytes.size()) {
        DWORD written = 0;
        if (!WriteFile(handle, bytes.data() + at, DWORD(bytes.size() - at), &written, nullptr) || written == 0)
            return false;
        at += written;
    }
    return true;
}

bool read_line(HANDLE handle, std::string *line)
{
    line->clear();
    char c;
    DWORD got = 0;
    while (ReadFile(handle, &c, 1, &got, nullptr) && got == 1) {
        if (c == '\n')
            return true;
        line->push_back(c);
    }
    return false;
}

bool start_worker(Worker *worker)
{
    wchar_t self[MAX_PATH];
    DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return false;
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE child_in = nullptr, child_out = nullptr;
    if (!CreatePipe(&child_in, &worker->to_worker, &inherit, 0))
        return false;
    if (!CreatePipe(&worker->from_worker, &child_out, &inherit, 0)) {
        CloseHandle(child_in);
        return false;
    }
    SetHandleInformation(worker->to_worker, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(worker->from_worker, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = child_in;
    startup.hStdOutput = child_out;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    std::wstring command = L"\"" + std::wstring(self, length) + L"\" media --worker " +
                           std::to_wstring(GetCurrentProcessId());
    PROCESS_INFORMATION info = {};
    BOOL started = CreateProcessW(self, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                                  &info);
    CloseHandle(child_in);
    CloseHandle(child_out);
    if (!started)
        return false;
    CloseHandle(info.hThread);
    worker->process = info.hProcess;
    enter_running(intptr_t(info.hProcess));
    return true;
}

long worker_id(const Worker &worker)
{
    return long(GetProcessId(worker.process));
}

void stop_worker(Worker *worker)
{
    if (worker->to_worker)
        CloseHandle(worker->to_worker);
    if (worker->process) {
        WaitForSingleObject(worker->process, INFINITE);
        leave_running(intptr_t(worker->process));
        CloseHandle(worker->process);
    }
    if (worker->from_worker)
        CloseHandle(worker->from_worker);
    *worker = Worker{};
}

#else

bool write_all(int fd, const std::string &bytes)
{
    size_t at = 0;
    while (at < bytes.size()) {
        ssize_t written = write(fd, bytes.data() + at, bytes.size() - at);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        at += size_t(written);
    }
    return true;
}

bool read_line(int fd, std::string *line)
{
    line->clear();
    char c;
    for (;;) {
        ssize_t got = read(fd, &c, 1);
        if (got < 0 && errno == EINTR)
            continue;
        if (got != 1)
            return false;
        if (c == '\n')
            return true;
        line->push_back(c);
    }
}

bool start_worker(Worker *worker)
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
    char name[] = "kspack", media[] = "media", flag[] = "--worker";
    std::string parent = std::to_string(getpid());
    char *argv[] = {name, media, flag, parent.data(), nullptr};
    pid_t pid;
    int failed = posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    if (failed != 0) {
        close(in[1]);
        close(out[0]);
        return false;
    }
    worker->pid = pid;
    enter_running(intptr_t(pid));
    worker->to_worker = in[1];
    worker->from_worker = out[0];
    return true;
}

long worker_id(const Worker &worker)
{
    return long(worker.pid);
}

void stop_worker(Worker *worker)
{
    if (worker->to_worker >= 0)
        close(worker->to_worker);
    if (worker->pid > 0) {
        int status;
        while (waitpid(worker->pid, &status, 0) < 0 && errno == EINTR) {
        }
        leave_running(intptr_t(worker->pid));
    }
    if (worker->from_worker >= 0)
        close(worker->from_worker);
    *worker = Worker{};
}

// A worker that dies must not end this process through SIGPIPE; the failed
// write reports it instead. Restores the earlier disposition when it ends.
struct IgnoreBrokenPipe {
    struct sigaction earlier;
    IgnoreBrokenPipe()
    {
        struct sigaction ignore = {};
        ignore.sa_handler = SIG_IGN;
        sigaction(SIGPIPE, &ignore, &earlier);
    }
    ~IgnoreBrokenPipe() { sigaction(SIGPIPE, &earlier, nullptr); }
};

#endif

std::string encode_job(const CompressJob &job)
{
    std::string bytes = std::to_string(job.level);
    bytes += '\0';
    bytes += job.source;
    bytes += '\0';
    bytes += job.destination;
    bytes += '\0';
    return bytes;
}

// The shared state of one run of the pool's threads.
struct PoolRun {
    std::vector<CompressJob> *jobs;
    const CompressEvents *events;
    std::atomic<size_t> next{0};
    std::atomic<bool> stopping{false};
    std::mutex mutex;
    std::string failure;  // the first reason the pool broke
};

// Takes the next job, or returns false when none is left or the run stops.
bool take_job(PoolRun *run, size_t *index)
{
    if (run->stopping)
        return false;
    *index = run->next++;
    return *index < run->jobs->size();
}

void mark_runner(size_t index, long id)
{
    std::lock_guard lock(pool_state.mutex);
    if (index < pool_state.runner.size())
        pool_state.runner[index] = id;
}

void finish_job(PoolRun *run, size_t index, uint16_t status)
{
    CompressJob &job = (*run->jobs)[index];
    job.status = status;
    job.done = true;
    mark_runner(index, 0);
    if (status != 0)
        run->stopping = true;
    if (run->events->finished)
        run->events->finished(index);
}

void serve_from_worker(PoolRun *run, Worker *worker)
{
    size_t index;
    while (take_job(run, &index)) {
        const CompressJob &job = (*run->jobs)[index];
        mark_runner(index, worker_id(*worker));
        if (run->events->started)
            run->events->started(index);
        std::string answer;
        if (!write_all(worker->to_worker, encode_job(job)) || !read_line(worker->from_worker, &answer) ||
            answer.empty() || answer.find_first_not_of("0123456789") != std::string::npos) {
            mark_runner(index, 0);
            std::lock_guard lock(run->mutex);
            if (run->failure.empty())
                run->failure = "a compressing worker process ended unexpectedly (while on " + job.source + ")";
            run->stopping = true;
            return;
        }
        finish_job(run, index, uint16_t(std::stoul(answer)));
    }
}

// ZIP, or for a source of 16 MB or more the many-core compressor, which
// writes ZIP's bytes from every core: the media are then not bound to wait
// for their largest file on one core.
uint16_t compress_job(const std::string &source, const std::string &destination, int level)
{
#if defined(KSPACK_ENGINE_PER_THREAD)
    constexpr uintmax_t kManyCoreInput = 16 * 1000 * 1000;
    std::error_code failed;
    uintmax_t size = std::filesystem::file_size(source, failed);
    if (!failed && size >= kManyCoreInput)
        return compressor::compress_file_parallel(source.c_str(), destination.c_str(), int16_t(level),
                                                  unsigned(processor_count()));
#endif
    return ZIP(source.c_str(), destination.c_str(), int16_t(level));
}

void serve_in_process(PoolRun *run)
{
    size_t index;
#if defined(_WIN32)
    long self = long(GetCurrentProcessId());
#else
    long self = long(getpid());
#endif
    while (take_job(run, &index)) {
        CompressJob &job = (*run->jobs)[index];
        mark_runner(index, self);
        if (run->events->started)
            run->events->started(index);
        finish_job(run, index, compress_job(job.source, job.destination, job.level));
    }
}

}  // namespace

std::string run_compress_jobs(std::vector<CompressJob> *jobs, int workers, const CompressEvents &events)
{
    PoolRun run;
    run.jobs = jobs;
    run.events = &events;
    {
        std::lock_guard lock(pool_state.mutex);
        pool_state.runner.assign(jobs->size(), 0);
    }
    size_t wanted = std::min(size_t(workers < 1 ? 1 : workers), jobs->size());
    if (wanted < 2) {
        serve_in_process(&run);
        return "";
    }
#if !defined(_WIN32)
    IgnoreBrokenPipe ignore_broken_pipe;
#endif
    std::vector<Worker> pool(wanted);
    for (Worker &worker : pool) {
        if (!start_worker(&worker)) {
            for (Worker &started : pool)
                stop_worker(&started);
            return "cannot start a compressing worker process";
        }
    }
    std::vector<std::thread> threads;
    for (Worker &worker : pool)
        threads.emplace_back(serve_from_worker, &run, &worker);
    for (std::thread &thread : threads)
        thread.join();
    for (Worker &worker : pool)
        stop_worker(&worker);
    return run.failure;
}

int64_t compress_job_position(const std::vector<CompressJob> &jobs, size_t index)
{
    long id;
    {
        std::lock_guard lock(pool_state.mutex);
        if (index >= pool_state.runner.size() || pool_state.runner[index] == 0)
            return -1;
        id = pool_state.runner[index];
    }
    std::error_code error;
    fs::path wanted = fs::weakly_canonical(jobs[index].source, error);
    fs::path fd_dir = "/proc/" + std::to_string(id) + "/fd";
    if (error || !fs::exists(fd_dir, error))
        return -1;
    for (const fs::directory_entry &entry : fs::directory_iterator(fd_dir, error)) {
        std::error_code link_error;
        if (fs::read_symlink(entry.path(), link_error) != wanted || link_error)
            continue;
        std::ifstream info("/proc/" + std::to_string(id) + "/fdinfo/" + entry.path().filename().string());
        std::string key;
        int64_t position;
        if (info >> key >> position && key == "pos:")
            return position;
    }
    return -1;
}

void kill_media_workers()
{
    for (std::atomic<intptr_t> &slot : running_workers) {
        intptr_t worker = slot.load();
        if (worker == 0)
            continue;
#if defined(_WIN32)
        TerminateProcess(HANDLE(worker), 1);
        WaitForSingleObject(HANDLE(worker), 5000);
#else
        kill(pid_t(worker), SIGKILL);
        int status;
        while (waitpid(pid_t(worker), &status, 0) < 0 && errno == EINTR) {
        }
#endif
    }
}

int processor_count()
{
    unsigned count = std::thread::hardware_concurrency();
    return count == 0 ? 1 : int(count);
}

int run_media_worker(long parent)
{
    (void)parent;  // checked where the system tells a process its parent
#if defined(_WIN32)
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
#elif defined(__linux__)
    // A worker ends with the command that started it (killed, or ended by a
    // signal whose handler removed the temporary files), rather than go on
    // writing a file that nobody will remove.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != pid_t(parent))
        return 1;  // the command ended before the worker was ready
#endif
    for (;;) {
        std::string fields[3];
        for (std::string &field : fields) {
            int c;
            while ((c = std::getchar()) != EOF && c != '\0')
                field.push_back(char(c));
            if (c == EOF)
                return fields[0].empty() ? 0 : 1;
        }
        int level = std::atoi(fields[0].c_str());
        uint16_t status = compress_job(fields[1], fields[2], level);
        std::printf("%u\n", unsigned(status));
        std::fflush(stdout);
    }
}
