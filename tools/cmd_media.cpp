// kspack media: prepares installation media for the bootstrapper.
//
//   kspack media SOURCE_DIR LIST MEDIA_DIR [options]
//   kspack media --program NAME SOURCE_DIR MEDIA_DIR [options]
//   kspack media --verify MEDIA_DIR [SOURCE_DIR]
//   kspack media --single-file SETUP.EXE [--program NAME] SOURCE_DIR [LIST]
//   kspack media --verify SETUP.EXE [SOURCE_DIR]
//   kspack media --try MEDIA_DIR|SETUP.EXE [--probe]   (Linux, under Wine: media_try.h)
//
// --single-file writes one program instead of a media directory: the stub
// KSSTUB16.EXE followed by a payload with setup.inf and the files
// (single_file.h); the checks and the choice of forms are the same.
//
// LIST names the files to stage, one per line, relative to SOURCE_DIR; the
// last one is the program the bootstrapper starts; "/" or "\" separate
// folders, which MEDIA_DIR mirrors. Without LIST, --program takes every
// file below SOURCE_DIR, sorted, the program last.
//
// A run works in three steps, so that a failure leaves the media directory
// as it was. First every name, header text, source file, the boot files and
// the media directory are checked (media_plan.h): when anything would keep
// the bootstrapper from staging the media, or would touch a file that is not
// part of earlier media, nothing is written. Then every file is written to
// a temporary name on the media, compressed through ZIP (N files at a time
// in worker processes, media_workers.h) or copied plain, whichever is
// smaller; setup.inf and the boot files too. Only when all of them are
// there, the files of the earlier media (those its setup.inf lists, in
// either form) are removed and the new files are renamed into place,
// setup.inf last.
// A rename replaces a link that stands at a name instead of writing through
// it.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "boot/setup_inf.h"
#include "common/error_code.h"
#include "kspack16.h"
#include "tools/cli_common.h"
#include "tools/code_page.h"
#include "tools/commands.h"
#include "tools/errors.h"
#include "tools/media_plan.h"
#include "tools/media_temporaries.h"
#include "tools/media_try.h"
#include "tools/media_workers.h"
#include "tools/progress.h"
#include "tools/single_file.h"

namespace fs = std::filesystem;

namespace {

const char *const kBootFiles[] = {"KSBOOT16.EXE", "KSPACK16.DLL"};

struct MediaArguments {
    std::vector<std::string> paths;  // SOURCE_DIR [LIST] MEDIA_DIR, or MEDIA_DIR [SOURCE_DIR] with --verify
    std::string source_dir, list, media_dir, boot_dir, program, single_file, screenshots;
    std::string title = "Preparing setup, please wait...";
    std::string no_space = "Not enough disk space to prepare setup.";
    std::string copy_failed = "Setup files could not be copied.";
    int level = 9;
    int jobs = 0;  // 0: one per processor
    bool no_boot = false, dry_run = false, json = false, force = false, verify = false, worker = false;
    bool try_out = false, probe = false;
};

// One file of the media and what became of it.
struct MediaFile {
    std::string name;        // as listed
    std::string where;       // how messages name it, e.g. "files.lst line 3 \"A.TXT\""
    size_t line = 0;         // in LIST; 0 when taken from SOURCE_DIR
    fs::path source;         // SOURCE_DIR/name
    int64_t size = 0;        // of the source
    int64_t stored = -1;     // of what goes to the media; -1 while unknown
    bool compressed = false; // goes to the media in compressed form
    std::string temporary;   // the written file under its temporary name
};

// The files of the media beside the listed ones, under their temporary
// names until they are put in place.
struct MediaExtras {
    std::string setup_inf;
    std::vector<std::string> boot;  // in the order of kBootFiles
};

std::string media_name(const MediaFile &file)
{
    return file.compressed ? compressed_name(file.name) : file.name;
}

// ---- texts for stdout ----------------------------------------------------

std::string json_string(const std::string &text)
{
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
        } else {
            out += char(c);
        }
    }
    return out + "\"";
}

std::string ratio_text(int64_t stored, int64_t size)
{
    if (size == 0 || stored < 0)
        return "-";
    return std::to_string(stored * 1000 / size / 10) + "." + std::to_string(stored * 1000 / size % 10) + "%";
}

std::string form_text(const MediaFile &file)
{
    if (file.stored >= 0)
        return file.compressed ? "compressed" : "plain";
    return must_stay_plain(file.name) ? "plain" : "compress?";
}

void print_table(const std::vector<MediaFile> &files)
{
    size_t width = 4;
    for (const MediaFile &file : files)
        width = std::max(width, file.name.size());
    std::printf("%-*s  %-10s  %12s  %12s  %6s\n", int(width), "name", "form", "size", "stored", "ratio");
    int64_t total = 0, stored = 0;
    for (const MediaFile &file : files) {
        std::string stored_text = file.stored < 0 ? "-" : std::to_string(file.stored);
        std::printf("%-*s  %-10s  %12lld  %12s  %6s\n", int(width), media_name(file).c_str(),
                    form_text(file).c_str(), static_cast<long long>(file.size), stored_text.c_str(),
                    ratio_text(file.stored, file.size).c_str());
        total += file.size;
        stored += file.stored < 0 ? 0 : file.stored;
    }
    std::printf("%-*s  %-10s  %12lld  %12s\n", int(width), "total", "", static_cast<long long>(total),
                files.empty() || files[0].stored < 0 ? "-" : std::to_string(stored).c_str());
}

