// The progress line (see progress.h). The read position of a file opened
// by a library call is taken from /proc/self/fdinfo, found through the
// /proc/self/fd link that names the file.
#include "tools/progress.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>

#if defined(_WIN32)
#include <io.h>
#define kspack_isatty _isatty
#define kspack_fileno _fileno
#define kspack_write _write
#else
#include <unistd.h>
#define kspack_isatty isatty
#define kspack_fileno fileno
#define kspack_write ::write
#endif

#include "tools/errors.h"
#include "tools/safe_output.h"

namespace fs = std::filesystem;

namespace {

constexpr double kFirstRateSeconds = 0.5;
constexpr const char kEraseLine[] = "\r\033[K";

// Set while a line may be on the screen, for the interrupt hook.
std::atomic<bool> line_showing{false};

// Runs inside a signal handler: write(2) only.
void erase_line_on_interrupt()
{
    if (line_showing.load())
        (void)!kspack_write(2, kEraseLine, sizeof kEraseLine - 1);
}

struct Unit {
    double bytes;
    const char *name;
};

Unit unit_for(int64_t total)
{
    if (total >= (int64_t(10) << 30))
        return {1024.0 * 1024.0 * 1024.0, "GiB"};
    return {1024.0 * 1024.0, "MiB"};
}

// ", 85.2 MiB/s" once enough time has passed for a meaningful rate; "" before.
std::string rate_text(const Unit &unit, int64_t bytes, double seconds)
{
    if (seconds < kFirstRateSeconds)
        return "";
    char text[48];
    std::snprintf(text, sizeof text, ", %.1f %s/s", double(bytes) / unit.bytes / seconds, unit.name);
    return text;
}

// ", ETA 0:03" (or h:mm:ss) from the share of the input read so far; ""
// before the first rate or when nothing or everything has been read.
std::string eta_text(int64_t input_done, int64_t total, double seconds)
{
    if (seconds < kFirstRateSeconds || input_done <= 0 || input_done >= total)
        return "";
    auto left = int64_t(seconds * double(total - input_done) / double(input_done) + 0.5);
    char text[48];
    if (left >= 3600)
        std::snprintf(text, sizeof text, ", ETA %d:%02d:%02d", int(left / 3600), int(left / 60 % 60),
                      int(left % 60));
    else
        std::snprintf(text, sizeof text, ", ETA %d:%02d", int(left / 60), int(left % 60));
    return text;
}

int percent_of(int64_t done, int64_t total)
{
    return total > 0 ? int(done * 100 / total) : 100;
}

void run_watcher(ProgressLine *line)
{
    const auto start = std::chrono::steady_clock::now();
    std::unique_lock lock(line->mutex);
    do {
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        int64_t input = line->input_done();
        if (input < 0)
            continue;
        std::string text;
        if (line->output_done) {
            int64_t output = line->output_done();
            text = format_expand_progress(line->label, output < 0 ? 0 : output, input, line->total, seconds);
        } else {
            text = format_progress(line->label, input, line->total, seconds);
        }
        std::fprintf(stderr, "%s%s\033[K", kEraseLine, text.c_str());
        std::fflush(stderr);
    } while (!line->wake.wait_for(lock, std::chrono::milliseconds(250), [line] { return line->stopping; }));
}

void start_watcher(ProgressLine *line, const std::string &label, int64_t total, ProgressMeasure input_done,
                   ProgressMeasure output_done)
{
    if (!progress_wanted(total))
        return;
    line->stopping = false;
    line->label = label;
    line->total = total;
    line->input_done = std::move(input_done);
    line->output_done = std::move(output_done);
    line_showing.store(true);
    set_interrupt_hook(erase_line_on_interrupt);
    line->watcher = std::thread(run_watcher, line);
}

}  // namespace

bool progress_wanted(int64_t total)
{
    return total >= kProgressThreshold && report_verbosity() != Verbosity::quiet &&
           kspack_isatty(kspack_fileno(stderr));
}

void start_progress(ProgressLine *line, const std::string &label, int64_t total, ProgressMeasure input_done)
{
    start_watcher(line, label, total, std::move(input_done), nullptr);
}

void start_expand_progress(ProgressLine *line, const std::string &label, int64_t total, ProgressMeasure input_done,
                           ProgressMeasure output_done)
{
    start_watcher(line, label, total, std::move(input_done), std::move(output_done));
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
    std::fprintf(stderr, "%s", kEraseLine);
    std::fflush(stderr);
    line_showing.store(false);
    set_interrupt_hook(nullptr);
}

std::string format_progress(const std::string &label, int64_t done, int64_t total, double seconds)
{
    if (done > total)
        done = total;
    const Unit unit = unit_for(total);
    char text[96];
    std::snprintf(text, sizeof text, ": %.1f / %.1f %s (%d%%)", double(done) / unit.bytes,
                  double(total) / unit.bytes, unit.name, percent_of(done, total));
    return label + text + rate_text(unit, done, seconds) + eta_text(done, total, seconds);
}

std::string format_expand_progress(const std::string &label, int64_t written, int64_t input_done, int64_t total,
                                   double seconds)
{
    if (input_done > total)
        input_done = total;
    const Unit unit = unit_for(total);
    char text[64];
    std::snprintf(text, sizeof text, ": %.1f %s written", double(written) / unit.bytes, unit.name);
    std::string line = label + text + rate_text(unit, written, seconds);
    std::snprintf(text, sizeof text, ", %d%% of input read", percent_of(input_done, total));
    // The ETA comes from the share of the input read: the size of the
    // output is not known before its end.
    return line + text + eta_text(input_done, total, seconds);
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
