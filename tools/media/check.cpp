// The checks of kspack media before anything is written (see media.h):
// the files gathered from LIST or SOURCE_DIR, their names and sources, the
// header texts, the boot files, and what the media directory holds.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "boot/setup_inf.h"
#include "tools/base/os.h"
#include "tools/base/report.h"
#include "tools/commands.h"
#include "tools/media/code_page.h"
#include "tools/media/media.h"
#include "tools/media/single_file.h"
#include "tools/media/plan.h"

namespace fs = std::filesystem;

namespace {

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

}  // namespace

// Where a Windows build of the bootstrapper for arch may be: --boot-dir,
// else share/kspack/windows/x86 or x64 (as arch is) beside the bin
// directory of an installed program (the Debian package kspack-windows puts
// them there), else the build tree of arch (build-win32 or build-win)
// beside the build directory of this program (on Windows: the program's
// own directory), else the project's own tree of arch.
std::vector<fs::path> boot_directories(const std::string &boot_dir, BootArch arch)
{
    if (!boot_dir.empty())
        return {fs::path(boot_dir)};
    std::vector<fs::path> candidates, directories;
    std::error_code error;
    // On Windows kspack.exe is built beside KSPACK16.DLL and KSBOOT16.EXE;
    // elsewhere the Windows build is installed under share beside bin, or is
    // the tree of arch beside the build directory.
    if (std::string self = os_program_path(); !self.empty()) {
        fs::path program_dir = fs::path(self).parent_path();
        if (os_boot_files_beside_program()) {
            candidates.push_back(program_dir);
        } else {
            candidates.push_back(program_dir.parent_path() / "share/kspack/windows" / boot_arch_name(arch));
            candidates.push_back(program_dir.parent_path() / boot_build_dir_name(arch));
        }
    }
#ifdef KSPACK_PROJECT_DIR
    candidates.push_back(fs::path(KSPACK_PROJECT_DIR) / boot_build_dir_name(arch));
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

namespace {

// Why the boot files in place cannot serve: one whose PE header names
// another machine than arch (when checked), or the two built for different
// machines; "" when neither.
std::string boot_files_misfit(const fs::path &place, BootArch arch, bool check_arch)
{
    PeMachine machines[2];
    for (int i = 0; i < 2; ++i) {
        machines[i] = read_pe_machine_of_file((place / kBootFileNames[i]).string());
        if (check_arch && machine_contradicts(machines[i], arch))
            return (place / kBootFileNames[i]).string() + " is for " + pe_machine_description(machines[i]);
    }
    if (machines[0] != PeMachine::not_pe && machines[1] != PeMachine::not_pe && machines[0] != machines[1])
        return (place / kBootFileNames[0]).string() + " is for " + pe_machine_description(machines[0]) + " but " +
               kBootFileNames[1] + " for " + pe_machine_description(machines[1]);
    return "";
}

// Finds KSBOOT16.EXE and KSPACK16.DLL, both in the first place that holds
// both, built for the same machine: that of --arch when it was given or the
// place is a build tree of arch; adds a problem when there is none.
std::vector<fs::path> find_boot_files(const MediaArguments &args, std::vector<std::string> *problems)
{
    std::vector<fs::path> places = boot_directories(args.boot_dir, args.arch);
    const bool check_arch = args.arch_given || args.boot_dir.empty();
    std::string looked, misfits;
    for (const fs::path &place : places) {
        std::error_code error;
        looked += (looked.empty() ? "" : ", ") + place.string();
        if (!fs::is_regular_file(place / kBootFileNames[0], error) ||
            !fs::is_regular_file(place / kBootFileNames[1], error))
            continue;
        std::string misfit = boot_files_misfit(place, args.arch, check_arch);
        if (misfit.empty())
            return {place / kBootFileNames[0], place / kBootFileNames[1]};
        misfits += ", " + misfit;
    }
    problems->push_back(std::string(kBootFileNames[0]) + " and " + kBootFileNames[1] + " not found (looked in " +
                        (looked.empty() ? "no place" : looked) + ")" +
                        (check_arch ? std::string(" for ") + boot_arch_description(args.arch) : "") + misfits +
                        "; build them, name their directory with --boot-dir, choose another --arch, or give "
                        "--no-boot for media without the bootstrapper");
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

// Looks at the media directory: earlier media, and the foreign files that
// a file of the new media would take the place of (returned). Adds the
// problems it finds.
std::vector<std::string> check_media_dir(const MediaArguments &args, MediaPlan *plan,
                                         std::vector<std::string> *problems)
{
    std::string why = inspect_media_dir(args.media_dir, &plan->earlier);
    if (!why.empty())
        problems->push_back(why);
    plan->report.removed = plan->earlier.listed;
    if (!why.empty())
        return {};
    std::vector<std::string> names;
    names.reserve(plan->files.size());
    for (const MediaFile &file : plan->files)
        names.push_back(file.name);
    std::vector<std::string> foreign = find_foreign_targets(names, plan->earlier);
    for (const std::string &name : foreign) {
        fs::path path = fs::path(args.media_dir) / host_relative_path(name);
        std::error_code kind_error;
        if (fs::is_directory(fs::symlink_status(path, kind_error)))
            problems->push_back(path.string() + " is a directory where a file of the media would go");
        else if (!args.force)
            problems->push_back(path.string() + " exists and is not part of the earlier media; -f replaces it");
    }
    return foreign;
}

void warn_about_ignored_names(const EarlierMedia &earlier)
{
    for (const std::string &name : earlier.ignored)
        std::fprintf(stderr, "kspack: media: warning: the earlier setup.inf lists \"%s\", which is no safe media "
                     "name; left alone\n", name.c_str());
}

}  // namespace

namespace {

// The stub in the first place that holds it; adds a problem when there is
// none or it carries something after its image.
fs::path find_stub(const std::string &boot_dir, BootArch arch, std::vector<std::string> *problems)
{
    std::string looked;
    for (const fs::path &place : boot_directories(boot_dir, arch)) {
        std::error_code error;
        if (fs::is_regular_file(place / kSingleFileStub, error)) {
            if (std::string why = check_stub(place / kSingleFileStub); !why.empty())
                problems->push_back(why);
            return place / kSingleFileStub;
        }
        looked += (looked.empty() ? "" : ", ") + place.string();
    }
    problems->push_back(std::string(kSingleFileStub) + " not found (looked in " + (looked.empty() ? "no place" : looked) +
                        "); build it or name its directory with --boot-dir");
    return {};
}

// Why the one-file setup may not be written to its path: a directory
// stands there, or a file that is no earlier one-file setup (unless -f).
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

}  // namespace

int plan_single_file(MediaArguments *args, MediaPlan *plan, fs::path *stub)
{
    std::vector<std::string> problems;
    if (std::string why = gather_files(*args, &plan->files); !why.empty())
        return report_failure("media: " + why);
    prepare_headers(args, &problems);
    std::vector<std::string> file_problems = check_files(*args, &plan->files);
    problems.insert(problems.end(), file_problems.begin(), file_problems.end());
    if (plan->files.size() + 1 > kMostPayloadSlots)
        problems.push_back("a one-file setup holds at most " + std::to_string(kMostPayloadSlots - 1) + " files");
    *stub = find_stub(args->boot_dir, args->arch, &problems);
    if (std::string target = check_single_file_target(*args); !target.empty())
        problems.push_back(target);
    plan->report = MediaReport{args, &plan->files, {}, {}, {}};
    return problems.empty() ? kExitOk : refuse(problems);
}

int plan_media(MediaArguments *args, MediaPlan *plan)
{
    std::vector<std::string> problems;
    std::string why = gather_files(*args, &plan->files);
    if (!why.empty())
        return report_failure("media: " + why);
    prepare_headers(args, &problems);
    std::vector<std::string> file_problems = check_files(*args, &plan->files);
    problems.insert(problems.end(), file_problems.begin(), file_problems.end());
    plan->report = MediaReport{args, &plan->files, {}, {}, {}};
    if (!args->no_boot)
        plan->report.boot_sources = find_boot_files(*args, &problems);
    std::vector<std::string> foreign = check_media_dir(*args, plan, &problems);
    if (!problems.empty())
        return refuse(problems);
    if (args->force)
        plan->report.replaced = foreign;
    warn_about_ignored_names(plan->earlier);
    return kExitOk;
}