// The facts a run prints at its end, in text or as JSON.
struct MediaReport {
    const MediaArguments *args;
    const std::vector<MediaFile> *files;
    std::vector<std::string> removed;     // earlier media files removed (or to be removed)
    std::vector<std::string> replaced;    // foreign files replaced (with -f)
    std::vector<fs::path> boot_sources;   // where the boot files come from
};

void print_json(const MediaReport &report)
{
    const MediaArguments &args = *report.args;
    std::printf("{\n  \"media_dir\": %s,\n  \"dry_run\": %s,\n  \"program\": %s,\n  \"files\": [",
                json_string(args.media_dir).c_str(), args.dry_run ? "true" : "false",
                json_string(report.files->back().name).c_str());
    const char *separator = "\n";
    for (const MediaFile &file : *report.files) {
        std::string form = file.stored >= 0 ? (file.compressed ? "compressed" : "plain")
                                            : (must_stay_plain(file.name) ? "plain" : "compressed or plain");
        std::printf("%s    {\"listed\": %s, \"name\": %s, \"form\": %s, \"size\": %lld, \"stored\": %s}", separator,
                    json_string(file.name).c_str(), json_string(file.stored >= 0 ? media_name(file) : file.name).c_str(),
                    json_string(form).c_str(), static_cast<long long>(file.size),
                    file.stored < 0 ? "null" : std::to_string(file.stored).c_str());
        separator = ",\n";
    }
    std::printf("\n  ],\n  \"boot\": [");
    separator = "";
    for (size_t i = 0; i < report.boot_sources.size(); ++i) {
        std::printf("%s{\"name\": %s, \"from\": %s}", separator, json_string(kBootFiles[i]).c_str(),
                    json_string(report.boot_sources[i].string()).c_str());
        separator = ", ";
    }
    auto print_names = [](const char *key, const std::vector<std::string> &names) {
        std::printf(",\n  \"%s\": [", key);
        for (size_t i = 0; i < names.size(); ++i)
            std::printf("%s%s", i ? ", " : "", json_string(names[i]).c_str());
        std::printf("]");
    };
    std::printf("]");
    print_names("removed", report.removed);
    print_names("replaced", report.replaced);
    std::printf("\n}\n");
}

void print_report(const MediaReport &report)
{
    if (report.args->json) {
        print_json(report);
        return;
    }
    const std::vector<MediaFile> &files = *report.files;
    const char *would = report.args->dry_run ? "would be " : "";
    print_table(files);
    std::printf("setup.inf %s %zu file%s; %s starts last\n", report.args->dry_run ? "would list" : "lists",
                files.size(), files.size() == 1 ? "" : "s", files.back().name.c_str());
    for (size_t i = 0; i < report.boot_sources.size(); ++i)
        std::printf("%s %scopied from %s\n", kBootFiles[i], would, report.boot_sources[i].parent_path().string().c_str());
    if (!report.removed.empty())
        std::printf("%zu file%s of the earlier media %sremoved\n", report.removed.size(),
                    report.removed.size() == 1 ? "" : "s", report.args->dry_run ? "would be " : "");
    for (const std::string &name : report.replaced)
        std::printf("%s, not part of the earlier media, %sreplaced (-f)\n", name.c_str(), would);
    if (report.args->dry_run)
        std::printf("dry run: nothing written\n");
}

long process_number()
{
#if defined(_WIN32)
    return long(GetCurrentProcessId());
#else
    return long(getpid());
#endif
}

// ---- checks before writing -----------------------------------------------

// Reads the whole file at path into *text. Returns "" or why it cannot be
// read, in the words of the other file errors ("is a directory", the
// system's reason).
std::string read_whole_file(const std::string &path, std::string *text)
{
    std::error_code error;
    if (fs::is_directory(path, error))
        return "is a directory";
    std::FILE *in = std::fopen(path.c_str(), "rb");
    if (!in)
        return std::strerror(errno);
    text->clear();
    char buffer[1 << 16];
    size_t count;
    while ((count = std::fread(buffer, 1, sizeof buffer, in)) > 0)
        text->append(buffer, count);
    int read_error = std::ferror(in) ? errno : 0;
    std::fclose(in);
    return read_error ? std::strerror(read_error) : "";
}

