// The operating system seam (see os.h) for Windows, through the Win32 API
// and the C run-time's descriptors. Win32 error codes are turned into errno
// values (errno_from_windows_error), so that every message reads as on the
// other systems.
#include "tools/base/os.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <thread>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

namespace fs = std::filesystem;

namespace {

constexpr int64_t kWindowsEpochOffset = 116444736000000000LL;  // 1601 to 1970 in 100 ns

void (*interrupt_callback)() = nullptr;

// The errno value that corresponds to a Win32 error code (GetLastError);
// EIO for codes without a counterpart.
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

HANDLE handle_of_stream(FILE *stream)
{
    return HANDLE(_get_osfhandle(_fileno(stream)));
}

BOOL WINAPI on_console_event(DWORD event)
{
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        // The temporary files are open with FILE_SHARE_DELETE: deleting
        // them now makes them vanish when the process ends.
        if (interrupt_callback != nullptr)
            interrupt_callback();
        break;
    default:
        break;
    }
    return FALSE;  // the default handler ends the process
}

// Creates a pipe whose end for this process is not inherited.
bool create_worker_pipe(HANDLE *read_end, HANDLE *write_end, bool ours_is_write)
{
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    if (!CreatePipe(read_end, write_end, &inherit, 0))
        return false;
    SetHandleInformation(ours_is_write ? *write_end : *read_end, HANDLE_FLAG_INHERIT, 0);
    return true;
}

}  // namespace

// ---------------------------------------------------------------- process

long os_process_id()
{
    return long(GetCurrentProcessId());
}

std::string os_program_path()
{
    char module[MAX_PATH];
    DWORD length = GetModuleFileNameA(nullptr, module, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return "";
    return std::string(module, length);
}

bool os_boot_files_beside_program()
{
    return true;
}

int os_run_posix_shell(const std::string &)
{
    return -1;
}

bool os_arguments_are_utf8()
{
    return GetACP() == CP_UTF8;
}

// The arguments arrive in the ANSI code page; its characters are taken
// through UTF-16 (surrogate pairs joined).
bool os_decode_ansi_text(const std::string &text, std::vector<char32_t> *characters, size_t *bad_at)
{
    *bad_at = 0;
    if (text.empty())
        return true;
    int length = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text.data(), int(text.size()), nullptr, 0);
    if (length <= 0)
        return false;
    std::wstring wide(size_t(length), L'\0');
    MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text.data(), int(text.size()), wide.data(), length);
    for (size_t i = 0; i < wide.size(); ++i) {
        char32_t c = char32_t(uint16_t(wide[i]));
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < wide.size())
            c = 0x10000 + ((c - 0xD800) << 10) + (char32_t(uint16_t(wide[++i])) - 0xDC00);
        characters->push_back(c);
    }
    return true;
}

// ---------------------------------------------------------------- streams

bool os_is_terminal(FILE *stream)
{
    return _isatty(_fileno(stream)) != 0;
}

void os_set_binary(FILE *stream)
{
    _setmode(_fileno(stream), _O_BINARY);
}

void os_write_to_stderr(const char *bytes, size_t count)
{
    (void)!_write(2, bytes, unsigned(count));
}

// ---------------------------------------------------------------- files

PathKind kind_of_path(const std::string &path, int *error)
{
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
}

bool something_at(const std::string &path)
{
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool file_id_of_path(const std::string &path, FileId *id, int *error)
{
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
}

bool file_id_of_stream(FILE *stream, FileId *id)
{
    return file_id_of_handle(handle_of_stream(stream), id);
}

bool is_regular_stream(FILE *stream, int64_t *size)
{
    struct _stat64 info;
    if (_fstat64(_fileno(stream), &info) != 0 || (info.st_mode & _S_IFMT) != _S_IFREG)
        return false;
    *size = int64_t(info.st_size);
    return true;
}

size_t read_stream_at(FILE *stream, uint64_t offset, uint8_t *to, size_t count)
{
    if (_fseeki64(stream, int64_t(offset), SEEK_SET) != 0)
        return 0;
    return std::fread(to, 1, count, stream);
}

FileAttributes attributes_of_stream(FILE *stream)
{
    FileAttributes attributes;
    struct _stat64 info;
    if (_fstat64(_fileno(stream), &info) == 0) {
        attributes.has_permissions = true;
        attributes.permissions = (info.st_mode & _S_IWRITE) ? 0666 : 0444;
    }
    FILETIME access, modify;
    if (GetFileTime(handle_of_stream(stream), nullptr, &access, &modify)) {
        attributes.has_times = true;
        split_file_time(access, &attributes.access_seconds, &attributes.access_nanoseconds);
        split_file_time(modify, &attributes.modify_seconds, &attributes.modify_nanoseconds);
    }
    return attributes;
}

FileAttributes attributes_for_new_file()
{
    return FileAttributes{};
}

void apply_attributes(const std::string &path, const FileAttributes &attributes)
{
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
}

int create_temporary_file(const std::string &prefix, std::string *name, int *error)
{
    static unsigned counter = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        uint64_t mix = uint64_t(GetCurrentProcessId()) << 32 ^ GetTickCount64() * 2654435761u ^ ++counter * 40503u;
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, "%06x", unsigned(mix & 0xFFFFFF));
        *name = prefix + suffix;
        HANDLE handle = CreateFileA(name->c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle != INVALID_HANDLE_VALUE) {
            int fd = _open_osfhandle(intptr_t(handle), _O_WRONLY | _O_BINARY);
            if (fd >= 0)
                return fd;
            CloseHandle(handle);
            DeleteFileA(name->c_str());
            *error = EMFILE;
            return -1;
        }
        DWORD code = GetLastError();
        if (code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS) {
            *error = errno_from_windows_error(code);
            return -1;
        }
    }
    *error = EEXIST;
    return -1;
}

