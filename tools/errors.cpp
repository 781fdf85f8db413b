// The command's error messages (see errors.h).
#include "tools/errors.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <sys/statvfs.h>
#include <unistd.h>
#endif

#include "common/error_code.h"
#include "tools/safe_output.h"

namespace fs = std::filesystem;

namespace {

// Turns errno values, engine statuses and paths into the short texts users see, and prints them on
// standard error. The report functions share one process-wide verbosity, which decides whether
// warnings, verbose notes and status numbers appear; plain errors print at every level. The find
// functions print nothing: they probe a path step by step and return the first problem as text.
// Windows error codes are first folded into errno values, so that os_error_text can word them as
// it does elsewhere.
Verbosity current_verbosity = Verbosity::normal;

// A bare file name has an empty parent path, so "out.gz" gives "." while "dir/out.gz" gives "dir".
std::string parent_directory(const std::string &path)
{
    fs::path parent = fs::path(path).parent_path();
    return parent.empty() ? std::string(".") : parent.string();
}

// The errno of creating a new file in directory, 0 when that works (the
// file made for the test is removed again).
int creation_error_in(const std::string &directory)
{
#if defined(_WIN32)
    char name[MAX_PATH];
    // With 0 as the unique number the call creates the file, not just a name for it, so creation
    // is really tested and a file is left to delete.
    if (GetTempFileNameA(directory.c_str(), "ksp", 0, name) == 0)
        return errno_from_windows_error(GetLastError());
    DeleteFileA(name);
    return 0;
#else
    // mkstemp replaces the X's in place, so afterwards name holds the path of the file made, which
    // unlink needs.
    std::string name = directory + "/.kspack-probe-XXXXXX";
    int fd = mkstemp(name.data());
    if (fd < 0)
        return errno;
    ::close(fd);
    ::unlink(name.c_str());
    return 0;
#endif
}

// An empty file can often still be created on a full disk, so creation_error_in alone may not show
// it. A failed query counts as not full, and find_output_problem then falls back on the errno it
// was given.
bool file_system_full(const std::string &directory)
{
#if defined(_WIN32)
    ULARGE_INTEGER available;
    return GetDiskFreeSpaceExA(directory.c_str(), &available, nullptr, nullptr) && available.QuadPart == 0;
#else
    struct statvfs info;
    return ::statvfs(directory.c_str(), &info) == 0 && info.f_bavail == 0;
#endif
}

}  // namespace

Verbosity report_verbosity()
{
    return current_verbosity;
}

void set_report_verbosity(Verbosity verbosity)
{
    current_verbosity = verbosity;
}

std::string os_error_text(int errno_value)
{
    // strerror(0) would describe success, which has no place in an error message.
    if (errno_value == 0)
        return "unknown error";
    // The C run-times word a few values differently; these are the ones
    // users meet most, kept identical on every platform.
    switch (errno_value) {
    case ENOENT: return "No such file or directory";
    case EACCES: return "Permission denied";
    case ENOSPC: return "No space left on device";
    case EISDIR: return "Is a directory";
    case EEXIST: return "File exists";
    case EROFS: return "Read-only file system";
    default: return std::strerror(errno_value);
    }
}

#if defined(_WIN32)
// Several Windows codes share one errno: ERROR_SHARING_VIOLATION becomes EACCES and is shown as
// "Permission denied". A code not listed becomes EIO.
int errno_from_windows_error(unsigned long windows_error)
{
    switch (windows_error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH:
        return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        return EACCES;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return EEXIST;
    case ERROR_WRITE_PROTECT:
        return EROFS;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        return ENOMEM;
    case ERROR_FILENAME_EXCED_RANGE:
        return ENAMETOOLONG;
    default:
        return EIO;
    }
}
#endif

// Always returns 1, the status of a failed file, so a caller can report and return in one
// statement.
int report_error(const std::string &what, const std::string &reason)
{
    if (what.empty())
        std::fprintf(stderr, "kspack: %s\n", reason.c_str());
    else
        std::fprintf(stderr, "kspack: %s: %s\n", what.c_str(), reason.c_str());
    return 1;
}

int report_os_error(const std::string &what, int errno_value)
{
    return report_error(what, os_error_text(errno_value));
}

void report_warning(const std::string &what, const std::string &text)
{
    // The 1 from report_error is dropped: a warning is printed like an error but does not make the
    // caller fail.
    if (current_verbosity != Verbosity::quiet)
        report_error(what, text);
}

void report_verbose_note(const std::string &text)
{
    if (current_verbosity == Verbosity::verbose)
        std::fprintf(stderr, "%s\n", text.c_str());
}

std::string expand_failure_reason(uint16_t status, bool truncated)
{
    // Input that was cut short can surface as any of these statuses. A CRC mismatch reads
    // "unexpected end of file" when truncated is set and "corrupt compressed data" when it is not;
    // kErrorBadMagic keeps its own text either way.
    if (truncated && (status == kErrorHeaderEof || status == kErrorBadData || status == kErrorMoreData ||
                      status == kErrorBadSize || status == kErrorBadCrc))
        return "unexpected end of file";
    switch (status) {
    case kErrorBadMagic: return "not in gzip or zip format";
    case kErrorReserved: return "unsupported compression method or flags";
    case kErrorHeaderEof: return "unexpected end of file";
    case kErrorBadData:
    case kErrorMoreData:
    case kErrorBadSize:
    case kErrorBadCrc:
        return "corrupt compressed data";
    case kErrorNoMemory: return "out of memory";
    default: return "internal error of the expansion";
    }
}

int report_engine_error(const std::string &what, const std::string &reason, uint16_t status)
{
    // error_message is asked only about statuses from 1 to kErrorCodeCount - 1; for others the
    // reason stands alone, even with -v.
    if (current_verbosity == Verbosity::verbose && status >= 1 && status < kErrorCodeCount)
        return report_error(what, reason + " (status " + std::to_string(status) + ": " + error_message(status) + ")");
    return report_error(what, reason);
}

std::string find_input_problem(const std::string &path)
{
    int error = 0;
    PathKind kind = kind_of_path(path, &error);
    if (kind == PathKind::none)
        return os_error_text(error);
    if (kind == PathKind::directory)
        return "is a directory";
    FILE *probe = std::fopen(path.c_str(), "rb");
    if (probe == nullptr)
        return os_error_text(errno);
    std::fclose(probe);
    return "";
}

// Goes from the most specific cause to the least: the path itself, its directory, creating a file
// there, free space, and last the errno the caller saw. With errno_value 0 and nothing found the
// result is "".
std::string find_output_problem(const std::string &path, int errno_value)
{
    if (kind_of_path(path) == PathKind::directory)
        return "is a directory";
    std::string directory = parent_directory(path);
    int error = 0;
    PathKind kind = kind_of_path(directory, &error);
    if (kind == PathKind::none)
        return os_error_text(error);
    if (kind != PathKind::directory)
        return os_error_text(ENOTDIR);
    if (int creation_error = creation_error_in(directory); creation_error != 0)
        return os_error_text(creation_error);
    if (file_system_full(directory))
        return os_error_text(ENOSPC);
    return errno_value != 0 ? os_error_text(errno_value) : "";
}