// Where a Windows build of the bootstrapper may be: --boot-dir, else
// build-win beside the build directory of this program (on Windows: the
// program's own directory), else the project's own build-win.
std::vector<fs::path> boot_directories(const std::string &boot_dir)
{
    if (!boot_dir.empty())
        return {fs::path(boot_dir)};
    std::vector<fs::path> candidates, directories;
    std::error_code error;
#if defined(_WIN32)
    // kspack.exe is built beside KSPACK16.DLL and KSBOOT16.EXE.
    char module[MAX_PATH];
    DWORD length = GetModuleFileNameA(nullptr, module, MAX_PATH);
    if (length > 0 && length < MAX_PATH)
        candidates.push_back(fs::path(std::string(module, length)).parent_path());
#else
    fs::path self = fs::read_symlink("/proc/self/exe", error);
    if (!error)
        candidates.push_back(self.parent_path().parent_path() / "build-win");
#endif
#ifdef KSPACK_PROJECT_DIR
    candidates.push_back(fs::path(KSPACK_PROJECT_DIR) / "build-win");
#endif
    for (const fs::path &candidate : candidates) {
        fs::path place = fs::weakly_canonical(candidate, error);
        if (error)
            place = candidate;
        if (std::find(directories.begin(), directories.end(), place) == directories.end())
            directories.push_back(place);
    }
    return directories;
}

// Finds KSBOOT16.EXE and KSPACK16.DLL, both in the first place that holds
// both; adds a problem when there is none.
std::vector<fs::path> find_boot_files(const std::string &boot_dir, std::vector<std::string> *problems)
{
    std::vector<fs::path> places = boot_directories(boot_dir);
    std::string looked;
    for (const fs::path &place : places) {
        std::error_code error;
        if (fs::is_regular_file(place / kBootFiles[0], error) && fs::is_regular_file(place / kBootFiles[1], error))
            return {place / kBootFiles[0], place / kBootFiles[1]};
        looked += (looked.empty() ? "" : ", ") + place.string();
    }
    problems->push_back(std::string(kBootFiles[0]) + " and " + kBootFiles[1] + " not found (looked in " +
                        (looked.empty() ? "no place" : looked) +
                        "); build them, name their directory with --boot-dir, or give --no-boot for media "
                        "without the bootstrapper");
    return {};
}

// Converts and checks the three header texts.
void prepare_headers(MediaArguments *args, std::vector<std::string> *problems)
{
    const std::pair<const char *, std::string *> headers[] = {
        {"--title", &args->title}, {"--no-space", &args->no_space}, {"--copy-failed", &args->copy_failed}};
    for (const auto &[option, text] : headers) {
        std::string converted;
        std::string why = convert_to_windows_1252(*text, &converted);
        if (why.empty())
            why = check_header_text(converted);
        if (!why.empty())
            problems->push_back(std::string("the text of ") + option + " " + why);
        else
            *text = converted;
    }
}

// What a run writes, by canonical path: never taken from SOURCE_DIR.
std::vector<std::string> outputs_of(const MediaArguments &args)
{
    std::vector<std::string> outputs;
    std::error_code error;
    for (const std::string &path : {args.media_dir, args.single_file})
        if (!path.empty())
            outputs.push_back(fs::weakly_canonical(path, error).string());
    return outputs;
}

// The files to put on the media, from LIST or from SOURCE_DIR.
std::string gather_files(const MediaArguments &args, std::vector<MediaFile> *files)
{
    std::vector<ListedFile> listed;
    if (args.list.empty()) {
        std::string why = list_source_files(args.source_dir, args.program, outputs_of(args), &listed);
        if (!why.empty())
            return why;
    } else {
        std::string text;
        if (std::string why = read_whole_file(args.list, &text); !why.empty())
            return args.list + ": " + why;
        listed = parse_media_list(text);
        if (!args.program.empty())
            place_program_last(&listed, args.program);
    }
    files->clear();
    files->reserve(listed.size());
    for (const ListedFile &item : listed) {
        MediaFile file;
        file.name = item.name;
        file.line = item.line;
        file.where = (item.line == 0 ? std::string("--program") : args.list + " line " + std::to_string(item.line)) +
                     " \"" + item.name + "\"";
        if (item.line == 0 && item.name != args.program)
            file.where = (fs::path(args.source_dir) / host_relative_path(item.name)).string();
        file.source = fs::path(args.source_dir) / host_relative_path(item.name);
        files->push_back(std::move(file));
    }
    return "";
}

// Every reason the run cannot make working media; empty when it can.
std::vector<std::string> check_files(const MediaArguments &args, std::vector<MediaFile> *files)
{
    std::vector<std::string> problems;
    if (files->empty()) {
        problems.push_back(args.list + " names no file; its last line must name the program to start");
        return problems;
    }
    std::error_code error;
    std::string canonical_source = fs::canonical(args.source_dir, error).string();
    if (error) {
        problems.push_back(args.source_dir + ": " + error.message());
        return problems;
    }
    std::string canonical_media = fs::canonical(args.media_dir, error).string();
    if (error)
        canonical_media.clear();
    std::vector<ListedFile> names;
    for (size_t i = 0; i < files->size(); ++i) {
        MediaFile &file = (*files)[i];
        std::string why = check_media_name(file.name);
        if (why.empty())
            why = check_source_file(args.source_dir, canonical_source, canonical_media, file.name);
        if (!why.empty())
            problems.push_back(file.where + ": " + why);
        else
            file.size = file_size_or_minus_one(file.source.string());
        names.push_back({file.name, file.line});
    }
    for (const std::string &collision : find_name_collisions(names, args.list.empty() ? args.source_dir : args.list))
        problems.push_back(collision);
    if (fs::exists(args.media_dir, error) && fs::equivalent(args.source_dir, args.media_dir, error))
        problems.push_back("MEDIA_DIR is SOURCE_DIR; the media must go to a directory of their own");
    return problems;
}

