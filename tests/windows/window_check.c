/* window_check: a Win32 program that opens a real window, shows it, posts
 * itself a private message, and ends through its message loop. It checks that
 * the Wine harness gives windowed programs a working display (its own Xvfb),
 * as the bootstrapper's window tests need. Exit status 0 when the window was
 * created and the posted message came back through the loop, 1 otherwise. */
#include <windows.h>

#include <stdio.h>

#define WM_CHECK_START (WM_USER + 1)

static int message_seen = 0;

static LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    switch (message) {
    case WM_CHECK_START:
        message_seen = 1;
        DestroyWindow(window);
        return 0;
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    default:
        return DefWindowProcA(window, message, wparam, lparam);
    }
}

int main(void)
{
    HINSTANCE instance = GetModuleHandleA(NULL);
    WNDCLASSA window_class = {0};
    window_class.lpfnWndProc = window_procedure;
    window_class.hInstance = instance;
    window_class.hCursor = LoadCursorA(NULL, (LPCSTR)IDC_ARROW);
    window_class.hbrBackground = (HBRUSH)(COLOR_WINDOW + 1);
    window_class.lpszClassName = "KspackCheckClass";
    if (!RegisterClassA(&window_class)) {
        fprintf(stderr, "window_check: RegisterClass failed (%lu)\n", GetLastError());
        return 1;
    }
    HWND window = CreateWindowExA(0, "KspackCheckClass", "kspack window check", WS_OVERLAPPEDWINDOW,
                                  CW_USEDEFAULT, CW_USEDEFAULT, 320, 120, NULL, NULL, instance, NULL);
    if (window == NULL) {
        fprintf(stderr, "window_check: CreateWindow failed (%lu)\n", GetLastError());
        return 1;
    }
    ShowWindow(window, SW_SHOWNORMAL);
    UpdateWindow(window);
    if (!IsWindowVisible(window)) {
        fprintf(stderr, "window_check: the window is not visible\n");
        return 1;
    }
    PostMessageA(window, WM_CHECK_START, 0, 0);
    MSG message;
    while (GetMessageA(&message, NULL, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
    if (!message_seen) {
        fprintf(stderr, "window_check: the posted message never arrived\n");
        return 1;
    }
    printf("window_check: window shown and message loop ran\n");
    return 0;
}
