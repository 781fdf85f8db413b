// The bootstrapper's system interface (platform.h) on Win32, linked into
// KSBOOT16.EXE only. Only the W functions are used: every path, the
// environment and every text stays UTF-16 from the system to the system.
//
// Drives follow the C run-time's rules (_getdrive, _chdrive: 1 is A:, a
// drive change goes to that drive's remembered directory). Files are Win32
// handles, opened without translation; a PlatformFile holds the HANDLE, and
// INVALID_HANDLE_VALUE is kNoFile. Identities are the volume serial number
// and file index of GetFileInformationByHandle on a handle opened with
// FILE_FLAG_OPEN_REPARSE_POINT, so a link is seen as itself; deletion goes
// through that same handle (FileDispositionInfo), so what was checked is
// what is deleted. The private staging directory carries an explicit,
// protected access list (the token's user, SYSTEM, Administrators; full
// control, inherited by everything inside). The installer runs in a job
// object whose completion port tells when its last process has ended; the
// waits are on the handles of the job's processes and on messages. UNZIP
// is the import of KSPACK16.DLL, bound when the program is loaded; it
// takes narrow paths, which the staging keeps to ASCII names.
#include <windows.h>

#include <direct.h>
#include <ntsecapi.h>

#include <cstdint>

#include "boot/boot_state.h"
#include "boot/platform.h"
#include "boot/window.h"
#include "kspack16.h"

static_assert(sizeof(PlatformFile) == sizeof(HANDLE));

namespace {

constexpr DWORD kMostWaited = MAXIMUM_WAIT_OBJECTS - 1;  // process handles waited at once
constexpr DWORD kInputIdleWait = 30000;

// The installer's job and what the waits need of it.
struct InstallerJob {
    HANDLE job = nullptr;        // the job object, nullptr before the start
    HANDLE port = nullptr;       // its completion port
    HANDLE process = nullptr;    // the installer itself
    bool in_job = false;         // the installer was placed in the job
    bool emptied = false;        // the port told that no process is left
};

InstallerJob installer;
DWORD last_write_error = 0;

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

bool identity_of_handle(HANDLE handle, FileIdentity *identity)
{
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handle, &info))
        return false;
    if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
        return false;
    identity->volume = info.dwVolumeSerialNumber;
    identity->index = (uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return true;
}

// The object at path itself, never what a link points to.
HANDLE open_itself(const BootChar *path, DWORD access)
{
    return CreateFileW(as_wide(path), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

bool is_disk_full(DWORD error)
{
    return error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL;
}

// ---- The private access list

// The SID of the user this process runs as, in buffer.
bool copy_token_user(BYTE *buffer, DWORD size)
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return false;
    BYTE info[256];
    DWORD needed = 0;
    bool ok = GetTokenInformation(token, TokenUser, info, sizeof info, &needed) &&
              CopySid(size, buffer, reinterpret_cast<TOKEN_USER *>(info)->User.Sid);
    CloseHandle(token);
    return ok;
}

struct PrivateAccess {
    BYTE user[SECURITY_MAX_SID_SIZE];
    BYTE system[SECURITY_MAX_SID_SIZE];
    BYTE administrators[SECURITY_MAX_SID_SIZE];
    BYTE acl[1024];
    SECURITY_DESCRIPTOR descriptor;
};

bool add_full_control(ACL *acl, BYTE *sid)
{
    return AddAccessAllowedAceEx(acl, ACL_REVISION, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE, FILE_ALL_ACCESS,
                                 sid) != 0;
}

// A protected access list that grants full control to the user, SYSTEM
// and the administrators, and nothing to anyone else.
bool build_private_access(PrivateAccess *access)
{
    DWORD size = SECURITY_MAX_SID_SIZE;
    ACL *acl = reinterpret_cast<ACL *>(access->acl);
    if (!copy_token_user(access->user, sizeof access->user) ||
        !CreateWellKnownSid(WinLocalSystemSid, nullptr, access->system, &size))
        return false;
    size = SECURITY_MAX_SID_SIZE;
    if (!CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, access->administrators, &size) ||
        !InitializeAcl(acl, sizeof access->acl, ACL_REVISION))
        return false;
    if (!add_full_control(acl, access->user) || !add_full_control(acl, access->system) ||
        !add_full_control(acl, access->administrators))
        return false;
    return InitializeSecurityDescriptor(&access->descriptor, SECURITY_DESCRIPTOR_REVISION) &&
           SetSecurityDescriptorDacl(&access->descriptor, TRUE, acl, FALSE) &&
           SetSecurityDescriptorControl(&access->descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
}

// ---- The installer's job

// Takes the job's notices without waiting; the last process's end sets emptied.
void drain_job_port()
{
    DWORD code = 0;
    ULONG_PTR key = 0;
    OVERLAPPED *overlapped = nullptr;
    while (installer.port != nullptr && GetQueuedCompletionStatus(installer.port, &code, &key, &overlapped, 0))
        if (code == JOB_OBJECT_MSG_ACTIVE_PROCESS_ZERO)
            installer.emptied = true;
}

void create_job()
{
    installer.job = CreateJobObjectW(nullptr, nullptr);
    if (installer.job == nullptr)
        return;
    installer.port = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1);
    JOBOBJECT_ASSOCIATE_COMPLETION_PORT link = {installer.job, installer.port};
    if (installer.port != nullptr)
        SetInformationJobObject(installer.job, JobObjectAssociateCompletionPortInformation, &link, sizeof link);
}

