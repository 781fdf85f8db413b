// The scripted double of boot/platform.h (see platform_double.h). Files are
// POSIX descriptors; PlatformFile is the descriptor.
#include "platform_double.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <filesystem>

#include "boot/platform.h"
#include "kspack16.h"

namespace fs = std::filesystem;

PlatformDouble platform_double;

namespace {

PlatformDouble &d = platform_double;

struct Resolved {
    int drive = 0;                    // 0 when the drive is not present
    std::vector<std::string> parts;   // components below the drive's root
};

bool is_separator(char c)
{
    return c == '\\' || c == '/';
}

void add_components(const std::string &text, std::vector<std::string> *parts)
{
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = start;
        while (end < text.size() && !is_separator(text[end]))
            ++end;
        std::string part = text.substr(start, end - start);
        while (!part.empty() && part.back() == ' ')
            part.pop_back();
        if (part == "..") {
            if (!parts->empty())
                parts->pop_back();
        } else {
            while (!part.empty() && (part.back() == '.' || part.back() == ' '))
                part.pop_back();
            if (!part.empty())
                parts->push_back(part);
        }
        start = end + 1;
    }
}

Resolved resolve(const char *path)
{
    Resolved resolved;
    std::string text = path;
    if (text.empty())
        return resolved;  // names nothing, as on Windows
    int drive = d.current_drive;
    if (text.size() >= 2 && std::isalpha(static_cast<unsigned char>(text[0])) && text[1] == ':') {
        drive = std::toupper(static_cast<unsigned char>(text[0])) - 'A' + 1;
        text = text.substr(2);
    }
    if (drive < 1 || drive > 26 || !d.drives[drive].present)
        return resolved;
    resolved.drive = drive;
    if (text.empty() || !is_separator(text[0]))
        add_components(d.drives[drive].current, &resolved.parts);
    add_components(text, &resolved.parts);
    return resolved;
}

std::string windows_form(const Resolved &resolved)
{
    std::string text = std::string(1, char('A' + resolved.drive - 1)) + ":";
    for (const std::string &part : resolved.parts)
        text += "\\" + part;
    return resolved.parts.empty() ? text + "\\" : text;
}

std::string host_form(const Resolved &resolved)
{
    std::string text = d.root + "/" + char('A' + resolved.drive - 1);
    for (const std::string &part : resolved.parts)
        text += "/" + part;
    return text;
}

std::string host_of(const char *path)
{
    Resolved resolved = resolve(path);
    return resolved.drive == 0 ? "" : host_form(resolved);
}

bool is_kind(const std::string &host, mode_t kind)
{
    struct stat info;
    return !host.empty() && stat(host.c_str(), &info) == 0 && (info.st_mode & S_IFMT) == kind;
}

void note_created(const char *path)
{
    d.created.push_back(resolve_windows_path(path));
}

// The program a command line names: the quoted text, or up to the first space.
std::string program_of(const std::string &line)
{
    if (!line.empty() && line[0] == '"') {
        size_t end = line.find('"', 1);
        return line.substr(1, end == std::string::npos ? std::string::npos : end - 1);
    }
    return line.substr(0, line.find(' '));
}

bool copy_host_file(const std::string &from, const std::string &to)
{
    std::error_code error;
    return fs::copy_file(from, to, fs::copy_options::overwrite_existing, error);
}

std::map<int, long> written_bytes;  // descriptor -> bytes written so far
std::map<int, long> failing_reads;  // descriptor of fail_read_path -> bytes it may still read

}  // namespace

void reset_platform_double(const std::string &root)
{
    d = PlatformDouble{};
    d.root = root;
    written_bytes.clear();
    failing_reads.clear();
    fs::create_directories(root);
    for (char letter = 'A'; letter <= 'Z'; ++letter)
        fs::remove_all(fs::path(root) / std::string(1, letter));
}

void add_drive(char letter, int64_t free_space)
{
    int drive = std::toupper(static_cast<unsigned char>(letter)) - 'A' + 1;
    d.drives[drive].present = true;
    d.drives[drive].free_space = free_space;
    fs::create_directories(fs::path(d.root) / std::string(1, char('A' + drive - 1)));
}

std::string resolve_windows_path(const std::string &path)
{
    Resolved resolved = resolve(path.c_str());
    return resolved.drive == 0 ? "" : windows_form(resolved);
}

std::string host_path(const std::string &path)
{
    return host_of(path.c_str());
}

int count_events(const std::string &prefix)
{
    int count = 0;
    for (const std::string &event : d.events)
        count += event.starts_with(prefix);
    return count;
}

// ---- The seam

int platform_current_drive()
{
    return d.current_drive;
}

bool platform_set_current_drive(int drive)
{
    if (drive < 1 || drive > 26 || !d.drives[drive].present)
        return false;
    d.current_drive = drive;
    return true;
}

bool platform_current_directory(char *buffer, size_t size)
{
    std::string text = std::string(1, char('A' + d.current_drive - 1)) + ":" + d.drives[d.current_drive].current;
    buffer[0] = '\0';
    if (text.size() + 1 > size)
        return false;
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return true;
}

bool platform_change_directory(const char *path)
{
    Resolved resolved = resolve(path);
    if (resolved.drive == 0 || !is_kind(host_form(resolved), S_IFDIR))
        return false;
    std::string current;
    for (const std::string &part : resolved.parts)
        current += "\\" + part;
    d.drives[resolved.drive].current = current.empty() ? "\\" : current;
    return true;
}

