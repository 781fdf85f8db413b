// The scripted double of boot/platform.h (see platform_double.h). Files are
// POSIX descriptors; PlatformFile is the descriptor. Texts cross the seam
// as UTF-16 and are UTF-8 inside.
#include "platform_double.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "boot/boot.h"
#include "boot/boot_state.h"
#include "boot/platform.h"
#include "kspack16.h"

namespace fs = std::filesystem;

// The one instance both sides share: a test scripts it and reads its records, while the seam
// functions below act on it. The two maps and the flag in the unnamed namespace further down
// belong to the same state, so anything that starts a case must clear them together with it.
PlatformDouble platform_double;

namespace {

// A reference, so assigning to d in reset_platform_double overwrites the shared instance itself
// and pointers to it stay good.
PlatformDouble &d = platform_double;

// The parsed form from which both windows_form and host_form are built. Test drive for 0 before
// calling either, since 0 would come out as the character before 'A'.
struct Resolved {
    int drive = 0;                    // 0 when the drive is not present
    std::vector<std::string> parts;   // components below the drive's root
};

bool is_separator(char c)
{
    return c == '\\' || c == '/';
}

// Works on top of what parts already holds, so a ".." in a relative path can take away a component
// of the current directory. At the root there is nothing left to take and ".." has no effect.
void add_components(const std::string &text, std::vector<std::string> *parts)
{
    size_t start = 0;
    // The comparison includes text.size() so that empty text or a closing separator gives one last
    // empty part, which is dropped below.
    while (start <= text.size()) {
        size_t end = start;
        while (end < text.size() && !is_separator(text[end]))
            ++end;
        std::string part = text.substr(start, end - start);
        // Only spaces go at first: ".. " must still be recognised as "..", and stripping dots here
        // would erase it.
        while (!part.empty() && part.back() == ' ')
            part.pop_back();
        if (part == "..") {
            if (!parts->empty())
                parts->pop_back();
        } else {
            // A lone "." becomes empty here and so vanishes, as does "...", while "SETUP. ." is
            // kept as "SETUP".
            while (!part.empty() && (part.back() == '.' || part.back() == ' '))
                part.pop_back();
            if (!part.empty())
                parts->push_back(part);
        }
        start = end + 1;
    }
}

// With current drive 3 and "\MEDIA" current on it, "..\TEMP\A.TXT" gives drive 3 and the parts
// TEMP and A.TXT. The work is on the text alone, so the path need not exist.
Resolved resolve(const char *path)
{
    Resolved resolved;
    std::string text = path;
    if (text.empty())
        return resolved;  // names nothing, as on Windows
    int drive = d.current_drive;
    // The casts matter because isalpha and toupper are undefined for negative char values, which
    // UTF-8 bytes can be.
    if (text.size() >= 2 && std::isalpha(static_cast<unsigned char>(text[0])) && text[1] == ':') {
        drive = std::toupper(static_cast<unsigned char>(text[0])) - 'A' + 1;
        text = text.substr(2);
    }
    // The range test has to come before the lookup, as it guards the index into drives; entry 0
    // stands for no drive.
    if (drive < 1 || drive > 26 || !d.drives[drive].present)
        return resolved;
    resolved.drive = drive;
    // Without a leading separator the named drive's own current directory comes first: "D:X"
    // starts from the one of D:, whatever the current drive is. "D:" alone means that directory
    // itself.
    if (text.empty() || !is_separator(text[0]))
        add_components(d.drives[drive].current, &resolved.parts);
    add_components(text, &resolved.parts);
    return resolved;
}

// The root keeps its backslash ("C:\") while other paths end without one ("C:\TEMP"). Scripted
// paths are compared as exact strings, so they must be written in this form.
std::string windows_form(const Resolved &resolved)
{
    std::string text = std::string(1, char('A' + resolved.drive - 1)) + ":";
    for (const std::string &part : resolved.parts)
        text += "\\" + part;
    return resolved.parts.empty() ? text + "\\" : text;
}

// Components keep the case they were given, so whether "a.txt" finds "A.TXT" is up to the host's
// file system.
std::string host_form(const Resolved &resolved)
{
    std::string text = d.root + "/" + char('A' + resolved.drive - 1);
    for (const std::string &part : resolved.parts)
        text += "/" + part;
    return text;
}

// Returns "" when the path resolves to no drive; callers test for that before they hand the result
// to a host call.
std::string host_of(const char *path)
{
    Resolved resolved = resolve(path);
    return resolved.drive == 0 ? "" : host_form(resolved);
}

std::string utf8(const char16_t *text)
{
    return text_to_utf8(text);
}

// Copies text (UTF-8) into a UTF-16 buffer of size units; false, buffer
// emptied, when it does not fit.
bool give_text(const std::string &text, char16_t *buffer, size_t size)
{
    // The terminator counts towards size: "C:\A" needs a buffer of 5. Size must be at least 1,
    // because the first unit is cleared before the check.
    std::u16string wide = utf8_to_text(text);
    buffer[0] = 0;
    if (wide.size() + 1 > size)
        return false;
    std::copy(wide.begin(), wide.end(), buffer);
    buffer[wide.size()] = 0;
    return true;
}

// The end time is exclusive: once the clock reaches job_end_time the job is gone.
bool job_running()
{
    return d.job_started && d.clock < d.job_end_time;
}

// Uses lstat and turns links down, so a link put in place of a file does not pass for the file it
// points to.
bool identity_of_host(const std::string &host, FileIdentity *identity)
{
    struct stat info;
    if (host.empty() || lstat(host.c_str(), &info) != 0 || S_ISLNK(info.st_mode))
        return false;
    // Adding 1 keeps the volume from being 0 for device number 0, so such an identity differs from
    // one whose volume was left at zero.
    identity->volume = uint64_t(info.st_dev) + 1;
    identity->index = uint64_t(info.st_ino);
    return true;
}

// Follows links, unlike identity_of_host: a link to a directory counts as a directory here but has
// no identity there.
bool is_kind(const std::string &host, mode_t kind)
{
    struct stat info;
    return !host.empty() && stat(host.c_str(), &info) == 0 && (info.st_mode & S_IFMT) == kind;
}

void note_created(const char *path)
{
    // Resolved at the moment of creation, so a later change of drive or directory does not alter
    // the record.
    d.created.push_back(resolve_windows_path(path));
}

bool copy_host_file(const std::string &from, const std::string &to)
{
    // With an error code passed, copy_file reports a failed copy by returning false instead of
    // throwing.
    std::error_code error;
    return fs::copy_file(from, to, fs::copy_options::overwrite_existing, error);
}

// Keyed by descriptor, and the host hands numbers out again after a close, which is why
// platform_close erases the entries here and in failing_reads.
std::map<int, long> written_bytes;  // descriptor -> bytes written so far
// Set by platform_write and by a scripted UNZIP status, then read and cleared by
// platform_out_of_space.
bool failed_for_space = false;      // the last failed write ran out of space
std::map<int, long> failing_reads;  // descriptor of fail_read_path -> bytes it may still read

}  // namespace