int create_exclusive(const char *path)
{
    int fd = _open(path, _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
    if (fd < 0)
        return errno;
    _close(fd);
    return 0;
}

FILE *open_descriptor_stream(int descriptor)
{
    return _fdopen(descriptor, "wb");
}

void close_descriptor(int descriptor)
{
    _close(descriptor);
}

void remove_file(const std::string &path)
{
    SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileA(path.c_str());
}

void remove_file_now(const char *path)
{
    DeleteFileA(path);
}

void remove_empty_directory_now(const char *path)
{
    RemoveDirectoryA(path);
}

int rename_into_place(const std::string &from, const std::string &to, bool replace)
{
    if (MoveFileExA(from.c_str(), to.c_str(), replace ? MOVEFILE_REPLACE_EXISTING : 0))
        return 0;
    return errno_from_windows_error(GetLastError());
}

int creation_error_in(const std::string &directory)
{
    char name[MAX_PATH];
    if (GetTempFileNameA(directory.c_str(), "ksp", 0, name) == 0)
        return errno_from_windows_error(GetLastError());
    DeleteFileA(name);
    return 0;
}

bool file_system_full(const std::string &directory)
{
    ULARGE_INTEGER available;
    return GetDiskFreeSpaceExA(directory.c_str(), &available, nullptr, nullptr) && available.QuadPart == 0;
}

int64_t open_file_position(long, const std::string &)
{
    return -1;
}

// ---------------------------------------------------------------- interrupts

void install_interrupt_handler(void (*on_interrupt)())
{
    interrupt_callback = on_interrupt;
    SetConsoleCtrlHandler(on_console_event, TRUE);
}

void hold_interrupts()
{
}

void release_interrupts()
{
}

void ignore_broken_pipe(bool)
{
}

// ---------------------------------------------------------------- workers

bool start_worker_process(WorkerProcess *worker, const std::vector<std::string> &arguments)
{
    wchar_t self[MAX_PATH];
    DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return false;
    HANDLE child_in = nullptr, child_out = nullptr, to_worker = nullptr, from_worker = nullptr;
    if (!create_worker_pipe(&child_in, &to_worker, true))
        return false;
    if (!create_worker_pipe(&from_worker, &child_out, false)) {
        CloseHandle(child_in);
        CloseHandle(to_worker);
        return false;
    }
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = child_in;
    startup.hStdOutput = child_out;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    std::wstring command = L"\"" + std::wstring(self, length) + L"\"";
    for (const std::string &argument : arguments)
        command += L" " + std::wstring(argument.begin(), argument.end());
    PROCESS_INFORMATION info = {};
    BOOL started = CreateProcessW(self, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                                  &info);
    CloseHandle(child_in);
    CloseHandle(child_out);
    if (!started) {
        CloseHandle(to_worker);
        CloseHandle(from_worker);
        return false;
    }
    CloseHandle(info.hThread);
    *worker = WorkerProcess{intptr_t(info.hProcess), intptr_t(to_worker), intptr_t(from_worker)};
    return true;
}

long worker_process_id(const WorkerProcess &worker)
{
    return long(GetProcessId(HANDLE(worker.process)));
}

bool write_to_worker(const WorkerProcess &worker, const std::string &bytes)
{
    size_t at = 0;
    while (at < bytes.size()) {
        DWORD written = 0;
        if (!WriteFile(HANDLE(worker.to_worker), bytes.data() + at, DWORD(bytes.size() - at), &written, nullptr) ||
            written == 0)
            return false;
        at += written;
    }
    return true;
}

bool read_line_from_worker(const WorkerProcess &worker, std::string *line)
{
    line->clear();
    char c;
    DWORD got = 0;
    while (ReadFile(HANDLE(worker.from_worker), &c, 1, &got, nullptr) && got == 1) {
        if (c == '\n')
            return true;
        line->push_back(c);
    }
    return false;
}

void stop_worker_process(WorkerProcess *worker)
{
    if (worker->to_worker != -1)
        CloseHandle(HANDLE(worker->to_worker));
    if (worker->process != 0) {
        WaitForSingleObject(HANDLE(worker->process), INFINITE);
        CloseHandle(HANDLE(worker->process));
    }
    if (worker->from_worker != -1)
        CloseHandle(HANDLE(worker->from_worker));
    *worker = WorkerProcess{};
}

void kill_worker_process(intptr_t process)
{
    TerminateProcess(HANDLE(process), 1);
    WaitForSingleObject(HANDLE(process), 5000);
}

bool prepare_worker_process(long)
{
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
    return true;
}