bool platform_make_directory(const char *path)
{
    std::string host = host_of(path);
    if (host.empty() || mkdir(host.c_str(), 0777) != 0)
        return false;
    note_created(path);
    return true;
}

bool platform_remove_directory(const char *path)
{
    std::string host = host_of(path);
    bool removed = !host.empty() && rmdir(host.c_str()) == 0;
    if (removed)
        d.events.push_back("rmdir:" + resolve_windows_path(path));
    return removed;
}

bool platform_delete_file(const char *path)
{
    std::string resolved = resolve_windows_path(path);
    auto refusal = d.delete_refusals.find(resolved);
    if (refusal != d.delete_refusals.end() && refusal->second != 0) {
        if (refusal->second > 0)
            --refusal->second;
        return false;
    }
    std::string host = host_of(path);
    return is_kind(host, S_IFREG) && unlink(host.c_str()) == 0;
}

PathKind platform_path_kind(const char *path)
{
    std::string host = host_of(path);
    struct stat info;
    if (host.empty() || stat(host.c_str(), &info) != 0)
        return PathKind::missing;
    return S_ISDIR(info.st_mode) ? PathKind::directory : PathKind::file;
}

int64_t platform_free_disk_space(int drive)
{
    if (drive < 1 || drive > 26 || !d.drives[drive].present)
        return -1;
    return d.drives[drive].free_space;
}

PlatformFile platform_open_read(const char *path)
{
    std::string host = host_of(path);
    if (!is_kind(host, S_IFREG))
        return kNoFile;
    int fd = open(host.c_str(), O_RDONLY);
    if (fd < 0)
        return kNoFile;
    ++d.open_files;
    if (!d.fail_read_path.empty() && resolve_windows_path(path) == d.fail_read_path)
        failing_reads[fd] = d.fail_read_after;
    return fd;
}

PlatformFile platform_open_write(const char *path)
{
    std::string host = host_of(path);
    if (host.empty() || is_kind(host, S_IFDIR))
        return kNoFile;
    int fd = open(host.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (fd < 0)
        return kNoFile;
    note_created(path);
    ++d.open_files;
    written_bytes[fd] = 0;
    return fd;
}

long platform_read(PlatformFile file, void *buffer, size_t size)
{
    auto failing = failing_reads.find(int(file));
    if (failing != failing_reads.end()) {
        if (failing->second == 0)
            return -1;
        size = std::min(size, size_t(failing->second));
    }
    ssize_t count = read(int(file), buffer, size);
    if (count > 0 && failing != failing_reads.end())
        failing->second -= count;
    return count < 0 ? -1 : long(count);
}

long platform_write(PlatformFile file, const void *buffer, size_t size)
{
    long allowed = long(size);
    if (d.fail_write_after >= 0)
        allowed = std::max(0L, std::min(allowed, d.fail_write_after - written_bytes[int(file)]));
    ssize_t count = allowed == 0 ? 0 : write(int(file), buffer, size_t(allowed));
    if (count > 0)
        written_bytes[int(file)] += count;
    return count < 0 ? 0 : long(count);
}

bool platform_close(PlatformFile file)
{
    --d.open_files;
    written_bytes.erase(int(file));
    failing_reads.erase(int(file));
    return close(int(file)) == 0;
}

long platform_get_environment(const char *name, char *buffer, size_t size)
{
    auto found = d.environment.find(name);
    if (found == d.environment.end())
        return -1;
    size_t count = std::min(found->second.size(), size - 1);
    std::memcpy(buffer, found->second.data(), count);
    buffer[count] = '\0';
    return long(found->second.size());
}

unsigned platform_process_number()
{
    return d.process_number;
}

unsigned platform_start_program(const char *command_line)
{
    d.events.push_back(std::string("start:") + command_line);
    d.started.push_back(command_line);
    char directory[1024];
    platform_current_directory(directory, sizeof directory);
    d.started_directory = directory;
    if (d.start_result != 0)
        return d.start_result;
    return is_kind(host_path(program_of(command_line)), S_IFREG) ? 33 : 2;
}

int platform_unzip(const char *source, const char *destination)
{
    d.events.push_back(std::string("unzip:") + source + ">" + destination);
    std::string from = host_of(source), to = host_of(destination);
    switch (d.unzip_mode) {
    case UnzipMode::status:
        return d.unzip_status;
    case UnzipMode::copy:
        if (to.empty() || !copy_host_file(from, to))
            return 10;
        note_created(destination);
        return 0;
    case UnzipMode::real:
        break;
    }
    if (from.empty() || to.empty())
        return 10;
    uint16_t status = UNZIP(from.c_str(), to.c_str());
    if (is_kind(to, S_IFREG))
        note_created(destination);
    return status;
}

void platform_show_message(const char *text)
{
    d.events.push_back(std::string("message:") + text);
    d.messages.push_back(text);
}

void platform_hide_window(PlatformWindow window)
{
    (void)window;
    d.events.push_back("hide");
}

void platform_pump_one_message()
{
    d.events.push_back("pump");
    ++d.pumps;
}

void platform_wait_for_message(unsigned milliseconds)
{
    d.events.push_back("wait:" + std::to_string(milliseconds));
    ++d.waits;
    d.clock += milliseconds;
}

uint32_t platform_milliseconds()
{
    return d.clock;
}