std::string narrow(const char16_t *text)
{
    return text_to_utf8(text);
}

void reset_platform_double(const std::string &root)
{
    // Must come before root is stored, since it resets every field, root included.
    d = PlatformDouble{};
    d.root = root;
    written_bytes.clear();
    failing_reads.clear();
    failed_for_space = false;
    fs::create_directories(root);
    for (char letter = 'A'; letter <= 'Z'; ++letter)
        fs::remove_all(fs::path(root) / std::string(1, letter));
}

// Call it after reset_platform_double, which sets the root the folder is made under and clears the
// drives. Either case of letter will do: 'd' and 'D' both give drive 4 and folder D.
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

bool platform_program_path(char16_t *buffer, size_t size)
{
    return give_text(d.program_path, buffer, size);
}

bool platform_full_path(const char16_t *path, char16_t *buffer, size_t size)
{
    std::string resolved = utf8(path)[0] == 0 ? "" : resolve_windows_path(utf8(path));
    // Has to be caught here, because give_text would store an empty text and report success.
    if (resolved.empty()) {
        buffer[0] = 0;
        return false;
    }
    return give_text(resolved, buffer, size);
}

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

bool platform_current_directory(char16_t *buffer, size_t size)
{
    // The stored directory begins with its backslash, so the parts join to "C:\" or "D:\MEDIA"
    // without further care.
    std::string text = std::string(1, char('A' + d.current_drive - 1)) + ":" + d.drives[d.current_drive].current;
    return give_text(text, buffer, size);
}

