// Safe outputs (see safe_output.h): temporary files beside the destination,
// a rename on success, and a list of the temporary files that a signal
// handler removes.
//
// The cleanup list is a fixed array of path slots, filled and emptied with
// atomic state words, so that the handler can walk it at any moment without
// locks or allocation: it only reads slots marked in use and calls unlink.
#include "tools/safe_output.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <pthread.h>
#include <unistd.h>
#endif

#include "tools/errors.h"

namespace fs = std::filesystem;

namespace {

// ---------------------------------------------------------------- cleanup list

constexpr int kCleanupSlots = 64;
constexpr size_t kCleanupPathMax = 4096;

enum SlotState : int { kSlotFree = 0, kSlotFilling = 1, kSlotInUse = 2 };

struct CleanupSlot {
    std::atomic<int> state;
    char path[kCleanupPathMax];
};

// Zero from the program's load: without constinit the compiler may clear
// the slots with a loop at start-up, which touches every slot's page (256 KB).
constinit CleanupSlot cleanup_slots[kCleanupSlots] = {};
std::atomic<void (*)()> interrupt_hook{nullptr};
// Further removals a command registers for the files it tracks itself.
constexpr int kInterruptCleanups = 4;
std::atomic<void (*)()> interrupt_cleanups[kInterruptCleanups];

static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs lock-free slot states");

// Enters path in the list; the slot index, or -1 when the list is full or
// the path too long (*error set).
int register_for_cleanup(const std::string &path, int *error)
{
    if (path.size() >= kCleanupPathMax) {
        *error = ENAMETOOLONG;
        return -1;
    }
    for (int i = 0; i < kCleanupSlots; ++i) {
        int expected = kSlotFree;
        if (cleanup_slots[i].state.compare_exchange_strong(expected, kSlotFilling)) {
            std::memcpy(cleanup_slots[i].path, path.c_str(), path.size() + 1);
            cleanup_slots[i].state.store(kSlotInUse);
            return i;
        }
    }
    *error = EMFILE;
    return -1;
}

void unregister_for_cleanup(int slot)
{
    if (slot >= 0)
        cleanup_slots[slot].state.store(kSlotFree);
}

// Called from the signal handler: async-signal-safe calls only.
void remove_registered_files()
{
    for (CleanupSlot &slot : cleanup_slots) {
        if (slot.state.load() == kSlotInUse) {
#if defined(_WIN32)
            DeleteFileA(slot.path);
#else
            ::unlink(slot.path);
#endif
        }
    }
}

void run_interrupt_hook()
{
    if (void (*hook)() = interrupt_hook.load())
        hook();
    for (std::atomic<void (*)()> &cleanup : interrupt_cleanups)
        if (void (*remove)() = cleanup.load())
            remove();
}

#if defined(_WIN32)
BOOL WINAPI on_console_event(DWORD event)
{
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        run_interrupt_hook();
        // The temporary files are open with FILE_SHARE_DELETE: deleting
        // them now makes them vanish when the process ends.
        remove_registered_files();
        break;
    default:
        break;
    }
    return FALSE;  // the default handler ends the process
}
#else
void on_interrupt_signal(int signal_number)
{
    run_interrupt_hook();
    remove_registered_files();
    // SA_RESETHAND has restored the default action and SA_NODEFER lets the
    // signal through again: the process ends as the signal would end it.
    ::raise(signal_number);
}
#endif

// ---------------------------------------------------------------- names

std::string directory_of(const std::string &path)
{
    fs::path parent = fs::path(path).parent_path();
    return parent.empty() ? std::string(".") : parent.string();
}

// ".NAME.kspack-" in the destination's directory; long names are cut so
// that the temporary name stays within the usual 255-byte limit.
std::string temporary_prefix(const std::string &destination)
{
    std::string base = fs::path(destination).filename().string();
    if (base.size() > 100)
        base.resize(100);
    fs::path prefix = fs::path(directory_of(destination)) / ("." + base + ".kspack-");
    return prefix.string();
}

#if defined(_WIN32)
constexpr int64_t kWindowsEpochOffset = 116444736000000000LL;  // 1601 to 1970 in 100 ns

void split_file_time(const FILETIME &time, int64_t *seconds, int64_t *nanoseconds)
{
    int64_t ticks = (int64_t(time.dwHighDateTime) << 32 | time.dwLowDateTime) - kWindowsEpochOffset;
    *seconds = ticks / 10000000;
    *nanoseconds = ticks % 10000000 * 100;
}

FILETIME join_file_time(int64_t seconds, int64_t nanoseconds)
{
    uint64_t ticks = uint64_t(seconds * 10000000 + nanoseconds / 100 + kWindowsEpochOffset);
    return FILETIME{DWORD(ticks & 0xFFFFFFFFu), DWORD(ticks >> 32)};
}