// The job's processes, up to kMostWaited, opened for waiting; returns how
// many, or -1 when they cannot be listed.
long open_job_processes(HANDLE *handles)
{
    struct {
        JOBOBJECT_BASIC_PROCESS_ID_LIST list;
        ULONG_PTR more[kMostWaited];
    } ids = {};
    ids.list.NumberOfAssignedProcesses = kMostWaited + 1;
    if (!QueryInformationJobObject(installer.job, JobObjectBasicProcessIdList, &ids, sizeof ids, nullptr))
        return -1;
    DWORD count = 0;
    for (DWORD i = 0; i < ids.list.NumberOfProcessIdsInList && count < kMostWaited; ++i) {
        HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, DWORD(ids.list.ProcessIdList[i]));
        if (process != nullptr)
            handles[count++] = process;
    }
    return long(count);
}

}  // namespace

// ---- The program, drives and directories

bool platform_program_path(BootChar *buffer, size_t size)
{
    DWORD length = GetModuleFileNameW(nullptr, as_wide(buffer), clamp_to_dword(size));
    if (length == 0 || length >= size) {
        buffer[0] = 0;
        return false;
    }
    return true;
}

bool platform_full_path(const BootChar *path, BootChar *buffer, size_t size)
{
    buffer[0] = 0;
    if (path[0] == 0)
        return false;
    DWORD length = GetFullPathNameW(as_wide(path), clamp_to_dword(size), as_wide(buffer), nullptr);
    if (length == 0 || length >= size) {
        buffer[0] = 0;
        return false;
    }
    return true;
}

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

bool platform_current_directory(BootChar *buffer, size_t size)
{
    DWORD length = GetCurrentDirectoryW(clamp_to_dword(size), as_wide(buffer));
    if (length == 0 || length >= size) {
        buffer[0] = 0;
        return false;
    }
    return true;
}

bool platform_change_directory(const BootChar *path)
{
    return SetCurrentDirectoryW(as_wide(path)) != 0;
}

CreateResult platform_make_private_directory(const BootChar *path, FileIdentity *identity)
{
    PrivateAccess access;
    if (!build_private_access(&access))
        return CreateResult::failed;
    SECURITY_ATTRIBUTES attributes = {sizeof attributes, &access.descriptor, FALSE};
    if (!CreateDirectoryW(as_wide(path), &attributes))
        return GetLastError() == ERROR_ALREADY_EXISTS ? CreateResult::exists : CreateResult::failed;
    HANDLE directory = open_itself(path, FILE_READ_ATTRIBUTES);
    bool known = directory != INVALID_HANDLE_VALUE && identity_of_handle(directory, identity);
    if (directory != INVALID_HANDLE_VALUE)
        CloseHandle(directory);
    if (known)
        return CreateResult::created;
    RemoveDirectoryW(as_wide(path));
    return CreateResult::failed;
}

bool platform_remove_directory(const BootChar *path)
{
    return RemoveDirectoryW(as_wide(path)) != 0;
}

