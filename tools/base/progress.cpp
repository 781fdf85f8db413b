// The progress line (see progress.h).
#include "tools/base/progress.h"

#include <atomic>
#include <chrono>
#include <cstdio>

#include "tools/base/report.h"
#include "tools/base/interrupts.h"
#include "tools/base/os.h"

namespace {

constexpr double kFirstRateSeconds = 0.5;
constexpr const char kEraseLine[] = "\r\033[K";

// Set while a line may be on the screen, for the interrupt hook.
std::atomic<bool> line_showing{false};

// Runs inside a signal handler: write(2) only.
void erase_line_on_interrupt()
{
    if (line_showing.load())
        os_write_to_stderr(kEraseLine, sizeof kEraseLine - 1);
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
           os_is_terminal(stderr);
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
