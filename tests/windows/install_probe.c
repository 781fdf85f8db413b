/* install_probe: the installer that the bootstrapper tests put on their media.
 * Started by KSBOOT16 from the staging directory, it writes what it received
 * into the directory named by the environment variable KSPACK_PROBE_OUT:
 * report.txt (key=value lines: its command line, module path and current
 * directory, the show state it was started with, the TEMP it inherited, the
 * "BootClass" window of the bootstrapper that started it with its title,
 * process, styles, class style, place and size, the size the window's formula gives,
 * the screen, the tracking sizes, the button colours)
 * and a copy of every file of its current directory under staged\. With
 * KSPACK_HOLD_DIR set it first lets the test look at the still visible
 * bootstrap window (see hold_while_watched). It then reaches its input-idle
 * point, waits until the bootstrapper has hidden its window, and posts
 * WM_BOOT_DONE to it. The
 * report is renamed into place before the probe ends, and so before the
 * bootstrapper, which waits for that end, can finish its cleanup.
 *
 * What it does at the end is chosen by KSPACK_PROBE_MODE: "post" (the
 * default) posts WM_BOOT_DONE once; "post_twice" posts it, waits half a
 * second and posts it again while the cleanup runs; "send" sends it with
 * SendMessageW and reports how long the call took (send_ms); "none" posts
 * nothing; "close" posts WM_CLOSE instead; "endsession" sends
 * WM_QUERYENDSESSION and WM_ENDSESSION and reports which files are still
 * there when they return; KSPACK_PROBE_DELAY_MS delays
 * it (under Wine without a window manager, hiding a window takes the
 * bootstrapper two seconds, a message sent meanwhile waits for that, not
 * for its handler). With KSPACK_PROBE_HOLD naming a
 * staged file, that file is held open (no sharing of deletion) until the
 * probe ends. The report gives the current directory's access list in SDDL
 * (cwd_dacl) beside the probe's own user (user_sid), and the paths in
 * UTF-8 as the W functions give them (module_w, current_directory_w). */
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "installer_side.h"

static FILE *report;

static void note(const char *key, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    fprintf(report, "%s=", key);
    vfprintf(report, format, args);
    fputc('\n', report);
    va_end(args);
}

static void note_boot_window(HWND boot)
{
    char title[300] = "";
    GetWindowTextA(boot, title, sizeof title);
    RECT rect;
    GetWindowRect(boot, &rect);
    wchar_t wide_title[300] = L"";
    GetWindowTextW(boot, wide_title, 300);
    SIZE expected = expected_boot_window_size(boot, wide_title);
    DWORD owner = 0;
    GetWindowThreadProcessId(boot, &owner);
    note("boot_title", "%s", title);
    note("boot_process", "%lu", (unsigned long)owner);
    note("boot_visible_at_start", "%d", IsWindowVisible(boot) ? 1 : 0);
    note("boot_style", "0x%08lx", (unsigned long)GetWindowLongA(boot, GWL_STYLE));
    note("boot_exstyle", "0x%08lx", (unsigned long)GetWindowLongA(boot, GWL_EXSTYLE));
    note("boot_rect", "%ld,%ld,%ld,%ld", rect.left, rect.top, rect.right, rect.bottom);
    RECT client;
    GetClientRect(boot, &client);
    POINT corners[2] = {{client.left, client.top}, {client.right, client.bottom}};
    MapWindowPoints(boot, NULL, corners, 2);
    note("boot_client", "%ld,%ld,%ld,%ld", corners[0].x, corners[0].y, corners[1].x, corners[1].y);
    note("expected_size", "%ld,%ld", expected.cx, expected.cy);
    note("screen", "%d,%d", GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN));
    note("min_track", "%d,%d", GetSystemMetrics(SM_CXMINTRACK), GetSystemMetrics(SM_CYMINTRACK));
    note("max_track", "%d,%d", GetSystemMetrics(SM_CXMAXTRACK), GetSystemMetrics(SM_CYMAXTRACK));
    /* Of another process's class Wine gives the style; the brush (the face
     * colour) shows in the screenshot test instead. */
    note("class_style", "0x%lx", (unsigned long)GetClassLongPtrA(boot, GCL_STYLE));
    note("face_colour", "0x%06lx", (unsigned long)GetSysColor(COLOR_BTNFACE));
    note("text_colour", "0x%06lx", (unsigned long)GetSysColor(COLOR_BTNTEXT));
}

