/* boot_runner: starts a windowed program (KSBOOT16.EXE) under test, watches the
 * top-level windows of its process while it runs, answers its message boxes,
 * and reports what it saw on standard output, one line per event:
 *
 *   window class=C visible=V title=T       a window of the process, first seen
 *   shown class=C                          that window was later seen visible
 *   box caption=C owner=O icon=I buttons=B boot_visible=V text=T
 *                                          a message box, answered with OK;
 *                                          B lists the control ids of its
 *                                          buttons, comma-separated
 *   exit code=N                            the program's exit code (decimal)
 *   cpu ms=N                               the processor time it used (user and kernel)
 *   thread cpu ms=N                        the part of it its main thread used (under
 *                                          Wine the process also runs threads of Wine's own)
 *   timeout                                it did not end in time and was ended
 *
 * Usage: boot_runner [--set NAME=VALUE]... [--unset NAME]... [--timeout S]
 *                    [--show N] [--keep-boxes] PROGRAM
 * --set and --unset change the environment the program inherits; --show
 * gives the show state it is started with (default SW_SHOWNORMAL); with
 * --keep-boxes a box is reported but not answered. Titles and texts are
 * read with the W functions and printed in UTF-8; the arguments are taken
 * as wide strings, so paths and values may hold any character. Exit status:
 * 0 when the program ended by itself, 2 on a time-out, 3 when it could not
 * be started. */
#include <windows.h>

#include <shellapi.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define MAX_WINDOWS 64

typedef struct {
    HWND window;
    int shown;     /* seen visible */
    int answered;  /* a box that was answered */
} SeenWindow;

typedef struct {
    DWORD process;
    int keep_boxes;
    SeenWindow seen[MAX_WINDOWS];
    int count;
} Watch;

static Watch watch;

static SeenWindow *remember(HWND window, int *is_new)
{
    for (int i = 0; i < watch.count; ++i)
        if (watch.seen[i].window == window) {
            *is_new = 0;
            return &watch.seen[i];
        }
    *is_new = 1;
    if (watch.count == MAX_WINDOWS)
        return NULL;
    SeenWindow *entry = &watch.seen[watch.count++];
    entry->window = window;
    return entry;
}

static int boot_window_visible(void)
{
    for (int i = 0; i < watch.count; ++i) {
        char name[64] = "";
        GetClassNameA(watch.seen[i].window, name, sizeof name);
        if (strcmp(name, "BootClass") == 0 && IsWindowVisible(watch.seen[i].window))
            return 1;
    }
    return 0;
}

typedef struct {
    char text[1024];
    int icon;
    char buttons[64];  /* control ids, comma-separated */
} BoxContents;

static BOOL CALLBACK read_box_child(HWND child, LPARAM context)
{
    BoxContents *box = (BoxContents *)context;
    char name[64] = "", text[1024] = "";
    wchar_t wide[512] = L"";
    GetClassNameA(child, name, sizeof name);
    if (_stricmp(name, "Button") == 0 && IsWindowVisible(child)) {
        size_t used = strlen(box->buttons);
        snprintf(box->buttons + used, sizeof box->buttons - used, "%s%d", used ? "," : "", GetDlgCtrlID(child));
        return TRUE;
    }
    if (_stricmp(name, "Static") != 0)
        return TRUE;
    if ((GetWindowLongA(child, GWL_STYLE) & SS_TYPEMASK) == SS_ICON) {
        box->icon = 1;
        return TRUE;
    }
    GetWindowTextW(child, wide, 512);
    WideCharToMultiByte(CP_UTF8, 0, wide, -1, text, sizeof text, NULL, NULL);
    if (strlen(text) > strlen(box->text))
        strcpy(box->text, text);
    return TRUE;
}

static void take_events(void);

