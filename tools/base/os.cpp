// The parts of the operating system seam (see os.h) that the standard
// library makes the same on every system.
#include "tools/base/os.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <thread>

namespace fs = std::filesystem;

int os_processor_count()
{
    unsigned count = std::thread::hardware_concurrency();
    return count == 0 ? 1 : int(count);
}

int64_t file_size_or_minus_one(const std::string &path)
{
    std::error_code error;
    auto size = fs::file_size(path, error);
    return error ? -1 : int64_t(size);
}

std::string os_error_text(int errno_value)
{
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
