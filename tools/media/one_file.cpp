// kspack media --single-file and --verify of a one-file setup (see media.h):
// the plan and the forms of the files are those of media (check.cpp,
// write.cpp); the files' temporaries, setup.inf and the cabinet are made in
// the directory of SETUP.EXE, the setup is written under a temporary name
// there and renamed into place, and every temporary goes again on every
// path.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "boot/setup_inf.h"
#include "tools/base/os.h"
#include "tools/base/report.h"
#include "tools/base/text.h"
#include "tools/commands.h"
#include "tools/media/media.h"
#include "tools/media/single_file.h"
#include "tools/media/temporaries.h"

namespace fs = std::filesystem;

namespace {

std::string write_setup(const MediaArguments &args, std::vector<MediaFile> *files, const fs::path &stub)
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
    using fs::perms;
    std::error_code error;
    if (why.empty())
        fs::permissions(output, perms::owner_all | perms::group_read | perms::group_exec | perms::others_read |
                        perms::others_exec, error);
    if (why.empty())
        why = commit_media_temporary(&output, args.single_file);
    return why;
}

void print_written(const MediaArguments &args, const std::vector<MediaFile> &files, const fs::path &stub)
{
    long long size = file_size_or_minus_one(args.single_file);
    if (args.json) {
        std::printf("{\n  \"single_file\": %s,\n  \"files\": %zu,\n  \"size\": %lld\n}\n",
                    json_string(args.single_file).c_str(), files.size(), size);
        return;
    }
    print_table(files);
    std::printf("%s: one-file setup of %zu file%s, %lld bytes (stub %lld); %s starts last\n",
                args.single_file.c_str(), files.size(), files.size() == 1 ? "" : "s", size,
                static_cast<long long>(file_size_or_minus_one(stub.string())), files.back().name.c_str());
}

}  // namespace

int run_single_file(MediaArguments *args)
{
    MediaPlan plan;
    fs::path stub;
    if (int status = plan_single_file(args, &plan, &stub); status != kExitOk)
        return status;
    if (args->dry_run) {
        print_table(plan.files);
        std::printf("dry run: nothing written\n");
        return kExitOk;
    }
    fs::path directory = fs::absolute(args->single_file).parent_path();
    std::error_code error;
    bool created = !fs::exists(directory, error);
    fs::create_directories(directory, error);
    if (error)
        return report_failure("media: cannot create " + directory.string() + ": " + error.message());
    arm_media_temporaries(directory, created);
    std::string why = write_setup(*args, &plan.files, stub);
    remove_media_temporaries();
    if (!why.empty())
        return report_failure("media: " + why);
    print_written(*args, plan.files, stub);
    return kExitOk;
}

int run_verify_single_file(const MediaArguments &args)
{
    const std::string &path = args.paths[0];
    std::string source_dir = args.paths.size() > 1 ? args.paths[1] : "";
    std::vector<SingleFileCheck> checks;
    std::vector<std::string> problems = verify_single_file(path, source_dir, &checks);
    std::vector<VerifiedFile> results;
    for (const SingleFileCheck &check : checks)
        results.push_back({check.name, check.form, check.size, check.result});
    if (!results.empty() || args.json)
        print_verify_results(path, results, problems.empty(), args.json);
    for (const std::string &problem : problems)
        report_failure("media: " + problem);
    if (!problems.empty())
        return report_failure("media: " + path + " failed verification (" + std::to_string(problems.size()) +
                              (problems.size() == 1 ? " problem)" : " problems)"));
    if (!args.json)
        std::printf("%s: one-file setup, %zu listed file%s verified%s\n", path.c_str(), checks.size() - 1,
                    checks.size() == 2 ? "" : "s", source_dir.empty() ? "" : (" against " + source_dir).c_str());
    return kExitOk;
}