static void copy_staged_file(const WIN32_FIND_DATAA *found, void *context)
{
    char target[MAX_PATH * 2];
    snprintf(target, sizeof target, "%s\\staged\\%s", (const char *)context, found->cFileName);
    note("staged_file", "%s %d", found->cFileName, CopyFileA(found->cFileName, target, FALSE) ? 1 : 0);
}

/* Copies every plain file of the current directory to out\staged\. */
static void copy_staged_files(const char *out)
{
    char target[MAX_PATH * 2];
    snprintf(target, sizeof target, "%s\\staged", out);
    CreateDirectoryA(target, NULL);
    visit_staged_files(copy_staged_file, (void *)out);
}

/* With KSPACK_PROBE_LINGER_MS set, the probe keeps running that long after
 * posting WM_BOOT_DONE and then writes lingered.txt: whether its own file was
 * still there, that is whether the bootstrapper waited for it to end. */
static void linger_after_posting(const char *out, const char *module)
{
    char value[16], path[MAX_PATH * 2];
    DWORD length = GetEnvironmentVariableA("KSPACK_PROBE_LINGER_MS", value, sizeof value);
    if (length == 0 || length >= sizeof value)
        return;
    Sleep((DWORD)strtoul(value, NULL, 10));
    snprintf(path, sizeof path, "%s\\lingered.txt", out);
    FILE *file = fopen(path, "w");
    if (file == NULL)
        return;
    fprintf(file, "own_file_present=%d\n", GetFileAttributesA(module) != INVALID_FILE_ATTRIBUTES);
    fclose(file);
}

/* The UTF-8 form of a wide text, into buffer. */
static const char *utf8(const wchar_t *text, char *buffer, int size)
{
    if (WideCharToMultiByte(CP_UTF8, 0, text, -1, buffer, size, NULL, NULL) == 0)
        buffer[0] = '\0';
    return buffer;
}

/* The access list of the current directory and the user of this process. */
static void note_access(void)
{
    char text[4096];
    PSECURITY_DESCRIPTOR descriptor = NULL;
    PACL dacl = NULL;
    wchar_t *sddl = NULL;
    if (GetNamedSecurityInfoW(L".", SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, NULL, NULL, &dacl, NULL,
                              &descriptor) == ERROR_SUCCESS &&
        ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION,
                                                             &sddl, NULL)) {
        note("cwd_dacl", "%s", utf8(sddl, text, sizeof text));
        LocalFree(sddl);
    } else {
        note("cwd_dacl", "unreadable %lu", (unsigned long)GetLastError());
    }
    if (descriptor != NULL)
        LocalFree(descriptor);
    HANDLE token = NULL;
    BYTE info[256];
    DWORD needed = 0;
    wchar_t *sid = NULL;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token) &&
        GetTokenInformation(token, TokenUser, info, sizeof info, &needed) &&
        ConvertSidToStringSidW(((TOKEN_USER *)info)->User.Sid, &sid)) {
        note("user_sid", "%s", utf8(sid, text, sizeof text));
        LocalFree(sid);
    }
    if (token != NULL)
        CloseHandle(token);
}

