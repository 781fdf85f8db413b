// kspack media --verify (see media.h): every listed file present in one
// form and expanding, setup.inf readable as the bootstrapper reads it, the
// boot files there; with SOURCE_DIR every byte compared.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "boot/setup_inf.h"
#include "common/error_code.h"
#include "kspack16.h"
#include "tools/base/os.h"
#include "tools/base/report.h"
#include "tools/media/media.h"
#include "tools/media/temporaries.h"

namespace fs = std::filesystem;

namespace {

// True when the two files hold the same bytes.
bool same_bytes(const fs::path &a, const fs::path &b)
{
    std::ifstream one(a, std::ios::binary), two(b, std::ios::binary);
    if (!one || !two)
        return false;
    // The buffers are static, so their 128 KB stay off the stack, but every call shares them: one
    // comparison must end before the next begins, as it does in the loop over the listed files.
    static char buffer_one[1 << 16], buffer_two[1 << 16];
    for (;;) {
        one.read(buffer_one, sizeof buffer_one);
        two.read(buffer_two, sizeof buffer_two);
        // A difference in length shows as unequal counts. With 70000 against 70001 bytes the first
        // round reads 65536 from each, the second 4464 and 4465.
        if (one.gcount() != two.gcount() || !std::equal(buffer_one, buffer_one + one.gcount(), buffer_two))
            return false;
        // A short read means the end, or a read error, which bad() tells apart. Files of exactly
        // 65536 bytes need a second round that reads 0 from both.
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
        fs::path candidate = base / ("kspack-verify-" + std::to_string(os_process_id()) + "-" +
                                     std::to_string(attempt));
        // An existing directory makes create_directory return false, so a leftover is never
        // reused: when the name ending in 0 is taken, the one ending in 1 is tried, up to 99.
        if (fs::create_directory(candidate, error)) {
            fs::permissions(candidate, fs::perms::owner_all, error);
            return candidate.string();
        }
    }
    return "";
}

// Checks the file that line number (from 1) of setup.inf lists, against
// source_dir when it is not empty; the expanded form of a compressed file
// goes to a temporary of the scratch directory, removed again here.
VerifiedFile verify_listed_file(const fs::path &media, const std::string &name, const std::string &source_dir)
{
    // The result "ok" is also the go-ahead for the size and source checks below; each problem
    // replaces it and so skips them.
    VerifiedFile checked{name, "missing", -1, "ok"};
    std::error_code error;
    std::string why = check_media_name(name);
    fs::path plain_path = media / host_relative_path(name), packed_path = media / host_relative_path(compressed_name(name));
    // A refused name is not looked up on disk at all, since why is tested first.
    bool plain = why.empty() && fs::is_regular_file(plain_path, error);
    // For a name that must stay plain, a compressed file does not count: if it is the only one
    // there, the file is reported as missing in both forms.
    bool packed = why.empty() && !must_stay_plain(name) && fs::is_regular_file(packed_path, error);
    fs::path content = plain_path;
    if (!why.empty()) {
        checked.result = why;
    } else if (plain && packed) {
        checked.result = "present in both forms; the bootstrapper stages the plain one";
    } else if (!plain && !packed) {
        checked.result = "missing in both forms";
    } else if (packed) {
        // The table shows the name found on the media; the parameter name keeps the listed one,
        // which the source comparison needs.
        checked.name = compressed_name(name);
        checked.form = "compressed";
        std::string expanded;
        // An empty result here means that the temporary was made. Only then does UNZIP run and its
        // status decide between "ok" and the error text; otherwise the reason for the failure
        // stays.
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
        // A source file that is missing or cannot be opened also counts as different, because
        // same_bytes returns false for it.
        if (!source_dir.empty() && !same_bytes(content, source))
            checked.result = "differs from " + source.string();
    }
    // Removing the expanded file now keeps at most one on disk at a time. If none could be created
    // the path is empty and nothing is removed.
    if (checked.form == "compressed") {
        std::string expanded = content.string();
        discard_media_temporary(&expanded);
    }
    return checked;
}

// Checks every listed file (lines 4 on); false when no scratch directory
// can be made for the expanded files.
bool verify_listed_files(const fs::path &media, const std::vector<std::string> &lines, const std::string &source_dir,
                         std::vector<VerifiedFile> *results, std::vector<std::string> *problems)
{
    std::string scratch = make_scratch_directory();
    if (scratch.empty())
        return false;
    // The expanded files are temporaries of the scratch directory: removed,
    // with it, on every path and on an interrupt.
    arm_media_temporaries(scratch, true);
    for (size_t i = 3; i < lines.size(); ++i) {
        VerifiedFile checked = verify_listed_file(media, lines[i], source_dir);
        if (checked.result != "ok")
            problems->push_back("setup.inf line " + std::to_string(i + 1) + " \"" + lines[i] + "\": " + checked.result);
        results->push_back(checked);
    }
    remove_media_temporaries();
    // True says only that the checks ran; what they found is in *problems.
    return true;
}

// Adds a row for each boot file, present or not, and a problem only for a missing one.
void verify_boot_files(const fs::path &media, std::vector<VerifiedFile> *results, std::vector<std::string> *problems)
{
    std::error_code error;
    for (const char *boot : kBootFileNames) {
        VerifiedFile checked{boot, "boot", file_size_or_minus_one((media / boot).string()), "ok"};
        if (!fs::is_regular_file(media / boot, error)) {
            checked.form = "missing";
            checked.result = "missing (give --no-boot for media without the bootstrapper)";
            problems->push_back(std::string(boot) + ": " + checked.result);
        }
        results->push_back(checked);
    }
}

}  // namespace

