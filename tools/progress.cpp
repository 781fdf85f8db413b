// The progress line (see progress.h). The read position of a file opened
// by a library call is taken from /proc/self/fdinfo, found through the
// /proc/self/fd link that names the file.
#include "tools/progress.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>

#if defined(_WIN32)
#include <io.h>
#define kspack_isatty _isatty
#define kspack_fileno _fileno
#else
#include <unistd.h>
#define kspack_isatty isatty
#define kspack_fileno fileno
#endif

namespace fs = std::filesystem;

namespace {

double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void run_watcher(ProgressLine *line)
{
    std::unique_lock lock(line->mutex);
    do {
        double seconds = seconds_since(line->start);
        int64_t done = line->measure();
        if (done < 0)
            continue;
        line->drawn = true;
        std::fprintf(stderr, "\r%s\033[K", format_progress(line->label, done, line->total, seconds).c_str());
        std::fflush(stderr);
    } while (!line->wake.wait_for(lock, std::chrono::milliseconds(250), [line] { return line->stopping; }));
}

}  // namespace

bool progress_wanted(int64_t total)
{
    return total >= kProgressThreshold && kspack_isatty(kspack_fileno(stderr));
}

void start_progress(ProgressLine *line, const std::string &label, int64_t total, ProgressMeasure measure)
{
    if (!progress_wanted(total))
        return;
    line->stopping = false;
    line->drawn = false;
    line->start = std::chrono::steady_clock::now();
    line->label = label;
    line->total = total;
    line->measure = std::move(measure);
    line->watcher = std::thread(run_watcher, line);
}

void stop_progress(ProgressLine *line)
{
    if (!line->watcher.joinable())
        return;
    {
        std::lock_guard lock(line->mutex);
        line->stopping = true;
    }
    line->wake.notify_all();
    line->watcher.join();
    // An operation over before the watcher found anything to measure (its
    // file not yet open at the first look, or already closed) still shows
    // its line once, complete, before it is cleared.
    if (!line->drawn)
        std::fprintf(stderr, "\r%s\033[K",
                     format_progress(line->label, line->total, line->total, seconds_since(line->start)).c_str());
    std::fprintf(stderr, "\r\033[K");
    std::fflush(stderr);
}

std::string format_progress(const std::string &label, int64_t done, int64_t total, double seconds)
{
    const double mb = 1024.0 * 1024.0;
    if (done > total)
        done = total;
    char text[160];
    double rate = seconds > 0 ? double(done) / mb / seconds : 0.0;
    int percent = total > 0 ? int(done * 100 / total) : 100;
    std::snprintf(text, sizeof text, ": %.1f of %.1f MB (%d%%), %.1f MB/s", double(done) / mb,
                  double(total) / mb, percent, rate);
    return label + text;
}

int64_t open_file_position(const std::string &path)
{
    std::error_code error;
    fs::path wanted = fs::weakly_canonical(path, error);
    if (error || !fs::exists("/proc/self/fd", error))
        return -1;
    for (const fs::directory_entry &entry : fs::directory_iterator("/proc/self/fd", error)) {
        std::error_code link_error;
        if (fs::read_symlink(entry.path(), link_error) != wanted || link_error)
            continue;
        std::ifstream info("/proc/self/fdinfo/" + entry.path().filename().string());
        std::string key;
        int64_t position;
        if (info >> key >> position && key == "pos:")
            return position;
    }
    return -1;
}

int64_t file_size_or_minus_one(const std::string &path)
{
    std::error_code error;
    auto size = fs::file_size(path, error);
    return error ? -1 : int64_t(size);
}

uint16_t run_with_progress(const std::string &label, const std::string &source,
                           const std::function<uint16_t()> &call)
{
    ProgressLine line;
    start_progress(&line, label, file_size_or_minus_one(source), [source] { return open_file_position(source); });
    uint16_t result = call();
    stop_progress(&line);
    return result;
}