static void answer_box(HWND box, SeenWindow *entry)
{
    /* A show event of the bootstrap window that is still queued comes first. */
    take_events();
    BoxContents contents = {"", 0, ""};
    char caption[256] = "";
    GetWindowTextA(box, caption, sizeof caption);
    EnumChildWindows(box, read_box_child, (LPARAM)&contents);
    printf("box caption=%s owner=%d icon=%d buttons=%s boot_visible=%d text=%s\n", caption,
           GetWindow(box, GW_OWNER) != NULL, contents.icon, contents.buttons, boot_window_visible(), contents.text);
    fflush(stdout);
    entry->answered = 1;
    if (watch.keep_boxes)
        return;
    HWND ok = GetDlgItem(box, IDOK);
    PostMessageA(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), (LPARAM)ok);
}

/* Reports a top-level window of the program the first time it is seen, and
 * again when it is first seen visible (visible: seen so now, or told so by
 * a show event). */
static void look_at(HWND window, int visible)
{
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner != watch.process || GetAncestor(window, GA_PARENT) != GetDesktopWindow())
        return;
    int is_new;
    SeenWindow *entry = remember(window, &is_new);
    if (entry == NULL)
        return;
    char name[64] = "", title[2048] = "";
    GetClassNameA(window, name, sizeof name);
    visible = visible || IsWindowVisible(window);
    if (is_new) {
        wchar_t wide[512] = L"";
        GetWindowTextW(window, wide, 512);
        WideCharToMultiByte(CP_UTF8, 0, wide, -1, title, sizeof title, NULL, NULL);
        entry->shown = visible;
        printf("window class=%s visible=%d title=%s\n", name, visible, title);
        fflush(stdout);
    } else if (visible && !entry->shown) {
        entry->shown = 1;
        printf("shown class=%s\n", name);
        fflush(stdout);
    }
}

/* Message boxes that show, each answered (or only reported) once. */
static void answer_boxes(void)
{
    for (int i = 0; i < watch.count; ++i) {
        SeenWindow *entry = &watch.seen[i];
        char name[64] = "";
        GetClassNameA(entry->window, name, sizeof name);
        if (strcmp(name, "#32770") == 0 && IsWindowVisible(entry->window) && !entry->answered)
            answer_box(entry->window, entry);
    }
}

static BOOL CALLBACK look_at_window(HWND window, LPARAM unused)
{
    (void)unused;
    look_at(window, 0);
    return TRUE;
}

/* Windows that the program creates and shows are also told by events, so
 * that one shown and hidden again between two looks is not missed. */
static void CALLBACK window_event(HWINEVENTHOOK hook, DWORD event, HWND window, LONG object, LONG child,
                                  DWORD thread, DWORD time)
{
    (void)hook, (void)thread, (void)time;
    if (object == OBJID_WINDOW && child == CHILDID_SELF && IsWindow(window))
        look_at(window, event == EVENT_OBJECT_SHOW);
}

