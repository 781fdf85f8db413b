// kspack media: prepares installation media for the bootstrapper.
//
//   kspack media SOURCE_DIR LIST MEDIA_DIR [--title TEXT] [--no-space TEXT]
//                [--copy-failed TEXT] [-1..-9] [--boot-dir DIR]
//
// LIST names the files to stage, one per line, relative to SOURCE_DIR; the
// last one is the program the bootstrapper starts. Every name and header
// text is checked first (boot/setup_inf.h): when anything would keep the
// bootstrapper from staging the media, nothing is written. Then each file
// goes to MEDIA_DIR either compressed through ZIP, under its compressed
// name, when that is smaller, or plain; the other form is removed, so the
// bootstrapper never finds a stale file. setup.inf comes last, then the
// bootstrapper's own programs when a Windows build of them is found.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#endif

#include "boot/setup_inf.h"
#include "kspack16.h"
#include "tools/cli_common.h"
#include "tools/commands.h"
#include "tools/progress.h"

namespace fs = std::filesystem;

namespace {

struct MediaArguments {
    std::string source_dir, list, media_dir, boot_dir;
    std::string title = "Preparing setup, please wait...";
    std::string no_space = "Not enough disk space to prepare setup.";
    std::string copy_failed = "Setup files could not be copied.";
    int level = 9;
};

struct MediaFile {
    std::string name;      // as listed
    int64_t size;          // of the source file
    int64_t stored;        // of what was written to the media
    bool compressed;       // stored in compressed form
};

// Progress over all files: the bytes of the finished files plus the read
// position inside the one being compressed.
struct MediaProgress {
    std::mutex mutex;
    int64_t done_before = 0;
    std::string current_source;
};

int refuse(const std::vector<std::string> &problems)
{
    for (const std::string &problem : problems)
        report_failure("media: " + problem);
    report_failure("media: nothing written (" + std::to_string(problems.size()) +
                   (problems.size() == 1 ? " problem)" : " problems)"));
    return 1;
}

bool read_whole_file(const std::string &path, std::string *text)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    text->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

// Every reason the arguments cannot make working media; empty when they can.
std::vector<std::string> check_media(const MediaArguments &args, const std::vector<std::string> &names)
{
    std::vector<std::string> problems;
    const std::pair<const char *, const std::string *> headers[] = {
        {"--title", &args.title}, {"--no-space", &args.no_space}, {"--copy-failed", &args.copy_failed}};
    for (const auto &[option, text] : headers) {
        std::string why = check_header_text(*text);
        if (!why.empty())
            problems.push_back(std::string("the text of ") + option + " " + why);
    }
    if (names.empty())
        problems.push_back(args.list + " names no file; its last line must name the program to start");
    for (size_t i = 0; i < names.size(); ++i) {
        std::string where = args.list + " line " + std::to_string(i + 1) + " \"" + names[i] + "\": ";
        std::string why = check_media_name(names[i]);
        if (!why.empty())
            problems.push_back(where + why);
        else if (!fs::is_regular_file(fs::path(args.source_dir) / names[i]))
            problems.push_back(where + "no such file in " + args.source_dir);
    }
    for (const std::string &collision : find_media_collisions(names, 1))
        problems.push_back(args.list + " " + collision);
    std::error_code error;
    if (fs::exists(args.media_dir, error) && fs::equivalent(args.source_dir, args.media_dir, error))
        problems.push_back("MEDIA_DIR is SOURCE_DIR; the media must go to a directory of their own");
    return problems;
}

// Replaces whatever form of the file the media held by a plain copy.
bool store_plain(const fs::path &source, const fs::path &media_dir, MediaFile *file)
{
    std::error_code error;
    if (!must_stay_plain(file->name))
        fs::remove(media_dir / compressed_name(file->name), error);
    if (!fs::copy_file(source, media_dir / file->name, fs::copy_options::overwrite_existing, error)) {
        report_failure("media: cannot copy " + source.string() + " to " + (media_dir / file->name).string() +
                       ": " + error.message());
        return false;
    }
    file->stored = file->size;
    file->compressed = false;
    return true;
}

// Compresses the file and keeps whichever form is smaller.
bool store_file(const fs::path &source, const fs::path &media_dir, int level, MediaFile *file)
{
    if (must_stay_plain(file->name))
        return store_plain(source, media_dir, file);
    fs::path packed = media_dir / compressed_name(file->name);
    uint16_t status = ZIP(source.string().c_str(), packed.string().c_str(), int16_t(level));
    if (status != 0) {
        std::error_code error;
        fs::remove(packed, error);
        report_failure("media: compressing " + source.string() + " failed");
        report_engine_status(status);
        return false;
    }
    int64_t packed_size = file_size_or_minus_one(packed.string());
    if (packed_size < 0 || packed_size >= file->size) {
        std::error_code error;
        fs::remove(packed, error);
        return store_plain(source, media_dir, file);
    }
    std::error_code error;
    fs::remove(media_dir / file->name, error);
    file->stored = packed_size;
    file->compressed = true;
    return true;
}

void print_table(const std::vector<MediaFile> &files)
{
    size_t width = 4;
    for (const MediaFile &file : files)
        width = std::max(width, file.name.size());
    std::printf("%-*s  %-10s  %12s  %12s  %6s\n", int(width), "name", "form", "size", "stored", "ratio");
    int64_t total = 0, stored = 0;
    for (const MediaFile &file : files) {
        std::string ratio = file.size == 0 ? "-" : std::to_string(file.stored * 1000 / file.size / 10) + "." +
                                                     std::to_string(file.stored * 1000 / file.size % 10) + "%";
        std::printf("%-*s  %-10s  %12lld  %12lld  %6s\n", int(width),
                    (file.compressed ? compressed_name(file.name) : file.name).c_str(),
                    file.compressed ? "compressed" : "plain", static_cast<long long>(file.size),
                    static_cast<long long>(file.stored), ratio.c_str());
        total += file.size;
        stored += file.stored;
    }
    std::printf("%-*s  %-10s  %12lld  %12lld\n", int(width), "total", "", static_cast<long long>(total),
                static_cast<long long>(stored));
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
    // kspack.exe is built beside KSPACK16.DLL (and KSBOOT16.EXE).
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

// Copies KSBOOT16.EXE and KSPACK16.DLL into the media when they are built.
// Returns 1 only when --boot-dir was given and they are not both there.
int copy_bootstrapper(const std::string &boot_dir, const fs::path &media_dir)
{
    const char *programs[] = {"KSBOOT16.EXE", "KSPACK16.DLL"};
    std::vector<fs::path> places = boot_directories(boot_dir);
    std::string looked;
    for (const fs::path &place : places)
        looked += (looked.empty() ? "" : ", ") + place.string();
    int result = 0;
    for (const char *program : programs) {
        fs::path found;
        for (const fs::path &place : places)
            if (found.empty() && fs::is_regular_file(place / program))
                found = place / program;
        std::error_code error;
        if (found.empty()) {
            std::printf("%s is not built (looked in %s); copy it beside setup.inf before using the media\n",
                        program, looked.empty() ? "no place" : looked.c_str());
            result = boot_dir.empty() ? result : 1;
        } else if (!fs::copy_file(found, media_dir / program, fs::copy_options::overwrite_existing, error)) {
            result = report_failure("media: cannot copy " + found.string() + ": " + error.message());
        } else {
            std::printf("%s copied from %s\n", program, found.parent_path().string().c_str());
        }
    }
    return result;
}

bool write_setup_inf(const MediaArguments &args, const std::vector<std::string> &names)
{
    fs::path path = fs::path(args.media_dir) / "setup.inf";
    std::string text = format_setup_inf(args.title, args.no_space, args.copy_failed, names);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), std::streamsize(text.size()));
    out.close();
    if (!out)
        report_failure("media: cannot write " + path.string());
    return bool(out);
}