// Sets the directory of the drive the path names and leaves the current drive alone, so "D:\MEDIA"
// given while on C: shows only once D: is used.
bool platform_change_directory(const char16_t *path)
{
    Resolved resolved = resolve(utf8(path).c_str());
    if (resolved.drive == 0 || !is_kind(host_form(resolved), S_IFDIR))
        return false;
    std::string current;
    for (const std::string &part : resolved.parts)
        current += "\\" + part;
    // The root is stored as "\" and not as empty text, so that platform_current_directory yields
    // "C:\" instead of "C:".
    d.drives[resolved.drive].current = current.empty() ? "\\" : current;
    return true;
}

CreateResult platform_make_private_directory(const char16_t *path, FileIdentity *identity)
{
    std::string name = utf8(path);
    std::string host = host_of(name.c_str());
    // Runs ahead of mkdir so that a test can put something at the name in between and bring about
    // CreateResult::exists.
    if (d.before_create)
        d.before_create(resolve_windows_path(name));
    if (host.empty())
        return CreateResult::failed;
    if (mkdir(host.c_str(), 0700) != 0)
        return errno == EEXIST ? CreateResult::exists : CreateResult::failed;
    note_created(name.c_str());
    identity_of_host(host, identity);
    return CreateResult::created;
}

// Asks for no identity and records no event, in contrast to platform_remove_own_directory; rmdir
// itself fails on a directory that is not empty.
bool platform_remove_directory(const char16_t *path)
{
    std::string host = host_of(utf8(path).c_str());
    return !host.empty() && rmdir(host.c_str()) == 0;
}

PathKind platform_path_kind(const char16_t *path)
{
    std::string host = host_of(utf8(path).c_str());
    struct stat info;
    // Since stat follows links, a dangling link is reported as missing and a link to a folder as a
    // directory.
    if (host.empty() || stat(host.c_str(), &info) != 0)
        return PathKind::missing;
    return S_ISDIR(info.st_mode) ? PathKind::directory : PathKind::file;
}

int64_t platform_free_space(const char16_t *directory)
{
    std::string resolved = resolve_windows_path(utf8(directory));
    if (resolved.empty())
        return -1;
    int drive = resolved[0] - 'A' + 1;
    if (!is_kind(host_path(resolved), S_IFDIR))
        return -1;
    // Climbs from the directory towards the root and takes the nearest scripted entry: with one
    // for "C:\MNT", a query for "C:\MNT\A\B" tries that path, then "C:\MNT\A", then finds
    // "C:\MNT".
    for (std::string at = resolved;;) {
        auto mount = d.directory_free.find(at);
        if (mount != d.directory_free.end())
            return mount->second;
        size_t cut = at.rfind('\\');
        // A cut at 2 is the backslash after the drive, so the climb ends below the root and the
        // drive's own figure applies.
        if (cut == std::string::npos || cut < 3)
            break;
        at = at.substr(0, cut);
    }
    return d.drives[drive].free_space;
}

bool platform_list_directory(const char16_t *directory, bool (*visit)(const char16_t *name, void *context),
                             void *context)
{
    std::string host = host_of(utf8(directory).c_str());
    std::error_code error;
    if (!is_kind(host, S_IFDIR))
        return false;
    // Collected and sorted before the first visit, which makes the order independent of the host
    // and lets visit create or delete entries without disturbing a running iterator.
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(host, error))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    // A visitor that returns false ends the walk early; that is no failure, and the function still
    // returns true.
    for (const std::string &name : names)
        if (!visit(utf8_to_text(name).c_str(), context))
            break;
    return !error;
}

PlatformFile platform_open_read(const char16_t *wide_path)
{
    std::string path = utf8(wide_path);
    std::string host = host_of(path.c_str());
    if (!is_kind(host, S_IFREG))
        return kNoFile;
    int fd = open(host.c_str(), O_RDONLY);
    if (fd < 0)
        return kNoFile;
    ++d.open_files;
    // Both sides are resolved forms, so the scripted failure strikes however the caller spells the
    // path.
    if (!d.fail_read_path.empty() && resolve_windows_path(path) == d.fail_read_path)
        failing_reads[fd] = d.fail_read_after;
    return fd;
}

