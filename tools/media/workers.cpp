// The worker processes of kspack media (see media_workers.h).
//
// The pool starts all its workers from the calling thread, one after the
// other, before any job runs: each worker inherits only its own two pipe
// ends (the others are close-on-exec, on Windows not inheritable, and the
// child's ends are closed in this process right after the start), so that
// a worker sees the end of its input as soon as this process closes it.
// Then one thread per worker takes the next job, sends it, and waits for the
// answer. A worker that dies or answers garbage ends the pool.
#include "tools/media/workers.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "exports/compress_stream.h"
#include "kspack16.h"
#include "tools/base/os.h"

namespace {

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

// Starts every worker of the pool, each inheriting only its own pipes;
// false when one cannot be started (those started are in the pool).
bool start_pool(std::vector<WorkerProcess> *pool)
{
    const std::vector<std::string> arguments = {"media", "--worker", std::to_string(os_process_id())};
    for (WorkerProcess &worker : *pool) {
        if (!start_worker_process(&worker, arguments))
            return false;
        enter_running(worker.process);
    }
    return true;
}

void stop_worker(WorkerProcess *worker)
{
    if (worker->process != 0)
        leave_running(worker->process);
    stop_worker_process(worker);
}

std::string encode_job(const CompressJob &job)
{
    std::string bytes = std::to_string(job.level);
    bytes += '\0';
    bytes += std::to_string(job.threads);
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

void serve_from_worker(PoolRun *run, WorkerProcess *worker)
{
    size_t index;
    while (take_job(run, &index)) {
        const CompressJob &job = (*run->jobs)[index];
        mark_runner(index, worker_process_id(*worker));
        if (run->events->started)
            run->events->started(index);
        std::string answer;
        if (!write_to_worker(*worker, encode_job(job)) || !read_line_from_worker(*worker, &answer) ||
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

// ZIP's compression on threads threads (0: on every core for a source of
// 16 MB or more, else on one), the same bytes whatever the count: the media
// are then not bound to wait for their largest file on one core.
uint16_t compress_job(const std::string &source, const std::string &destination, int level, unsigned threads)
{
    constexpr int64_t kManyCoreInput = 16 * 1000 * 1000;
    const bool large = file_size_or_minus_one(source) >= kManyCoreInput;
    const unsigned chosen = threads != 0 ? threads : large ? unsigned(os_processor_count()) : 1;
    return compress_file(source.c_str(), destination.c_str(), int16_t(level), chosen);
}

void serve_in_process(PoolRun *run)
{
    size_t index;
    const long self = os_process_id();
    while (take_job(run, &index)) {
        CompressJob &job = (*run->jobs)[index];
        mark_runner(index, self);
        if (run->events->started)
            run->events->started(index);
        finish_job(run, index, compress_job(job.source, job.destination, job.level, job.threads));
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
    // A worker that dies must not end this process through SIGPIPE; the
    // failed write reports it instead.
    ignore_broken_pipe(true);
    std::vector<WorkerProcess> pool(wanted);
    std::string failure;
    if (start_pool(&pool)) {
        std::vector<std::thread> threads;
        for (WorkerProcess &worker : pool)
            threads.emplace_back(serve_from_worker, &run, &worker);
        for (std::thread &thread : threads)
            thread.join();
        failure = run.failure;
    } else {
        failure = "cannot start a compressing worker process";
    }
    for (WorkerProcess &worker : pool)
        stop_worker(&worker);
    ignore_broken_pipe(false);
    return failure;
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
    return open_file_position(id, jobs[index].source);
}

void kill_media_workers()
{
    for (std::atomic<intptr_t> &slot : running_workers) {
        intptr_t worker = slot.load();
        if (worker == 0)
            continue;
        kill_worker_process(worker);
    }
}

int run_media_worker(long parent)
{
    if (!prepare_worker_process(parent))
        return 1;  // the command ended before the worker was ready
    for (;;) {
        std::string fields[4];
        for (std::string &field : fields) {
            int c;
            while ((c = std::getchar()) != EOF && c != '\0')
                field.push_back(char(c));
            if (c == EOF)
                return fields[0].empty() ? 0 : 1;
        }
        int level = std::atoi(fields[0].c_str());
        unsigned threads = unsigned(std::strtoul(fields[1].c_str(), nullptr, 10));
        uint16_t status = compress_job(fields[2], fields[3], level, threads);
        std::printf("%u\n", unsigned(status));
        std::fflush(stdout);
    }
}
