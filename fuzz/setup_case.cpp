// check_setup_case (see setup_case.h).
#include "setup_case.h"

#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "boot/boot.h"
#include "boot/boot_state.h"
#include "boot/setup_inf.h"
#include "platform_double.h"

namespace fs = std::filesystem;

namespace {

// The line rule written out plainly: text mode first (CR LF to LF, Ctrl-Z
// ends), then reads of at most 259 characters up to a line feed, one
// trailing line feed removed.
std::vector<std::string> model_lines(const std::string &bytes)
{
    std::string text;
    for (size_t i = 0; i < bytes.size() && bytes[i] != '\x1a'; ++i)
        if (!(bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n'))
            text += bytes[i];
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        std::string line;
        while (at < text.size() && line.size() < kSetupReadLimit) {
            line += text[at++];
            if (line.back() == '\n')
                break;
        }
        if (line.back() == '\n')
            line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// A folder of this process for the drives, removed at exit: in memory
// (/dev/shm) when the system has it, since every run creates and removes a
// few dozen files. Held through a pointer so that it outlives the exit
// handler that removes it.
const std::string &fuzz_root()
{
    static const std::string *root = [] {
        std::error_code error;
        fs::path base = fs::is_directory("/dev/shm", error) ? fs::path("/dev/shm") : fs::temp_directory_path();
        auto *path = new std::string((base / ("kspack-fuzz-setup." + std::to_string(getpid()))).string());
        std::atexit([] {
            std::error_code error;
            fs::remove_all(*root, error);
        });
        return path;
    }();
    return *root;
}

void put(const std::string &windows_path, const std::string &bytes)
{
    std::ofstream(host_path(windows_path), std::ios::binary) << bytes;
}

void prepare(const std::string &setup, size_t setting)
{
    reset_boot_state();
    reset_platform_double(fuzz_root());
    PlatformDouble &d = platform_double;
    add_drive('C', int64_t(1) << 33);
    add_drive('D', int64_t(100) << 20);
    fs::create_directories(host_path("C:\\TEMP"));
    fs::create_directories(host_path("C:\\MY TEMP"));
    fs::create_directories(host_path("D:\\MEDIA\\SUB"));
    put("C:\\TEMP\\OTHER.TXT", "not ours");
    put("D:\\MEDIA\\setup.inf", setup);
    for (const char *name : {"A.DLL", "GO.EXE", "MY SETUP.EXE", "SUB\\X.TXT", "D.EX_", "E_", "CON", "nul.txt"})
        put(std::string("D:\\MEDIA\\") + name, name);
    // Files that names leaving the media directory would find.
    put("D:\\ESCAPE.TXT", "outside");
    put("D:\\ESCAPE.TX_", "outside");
    d.current_drive = 4;
    d.drives[4].current = "\\MEDIA";
    d.unzip_mode = UnzipMode::copy;
    switch (setting % 4) {
    case 0: d.environment["TEMP"] = "C:\\TEMP"; break;
    case 1: break;  // the fallback on C:
    case 2: d.environment["TMP"] = "C:\\MY TEMP"; break;
    case 3:
        d.environment["TEMP"] = "C:\\TEMP";
        d.unzip_mode = UnzipMode::status;
        d.unzip_status = 6;
        break;
    }
}

// True when a component of the resolved path is one of the devices that
// Windows keeps in every directory (the part before a dot decides).
bool names_a_device(const std::string &path)
{
    static const char *const devices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$", "CLOCK$"};
    size_t start = 0;
    while (start < path.size()) {
        size_t end = path.find('\\', start);
        std::string part = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
        part = part.substr(0, part.find('.'));
        while (!part.empty() && part.back() == ' ')
            part.pop_back();
        for (char &c : part)
            c = char(std::toupper(static_cast<unsigned char>(c)));
        for (const char *device : devices)
            if (part == device)
                return true;
        if (part.size() == 4 && (part.starts_with("COM") || part.starts_with("LPT")) && std::isdigit(part[3]))
            return true;
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return false;
}

bool terminated(const char *buffer)
{
    return std::memchr(buffer, '\0', kSetupBufferSize) != nullptr;
}

bool inside(const std::string &path, const std::string &directory)
{
    return path == directory || (path.size() > directory.size() && path.starts_with(directory) &&
                                 path[directory.size()] == '\\');
}

std::string check_run()
{
    PlatformDouble &d = platform_double;
    BootState &s = boot_state;
    if (!open_setup_header())
        return d.created.empty() ? "" : "something was created without a header";
    int launched = stage_and_launch();
    for (const char *buffer : {s.window_text, s.no_space_text, s.copy_failed_text, s.media_dir, s.staging_dir,
                               s.list_line, s.source_path, s.dest_path, s.launched_path})
        if (!terminated(buffer))
            return "a buffer is not terminated within its 260 bytes";
    std::string staging = s.dir_created ? resolve_windows_path(s.staging_dir) : "";
    for (const std::string &made : d.created)
        if (staging.empty() || !inside(made, staging) || names_a_device(made))
            return "created outside the staging directory or on a device: " + made + " (staging " + staging + ")";
    std::vector<std::string> recorded;
    for (size_t i = 0; i < s.staged_paths.count; ++i) {
        recorded.push_back(resolve_windows_path(s.staged_paths.paths[i]));
        if (!inside(recorded.back(), staging))
            return "a record outside the staging directory: " + recorded.back();
    }
    if (launched == 1 && d.started.size() != 1)
        return "reported a launch without starting one";
    if (launched == 0 && d.messages.size() != 1)
        return "a failed run showed no message (or more than one)";

    clean_up();
    for (const std::string &path : recorded)
        if (fs::exists(host_path(path)))
            return "a staged file survived the cleanup: " + path;
    bool leftovers = false;
    for (const std::string &made : d.created)
        leftovers |= made != staging && fs::is_regular_file(host_path(made));
    if (!staging.empty() && !leftovers && fs::exists(host_path(staging)))
        return "the empty staging directory survived the cleanup";
    if (!fs::is_regular_file(host_path("C:\\TEMP\\OTHER.TXT")))
        return "TEMP was touched";
    return "";
}

}  // namespace

std::string check_setup_case(const uint8_t *data, size_t size)
{
    std::string bytes(reinterpret_cast<const char *>(data), size);
    if (read_setup_lines(bytes) != model_lines(bytes))
        return "the line reader differs from the model of the line rule";
    prepare(bytes, size);
    std::string why = check_run();
    reset_boot_state();
    if (why.empty() && platform_double.open_files != 0)
        why = "a file stays open";
    return why;
}