bool file_id_of_handle(HANDLE handle, FileId *id)
{
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handle, &info))
        return false;
    id->device = info.dwVolumeSerialNumber;
    id->file = uint64_t(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
    return true;
}

// Creates a new file exclusively; the open handle, or INVALID_HANDLE_VALUE.
HANDLE create_temporary_file(const std::string &prefix, std::string *name, int *error)
{
    static unsigned counter = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        uint64_t mix = uint64_t(GetCurrentProcessId()) << 32 ^ GetTickCount64() * 2654435761u ^ ++counter * 40503u;
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, "%06x", unsigned(mix & 0xFFFFFF));
        *name = prefix + suffix;
        HANDLE handle = CreateFileA(name->c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle != INVALID_HANDLE_VALUE)
            return handle;
        DWORD code = GetLastError();
        if (code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS) {
            *error = errno_from_windows_error(code);
            return INVALID_HANDLE_VALUE;
        }
    }
    *error = EEXIST;
    return INVALID_HANDLE_VALUE;
}
#endif

// Holds off the interrupt signals while a temporary file is created and
// entered in the list, so that none is ever left outside the list.
struct InterruptsHeld {
#if !defined(_WIN32)
    sigset_t previous;
    InterruptsHeld()
    {
        sigset_t held;
        sigemptyset(&held);
        sigaddset(&held, SIGINT);
        sigaddset(&held, SIGTERM);
        sigaddset(&held, SIGHUP);
        sigaddset(&held, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &held, &previous);
    }
    ~InterruptsHeld() { pthread_sigmask(SIG_SETMASK, &previous, nullptr); }
#endif
};

void close_descriptor(int fd)
{
#if defined(_WIN32)
    _close(fd);
#else
    ::close(fd);
#endif
}

void remove_file(const std::string &path)
{
#if defined(_WIN32)
    SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileA(path.c_str());
#else
    ::unlink(path.c_str());
#endif
}

// Creates the temporary file; its stream when want_stream, else it is
// closed again. False with *error when it cannot be created.
bool create_temporary(SafeOutput *out, const std::string &destination, bool want_stream, int *error)
{
    std::string prefix = temporary_prefix(destination);
    std::string name;
    FILE *stream = nullptr;
    [[maybe_unused]] InterruptsHeld held;
#if defined(_WIN32)
    HANDLE handle = create_temporary_file(prefix, &name, error);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    int fd = _open_osfhandle(intptr_t(handle), _O_WRONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(handle);
        DeleteFileA(name.c_str());
        *error = EMFILE;
        return false;
    }
    if (want_stream)
        stream = _fdopen(fd, "wb");
#else
    name = prefix + "XXXXXX";
    int fd = mkstemp(name.data());
    if (fd < 0) {
        *error = errno;
        return false;
    }
    if (want_stream)
        stream = fdopen(fd, "wb");
#endif
    if (want_stream && stream == nullptr)
        *error = errno != 0 ? errno : ENOMEM;
    // The commands hand over whole blocks (tens of kilobytes): each goes to
    // the file in one write, without a copy through the stream's buffer.
    if (stream != nullptr)
        std::setvbuf(stream, nullptr, _IONBF, 0);
    int slot = stream != nullptr || !want_stream ? register_for_cleanup(name, error) : -1;
    if (slot < 0 || !want_stream) {
        // Failed, or the caller wants only the name: close what is open.
        if (stream != nullptr)
            std::fclose(stream);
        else
            close_descriptor(fd);
    }
    if (slot < 0) {
        remove_file(name);
        return false;
    }
    out->destination = destination;
    out->temporary = name;
    out->stream = stream;
    out->direct = false;
    out->cleanup_slot = slot;
    return true;
}

// True when anything, a dangling link included, stands at path.
bool something_at(const std::string &path)
{
#if defined(_WIN32)
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
#else
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0;
#endif
}

void apply_attributes(const std::string &path, const FileAttributes &attributes)
{
    // Failures here are not failures of the output (some file systems keep
    // no modes or times); the data are what matters.
#if defined(_WIN32)
    if (attributes.has_times) {
        HANDLE handle = CreateFileA(path.c_str(), FILE_WRITE_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle != INVALID_HANDLE_VALUE) {
            FILETIME access = join_file_time(attributes.access_seconds, attributes.access_nanoseconds);
            FILETIME modify = join_file_time(attributes.modify_seconds, attributes.modify_nanoseconds);
            SetFileTime(handle, nullptr, &access, &modify);
            CloseHandle(handle);
        }
    }
    if (attributes.has_permissions && (attributes.permissions & 0200) == 0)
        SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_READONLY);
