// Compressing many files at once for kspack media.
//
// The library's engines keep their state in one record per process, so ZIP
// calls of one process take turns. To compress N files at a time the command
// starts N worker processes, each the kspack executable itself run as
// `kspack media --worker`, and hands each one file at a time through a pipe.
// Every file is compressed by the same ZIP call whichever process runs it
// (a file of 16 MB or more by the many-core compressor on every core, which
// writes ZIP's bytes), so the output does not depend on the number of
// workers.
//
// Worker protocol, on the worker's standard input and output (binary),
// after `kspack media --worker PARENT_PID` started it:
// a job is the level and the thread count (0: chosen by the size) in
// decimal, the source path and the destination path, each ended by a NUL
// byte; the answer is ZIP's status in decimal and a line
// feed. The worker ends when its input ends.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct CompressJob {
    std::string source;       // file to compress
    std::string destination;  // file ZIP writes (a temporary name on the media)
    int level = 9;            // 1..9
    unsigned threads = 0;     // compression threads; 0: every core for 16 MB or more, else one
    uint16_t status = 11;     // ZIP's status once run; 11 until then
    bool done = false;        // set once the job ran (status is its result)
};

// Called on the pool's threads when a job starts and when it has ended
// (status set); index is the job's place in the vector. Must be thread-safe.
struct CompressEvents {
    std::function<void(size_t index)> started;
    std::function<void(size_t index)> finished;
};

// Runs every job of *jobs, up to workers at a time (workers < 2: one at a time
// in this process, without worker processes), and stops handing out new jobs
// after the first one that fails. Returns "" when every job ran with status
// 0, else the reason the pool could not run them (a worker could not be
// started or died); a job that ran and failed is reported through its status,
// the return value is then "". events may be empty.
std::string run_compress_jobs(std::vector<CompressJob> *jobs, int workers, const CompressEvents &events);

// The read position in source of the process that runs job index, or -1
// when it cannot be found out (no /proc, or the job is not running).
int64_t compress_job_position(const std::vector<CompressJob> &jobs, size_t index);

// Ends every worker process at once and waits for it (SIGKILL; on Windows
// TerminateProcess), so that none goes on writing a temporary file that is
// about to be removed. Async-signal-safe: the interrupt cleanup calls it.
void kill_media_workers();

// The worker's loop (kspack media --worker PARENT_PID); returns its exit
// status. parent is the process id of the command that started it.
int run_media_worker(long parent);