int refuse(const std::vector<std::string> &problems)
{
    for (const std::string &problem : problems)
        report_failure("media: " + problem);
    report_failure("media: nothing written (" + std::to_string(problems.size()) +
                   (problems.size() == 1 ? " problem)" : " problems)"));
    return 1;
}

// ---- writing ---------------------------------------------------------------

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
    std::ifstream in(path, std::ios::binary);
    unsigned char trailer[4];
    if (!in.seekg(-4, std::ios::end) || !in.read(reinterpret_cast<char *>(trailer), 4))
        return false;
    uint32_t recorded = uint32_t(trailer[0]) | uint32_t(trailer[1]) << 8 | uint32_t(trailer[2]) << 16 |
                        uint32_t(trailer[3]) << 24;
    return recorded == uint32_t(uint64_t(size));
}

// Writes every file to a temporary name on the media: compressed when that
// is smaller, else plain. Returns "" or why it failed.
std::string write_temporaries(const MediaArguments &args, std::vector<MediaFile> *files)
{
    fs::path media(args.media_dir);
    std::vector<CompressJob> jobs;
    std::vector<size_t> job_file;  // per job: its file
    int64_t total = 0;
    // The largest files are handed out first, so that one of them does not
    // start last and keep a single worker busy after the others are done.
    std::vector<size_t> order(files->size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [files](size_t a, size_t b) { return (*files)[a].size > (*files)[b].size; });
    for (size_t i : order) {
        MediaFile &file = (*files)[i];
        total += file.size;
        if (must_stay_plain(file.name) || file.size == 0)
            continue;
        CompressJob job;
        std::string why = create_media_temporary(&job.destination);
        if (!why.empty())
            return why;
        job.source = file.source.string();
        job.level = args.level;
        jobs.push_back(job);
        job_file.push_back(i);
    }
    MediaProgress progress;
    progress.count = jobs.size();
    // The watcher reads the running list while it holds line.mutex.
    // The line is drawn at once, before a worker has reported its first
    // file: it names the file handed out first, which is the first to start.
    std::string first_label = jobs.empty() ? "media" : label_media_progress((*files)[job_file[0]].name, 1, jobs.size());
    start_progress(&progress.line, first_label, total, [&progress, &jobs] {
        int64_t done = progress.done;
        for (size_t job : progress.running)
            done += std::max<int64_t>(0, compress_job_position(jobs, job));
        return done;
    });
    CompressEvents events;
    events.started = [&](size_t job) { note_started(&progress, *files, job_file, job); };
    events.finished = [&](size_t job) { note_finished(&progress, *files, job_file, job); };
    int workers = args.jobs > 0 ? args.jobs : processor_count();
    std::string broken = run_compress_jobs(&jobs, workers, events);
    stop_progress(&progress.line);
    for (size_t j = 0; j < jobs.size(); ++j)
        (*files)[job_file[j]].temporary = jobs[j].destination;
    if (!broken.empty())
        return broken;
    for (size_t j = 0; j < jobs.size(); ++j) {
        if (jobs[j].done && jobs[j].status != 0) {
            // ZIP reports most file failures as one status: look at the
            // files again for the real cause (the temporary's own name
            // means nothing to the user; the media directory does).
            if (std::string reason = find_input_problem(jobs[j].source); !reason.empty())
                return jobs[j].source + ": " + reason;
            if (std::string reason = find_output_problem(jobs[j].destination, 0); !reason.empty())
                return args.media_dir + ": " + reason;
            return "compressing " + jobs[j].source + " failed (status " + std::to_string(jobs[j].status) + ": " +
                   error_message(jobs[j].status) + ")";
        }
    }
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
    std::string why = remove_media_file(media / "setup.inf");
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
            why = commit_media_temporary(&extras->boot[i], media / kBootFiles[i]);
    if (why.empty())
        why = commit_media_temporary(&extras->setup_inf, media / "setup.inf");
    return why;
}

