/* See installer_side.h. */
#include "installer_side.h"

#include <tlhelp32.h>

#include <stdio.h>
#include <string.h>

typedef struct {
    DWORD process;  /* whose window is wanted; 0 for any */
    HWND found;
} BootWindowSearch;

static DWORD parent_process_id(void)
{
    DWORD self = GetCurrentProcessId(), parent = 0;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return 0;
    PROCESSENTRY32 entry;
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32First(snapshot, &entry); more; more = Process32Next(snapshot, &entry)) {
        if (entry.th32ProcessID == self) {
            parent = entry.th32ParentProcessID;
            break;
        }
    }
    CloseHandle(snapshot);
    return parent;
}

static BOOL CALLBACK look_at_window(HWND window, LPARAM context)
{
    BootWindowSearch *search = (BootWindowSearch *)context;
    char name[32];
    if (GetClassNameA(window, name, sizeof name) == 0 || strcmp(name, "BootClass") != 0)
        return TRUE;
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (search->process != 0 && owner != search->process)
        return TRUE;
    search->found = window;
    return FALSE;
}

HWND find_boot_window(void)
{
    BootWindowSearch search = {parent_process_id(), NULL};
    if (search.process != 0)
        EnumWindows(look_at_window, (LPARAM)&search);
    if (search.found == NULL)
        search.found = FindWindowA("BootClass", NULL);
    return search.found;
}

const char *media_directory_argument(const char *command_line)
{
    const char *p = command_line;
    if (*p == '"') {
        const char *end = strchr(p + 1, '"');
        p = end ? end + 1 : p + strlen(p);
    } else {
        while (*p != '\0' && *p != ' ')
            ++p;
    }
    return *p == ' ' ? p + 1 : p;
}

SIZE expected_boot_window_size(HWND window, const wchar_t *text)
{
    HDC context = GetDC(window);
    SIZE extent = {0, 0};
    int length = (int)wcslen(text);
    GetTextExtentPoint32W(context, text, length, &extent);
    RECT rect = {0, 0, extent.cx, extent.cy};
    DrawTextW(context, text, length, &rect, DT_CALCRECT | DT_CENTER | DT_VCENTER | DT_NOPREFIX);
    ReleaseDC(window, context);
    SIZE size = {rect.right + 6 * GetSystemMetrics(SM_CXSIZE), rect.bottom + 4 * GetSystemMetrics(SM_CYSIZE)};
    return size;
}

static int file_exists(const char *path)
{
    return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES;
}

int hold_while_watched(DWORD timeout_ms)
{
    char directory[MAX_PATH], ready[MAX_PATH + 8], go[MAX_PATH + 8];
    DWORD length = GetEnvironmentVariableA("KSPACK_HOLD_DIR", directory, sizeof directory);
    if (length == 0 || length >= sizeof directory)
        return 0;
    snprintf(ready, sizeof ready, "%s\\ready", directory);
    snprintf(go, sizeof go, "%s\\go", directory);
    HANDLE marker = CreateFileA(ready, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (marker == INVALID_HANDLE_VALUE)
        return -1;
    CloseHandle(marker);
    for (DWORD waited = 0; waited < timeout_ms; waited += 20) {
        if (file_exists(go))
            return 1;
        Sleep(20);
    }
    return -1;
}

void reach_input_idle(DWORD milliseconds)
{
    MSG message;
    PeekMessageA(&message, NULL, 0, 0, PM_NOREMOVE);
    MsgWaitForMultipleObjects(0, NULL, FALSE, milliseconds, QS_ALLINPUT);
}

int wait_until_hidden(HWND window, DWORD timeout_ms)
{
    for (DWORD waited = 0; waited < timeout_ms; waited += 20) {
        if (!IsWindow(window) || !IsWindowVisible(window))
            return 1;
        MsgWaitForMultipleObjects(0, NULL, FALSE, 20, QS_ALLINPUT);
    }
    return 0;
}

void visit_staged_files(void (*visit)(const WIN32_FIND_DATAA *found, void *context), void *context)
{
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA("*", &found);
    if (search == INVALID_HANDLE_VALUE)
        return;
    do {
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            visit(&found, context);
    } while (FindNextFileA(search, &found));
    FindClose(search);
}