#else
    if (attributes.has_permissions)
        ::chmod(path.c_str(), mode_t(attributes.permissions & 0777));
    if (attributes.has_times) {
        struct timespec times[2];
        times[0].tv_sec = time_t(attributes.access_seconds);
        times[0].tv_nsec = long(attributes.access_nanoseconds);
        times[1].tv_sec = time_t(attributes.modify_seconds);
        times[1].tv_nsec = long(attributes.modify_nanoseconds);
        ::utimensat(AT_FDCWD, path.c_str(), times, 0);
    }
#endif
}

// Renames from onto to; without replace it fails with EEXIST when
// something stands at to. Returns 0 or the errno value.
int rename_into_place(const std::string &from, const std::string &to, bool replace)
{
#if defined(_WIN32)
    if (MoveFileExA(from.c_str(), to.c_str(), replace ? MOVEFILE_REPLACE_EXISTING : 0))
        return 0;
    return errno_from_windows_error(GetLastError());
#else
    if (replace)
        return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
#if defined(RENAME_NOREPLACE)
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        return errno;
#endif
    // Without an atomic no-replace rename: a hard link fails when the name
    // is taken; file systems without hard links get a checked rename.
    if (::link(from.c_str(), to.c_str()) == 0) {
        ::unlink(from.c_str());
        return 0;
    }
    if (errno == EEXIST)
        return EEXIST;
    if (something_at(to))
        return EEXIST;
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
#endif
}

}  // namespace

// ---------------------------------------------------------------- identity and attributes

PathKind kind_of_path(const std::string &path, int *error)
{
#if defined(_WIN32)
    struct _stat64 info;
    if (_stat64(path.c_str(), &info) != 0) {
        if (error != nullptr)
            *error = errno;
        return PathKind::none;
    }
    switch (info.st_mode & _S_IFMT) {
    case _S_IFREG: return PathKind::regular;
    case _S_IFDIR: return PathKind::directory;
    default: return PathKind::device;
    }
#else
    struct stat info;
    if (::stat(path.c_str(), &info) != 0) {
        if (error != nullptr)
            *error = errno;
        return PathKind::none;
    }
    if (S_ISREG(info.st_mode))
        return PathKind::regular;
    if (S_ISDIR(info.st_mode))
        return PathKind::directory;
    if (S_ISBLK(info.st_mode))
        return PathKind::block_device;
    return PathKind::device;
#endif
}

bool file_id_of_path(const std::string &path, FileId *id, int *error)
{
#if defined(_WIN32)
    HANDLE handle = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        *error = errno_from_windows_error(GetLastError());
        return false;
    }
    bool known = file_id_of_handle(handle, id);
    CloseHandle(handle);
    if (!known)
        *error = EIO;
    return known;
#else
    struct stat info;
    if (::stat(path.c_str(), &info) != 0) {
        *error = errno;
        return false;
    }
    id->device = uint64_t(info.st_dev);
    id->file = uint64_t(info.st_ino);
    return true;
#endif
}

bool file_id_of_stream(FILE *stream, FileId *id)
{
#if defined(_WIN32)
    return file_id_of_handle(HANDLE(_get_osfhandle(_fileno(stream))), id);
#else
    struct stat info;
    if (::fstat(fileno(stream), &info) != 0)
        return false;
    id->device = uint64_t(info.st_dev);
    id->file = uint64_t(info.st_ino);
    return true;
#endif
}

FileAttributes attributes_of_stream(FILE *stream)
{
    FileAttributes attributes;
#if defined(_WIN32)
    struct _stat64 info;
    if (_fstat64(_fileno(stream), &info) == 0) {
        attributes.has_permissions = true;
        attributes.permissions = (info.st_mode & _S_IWRITE) ? 0666 : 0444;
    }
    FILETIME access, modify;
    if (GetFileTime(HANDLE(_get_osfhandle(_fileno(stream))), nullptr, &access, &modify)) {
        attributes.has_times = true;
        split_file_time(access, &attributes.access_seconds, &attributes.access_nanoseconds);
        split_file_time(modify, &attributes.modify_seconds, &attributes.modify_nanoseconds);
    }
#else
    struct stat info;
    if (::fstat(fileno(stream), &info) == 0) {
        attributes.has_permissions = true;
        attributes.permissions = uint32_t(info.st_mode & 0777);
        attributes.has_times = true;
        attributes.access_seconds = info.st_atim.tv_sec;
        attributes.access_nanoseconds = info.st_atim.tv_nsec;
        attributes.modify_seconds = info.st_mtim.tv_sec;
        attributes.modify_nanoseconds = info.st_mtim.tv_nsec;
    }
#endif
    return attributes;
}

FileAttributes attributes_for_new_file()
{
    FileAttributes attributes;
#if !defined(_WIN32)
    mode_t mask = ::umask(0);
    ::umask(mask);
    attributes.has_permissions = true;
    attributes.permissions = 0666 & ~uint32_t(mask);
#endif
    return attributes;
}