int run_media(MediaArguments *args)
{
    std::vector<std::string> problems;
    std::vector<MediaFile> files;
    std::string why = gather_files(*args, &files);
    if (!why.empty())
        return report_failure("media: " + why);
    prepare_headers(args, &problems);
    std::vector<std::string> file_problems = check_files(*args, &files);
    problems.insert(problems.end(), file_problems.begin(), file_problems.end());
    MediaReport report{args, &files, {}, {}, {}};
    if (!args->no_boot)
        report.boot_sources = find_boot_files(args->boot_dir, &problems);
    EarlierMedia earlier;
    why = inspect_media_dir(args->media_dir, &earlier);
    if (!why.empty())
        problems.push_back(why);
    report.removed = earlier.listed;
    std::vector<std::string> names;
    names.reserve(files.size());
    for (const MediaFile &file : files)
        names.push_back(file.name);
    std::vector<std::string> foreign = why.empty() ? find_foreign_targets(names, earlier) : std::vector<std::string>{};
    for (const std::string &name : foreign) {
        fs::path path = fs::path(args->media_dir) / host_relative_path(name);
        std::error_code kind_error;
        if (fs::is_directory(fs::symlink_status(path, kind_error)))
            problems.push_back(path.string() + " is a directory where a file of the media would go");
        else if (!args->force)
            problems.push_back(path.string() + " exists and is not part of the earlier media; -f replaces it");
    }
    if (!problems.empty())
        return refuse(problems);
    if (args->force)
        report.replaced = foreign;
    for (const std::string &name : earlier.ignored)
        std::fprintf(stderr, "kspack: media: warning: the earlier setup.inf lists \"%s\", which is no safe media "
                     "name; left alone\n", name.c_str());
    if (args->dry_run) {
        print_report(report);
        return 0;
    }

    bool created = !earlier.exists;
    std::error_code error;
    fs::create_directories(args->media_dir, error);
    if (error)
        return report_failure("media: cannot create " + args->media_dir + ": " + error.message());
    arm_media_temporaries(args->media_dir, created);
    why = write_temporaries(*args, &files);
    MediaExtras extras;
    if (why.empty())
        why = write_media_extras(*args, files, report, &extras);
    if (why.empty())
        why = commit_media(*args, &files, report, &extras);
    if (!why.empty()) {
        remove_media_temporaries();
        return report_failure("media: " + why);
    }
    disarm_media_temporaries();
    print_report(report);
    return 0;
}

// ---- one-file setups --------------------------------------------------------

// The stub in the first place that holds it; adds a problem when there is none.
fs::path find_stub(const std::string &boot_dir, std::vector<std::string> *problems)
{
    std::string looked;
    for (const fs::path &place : boot_directories(boot_dir)) {
        std::error_code error;
        if (fs::is_regular_file(place / kSingleFileStub, error)) {
            std::string why = check_stub(place / kSingleFileStub);
            if (!why.empty())
                problems->push_back(why);
            return place / kSingleFileStub;
        }
        looked += (looked.empty() ? "" : ", ") + place.string();
    }
    problems->push_back(std::string(kSingleFileStub) + " not found (looked in " + (looked.empty() ? "no place" : looked) +
                        "); build it or name its directory with --boot-dir");
    return {};
}

// Why the one-file setup may not be written to path: a directory stands
// there, or a file that is no earlier one-file setup (unless -f).
std::string check_single_file_target(const MediaArguments &args)
{
    std::error_code error;
    fs::file_status status = fs::symlink_status(args.single_file, error);
    if (error || !fs::exists(status))
        return "";
    if (fs::is_directory(status))
        return args.single_file + " is a directory";
    if (args.force || (fs::is_regular_file(status) && inspect_single_file(args.single_file) == PayloadFault::none))
        return "";
    return args.single_file + " exists and is no earlier one-file setup; -f replaces it";
}

std::string write_single_file_setup(const MediaArguments &args, std::vector<MediaFile> *files, const fs::path &stub)
{
    std::string why = write_temporaries(args, files);
    std::vector<std::string> names;
    std::vector<PayloadFile> payload;
    for (const MediaFile &file : *files) {
        names.push_back(file.name);
        payload.push_back({file.name, file.temporary, file.compressed});
    }
    std::string setup_inf, cabinet, output;
    if (why.empty())
        why = write_media_temporary(format_setup_inf(args.title, args.no_space, args.copy_failed, names), &setup_inf);
    if (why.empty())
        why = create_media_temporary(&cabinet);
    if (why.empty())
        why = create_media_temporary(&output);
    if (why.empty())
        why = write_single_file(stub, setup_inf, payload, cabinet, output);
    std::error_code error;
    using fs::perms;
    if (why.empty())
        fs::permissions(output, perms::owner_read | perms::owner_write | perms::owner_exec | perms::group_read |
                        perms::group_exec | perms::others_read | perms::others_exec, error);
    if (why.empty())
        why = commit_media_temporary(&output, args.single_file);
    return why;
}