// Problems are collected instead of ending the run at the first, so the table and the messages
// cover everything. Only an unreadable setup.inf or a missing scratch directory stops a media
// check early.
int run_verify(const MediaArguments &args)
{
    const std::string &media_dir = args.paths[0];
    std::string source_dir = args.paths.size() > 1 ? args.paths[1] : "";
    fs::path media(media_dir);
    std::error_code kind_error;
    // A path that does not exist is not a regular file either, so it goes on and fails at reading
    // setup.inf.
    if (fs::is_regular_file(media, kind_error))
        return run_verify_single_file(args);
    std::vector<std::string> lines;
    if (!read_setup_file((media / kSetupFileName).string(), &lines))
        return report_failure("media: " + (media / kSetupFileName).string() + ": " + std::strerror(errno));
    std::vector<VerifiedFile> results;
    std::vector<std::string> problems;
    // Too few lines are a problem but no reason to stop: the boot files are still checked.
    if (lines.size() < 4)
        problems.push_back("setup.inf has " + std::to_string(lines.size()) +
                           " lines; it needs three header lines and at least one file line");
    if (!verify_listed_files(media, lines, source_dir, &results, &problems))
        return report_failure("media: cannot create a scratch directory for expanded files");
    if (!args.no_boot)
        verify_boot_files(media, &results, &problems);
    print_verify_results(media_dir, results, problems.empty(), args.json);
    for (const std::string &problem : problems)
        report_failure("media: " + problem);
    if (!problems.empty())
        return report_failure("media: " + media_dir + " failed verification (" + std::to_string(problems.size()) +
                              (problems.size() == 1 ? " problem)" : " problems)"));
    // At least four lines are certain here, since fewer would have returned above as a problem, so
    // the subtraction cannot wrap. Four lines give "1 listed file verified".
    if (!args.json)
        std::printf("%s: %zu listed file%s verified%s\n", media_dir.c_str(), lines.size() - 3,
                    lines.size() == 4 ? "" : "s", source_dir.empty() ? "" : (" against " + source_dir).c_str());
    return 0;
}
