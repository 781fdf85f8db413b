// The bootstrapper's system interface (platform.h) on Win32, linked into
// KSBOOT16.EXE only.
//
// Drives follow the C run-time's rules (_getdrive, _chdrive: 1 is A:, a
// drive change goes to that drive's remembered directory); everything else
// is the plain Win32 call named in platform.h. Files are Win32 handles,
// opened without translation; a PlatformFile holds the HANDLE, and
// INVALID_HANDLE_VALUE is kNoFile. Free space is the 64-bit count of
// GetDiskFreeSpaceExA for the calling user. UNZIP is the import of
// KSPACK16.DLL, bound when the program is loaded.
#include <windows.h>

#include <direct.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "boot/platform.h"
#include "kspack16.h"

static_assert(sizeof(PlatformFile) == sizeof(HANDLE));

namespace {

HANDLE handle_of(PlatformFile file)
{
    return reinterpret_cast<HANDLE>(file);
}

PlatformFile file_of(HANDLE handle)
{
    return handle == INVALID_HANDLE_VALUE ? kNoFile : reinterpret_cast<PlatformFile>(handle);
}

DWORD clamp_to_dword(size_t size)
{
    return size > MAXDWORD ? MAXDWORD : static_cast<DWORD>(size);
}

}  // namespace

// ---- Drives and directories

int platform_current_drive()
{
    return _getdrive();
}

bool platform_set_current_drive(int drive)
{
    if (drive < 1 || drive > 26)
        return false;
    return _chdrive(drive) == 0;
}

bool platform_current_directory(char *buffer, size_t size)
{
    DWORD length = GetCurrentDirectoryA(clamp_to_dword(size), buffer);
    if (length == 0 || length >= size) {
        buffer[0] = '\0';
        return false;
    }
    return true;
}

bool platform_change_directory(const char *path)
{
    return SetCurrentDirectoryA(path) != 0;
}

bool platform_make_directory(const char *path)
{
    return CreateDirectoryA(path, nullptr) != 0;
}

bool platform_remove_directory(const char *path)
{
    return RemoveDirectoryA(path) != 0;
}

bool platform_delete_file(const char *path)
{
    return DeleteFileA(path) != 0;
}

PathKind platform_path_kind(const char *path)
{
    DWORD attributes = GetFileAttributesA(path);
    if (attributes != INVALID_FILE_ATTRIBUTES)
        return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? PathKind::directory : PathKind::file;
    switch (GetLastError()) {
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
        return PathKind::inaccessible;
    default:
        return PathKind::missing;
    }
}

int64_t platform_free_disk_space(int drive)
{
    if (drive < 1 || drive > 26)
        return -1;
    const char root[] = {char('A' + drive - 1), ':', '\\', '\0'};
    ULARGE_INTEGER available, total, total_free;
    // An empty removable drive must fail quietly, not ask for a disk.
    UINT previous_mode = SetErrorMode(SEM_FAILCRITICALERRORS);
    BOOL ok = GetDiskFreeSpaceExA(root, &available, &total, &total_free);
    SetErrorMode(previous_mode);
    if (!ok)
        return -1;
    constexpr uint64_t kLargest = uint64_t(std::numeric_limits<int64_t>::max());
    return int64_t(available.QuadPart > kLargest ? kLargest : available.QuadPart);
}

// ---- Files

PlatformFile platform_open_read(const char *path)
{
    return file_of(CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
}

PlatformFile platform_open_write(const char *path)
{
    return file_of(CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
}

long platform_read(PlatformFile file, void *buffer, size_t size)
{
    DWORD count = 0;
    if (!ReadFile(handle_of(file), buffer, clamp_to_dword(size), &count, nullptr))
        return -1;
    return long(count);
}

long platform_write(PlatformFile file, const void *buffer, size_t size)
{
    // A failed write reports what it wrote before the failure, if anything.
    DWORD count = 0;
    WriteFile(handle_of(file), buffer, clamp_to_dword(size), &count, nullptr);
    return long(count);
}

bool platform_close(PlatformFile file)
{
    return CloseHandle(handle_of(file)) != 0;
}

// ---- Process and environment

long platform_get_environment(const char *name, char *buffer, size_t size)
{
    // A defined but empty variable also gives 0: only the error code tells
    // it from an undefined one.
    SetLastError(ERROR_SUCCESS);
    DWORD length = GetEnvironmentVariableA(name, buffer, clamp_to_dword(size));
    if (length == 0) {
        buffer[0] = '\0';
        return GetLastError() == ERROR_ENVVAR_NOT_FOUND ? -1 : 0;
    }
    if (length < size)
        return long(length);
    // Too long for buffer: length is the size the whole value needs.
    std::vector<char> whole(length);
    DWORD full = GetEnvironmentVariableA(name, whole.data(), length);
    if (full == 0 || full >= length) {
        buffer[0] = '\0';
        return -1;
    }
    std::memcpy(buffer, whole.data(), size - 1);
    buffer[size - 1] = '\0';
    return long(full);
}

unsigned platform_process_number()
{
    return unsigned(GetCurrentProcessId() % 100000);
}

unsigned platform_start_program(const char *command_line)
{
    return WinExec(command_line, SW_SHOWNORMAL);
}

int platform_unzip(const char *source, const char *destination)
{
    return UNZIP(source, destination);
}

// ---- User interface

void platform_show_message(const char *text)
{
    MessageBoxA(nullptr, text, nullptr, MB_OK | MB_ICONSTOP);
}

void platform_hide_window(PlatformWindow window)
{
    if (window != nullptr)
        ShowWindow(static_cast<HWND>(window), SW_HIDE);
}

void platform_pump_one_message()
{
    MSG message;
    if (!PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE))
        return;
    if (message.message == WM_QUIT) {
        // The main loop must still see it.
        PostQuitMessage(int(message.wParam));
        return;
    }
    TranslateMessage(&message);
    DispatchMessageA(&message);
}

void platform_wait_for_message(unsigned milliseconds)
{
    MsgWaitForMultipleObjects(0, nullptr, FALSE, milliseconds, QS_ALLINPUT);
}

// ---- Time

uint32_t platform_milliseconds()
{
    return GetTickCount();
}
