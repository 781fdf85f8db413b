// What kspack media prints (see media.h): the table of a run and its JSON
// form, the lines after it, the results of --verify, and the refusal that
// lists every problem found before writing.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "boot/setup_inf.h"
#include "tools/base/report.h"
#include "tools/base/text.h"
#include "tools/media/media.h"

namespace {

std::string form_text(const MediaFile &file)
{
    if (file.stored >= 0)
        return file.compressed ? "compressed" : "plain";
    return must_stay_plain(file.name) ? "plain" : "compress?";
}

}  // namespace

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

namespace {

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
        std::printf("%s{\"name\": %s, \"from\": %s}", separator, json_string(kBootFileNames[i]).c_str(),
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

}  // namespace

std::string media_name(const MediaFile &file)
{
    return file.compressed ? compressed_name(file.name) : file.name;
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
        std::printf("%s %scopied from %s\n", kBootFileNames[i], would, report.boot_sources[i].parent_path().string().c_str());
    if (!report.removed.empty())
        std::printf("%zu file%s of the earlier media %sremoved\n", report.removed.size(),
                    report.removed.size() == 1 ? "" : "s", report.args->dry_run ? "would be " : "");
    for (const std::string &name : report.replaced)
        std::printf("%s, not part of the earlier media, %sreplaced (-f)\n", name.c_str(), would);
    if (report.args->dry_run)
        std::printf("dry run: nothing written\n");
}

int refuse(const std::vector<std::string> &problems)
{
    for (const std::string &problem : problems)
        report_failure("media: " + problem);
    report_failure("media: nothing written (" + std::to_string(problems.size()) +
                   (problems.size() == 1 ? " problem)" : " problems)"));
    return 1;
}

void print_verify_results(const std::string &media_dir, const std::vector<VerifiedFile> &results, bool ok, bool json)
{
    if (json) {
        std::printf("{\n  \"media_dir\": %s,\n  \"ok\": %s,\n  \"files\": [", json_string(media_dir).c_str(),
                    ok ? "true" : "false");
        for (size_t i = 0; i < results.size(); ++i)
            std::printf("%s\n    {\"name\": %s, \"form\": %s, \"size\": %s, \"result\": %s}", i ? "," : "",
                        json_string(results[i].name).c_str(), json_string(results[i].form).c_str(),
                        results[i].size < 0 ? "null" : std::to_string(results[i].size).c_str(),
                        json_string(results[i].result).c_str());
        std::printf("\n  ]\n}\n");
        return;
    }
    size_t width = 4;
    for (const VerifiedFile &r : results)
        width = std::max(width, r.name.size());
    std::printf("%-*s  %-10s  %12s  %s\n", int(width), "name", "form", "size", "result");
    for (const VerifiedFile &r : results)
        std::printf("%-*s  %-10s  %12s  %s\n", int(width), r.name.c_str(), r.form.c_str(),
                    r.size < 0 ? "-" : std::to_string(r.size).c_str(), r.result.c_str());
}