/* Runs the events and messages that have arrived for this thread. */
static void take_events(void)
{
    MSG message;
    while (PeekMessageA(&message, NULL, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
}

static int change_environment(const wchar_t *assignment)
{
    wchar_t name[256];
    const wchar_t *equals = wcschr(assignment, L'=');
    if (equals == NULL || equals == assignment || (size_t)(equals - assignment) >= 256)
        return 0;
    memcpy(name, assignment, (size_t)(equals - assignment) * sizeof(wchar_t));
    name[equals - assignment] = L'\0';
    return SetEnvironmentVariableW(name, equals + 1) != 0;
}

/* Processor time of a process (or with thread set, of a thread) in
 * milliseconds, user and kernel together. */
static unsigned long cpu_milliseconds(HANDLE process, int thread)
{
    FILETIME created, ended, kernel, user;
    if (!(thread ? GetThreadTimes(process, &created, &ended, &kernel, &user)
                 : GetProcessTimes(process, &created, &ended, &kernel, &user)))
        return 0;
    ULONGLONG total = ((ULONGLONG)kernel.dwHighDateTime << 32 | kernel.dwLowDateTime) +
                      ((ULONGLONG)user.dwHighDateTime << 32 | user.dwLowDateTime);
    return (unsigned long)(total / 10000);
}

int main(void)
{
    int argc = 0;
    wchar_t **argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    DWORD timeout_ms = 120000;
    WORD show_state = SW_SHOWNORMAL;
    int i = 1;
    for (; i < argc && wcsncmp(argv[i], L"--", 2) == 0; ++i) {
        if (wcscmp(argv[i], L"--set") == 0 && i + 1 < argc) {
            if (!change_environment(argv[++i]))
                return fprintf(stderr, "boot_runner: bad --set %ls\n", argv[i]), 3;
        } else if (wcscmp(argv[i], L"--unset") == 0 && i + 1 < argc) {
            SetEnvironmentVariableW(argv[++i], NULL);
        } else if (wcscmp(argv[i], L"--timeout") == 0 && i + 1 < argc) {
            timeout_ms = (DWORD)wcstoul(argv[++i], NULL, 10) * 1000;
        } else if (wcscmp(argv[i], L"--show") == 0 && i + 1 < argc) {
            show_state = (WORD)wcstoul(argv[++i], NULL, 10);
        } else if (wcscmp(argv[i], L"--keep-boxes") == 0) {
            watch.keep_boxes = 1;
        } else {
            return fprintf(stderr, "boot_runner: unknown option %ls\n", argv[i]), 3;
        }
    }
    if (i + 1 != argc)
        return fprintf(stderr, "usage: boot_runner [options] PROGRAM\n"), 3;

    wchar_t command_line[MAX_PATH + 3];
    _snwprintf(command_line, MAX_PATH + 3, L"\"%ls\"", argv[i]);
    command_line[MAX_PATH + 2] = L'\0';
    STARTUPINFOW startup;
    memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = show_state;
    PROCESS_INFORMATION process;
    /* Suspended until the event hook for its windows is in place. Under a
     * heavily loaded Wine a new process now and then dies while Wine itself
     * sets it up, before any of the program's code runs, and the start
     * fails with ERROR_INTERNAL_ERROR; that start is tried again, a few
     * times. Every other failure ends the run at once. */
    for (int attempt = 1;; ++attempt) {
        if (CreateProcessW(argv[i], command_line, NULL, NULL, FALSE, CREATE_SUSPENDED, NULL, NULL, &startup,
                           &process))
            break;
        DWORD error = GetLastError();
        if (error != ERROR_INTERNAL_ERROR || attempt == 3) {
            fprintf(stderr, "boot_runner: cannot start %ls (%lu)\n", argv[i], error);
            return 3;
        }
        fprintf(stderr, "boot_runner: start of %ls failed inside Wine (%lu), trying again\n", argv[i], error);
        Sleep(500);
    }
    watch.process = process.dwProcessId;

    SetWinEventHook(EVENT_OBJECT_CREATE, EVENT_OBJECT_SHOW, NULL, window_event, process.dwProcessId, 0,
                    WINEVENT_OUTOFCONTEXT);
    ResumeThread(process.hThread);
    DWORD start = GetTickCount();
    for (;;) {
        take_events();
        EnumWindows(look_at_window, 0);
        answer_boxes();
        DWORD woken = MsgWaitForMultipleObjects(1, &process.hProcess, FALSE, 10, QS_ALLINPUT);
        if (woken == WAIT_OBJECT_0) {
            take_events();
            break;
        }
        if (GetTickCount() - start > timeout_ms) {
            TerminateProcess(process.hProcess, 255);
            WaitForSingleObject(process.hProcess, 5000);
            printf("timeout\n");
            return 2;
        }
    }
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    printf("exit code=%lu\n", (unsigned long)code);
    printf("cpu ms=%lu\n", cpu_milliseconds(process.hProcess, 0));
    printf("thread cpu ms=%lu\n", cpu_milliseconds(process.hThread, 1));
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return 0;
}
