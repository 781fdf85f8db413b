// The writing of kspack media (see media.h): every file to a temporary
// name on the media (compressed by the worker pool, or copied plain),
// setup.inf and the boot files too, then the earlier media removed and the
// new files renamed into place, setup.inf last.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "boot/setup_inf.h"
#include "common/error_code.h"
#include "exports/gzip_file.h"
#include "tools/base/os.h"
#include "tools/base/progress.h"
#include "tools/base/report.h"
#include "tools/media/media.h"
#include "tools/media/temporaries.h"
#include "tools/media/workers.h"

namespace fs = std::filesystem;

namespace {

// Progress over all files: bytes of the finished files plus the read
// positions of the ones being compressed.
struct MediaProgress {
    ProgressLine line;
    std::atomic<int64_t> done{0};
    std::atomic<size_t> started{0};
    std::vector<size_t> running;  // guarded by line.mutex: jobs being compressed
    size_t count = 0;             // files in all
};

std::string label_media_progress(const std::string &name, size_t position, size_t count)
{
    return "media " + name + " (" + std::to_string(position) + " of " + std::to_string(count) + ")";
}

void note_started(MediaProgress *progress, const std::vector<MediaFile> &files, const std::vector<size_t> &job_file,
                  size_t job)
{
    size_t position = ++progress->started;
    std::lock_guard lock(progress->line.mutex);
    progress->running.push_back(job);
    progress->line.label = label_media_progress(files[job_file[job]].name, position, progress->count);
}

void note_finished(MediaProgress *progress, const std::vector<MediaFile> &files, const std::vector<size_t> &job_file,
                   size_t job)
{
    progress->done += files[job_file[job]].size;
    std::lock_guard lock(progress->line.mutex);
    progress->running.erase(std::find(progress->running.begin(), progress->running.end(), job));
}

// True when the gzip member at path records size input bytes (its trailer
// holds the count modulo 2^32), so that the source did not grow or shrink
// between the check and its compression.
bool read_bytes_match_size(const std::string &path, int64_t size)
{
    uint32_t recorded;
    return read_gzip_recorded_size(path.c_str(), &recorded) && recorded == uint32_t(uint64_t(size));
}

// The files to compress, as jobs for the worker pool.
struct CompressPlan {
    std::vector<CompressJob> jobs;
    std::vector<size_t> job_file;  // per job: its file
    int64_t total = 0;             // bytes of all files, for the progress line
};

// One job per file that may be compressed and is not empty, each with a
// fresh temporary on the media to compress into. The largest files are
// handed out first, so that one of them does not start last and keep a
// single worker busy after the others are done. "" or why not.
std::string plan_compression(const MediaArguments &args, const std::vector<MediaFile> &files, CompressPlan *plan)
{
    std::vector<size_t> order(files.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&files](size_t a, size_t b) { return files[a].size > files[b].size; });
    for (size_t i : order) {
        const MediaFile &file = files[i];
        plan->total += file.size;
        if (must_stay_plain(file.name) || file.size == 0)
            continue;
        CompressJob job;
        std::string why = create_media_temporary(&job.destination);
        if (!why.empty())
            return why;
        job.source = file.source.string();
        job.level = args.level;
        job.threads = unsigned(args.threads);
        plan->jobs.push_back(job);
        plan->job_file.push_back(i);
    }
    return "";
}

// Runs the jobs on the worker pool under a progress line over all files;
// "" or why the pool broke.
std::string compress_files(const MediaArguments &args, const std::vector<MediaFile> &files, CompressPlan *plan)
{
    MediaProgress progress;
    progress.count = plan->jobs.size();
    std::vector<CompressJob> &jobs = plan->jobs;
    // The watcher reads the running list while it holds line.mutex.
    // The line is drawn at once, before a worker has reported its first
    // file: it names the file handed out first, which is the first to start.
    std::string first_label = jobs.empty() ? "media" : label_media_progress(files[plan->job_file[0]].name, 1, jobs.size());
    start_progress(&progress.line, first_label, plan->total, [&progress, &jobs] {
        int64_t done = progress.done;
        for (size_t job : progress.running)
            done += std::max<int64_t>(0, compress_job_position(jobs, job));
        return done;
    });
    CompressEvents events;
    events.started = [&](size_t job) { note_started(&progress, files, plan->job_file, job); };
    events.finished = [&](size_t job) { note_finished(&progress, files, plan->job_file, job); };
    int workers = args.jobs > 0 ? args.jobs : os_processor_count();
    std::string broken = run_compress_jobs(&jobs, workers, events);
    stop_progress(&progress.line);
    return broken;
}

// Why the first job that ran and failed failed, or "". ZIP reports most
// file failures as one status: look at the files again for the real cause
// (the temporary's own name means nothing to the user; the media directory
// does).
std::string find_failed_job(const MediaArguments &args, const std::vector<CompressJob> &jobs)
{
    for (const CompressJob &job : jobs) {
        if (!job.done || job.status == 0)
            continue;
        if (std::string reason = find_input_problem(job.source); !reason.empty())
            return job.source + ": " + reason;
        if (std::string reason = find_output_problem(job.destination, 0); !reason.empty())
            return args.media_dir + ": " + reason;
        return "compressing " + job.source + " failed (status " + std::to_string(job.status) + ": " +
               error_message(job.status) + ")";
    }
    return "";
}

