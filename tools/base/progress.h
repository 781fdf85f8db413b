// A progress line on stderr for long operations, redrawn in place a few
// times a second by a watcher thread while the operation runs on the
// calling thread:
//
//   zip big.iso: 12.5 / 40.0 MiB (31%), 85.2 MiB/s, ETA 0:03
//   unzip big.gz: 120.0 MiB written, 210.4 MiB/s, 31% of input read, ETA 0:05
//
// The unit (MiB, or GiB for totals of 10 GiB and more) is chosen once per
// line from the input's size and used for every figure of it. Rate and ETA
// appear once half a second has passed, so that the first readings do not
// report a rate measured over a few microseconds. The line appears only
// when stderr is a terminal, the input is at least kProgressThreshold bytes
// and the command is not quiet; otherwise start_progress starts nothing.
// The watcher only reads: it polls measure functions (a counter that the
// operation updates, or the read position of a file that a library call
// has open) and never touches the operation's state. stop_progress joins it
// and erases the line; an interrupt (interrupts.h) erases it too.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

// Inputs smaller than this finish too quickly to need a progress line.
inline constexpr int64_t kProgressThreshold = 4 << 20;

// Returns a count of bytes done so far (or -1 when not known right now);
// called from the watcher thread.
using ProgressMeasure = std::function<int64_t()>;

struct ProgressLine {
    std::thread watcher;            // running while the line is shown
    std::mutex mutex;               // guards stopping
    std::condition_variable wake;   // signals stopping
    bool stopping = false;
    std::string label;              // what is being done, e.g. "zip big.iso"
    int64_t total = 0;              // input bytes the operation reads in all
    ProgressMeasure input_done;     // input bytes read so far
    ProgressMeasure output_done;    // output bytes written so far; empty for a compression line
};

// True when a progress line would be shown for an input of total bytes.
bool progress_wanted(int64_t total);

// Starts the watcher of a compression line (input read of total) when
// progress_wanted(total). Requires: line is not running. The measure must
// stay callable until stop_progress returns.
void start_progress(ProgressLine *line, const std::string &label, int64_t total, ProgressMeasure input_done);

// Starts the watcher of an expansion line: output written and its rate,
// with the share of the total input read and the ETA from it.
void start_expand_progress(ProgressLine *line, const std::string &label, int64_t total, ProgressMeasure input_done,
                           ProgressMeasure output_done);

// Stops the watcher, if any, and erases its line. Safe to call twice.
void stop_progress(ProgressLine *line);

// The text of a compression line after seconds: done of total input bytes.
std::string format_progress(const std::string &label, int64_t done, int64_t total, double seconds);

// The text of an expansion line: written output bytes, input_done of total.
std::string format_expand_progress(const std::string &label, int64_t written, int64_t input_done, int64_t total,
                                   double seconds);