int run_single_file(MediaArguments *args)
{
    std::vector<std::string> problems;
    std::vector<MediaFile> files;
    std::string why = gather_files(*args, &files);
    if (!why.empty())
        return report_failure("media: " + why);
    prepare_headers(args, &problems);
    std::vector<std::string> file_problems = check_files(*args, &files);
    problems.insert(problems.end(), file_problems.begin(), file_problems.end());
    if (files.size() + 1 > 8191)
        problems.push_back("a one-file setup holds at most 8190 files");
    fs::path stub = find_stub(args->boot_dir, &problems);
    if (std::string target = check_single_file_target(*args); !target.empty())
        problems.push_back(target);
    if (!problems.empty())
        return refuse(problems);
    if (args->dry_run) {
        print_table(files);
        std::printf("dry run: nothing written\n");
        return 0;
    }
    fs::path directory = fs::absolute(args->single_file).parent_path();
    std::error_code error;
    bool created = !fs::exists(directory, error);
    fs::create_directories(directory, error);
    if (error)
        return report_failure("media: cannot create " + directory.string() + ": " + error.message());
    arm_media_temporaries(directory, created);
    why = write_single_file_setup(*args, &files, stub);
    remove_media_temporaries();
    if (!why.empty())
        return report_failure("media: " + why);
    if (args->json) {
        std::printf("{\n  \"single_file\": %s,\n  \"files\": %zu,\n  \"size\": %lld\n}\n",
                    json_string(args->single_file).c_str(), files.size(),
                    static_cast<long long>(file_size_or_minus_one(args->single_file)));
        return 0;
    }
    print_table(files);
    std::printf("%s: one-file setup of %zu file%s, %lld bytes (stub %lld); %s starts last\n", args->single_file.c_str(),
                files.size(), files.size() == 1 ? "" : "s",
                static_cast<long long>(file_size_or_minus_one(args->single_file)),
                static_cast<long long>(file_size_or_minus_one(stub.string())), files.back().name.c_str());
    return 0;
}

int run_verify_single_file(const MediaArguments &args)
{
    const std::string &path = args.paths[0];
    std::string source_dir = args.paths.size() > 1 ? args.paths[1] : "";
    std::vector<SingleFileCheck> checks;
    std::vector<std::string> problems = verify_single_file(path, source_dir, &checks);
    if (args.json) {
        std::printf("{\n  \"single_file\": %s,\n  \"ok\": %s,\n  \"files\": [", json_string(path).c_str(),
                    problems.empty() ? "true" : "false");
        for (size_t i = 0; i < checks.size(); ++i)
            std::printf("%s\n    {\"name\": %s, \"form\": %s, \"size\": %s, \"result\": %s}", i ? "," : "",
                        json_string(checks[i].name).c_str(), json_string(checks[i].form).c_str(),
                        checks[i].size < 0 ? "null" : std::to_string(checks[i].size).c_str(),
                        json_string(checks[i].result).c_str());
        std::printf("\n  ]\n}\n");
    } else if (!checks.empty()) {
        size_t width = 4;
        for (const SingleFileCheck &c : checks)
            width = std::max(width, c.name.size());
        std::printf("%-*s  %-10s  %12s  %s\n", int(width), "name", "form", "size", "result");
        for (const SingleFileCheck &c : checks)
            std::printf("%-*s  %-10s  %12s  %s\n", int(width), c.name.c_str(), c.form.c_str(),
                        c.size < 0 ? "-" : std::to_string(c.size).c_str(), c.result.c_str());
    }
    for (const std::string &problem : problems)
        report_failure("media: " + problem);
    if (!problems.empty())
        return report_failure("media: " + path + " failed verification (" + std::to_string(problems.size()) +
                              (problems.size() == 1 ? " problem)" : " problems)"));
    if (!args.json)
        std::printf("%s: one-file setup, %zu listed file%s verified%s\n", path.c_str(), checks.size() - 1,
                    checks.size() == 2 ? "" : "s", source_dir.empty() ? "" : (" against " + source_dir).c_str());
    return 0;
}

// ---- verifying -------------------------------------------------------------

// True when the two files hold the same bytes.
bool same_bytes(const fs::path &a, const fs::path &b)
{
    std::ifstream one(a, std::ios::binary), two(b, std::ios::binary);
    if (!one || !two)
        return false;
    static char buffer_one[1 << 16], buffer_two[1 << 16];
    for (;;) {
        one.read(buffer_one, sizeof buffer_one);
        two.read(buffer_two, sizeof buffer_two);
        if (one.gcount() != two.gcount() || !std::equal(buffer_one, buffer_one + one.gcount(), buffer_two))
            return false;
        if (one.gcount() < std::streamsize(sizeof buffer_one))
            return !one.bad() && !two.bad() && two.peek() == EOF;
    }
}

// A fresh private directory for expanded files; "" when none can be made.
std::string make_scratch_directory()
{
    std::error_code error;
    fs::path base = fs::temp_directory_path(error);
    if (error)
        return "";
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path candidate = base / ("kspack-verify-" + std::to_string(process_number()) + "-" +
                                     std::to_string(attempt));
        if (fs::create_directory(candidate, error)) {
            fs::permissions(candidate, fs::perms::owner_all, error);
            return candidate.string();
        }
    }
    return "";
}

struct VerifiedFile {
    std::string name;    // on the media
    std::string form;    // "plain", "compressed", "missing", "boot"
    int64_t size = -1;   // expanded size
    std::string result;  // "ok" or the problem
};