/* KSPACK_PROBE_HOLD: a staged file held open, so that it cannot be deleted. */
static HANDLE hold_staged_file(void)
{
    wchar_t name[MAX_PATH];
    DWORD length = GetEnvironmentVariableW(L"KSPACK_PROBE_HOLD", name, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return INVALID_HANDLE_VALUE;
    HANDLE held = CreateFileW(name, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    note("held_file", "%d", held != INVALID_HANDLE_VALUE);
    return held;
}

/* The end of the installation, as KSPACK_PROBE_MODE asks. */
static void finish(HWND boot)
{
    char mode[32] = "post";
    GetEnvironmentVariableA("KSPACK_PROBE_MODE", mode, sizeof mode);
    note("mode", "%s", mode);
    char delay[16] = "";
    if (GetEnvironmentVariableA("KSPACK_PROBE_DELAY_MS", delay, sizeof delay) > 0)
        Sleep((DWORD)strtoul(delay, NULL, 10));
    if (strcmp(mode, "none") == 0)
        return;
    if (strcmp(mode, "endsession") == 0) {
        DWORD_PTR answer = 0;
        SendMessageTimeoutW(boot, WM_QUERYENDSESSION, 0, 0, SMTO_NORMAL, 60000, &answer);
        note("query_answer", "%d", answer != 0 ? 1 : 0);
        SendMessageTimeoutW(boot, WM_ENDSESSION, TRUE, 0, SMTO_NORMAL, 60000, &answer);
        note("data_after_endsession", "%d", GetFileAttributesW(L"DATA.BIN") != INVALID_FILE_ATTRIBUTES);
        wchar_t own[MAX_PATH] = L"";
        GetModuleFileNameW(NULL, own, MAX_PATH);
        note("own_after_endsession", "%d", GetFileAttributesW(own) != INVALID_FILE_ATTRIBUTES);
        return;
    }
    if (strcmp(mode, "close") == 0) {
        note("posted", "%d", PostMessageW(boot, WM_CLOSE, 0, 0) ? 1 : 0);
        return;
    }
    if (strcmp(mode, "send") == 0) {
        DWORD start = GetTickCount();
        DWORD_PTR result = 0;
        LRESULT sent = SendMessageTimeoutW(boot, WM_BOOT_DONE, 0, 0, SMTO_NORMAL, 120000, &result);
        note("posted", "%d", sent != 0 ? 1 : 0);
        note("send_ms", "%lu", (unsigned long)(GetTickCount() - start));
        return;
    }
    note("posted", "%d", PostMessageW(boot, WM_BOOT_DONE, 0, 0) ? 1 : 0);
    if (strcmp(mode, "post_twice") == 0) {
        Sleep(500);
        note("posted_again", "%d", PostMessageW(boot, WM_BOOT_DONE, 0, 0) ? 1 : 0);
    }
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR command, int show)
{
    (void)instance, (void)previous, (void)command;
    char out[MAX_PATH], path[MAX_PATH * 2], final_path[MAX_PATH * 2];
    DWORD length = GetEnvironmentVariableA("KSPACK_PROBE_OUT", out, sizeof out);
    if (length == 0 || length >= sizeof out)
        return 2;
    snprintf(path, sizeof path, "%s\\report.tmp", out);
    snprintf(final_path, sizeof final_path, "%s\\report.txt", out);
    report = fopen(path, "w");
    if (report == NULL)
        return 2;

    const char *command_line = GetCommandLineA();
    note("command_line", "%s", command_line);
    note("media_argument", "%s", media_directory_argument(command_line));
    char module[MAX_PATH] = "", directory[MAX_PATH] = "";
    GetModuleFileNameA(NULL, module, sizeof module);
    GetCurrentDirectoryA(sizeof directory, directory);
    char temp[MAX_PATH] = "";
    note("TEMP", "%s", GetEnvironmentVariableA("TEMP", temp, sizeof temp) < sizeof temp ? temp : "");
    note("module", "%s", module);
    note("current_directory", "%s", directory);
    note("show_state", "%d", show);
    wchar_t wide[MAX_PATH];
    char text[MAX_PATH * 4];
    GetModuleFileNameW(NULL, wide, MAX_PATH);
    note("module_w", "%s", utf8(wide, text, sizeof text));
    GetCurrentDirectoryW(MAX_PATH, wide);
    note("current_directory_w", "%s", utf8(wide, text, sizeof text));
    note("command_line_w", "%s", utf8(GetCommandLineW(), text, sizeof text));
    note_access();
    copy_staged_files(out);
    HANDLE held = hold_staged_file();

    HWND boot = find_boot_window();
    note("boot_window", "%s", boot ? "found" : "missing");
    if (boot != NULL)
        note_boot_window(boot);
    note("held", "%d", hold_while_watched(60000));
    reach_input_idle(200);
    if (boot != NULL) {
        note("boot_hidden_after_start", "%d", wait_until_hidden(boot, 60000));
        finish(boot);
    }
    fclose(report);
    MoveFileExA(path, final_path, MOVEFILE_REPLACE_EXISTING);
    linger_after_posting(out, module);
    if (held != INVALID_HANDLE_VALUE)
        CloseHandle(held);
    return 0;
}