std::string check_destination(const std::string &destination, std::span<const FileId> sources, bool force)
{
    if (!something_at(destination))
        return "";
    FileId id;
    int error;
    if (file_id_of_path(destination, &id, &error)) {
        for (const FileId &source : sources) {
            if (same_file_id(id, source))
                return "is the input file itself; not overwritten";
        }
    }
    switch (kind_of_path(destination)) {
    case PathKind::directory: return "is a directory";
    case PathKind::device: return "";
    case PathKind::block_device: return force ? "" : "is a block device; not overwritten (-f writes to it)";
    default: return force ? "" : "already exists; not overwritten (-f replaces it)";
    }
}

// ---------------------------------------------------------------- outputs

SafeOutput::~SafeOutput()
{
    discard_safe_output(this);
}

bool open_safe_output(SafeOutput *out, const std::string &destination, int *error)
{
    discard_safe_output(out);
    PathKind kind = kind_of_path(destination);
    if (kind == PathKind::device || kind == PathKind::block_device) {
        FILE *stream = std::fopen(destination.c_str(), "wb");
        if (stream == nullptr) {
            *error = errno;
            return false;
        }
        out->destination = destination;
        out->temporary = destination;
        out->stream = stream;
        out->direct = true;
        return true;
    }
    return create_temporary(out, destination, true, error);
}

bool reserve_safe_output(SafeOutput *out, const std::string &destination, int *error)
{
    discard_safe_output(out);
    PathKind kind = kind_of_path(destination);
    if (kind == PathKind::device || kind == PathKind::block_device) {
        out->destination = destination;
        out->temporary = destination;
        out->direct = true;
        return true;
    }
    return create_temporary(out, destination, false, error);
}

bool commit_safe_output(SafeOutput *out, const FileAttributes *attributes, bool replace, int *error)
{
    if (out->stream != nullptr) {
        FILE *stream = out->stream;
        out->stream = nullptr;
        errno = 0;
        bool failed = std::fflush(stream) != 0 || std::ferror(stream);
        int flush_error = errno;
        if (std::fclose(stream) != 0 && !failed) {
            failed = true;
            flush_error = errno;
        }
        if (failed) {
            *error = flush_error != 0 ? flush_error : EIO;
            discard_safe_output(out);
            return false;
        }
    }
    if (out->direct) {
        out->direct = false;
        out->temporary.clear();
        out->destination.clear();
        return true;
    }
    if (out->temporary.empty()) {
        *error = EINVAL;
        return false;
    }
    if (attributes != nullptr)
        apply_attributes(out->temporary, *attributes);
    if (int rename_error = rename_into_place(out->temporary, out->destination, replace); rename_error != 0) {
        *error = rename_error;
        discard_safe_output(out);
        return false;
    }
    unregister_for_cleanup(out->cleanup_slot);
    out->cleanup_slot = -1;
    out->temporary.clear();
    out->destination.clear();
    return true;
}

void discard_safe_output(SafeOutput *out)
{
    if (out->stream != nullptr) {
        std::fclose(out->stream);
        out->stream = nullptr;
    }
    if (!out->direct && !out->temporary.empty())
        remove_file(out->temporary);
    unregister_for_cleanup(out->cleanup_slot);
    out->cleanup_slot = -1;
    out->temporary.clear();
    out->destination.clear();
    out->direct = false;
}

// ---------------------------------------------------------------- interrupts

void install_interrupt_cleanup()
{
#if defined(_WIN32)
    SetConsoleCtrlHandler(on_console_event, TRUE);
#else
    // A write past the file size limit fails with EFBIG, reported and
    // cleaned up as any failed write, instead of ending the process.
    ::signal(SIGXFSZ, SIG_IGN);
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
        struct sigaction current;
        if (::sigaction(signal_number, nullptr, &current) != 0 || current.sa_handler == SIG_IGN)
            continue;
        struct sigaction action;
        std::memset(&action, 0, sizeof action);
        action.sa_handler = on_interrupt_signal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESETHAND | SA_NODEFER;
        ::sigaction(signal_number, &action, nullptr);
    }
#endif
}

bool add_interrupt_cleanup(void (*cleanup)())
{
    for (std::atomic<void (*)()> &slot : interrupt_cleanups) {
        void (*expected)() = nullptr;
        if (slot.compare_exchange_strong(expected, cleanup))
            return true;
    }
    return false;
}

void remove_interrupt_cleanup(void (*cleanup)())
{
    for (std::atomic<void (*)()> &slot : interrupt_cleanups) {
        void (*expected)() = cleanup;
        slot.compare_exchange_strong(expected, nullptr);
    }
}

void set_interrupt_hook(void (*hook)())
{
    interrupt_hook.store(hook);
}
