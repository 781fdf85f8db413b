// kspack media --try (see try.h). The probe's copy lives in a private
// temporary folder that is removed when the run ends; the script is
// started through the shell with every argument quoted, and its output
// goes straight to the user.
#include "tools/media/try.h"

#include <system_error>

#include "boot/setup_inf.h"
#include "tools/base/os.h"
#include "tools/base/report.h"
#include "tools/media/single_file.h"

namespace fs = std::filesystem;

namespace {

std::string shell_quote(const std::string &text)
{
    std::string quoted = "'";
    for (char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// The script beside an installed command, else in the project's tree.
fs::path find_try_script()
{
    std::error_code error;
    if (std::string self = os_program_path(); !self.empty()) {
        fs::path installed = fs::path(self).parent_path().parent_path() / "libexec" / "kspack" / "kspack-try";
        if (fs::is_regular_file(installed, error))
            return installed;
    }
#ifdef KSPACK_PROJECT_DIR
    fs::path project = fs::path(KSPACK_PROJECT_DIR) / "scripts" / "kspack-try";
    if (fs::is_regular_file(project, error))
        return project;
#endif
    return {};
}

// A new folder of this run's own in the temporary directory; "" when none
// can be made.
fs::path make_private_folder()
{
    std::error_code error;
    fs::path base = fs::temp_directory_path(error);
    for (int attempt = 0; !error && attempt < 100; ++attempt) {
        fs::path candidate = base / ("kspack-try-copy-" + std::to_string(os_process_id()) + "-" + std::to_string(attempt));
        if (fs::create_directory(candidate, error)) {
            fs::permissions(candidate, fs::perms::owner_all, error);
            return candidate;
        }
    }
    return {};
}
fs::path find_probe(const std::vector<fs::path> &places)
{
    std::error_code error;
    for (const fs::path &place : places)
        if (fs::is_regular_file(place / kTryProbe, error))
            return place / kTryProbe;
    return {};
}

// A private copy of the media whose installer (the last file line) is probe.
std::string copy_media_with_probe(const fs::path &media, const fs::path &probe, const fs::path &copy)
{
    std::vector<std::string> lines;
    if (!read_setup_file((media / "setup.inf").string(), &lines) || lines.size() <= size_t(kSetupHeaderLines))
        return (media / "setup.inf").string() + ": no file lines to find the installer by";
    std::error_code error;
    fs::copy(media, copy, fs::copy_options::recursive, error);
    if (error)
        return "cannot copy " + media.string() + ": " + error.message();
    std::string installer = lines.back();
    for (char &c : installer)
        c = c == '\\' ? '/' : c;
    fs::remove(copy / installer, error);
    fs::remove(copy / compressed_name(installer), error);
    fs::copy_file(probe, copy / installer, error);
    return error ? "cannot put the probe in place: " + error.message() : "";
}

// The target as the script gets it, made in work when the probe replaces the installer.
std::string prepare_target(const TryRequest &request, const fs::path &work, fs::path *prepared, std::string *title)
{
    std::error_code error;
    fs::path target(request.target);
    bool media = fs::is_directory(target, error);
    std::vector<std::string> lines;
    if (!media) {
        if (std::string why = read_single_file_lines(target, &lines); !why.empty())
            return why;
        *title = lines.empty() ? "" : lines[0];
    }
    *prepared = fs::absolute(target);
    if (!request.probe)
        return "";
    fs::path probe = find_probe(request.boot_places);
    if (probe.empty())
        return std::string(kTryProbe) + " (the probe installer) not found; build the Windows programs or name their "
                                        "directory with --boot-dir";
    if (media) {
        *prepared = work / "media";
        return copy_media_with_probe(target, probe, *prepared);
    }
    *prepared = work / target.filename();
    fs::create_directories(work / "pieces", error);
    return replace_single_file_installer(target, probe, work / "pieces", *prepared);
}

}  // namespace

int run_try(const TryRequest &request)
{
    fs::path script = find_try_script();
    if (script.empty())
        return report_failure("media: the try-out script kspack-try is not installed");
    fs::path work = make_private_folder();
    if (work.empty())
        return report_failure("media: cannot create a temporary folder for the try-out");
    fs::path prepared;
    std::string title;
    std::string why = prepare_target(request, work, &prepared, &title);
    int status = 1;
    if (why.empty()) {
        std::string command = "bash " + shell_quote(script.string()) + (request.probe ? " --probe" : "") +
                              " --name " + shell_quote(request.target) +
                              (title.empty() ? "" : " --title " + shell_quote(title)) +
                              (request.shots.empty() ? "" : " --shots " + shell_quote(request.shots)) + " " +
                              shell_quote(prepared.string());
        status = os_run_posix_shell(command);
        if (status < 0)
            why = "--try runs setups under Wine on Linux; on Windows, run the setup itself";
    }
    std::error_code error;
    fs::remove_all(work, error);
    return why.empty() ? status : report_failure("media: " + why);
}