// Keeps the compressed form of each file when it is smaller, else copies
// the file plain; "" or why not (a source that changed its size too).
std::string choose_forms(std::vector<MediaFile> *files)
{
    for (MediaFile &file : *files) {
        int64_t packed = file.temporary.empty() ? -1 : file_size_or_minus_one(file.temporary);
        if (packed >= 0 && !read_bytes_match_size(file.temporary, file.size))
            return file.source.string() + " changed its size while it was compressed";
        if (packed >= 0 && packed < file.size) {
            file.compressed = true;
            file.stored = packed;
            continue;
        }
        discard_media_temporary(&file.temporary);
        std::string why = copy_to_media_temporary(file.source, &file.temporary);
        if (!why.empty())
            return why;
        file.compressed = false;
        file.stored = file_size_or_minus_one(file.temporary);
        if (file.stored != file.size)
            return file.source.string() + " changed its size while it was read";
    }
    return "";
}

}  // namespace

// Writes every file to a temporary name on the media: compressed when that
// is smaller, else plain. Returns "" or why it failed.
std::string write_temporaries(const MediaArguments &args, std::vector<MediaFile> *files)
{
    CompressPlan plan;
    if (std::string why = plan_compression(args, *files, &plan); !why.empty())
        return why;
    std::string broken = compress_files(args, *files, &plan);
    for (size_t j = 0; j < plan.jobs.size(); ++j)
        (*files)[plan.job_file[j]].temporary = plan.jobs[j].destination;
    if (!broken.empty())
        return broken;
    if (std::string why = find_failed_job(args, plan.jobs); !why.empty())
        return why;
    return choose_forms(files);
}

namespace {

std::string remove_media_file(const fs::path &path)
{
    std::error_code error;
    fs::remove(path, error);
    return error ? "cannot remove " + path.string() + ": " + error.message() : "";
}

// Writes setup.inf and copies the boot files to temporary names on the
// media, so that a full disk is met while the earlier media are still
// whole. Returns "" or why it failed.
std::string write_media_extras(const MediaArguments &args, const std::vector<MediaFile> &files,
                               const MediaReport &report, MediaExtras *extras)
{
    std::vector<std::string> names;
    names.reserve(files.size());
    for (const MediaFile &file : files)
        names.push_back(file.name);
    std::string why =
        write_media_temporary(format_setup_inf(args.title, args.no_space, args.copy_failed, names), &extras->setup_inf);
    for (size_t i = 0; i < report.boot_sources.size() && why.empty(); ++i) {
        extras->boot.emplace_back();
        why = copy_to_media_temporary(report.boot_sources[i], &extras->boot.back());
    }
    return why;
}

// Removes the folders of the removed earlier files that are empty now,
// deepest first; a folder that still holds something stays.
void remove_emptied_folders(const fs::path &media, const std::vector<std::string> &removed)
{
    std::vector<std::string> folders;
    for (const std::string &name : removed)
        for (const std::string &folder : folders_of(name))
            folders.push_back(folder);
    std::sort(folders.begin(), folders.end(), [](const std::string &a, const std::string &b) {
        return a.size() != b.size() ? a.size() > b.size() : a < b;
    });
    folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
    for (const std::string &folder : folders) {
        std::error_code error;
        if (fs::is_empty(media / host_relative_path(folder), error))
            fs::remove(media / host_relative_path(folder), error);
    }
}

// Renames a temporary to name below media, making the folders of name first.
std::string commit_into_folder(std::string *temporary, const fs::path &media, const std::string &name)
{
    fs::path destination = media / host_relative_path(name);
    std::error_code error;
    fs::create_directories(destination.parent_path(), error);
    if (error)
        return "cannot create " + destination.parent_path().string() + ": " + error.message();
    return commit_media_temporary(temporary, destination);
}

// Puts the new media in place of the earlier ones: every file is written
// already, so that only removals and renames are left. setup.inf goes
// first and comes back last, so that a media directory that holds one
// holds the files it lists.
std::string commit_media(const MediaArguments &args, std::vector<MediaFile> *files, const MediaReport &report,
                         MediaExtras *extras)
{
    fs::path media(args.media_dir);
    std::string why = remove_media_file(media / kSetupFileName);
    for (const std::string &name : report.removed)
        if (why.empty())
            why = remove_media_file(media / host_relative_path(name));
    for (const std::string &name : report.replaced)
        if (why.empty())
            why = remove_media_file(media / host_relative_path(name));
    if (why.empty())
        remove_emptied_folders(media, report.removed);
    for (MediaFile &file : *files)
        if (why.empty())
            why = commit_into_folder(&file.temporary, media, media_name(file));
    for (size_t i = 0; i < extras->boot.size(); ++i)
        if (why.empty())
            why = commit_media_temporary(&extras->boot[i], media / kBootFileNames[i]);
    if (why.empty())
        why = commit_media_temporary(&extras->setup_inf, media / kSetupFileName);
    return why;
}

}  // namespace

std::string write_media(const MediaArguments &args, MediaPlan *plan)
{
    std::error_code error;
    fs::create_directories(args.media_dir, error);
    if (error)
        return "cannot create " + args.media_dir + ": " + error.message();
    arm_media_temporaries(args.media_dir, !plan->earlier.exists);
    std::string why = write_temporaries(args, &plan->files);
    MediaExtras extras;
    if (why.empty())
        why = write_media_extras(args, plan->files, plan->report, &extras);
    if (why.empty())
        why = commit_media(args, &plan->files, plan->report, &extras);
    if (!why.empty()) {
        remove_media_temporaries();
        return why;
    }
    disarm_media_temporaries();
    return "";
}
