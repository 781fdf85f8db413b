/* sample_setup: the installer of the demo's sample media (scripts/demo).
 * KSBOOT16 starts it from the staging directory with the media directory as
 * its argument. It shows, in a window of its own, what it received: its
 * command line, where it runs from, the media directory, the bootstrap window
 * it found and the staged files with their sizes and first lines; it writes the same text to the file named
 * by KSPACK_SAMPLE_REPORT when that is set. After KSPACK_SAMPLE_SECONDS
 * seconds (default 6), or when the window is closed or a key is pressed, it
 * posts WM_BOOT_DONE to the bootstrap window and ends; the bootstrapper then
 * deletes the staged files. With KSPACK_HOLD_DIR set it first lets the demo
 * photograph the bootstrap window (hold_while_watched) and, once its own
 * window shows, creates "installer-shown" in that directory. */
#include <windows.h>

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "installer_side.h"

#define REPORT_SIZE 8192

static char report[REPORT_SIZE];
static size_t report_used;

static void add_line(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    int written = vsnprintf(report + report_used, REPORT_SIZE - report_used, format, args);
    va_end(args);
    if (written > 0)
        report_used += (size_t)written < REPORT_SIZE - report_used ? (size_t)written : REPORT_SIZE - report_used - 1;
}

/* The first line of a small text file, or "" when it is not text. */
static void first_line(const char *path, char *line, size_t size)
{
    line[0] = '\0';
    FILE *file = fopen(path, "rb");
    if (file == NULL)
        return;
    size_t n = fread(line, 1, size - 1, file);
    fclose(file);
    line[n] = '\0';
    for (size_t i = 0; i < n; ++i) {
        unsigned char c = (unsigned char)line[i];
        if (c == '\r' || c == '\n') {
            line[i] = '\0';
            break;
        }
        if (c < 32 && c != '\t') {
            line[0] = '\0';
            break;
        }
    }
}

static void describe_staged_file(const WIN32_FIND_DATAA *found, void *unused)
{
    (void)unused;
    char line[80];
    first_line(found->cFileName, line, sizeof line);
    add_line("  %-14s %9lu bytes%s%s%s\r\n", found->cFileName, (unsigned long)found->nFileSizeLow,
             line[0] ? "  \"" : "", line, line[0] ? "\"" : "");
}

static void describe_boot_window(HWND boot)
{
    if (boot == NULL) {
        add_line("Bootstrap window:   none found\r\n");
        return;
    }
    char title[300] = "";
    RECT rect;
    GetWindowTextA(boot, title, sizeof title);
    GetWindowRect(boot, &rect);
    add_line("Bootstrap window:   \"%s\" at %ld,%ld size %ldx%ld, %s\r\n", title, rect.left, rect.top,
             rect.right - rect.left, rect.bottom - rect.top, IsWindowVisible(boot) ? "shown" : "hidden");
}

static void describe_what_was_received(HWND boot)
{
    const char *command_line = GetCommandLineA();
    char module[MAX_PATH] = "", directory[MAX_PATH] = "";
    GetModuleFileNameA(NULL, module, sizeof module);
    GetCurrentDirectoryA(sizeof directory, directory);
    add_line("Command line:       %s\r\n", command_line);
    add_line("Running from:       %s\r\n", module);
    add_line("Current directory:  %s\r\n", directory);
    add_line("Media directory:    %s\r\n", media_directory_argument(command_line));
    describe_boot_window(boot);
    add_line("Staged files:\r\n");
    visit_staged_files(describe_staged_file, NULL);
}

static void write_report(void)
{
    char path[MAX_PATH];
    DWORD length = GetEnvironmentVariableA("KSPACK_SAMPLE_REPORT", path, sizeof path);
    if (length == 0 || length >= sizeof path)
        return;
    FILE *file = fopen(path, "wb");
    if (file == NULL)
        return;
    fwrite(report, 1, report_used, file);
    fclose(file);
}

static LRESULT CALLBACK sample_window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    switch (message) {
    case WM_PAINT: {
        PAINTSTRUCT paint;
        HDC context = BeginPaint(window, &paint);
        RECT client;
        GetClientRect(window, &client);
        InflateRect(&client, -12, -12);
        SelectObject(context, GetStockObject(ANSI_FIXED_FONT));
        SetBkMode(context, TRANSPARENT);
        DrawTextA(context, report, -1, &client, DT_LEFT | DT_NOPREFIX | DT_EXPANDTABS);
        EndPaint(window, &paint);
        return 0;
    }
    case WM_TIMER:
    case WM_KEYDOWN:
    case WM_LBUTTONDOWN:
        DestroyWindow(window);
        return 0;
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    default:
        return DefWindowProcA(window, message, wparam, lparam);
    }
}

static void show_sample_window(HINSTANCE instance, int show_state)
{
    WNDCLASSA window_class = {0};
    window_class.lpfnWndProc = sample_window_procedure;
    window_class.hInstance = instance;
    window_class.hCursor = LoadCursorA(NULL, (LPCSTR)IDC_ARROW);
    window_class.hbrBackground = (HBRUSH)(COLOR_WINDOW + 1);
    window_class.lpszClassName = "KspackSampleSetup";
    RegisterClassA(&window_class);
    HWND window = CreateWindowA("KspackSampleSetup", "kspack sample setup: what KSBOOT16 handed over",
                                WS_OVERLAPPEDWINDOW, 40, 40, 900, 420, NULL, NULL, instance, NULL);
    if (window == NULL)
        return;
    ShowWindow(window, show_state);
    UpdateWindow(window);
    char hold[MAX_PATH], marker[MAX_PATH + 20];
    DWORD length = GetEnvironmentVariableA("KSPACK_HOLD_DIR", hold, sizeof hold);
    if (length > 0 && length < sizeof hold) {
        snprintf(marker, sizeof marker, "%s\\installer-shown", hold);
        CloseHandle(CreateFileA(marker, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL));
    }
    char seconds[16];
    length = GetEnvironmentVariableA("KSPACK_SAMPLE_SECONDS", seconds, sizeof seconds);
    UINT delay = length > 0 && length < sizeof seconds ? (UINT)strtoul(seconds, NULL, 10) : 6;
    SetTimer(window, 1, delay * 1000, NULL);
    MSG message;
    while (GetMessageA(&message, NULL, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR command, int show_state)
{
    (void)previous, (void)command;
    HWND boot = find_boot_window();
    describe_what_was_received(boot);
    write_report();
    hold_while_watched(60000);
    show_sample_window(instance, show_state);
    if (boot != NULL)
        PostMessageA(boot, WM_BOOT_DONE, 0, 0);
    return 0;
}