PathKind platform_path_kind(const BootChar *path)
{
    DWORD attributes = GetFileAttributesW(as_wide(path));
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

int64_t platform_free_space(const BootChar *directory)
{
    ULARGE_INTEGER available, total, total_free;
    // An empty removable drive must fail quietly, not ask for a disk.
    UINT previous_mode = SetErrorMode(SEM_FAILCRITICALERRORS);
    BOOL ok = GetDiskFreeSpaceExW(as_wide(directory), &available, &total, &total_free);
    SetErrorMode(previous_mode);
    if (!ok)
        return -1;
    constexpr uint64_t kLargest = uint64_t(INT64_MAX);
    return int64_t(available.QuadPart > kLargest ? kLargest : available.QuadPart);
}

bool platform_list_directory(const BootChar *directory, bool (*visit)(const BootChar *name, void *context),
                             void *context)
{
    BootChar pattern[kSetupBufferSize + 2];
    if (!text_copy(pattern, kSetupBufferSize + 2, directory) || !text_append(pattern, kSetupBufferSize + 2, u"*"))
        return false;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(as_wide(pattern), &found);
    if (search == INVALID_HANDLE_VALUE)
        return false;
    bool going = true;
    do {
        const BootChar *name = reinterpret_cast<const BootChar *>(found.cFileName);
        if (!text_equal(name, u".") && !text_equal(name, u".."))
            going = visit(name, context);
    } while (going && FindNextFileW(search, &found));
    FindClose(search);
    return true;
}

// ---- Files

PlatformFile platform_open_read(const BootChar *path)
{
    return file_of(CreateFileW(as_wide(path), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
}

PlatformFile platform_create_new(const BootChar *path, FileIdentity *identity, bool *exists)
{
    // CREATE_NEW fails on anything at the name, a link or junction included,
    // so nothing is ever written through one.
    HANDLE file = CreateFileW(as_wide(path), GENERIC_WRITE | GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    *exists = file == INVALID_HANDLE_VALUE && (GetLastError() == ERROR_FILE_EXISTS ||
                                               GetLastError() == ERROR_ALREADY_EXISTS);
    if (file == INVALID_HANDLE_VALUE)
        return kNoFile;
    if (identity_of_handle(file, identity))
        return file_of(file);
    CloseHandle(file);
    return kNoFile;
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
    if (!WriteFile(handle_of(file), buffer, clamp_to_dword(size), &count, nullptr))
        last_write_error = GetLastError();
    return long(count);
}

bool platform_close(PlatformFile file)
{
    if (CloseHandle(handle_of(file)))
        return true;
    last_write_error = GetLastError();
    return false;
}

bool platform_out_of_space()
{
    bool full = is_disk_full(last_write_error) || is_disk_full(GetLastError());
    last_write_error = 0;
    if (full)
        return true;
    // UNZIP reports a write error by its status alone: a staging directory
    // with (almost) nothing left free tells why.
    constexpr int64_t kNearlyFull = 65536;
    int64_t left = platform_free_space(boot_state.staging_dir);
    return left >= 0 && left < kNearlyFull;
}

bool platform_identity(const BootChar *path, FileIdentity *identity)
{
    HANDLE object = open_itself(path, FILE_READ_ATTRIBUTES);
    if (object == INVALID_HANDLE_VALUE)
        return false;
    bool known = identity_of_handle(object, identity);
    CloseHandle(object);
    return known;
}

bool platform_rename_new(const BootChar *from, const BootChar *to)
{
    return MoveFileExW(as_wide(from), as_wide(to), 0) != 0;
}

namespace {

DeleteResult delete_own(const BootChar *path, const FileIdentity &identity, bool directory)
{
    HANDLE object = open_itself(path, DELETE | FILE_READ_ATTRIBUTES);
    if (object == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
            return DeleteResult::missing;
        return DeleteResult::in_use;
    }
    FileIdentity found;
    if (!identity_of_handle(object, &found) || !same_identity(found, identity)) {
        CloseHandle(object);
        return DeleteResult::not_ours;
    }
    FILE_DISPOSITION_INFO disposition = {TRUE};
    BOOL deleted = SetFileInformationByHandle(object, FileDispositionInfo, &disposition, sizeof disposition);
    DWORD error = GetLastError();
    CloseHandle(object);
    if (deleted)
        return DeleteResult::deleted;
    return directory && error == ERROR_DIR_NOT_EMPTY ? DeleteResult::not_empty : DeleteResult::in_use;
}

}  // namespace

DeleteResult platform_delete_own_file(const BootChar *path, const FileIdentity &identity)
{
    return delete_own(path, identity, false);
}

DeleteResult platform_remove_own_directory(const BootChar *path, const FileIdentity &identity)
{
    BootChar directory[kSetupBufferSize];
    text_copy(directory, kSetupBufferSize, path);
    size_t length = text_length(directory);
    if (length > 3 && directory[length - 1] == u'\\')
        directory[length - 1] = 0;
    return delete_own(directory, identity, true);
}

// ---- Process and environment

long platform_get_environment(const BootChar *name, BootChar *buffer, size_t size)
{
    // A defined but empty variable also gives 0: only the error code tells
    // it from an undefined one.
    SetLastError(ERROR_SUCCESS);
    DWORD length = GetEnvironmentVariableW(as_wide(name), as_wide(buffer), clamp_to_dword(size));
    if (length == 0) {
        buffer[0] = 0;
        return GetLastError() == ERROR_ENVVAR_NOT_FOUND ? -1 : 0;
    }
    if (length < size)
        return long(length);
    // Too long for buffer: length is the size the whole value needs; only
    // its length matters, since such a value is refused.
    buffer[0] = 0;
    return long(length - 1);
}

bool platform_random(void *buffer, size_t size)
{
    return RtlGenRandom(buffer, ULONG(size)) != FALSE;
}

bool platform_start_installer(const BootChar *application, const BootChar *command_line,
                              const BootChar *directory)
{
    BootChar line[kSetupBufferSize];
    if (!text_copy(line, kSetupBufferSize, command_line))
        return false;
    create_job();
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_SHOWNORMAL;
    PROCESS_INFORMATION process = {};
    // Suspended until it is in the job, so that nothing it starts escapes.
    if (!CreateProcessW(as_wide(application), as_wide(line), nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr,
                        as_wide(directory), &startup, &process))
        return false;
    installer.in_job = installer.job != nullptr && AssignProcessToJobObject(installer.job, process.hProcess);
    installer.process = process.hProcess;
    ResumeThread(process.hThread);
    CloseHandle(process.hThread);
    WaitForInputIdle(process.hProcess, kInputIdleWait);
    return true;
}

int platform_job_processes()
{
    if (installer.process == nullptr)
        return 0;
    if (!installer.in_job)
        return WaitForSingleObject(installer.process, 0) == WAIT_TIMEOUT ? 1 : 0;
    drain_job_port();
    if (installer.emptied)
        return 0;
    JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting = {};
    if (!QueryInformationJobObject(installer.job, JobObjectBasicAccountingInformation, &accounting,
                                   sizeof accounting, nullptr))
        return 1;
    return int(accounting.ActiveProcesses);
}

int platform_unzip(const BootChar *source, const BootChar *destination)
{
    char narrow_source[kSetupBufferSize], narrow_destination[kSetupBufferSize];
    const BootChar *paths[2] = {source, destination};
    char *narrow[2] = {narrow_source, narrow_destination};
    for (int i = 0; i < 2; ++i) {
        size_t length = text_length(paths[i]);
        if (length >= kSetupBufferSize)
            return KSPACK_E_GENERIC;
        for (size_t j = 0; j <= length; ++j) {
            if (paths[i][j] >= 0x80)
                return KSPACK_E_GENERIC;
            narrow[i][j] = char(paths[i][j]);
        }
    }
    return UNZIP(narrow_source, narrow_destination);
}

// ---- User interface and waiting

void platform_show_message(const BootChar *text)
{
    MessageBoxW(nullptr, as_wide(text), nullptr, MB_OK | MB_ICONSTOP);
}

void platform_hide_window(PlatformWindow window)
{
    if (window != nullptr)
        ShowWindow(static_cast<HWND>(window), SW_HIDE);
}

void platform_destroy_window(PlatformWindow window)
{
    if (window != nullptr)
        DestroyWindow(static_cast<HWND>(window));
    else
        PostQuitMessage(boot_state.exit_status);
}

void platform_pump_one_message()
{
    MSG message;
    if (!PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
        return;
    if (message.message == WM_QUIT) {
        // The main loop must still see it.
        PostQuitMessage(int(message.wParam));
        return;
    }
    TranslateMessage(&message);
    DispatchMessageW(&message);
}

bool platform_dispatch_messages()
{
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message == WM_QUIT)
            return false;
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return true;
}

void platform_wait(unsigned milliseconds)
{
    HANDLE handles[kMostWaited];
    long count = 0;
    if (installer.in_job && platform_job_processes() > 0)
        count = open_job_processes(handles);
    else if (installer.process != nullptr && WaitForSingleObject(installer.process, 0) == WAIT_TIMEOUT)
        handles[count++] = installer.process;
    // Without the job's list (or handles to its processes) they cannot be
    // waited for one by one: the job's count is then looked at twice a second.
    if (count < 0 || (count == 0 && installer.in_job && platform_job_processes() > 0)) {
        count = 0;
        if (milliseconds > 500)
            milliseconds = 500;
    }
    MsgWaitForMultipleObjectsEx(DWORD(count), handles, milliseconds, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    for (long i = 0; i < count; ++i)
        if (handles[i] != installer.process)
            CloseHandle(handles[i]);
}

// ---- Time

uint32_t platform_milliseconds()
{
    return GetTickCount();
}