PlatformFile platform_create_new(const char16_t *wide_path, FileIdentity *identity, bool *exists)
{
    std::string path = utf8(wide_path);
    std::string host = host_of(path.c_str());
    *exists = false;
    // As for directories, the hook may occupy the name first; the open below then fails and sets
    // exists.
    if (d.before_create)
        d.before_create(resolve_windows_path(path));
    if (host.empty())
        return kNoFile;
    // O_EXCL fails on anything at the name, a dangling link included.
    int fd = open(host.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
    if (fd < 0) {
        *exists = errno == EEXIST;
        return kNoFile;
    }
    note_created(path.c_str());
    identity_of_host(host, identity);
    ++d.open_files;
    written_bytes[fd] = 0;
    return fd;
}

long platform_read(PlatformFile file, void *buffer, size_t size)
{
    auto failing = failing_reads.find(int(file));
    if (failing != failing_reads.end()) {
        // Fails before reading, since a read cut down to 0 bytes would look like the end of the
        // file. With 10 bytes allowed, reads of 8 return 8, then 2, then -1.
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
    // With a limit of 10 and 8 bytes written, a write of 5 is cut to 2 and the next one to 0. The
    // count is per open file, so each new file starts with the full limit.
    if (d.fail_write_after >= 0)
        allowed = std::max(0L, std::min(allowed, d.fail_write_after - written_bytes[int(file)]));
    ssize_t count = allowed == 0 ? 0 : write(int(file), buffer, size_t(allowed));
    if (count > 0)
        written_bytes[int(file)] += count;
    // A short count is how failure shows. It overwrites the flag either way, so a failure not
    // scripted as a full disk also clears an earlier one; complete writes leave the flag alone.
    if (count < long(size))
        failed_for_space = d.writes_fail_for_space;
    return count < 0 ? 0 : long(count);
}

bool platform_close(PlatformFile file)
{
    --d.open_files;
    written_bytes.erase(int(file));
    failing_reads.erase(int(file));
    return close(int(file)) == 0;
}

bool platform_out_of_space()
{
    // Reading clears the flag, so one failure is reported once and does not colour a later,
    // unrelated one.
    bool full = failed_for_space;
    failed_for_space = false;
    return full;
}

bool platform_identity(const char16_t *path, FileIdentity *identity)
{
    return identity_of_host(host_of(utf8(path).c_str()), identity);
}

bool platform_rename_new(const char16_t *from, const char16_t *to)
{
    std::string source = host_of(utf8(from).c_str()), target = host_of(utf8(to).c_str());
    struct stat info;
    // The target is checked first because POSIX rename would replace an existing file; lstat makes
    // a dangling link count as taken too.
    if (source.empty() || target.empty() || lstat(target.c_str(), &info) == 0)
        return false;
    if (rename(source.c_str(), target.c_str()) != 0)
        return false;
    note_created(utf8(to).c_str());
    return true;
}

namespace {

// A refusal scripted for path: in use.
bool refused(const std::string &resolved)
{
    // Tested ahead of the counted refusals, so attempts made while the job holds the path do not
    // use those up.
    if (job_running() && d.held_while_job.count(resolved) != 0)
        return true;
    auto refusal = d.delete_refusals.find(resolved);
    if (refusal == d.delete_refusals.end() || refusal->second == 0)
        return false;
    // An entry of 2 refuses twice and then lets the deletion through; a negative entry is not
    // counted down and refuses for good.
    if (refusal->second > 0)
        --refusal->second;
    return true;
}

DeleteResult delete_own(const std::string &path, const FileIdentity &identity, bool directory)
{
    std::string host = host_of(path.c_str());
    struct stat info;
    if (host.empty() || lstat(host.c_str(), &info) != 0)
        return DeleteResult::missing;
    FileIdentity found;
    // Identity comes before the scripted refusal: something else at the path, a link included,
    // gives not_ours and leaves the refusal count untouched.
    if (!identity_of_host(host, &found) || !same_identity(found, identity))
        return DeleteResult::not_ours;
    if (refused(resolve_windows_path(path)))
        return DeleteResult::in_use;
    if (!directory)
        return unlink(host.c_str()) == 0 ? DeleteResult::deleted : DeleteResult::in_use;
    if (rmdir(host.c_str()) == 0)
        return DeleteResult::deleted;
    // POSIX lets rmdir report a directory with contents by either of these two codes.
    return errno == ENOTEMPTY || errno == EEXIST ? DeleteResult::not_empty : DeleteResult::in_use;
}

}  // namespace

DeleteResult platform_delete_own_file(const char16_t *path, const FileIdentity &identity)
{
    return delete_own(utf8(path), identity, false);
}

DeleteResult platform_remove_own_directory(const char16_t *path, const FileIdentity &identity)
{
    DeleteResult result = delete_own(utf8(path), identity, true);
    if (result == DeleteResult::deleted)
        d.events.push_back("rmdir:" + resolve_windows_path(utf8(path)));
    return result;
}

long platform_get_environment(const char16_t *name, char16_t *buffer, size_t size)
{
    auto found = d.environment.find(utf8(name));
    if (found == d.environment.end())
        return -1;
    std::u16string value = utf8_to_text(found->second);
    // Cuts the copy to fit but returns the full length, so a result of size or more means
    // truncation: "C:\TEMP" in a buffer of 5 leaves "C:\T" and returns 7. Size must not be 0, and
    // an unset variable gives -1 where an empty one gives 0.
    size_t count = std::min(value.size(), size - 1);
    std::copy(value.begin(), value.begin() + long(count), buffer);
    buffer[count] = 0;
    return long(value.size());
}

bool platform_random(void *buffer, size_t size)
{
    if (d.random_fails)
        return false;
    // Fills the whole buffer with one byte that goes up by one per successful call, so a test can
    // predict what is made from it.
    std::memset(buffer, int(d.random_counter++ & 0xFF), size);
    return true;
}

bool platform_start_installer(const char16_t *application, const char16_t *command_line, const char16_t *directory)
{
    std::string line = utf8(command_line);
    // Recorded before the outcome is known, so refused starts appear in events and started as
    // well; job_started tells whether one succeeded.
    d.events.push_back("start:" + line);
    d.started.push_back(line);
    d.started_application = utf8(application);
    d.started_directory = resolve_windows_path(utf8(directory));
    if (d.start_fails || !is_kind(host_path(d.started_application), S_IFREG))
        return false;
    d.job_started = true;
    return true;
}

int platform_job_processes()
{
    return job_running() ? 1 : 0;
}

int platform_unzip(const char16_t *source, const char16_t *destination)
{
    std::string from_name = utf8(source), to_name = utf8(destination);
    d.events.push_back("unzip:" + from_name + ">" + to_name);
    std::string from = host_of(from_name.c_str()), to = host_of(to_name.c_str());
    // The scripted status returns without looking at either path, whereas the copy and the real
    // run both need paths that resolve.
    switch (d.unzip_mode) {
    case UnzipMode::status:
        failed_for_space = d.unzip_no_space;
        return d.unzip_status;
    case UnzipMode::copy:
        if (to.empty() || !copy_host_file(from, to))
            return 10;
        return 0;
    case UnzipMode::real:
        break;
    }
    if (from.empty() || to.empty())
        return 10;
    return UNZIP(from.c_str(), to.c_str());
}

void platform_show_message(const char16_t *text)
{
    d.events.push_back("message:" + utf8(text));
    d.messages.push_back(utf8(text));
}

void platform_hide_window(PlatformWindow window)
{
    (void)window;
    d.events.push_back("hide");
}

void platform_destroy_window(PlatformWindow window)
{
    (void)window;
    d.events.push_back("destroy");
    d.destroyed = true;
}

void platform_pump_one_message()
{
    d.events.push_back("pump");
    ++d.pumps;
}

bool platform_dispatch_messages()
{
    // All conditions are checked anew each turn, because deliver may destroy the window or change
    // the script.
    while (!d.destroyed && !d.scripted_messages.empty() && d.scripted_messages.front().first <= d.clock) {
        unsigned message = d.scripted_messages.front().second;
        // Removed before delivery, so a handler that dispatches again does not receive the same
        // message twice.
        d.scripted_messages.erase(d.scripted_messages.begin());
        d.events.push_back("dispatch:" + std::to_string(message));
        if (d.deliver)
            d.deliver(message);
    }
    return !d.destroyed;
}

void platform_wait(unsigned milliseconds)
{
    d.events.push_back(milliseconds == kWaitForever ? "wait:forever" : "wait:" + std::to_string(milliseconds));
    ++d.waits;
    if (milliseconds != kWaitForever) {
        // A timed wait runs its full length even when a message falls due within it; the next
        // platform_dispatch_messages call picks that up.
        d.clock += milliseconds;
        return;
    }
    // Nothing but the next message or the job's end can wake it.
    uint32_t next = kNever;
    if (!d.scripted_messages.empty())
        next = d.scripted_messages.front().first;
    if (job_running())
        next = std::min(next, d.job_end_time);
    if (next == kNever) {
        // Marks the window destroyed so that a message loop under test ends instead of spinning,
        // and sets stuck so that the test can tell this from a proper end.
        d.stuck = true;
        d.destroyed = true;
        return;
    }
    // A message may already be overdue, and the maximum keeps the clock from running backwards.
    d.clock = std::max(d.clock, next);
}

uint32_t platform_milliseconds()
{
    return d.clock;
}