int run_verify(const MediaArguments &args)
{
    const std::string &media_dir = args.paths[0];
    std::string source_dir = args.paths.size() > 1 ? args.paths[1] : "";
    fs::path media(media_dir);
    std::error_code kind_error;
    if (fs::is_regular_file(media, kind_error))
        return run_verify_single_file(args);
    std::vector<std::string> lines;
    if (!read_setup_file((media / "setup.inf").string(), &lines))
        return report_failure("media: " + (media / "setup.inf").string() + ": " + std::strerror(errno));
    std::vector<VerifiedFile> results;
    std::vector<std::string> problems;
    if (lines.size() < 4)
        problems.push_back("setup.inf has " + std::to_string(lines.size()) +
                           " lines; it needs three header lines and at least one file line");
    std::string scratch = make_scratch_directory();
    if (scratch.empty())
        return report_failure("media: cannot create a scratch directory for expanded files");
    // The expanded files are temporaries of the scratch directory: removed,
    // with it, on every path and on an interrupt.
    arm_media_temporaries(scratch, true);
    for (size_t i = 3; i < lines.size(); ++i) {
        const std::string &name = lines[i];
        VerifiedFile checked{name, "missing", -1, "ok"};
        std::error_code error;
        std::string why = check_media_name(name);
        fs::path plain_path = media / host_relative_path(name), packed_path = media / host_relative_path(compressed_name(name));
        bool plain = why.empty() && fs::is_regular_file(plain_path, error);
        bool packed = why.empty() && !must_stay_plain(name) && fs::is_regular_file(packed_path, error);
        fs::path content = plain_path;
        if (!why.empty()) {
            checked.result = why;
        } else if (plain && packed) {
            checked.result = "present in both forms; the bootstrapper stages the plain one";
        } else if (!plain && !packed) {
            checked.result = "missing in both forms";
        } else if (packed) {
            checked.name = compressed_name(name);
            checked.form = "compressed";
            std::string expanded;
            checked.result = create_media_temporary(&expanded);
            content = expanded;
            uint16_t status = checked.result.empty() ? UNZIP(packed_path.string().c_str(), expanded.c_str()) : 0;
            if (checked.result.empty())
                checked.result = status == 0 ? "ok" : std::string("does not expand: ") + error_message(status);
        } else {
            checked.form = "plain";
        }
        if (checked.result == "ok") {
            checked.size = file_size_or_minus_one(content.string());
            fs::path source = fs::path(source_dir) / host_relative_path(name);
            if (!source_dir.empty() && !same_bytes(content, source))
                checked.result = "differs from " + source.string();
        }
        if (checked.result != "ok")
            problems.push_back("setup.inf line " + std::to_string(i + 1) + " \"" + name + "\": " + checked.result);
        results.push_back(checked);
        if (checked.form == "compressed") {
            std::string expanded = content.string();
            discard_media_temporary(&expanded);
        }
    }
    remove_media_temporaries();
    std::error_code error;
    for (const char *boot : kBootFiles) {
        if (args.no_boot)
            break;
        VerifiedFile checked{boot, "boot", file_size_or_minus_one((media / boot).string()), "ok"};
        if (!fs::is_regular_file(media / boot, error)) {
            checked.form = "missing";
            checked.result = "missing (give --no-boot for media without the bootstrapper)";
            problems.push_back(std::string(boot) + ": " + checked.result);
        }
        results.push_back(checked);
    }
    if (args.json) {
        std::printf("{\n  \"media_dir\": %s,\n  \"ok\": %s,\n  \"files\": [", json_string(media_dir).c_str(),
                    problems.empty() ? "true" : "false");
        for (size_t i = 0; i < results.size(); ++i)
            std::printf("%s\n    {\"name\": %s, \"form\": %s, \"size\": %s, \"result\": %s}", i ? "," : "",
                        json_string(results[i].name).c_str(), json_string(results[i].form).c_str(),
                        results[i].size < 0 ? "null" : std::to_string(results[i].size).c_str(),
                        json_string(results[i].result).c_str());
        std::printf("\n  ]\n}\n");
    } else {
        size_t width = 4;
        for (const VerifiedFile &r : results)
            width = std::max(width, r.name.size());
        std::printf("%-*s  %-10s  %12s  %s\n", int(width), "name", "form", "size", "result");
        for (const VerifiedFile &r : results)
            std::printf("%-*s  %-10s  %12s  %s\n", int(width), r.name.c_str(), r.form.c_str(),
                        r.size < 0 ? "-" : std::to_string(r.size).c_str(), r.result.c_str());
    }
    for (const std::string &problem : problems)
        report_failure("media: " + problem);
    if (!problems.empty())
        return report_failure("media: " + media_dir + " failed verification (" + std::to_string(problems.size()) +
                              (problems.size() == 1 ? " problem)" : " problems)"));
    if (!args.json)
        std::printf("%s: %zu listed file%s verified%s\n", media_dir.c_str(), lines.size() - 3,
                    lines.size() == 4 ? "" : "s", source_dir.empty() ? "" : (" against " + source_dir).c_str());
    return 0;
}

// ---- the command -----------------------------------------------------------

