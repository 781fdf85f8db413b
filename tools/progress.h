// A progress line on stderr for long operations: bytes done, the share of
// the total, and the rate, redrawn in place a few times a second by a
// watcher thread while the operation runs on the calling thread.
//
// The line appears only when stderr is a terminal and the input is at least
// kProgressThreshold bytes; otherwise start_progress starts nothing and the
// command stays quiet. The watcher only reads: it polls a measure function
// (typically the read position of a file that a library call has open) and
// never touches the operation's state. stop_progress joins it and clears
// the line, so the command's own output starts on a clean line.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

// Inputs smaller than this finish too quickly to need a progress line.
inline constexpr int64_t kProgressThreshold = 4 << 20;

// Returns the bytes done so far; called from the watcher thread.
using ProgressMeasure = std::function<int64_t()>;

struct ProgressLine {
    std::thread watcher;            // running while the line is shown
    std::mutex mutex;               // guards stopping
    std::condition_variable wake;   // signals stopping
    bool stopping = false;
    std::string label;              // what is being done, e.g. "zip big.iso"
    int64_t total = 0;              // bytes the operation will do in all
    ProgressMeasure measure;
    bool drawn = false;             // the watcher has drawn the line (guarded by mutex)
    std::chrono::steady_clock::time_point start;
};

// True when a progress line would be shown for total bytes.
bool progress_wanted(int64_t total);

// Starts the watcher when progress_wanted(total). Requires: line is not
// running. The measure must stay callable until stop_progress returns.
void start_progress(ProgressLine *line, const std::string &label, int64_t total, ProgressMeasure measure);

// Stops the watcher, if any, and erases its line. Safe to call twice.
void stop_progress(ProgressLine *line);

// The text of one progress line, e.g. "zip a.iso: 12.5 of 40.0 MB (31%), 85.2 MB/s".
std::string format_progress(const std::string &label, int64_t done, int64_t total, double seconds);

// The read position of a file that this process has open under path (as a
// library call that opened it keeps it), or -1 when it cannot be found out.
// On systems without /proc this is always -1.
int64_t open_file_position(const std::string &path);

// Runs call, a library call that reads the file source, with a progress
// line over its reading (when progress_wanted for the size of source), and
// returns what call returns.
uint16_t run_with_progress(const std::string &label, const std::string &source,
                           const std::function<uint16_t()> &call);

// The size of the file at path, or -1.
int64_t file_size_or_minus_one(const std::string &path);