int run_media(const MediaArguments &args)
{
    std::string list_text;
    if (!read_whole_file(args.list, &list_text))
        return report_failure("media: cannot read " + args.list);
    std::vector<std::string> names = split_list_lines(list_text);
    std::vector<std::string> problems = check_media(args, names);
    if (!problems.empty())
        return refuse(problems);
    std::error_code error;
    fs::create_directories(args.media_dir, error);
    if (error)
        return report_failure("media: cannot create " + args.media_dir + ": " + error.message());
    // A setup.inf from an earlier run must not survive a run that fails
    // half-way and so describe files that are no longer there.
    fs::remove(fs::path(args.media_dir) / "setup.inf", error);
    if (error)
        return report_failure("media: cannot remove the old setup.inf: " + error.message());

    std::vector<MediaFile> files;
    int64_t total = 0;
    for (const std::string &name : names) {
        files.push_back({name, file_size_or_minus_one((fs::path(args.source_dir) / name).string()), 0, false});
        total += files.back().size;
    }
    MediaProgress progress;
    ProgressLine line;
    start_progress(&line, "media", total, [&progress] {
        std::lock_guard lock(progress.mutex);
        int64_t position = open_file_position(progress.current_source);
        return progress.done_before + (position < 0 ? 0 : position);
    });
    bool stored = true;
    for (MediaFile &file : files) {
        fs::path source = fs::path(args.source_dir) / file.name;
        {
            std::lock_guard lock(progress.mutex);
            progress.current_source = source.string();
        }
        stored = store_file(source, args.media_dir, args.level, &file);
        std::lock_guard lock(progress.mutex);
        progress.done_before += file.size;
        if (!stored)
            break;
    }
    stop_progress(&line);
    if (!stored || !write_setup_inf(args, names))
        return 1;
    print_table(files);
    std::printf("setup.inf lists %zu file%s; %s starts last\n", names.size(), names.size() == 1 ? "" : "s",
                names.back().c_str());
    return copy_bootstrapper(args.boot_dir, args.media_dir);
}

}  // namespace

void add_media_command(CLI::App &app)
{
    static MediaArguments args;
    CLI::App *media = app.add_subcommand("media", "Prepare installation media for the bootstrapper");
    media->add_option("SOURCE_DIR", args.source_dir, "Directory holding the files to install")->required();
    media->add_option("LIST", args.list,
                      "File naming the files to stage, one per line; the last is the program to start")
        ->required();
    media->add_option("MEDIA_DIR", args.media_dir, "Directory to write the media into (created if missing)")
        ->required();
    media->add_option("--title", args.title, "Text shown while setup is prepared")->capture_default_str();
    media->add_option("--no-space", args.no_space, "Message when no staging directory can be prepared")
        ->capture_default_str();
    media->add_option("--copy-failed", args.copy_failed, "Message when a file cannot be staged")
        ->capture_default_str();
    media->add_option("--boot-dir", args.boot_dir, "Directory holding KSBOOT16.EXE and KSPACK16.DLL");
    // -1 .. -9 as in gzip; kept out of the option list, described once below.
    for (int level = 1; level <= 9; ++level)
        media->add_flag_callback("-" + std::to_string(level), [level] { args.level = level; })->group("");
    media->footer("Compression level: -1 (fastest) to -9 (smallest, the default).");
    media->callback([] { command_status = run_media(args); });
}