// Sorts the positional paths into their roles; returns 2 on a usage error.
int assign_paths(MediaArguments *args)
{
    size_t count = args->paths.size();
    if (args->verify)
        return count == 1 || count == 2 ? 0 : 2;
    if (args->try_out)
        return count == 1 ? 0 : 2;
    if (!args->single_file.empty()) {
        if (count < 1 || count > 2 || (count == 1 && args->program.empty()))
            return 2;
        args->source_dir = args->paths[0];
        args->list = count == 2 ? args->paths[1] : "";
        return 0;
    }
    if (count == 3) {
        args->source_dir = args->paths[0];
        args->list = args->paths[1];
        args->media_dir = args->paths[2];
        return 0;
    }
    if (count == 2 && !args->program.empty()) {
        args->source_dir = args->paths[0];
        args->media_dir = args->paths[1];
        return 0;
    }
    return 2;
}

int run_media_command(MediaArguments *args)
{
    if (args->worker)
        return args->paths.size() == 1 ? run_media_worker(std::atol(args->paths[0].c_str())) : 2;
    if (assign_paths(args) != 0) {
        std::fprintf(stderr, "kspack media: expected SOURCE_DIR LIST MEDIA_DIR, --program NAME SOURCE_DIR "
                             "MEDIA_DIR, --single-file SETUP.EXE SOURCE_DIR [LIST], --verify MEDIA_DIR|SETUP.EXE "
                             "[SOURCE_DIR], or --try MEDIA_DIR|SETUP.EXE\nRun with --help for more information.\n");
        return 2;
    }
    args->program = media_name_from_list(args->program);
    if (args->verify)
        return run_verify(*args);
    if (args->try_out) {
        TryRequest request{args->paths[0], args->probe, args->screenshots, boot_directories(args->boot_dir)};
        return run_try(request);
    }
    int status = args->single_file.empty() ? run_media(args) : run_single_file(args);
    std::fflush(stdout);
    return status;
}

}  // namespace

void add_media_command(CLI::App &app)
{
    static MediaArguments args;
    CLI::App *media = app.add_subcommand("media", "Prepare installation media for the bootstrapper");
    media->add_option("PATHS", args.paths,
                      "SOURCE_DIR holds the files to install; LIST names them, one per line (blank lines and "
                      "lines starting with # are skipped), the last is the program to start; MEDIA_DIR receives "
                      "the media (created if missing; else it must be empty or hold earlier media). With "
                      "--verify: MEDIA_DIR [SOURCE_DIR]")
        ->expected(1, 3);
    media->add_option("--program", args.program,
                      "The program to start, placed last (it may lie in a folder: bin/setup.exe); without LIST every "
                      "file below SOURCE_DIR goes on the media, in its folder");
    media->add_option("--single-file", args.single_file,
                      "Write one program SETUP.EXE (the stub KSSTUB16.EXE with setup.inf and the files appended) "
                      "instead of a media directory; takes SOURCE_DIR [LIST]");
    media->add_option("--title", args.title, "Text shown while setup is prepared")->capture_default_str();
    media->add_option("--no-space", args.no_space, "Message when no staging directory can be prepared")
        ->capture_default_str();
    media->add_option("--copy-failed", args.copy_failed, "Message when a file cannot be staged")
        ->capture_default_str();
    CLI::Option *boot_dir =
        media->add_option("--boot-dir", args.boot_dir, "Directory holding KSBOOT16.EXE and KSPACK16.DLL");
    media->add_flag("--no-boot", args.no_boot, "Payload-only media, without KSBOOT16.EXE and KSPACK16.DLL")
        ->excludes(boot_dir);
    media->add_option("-j,--jobs", args.jobs, "Files compressed at a time (default: one per processor)")
        ->check(CLI::Range(1, 1024));
    media->add_flag("-f,--force", args.force, "Replace files in MEDIA_DIR that the earlier media do not list");
    media->add_flag("-n,--dry-run", args.dry_run, "Check everything and print what would be written; write nothing");
    media->add_flag("--json", args.json, "Print the table as JSON");
    media->add_flag("--verify", args.verify,
                    "Check media: every listed file present in one form and expanding, setup.inf readable as "
                    "the bootstrapper reads it, the boot files there; with SOURCE_DIR compare every byte");
    media->add_flag("--try", args.try_out,
                    "Run MEDIA_DIR or SETUP.EXE under Wine (a prefix of its own, your display or an Xvfb) and "
                    "print what the installer received, the cleanup's result, the exit status and a screenshot");
    media->add_flag("--probe", args.probe,
                    "With --try: run the kit's sample installer in place of the author's (on a copy), which "
                    "records what it received");
    media->add_option("--screenshots", args.screenshots, "With --try: the directory for the screenshot");
    media->add_flag("--worker", args.worker, "Compress files named on standard input for PARENT_PID (used by -j)")
        ->group("");
    // -1 .. -9 as in gzip; kept out of the option list, described once below.
    for (int level = 1; level <= 9; ++level)
        media->add_flag_callback("-" + std::to_string(level), [level] { args.level = level; })->group("");
    media->footer("Compression level: -1 (fastest) to -9 (smallest, the default).\n"
                  "Exit status: 0 success, 1 an error (nothing written when a check fails), 2 usage.");
    media->callback([] { command_status = run_media_command(&args); });
}
