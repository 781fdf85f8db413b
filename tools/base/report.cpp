// The command's messages (see report.h).
#include "tools/base/report.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "common/error_code.h"
#include "tools/base/os.h"

namespace fs = std::filesystem;

namespace {

// Turns results into one-line messages on stderr and finds the reason to print in them. The
// reporting functions that return a value give 1, so a caller can print and fail in a single
// return statement. The verbosity set here is shared by the whole process: it drops warnings when
// quiet and adds notes and engine status numbers when verbose. The two find functions print
// nothing; they examine the path again after a failure and return a reason, or an empty string
// when they find none.
Verbosity current_verbosity = Verbosity::normal;

std::string parent_directory(const std::string &path)
{
    fs::path parent = fs::path(path).parent_path();
    // A bare name such as notes.gz has an empty parent path, which stands for the current
    // directory.
    return parent.empty() ? std::string(".") : parent.string();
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

int report_error(const std::string &what, const std::string &reason)
{
    if (what.empty())
        std::fprintf(stderr, "kspack: %s\n", reason.c_str());
    else
        std::fprintf(stderr, "kspack: %s: %s\n", what.c_str(), reason.c_str());
    return 1;
}

int report_failure(const std::string &text)
{
    std::fprintf(stderr, "kspack: %s\n", text.c_str());
    return 1;
}

int report_os_error(const std::string &what, int errno_value)
{
    return report_error(what, os_error_text(errno_value));
}

void report_warning(const std::string &what, const std::string &text)
{
    // The 1 that report_error returns is dropped, so a warning leaves the exit status alone.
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
    // Truncation changes the reason only for these five codes; a bad magic number, an unsupported
    // method or lack of memory keeps its own text.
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
    // The range check comes before the call to error_message, so 0 and unknown codes print the
    // plain reason.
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
    // Tested before the open, because on some systems opening a directory for reading succeeds.
    if (kind == PathKind::directory)
        return "is a directory";
    FILE *probe = std::fopen(path.c_str(), "rb");
    if (probe == nullptr)
        return os_error_text(errno);
    std::fclose(probe);
    return "";
}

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
    // Creating an empty file can succeed on a full file system, so room is checked separately.
    if (file_system_full(directory))
        return os_error_text(ENOSPC);
    return errno_value != 0 ? os_error_text(errno_value) : "";
}
