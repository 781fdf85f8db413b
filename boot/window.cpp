// The bootstrap window: a popup without a title bar that shows header line 1
// of setup.inf, centred on the screen and kept above other windows, and that
// sequences the run through its two private messages (boot.h). The staging
// runs inside the handler of kWmBootStart, the cleanup inside the handler of
// kWmBootDone; the window is hidden by then and its destruction ends the
// program. No font is selected anywhere: the text is measured and drawn with
// the display context's default font, so that the size computed on
// WM_CREATE fits what WM_PAINT draws.
#include "boot/window.h"

#include <cstring>
#include <iterator>

#include "boot/boot.h"
#include "boot/boot_state.h"

namespace {

const char *window_text()
{
    return std::data(boot_state.window_text);
}

// The text's extent, widened by six title-bar buttons and heightened by
// four, centred on the screen (integer halves; a text wider than the screen
// gives a negative x), in the topmost band, without activating the window.
void on_create(HWND window)
{
    HDC context = GetDC(window);
    int button_width = GetSystemMetrics(SM_CXSIZE);
    int button_height = GetSystemMetrics(SM_CYSIZE);
    int screen_width = GetSystemMetrics(SM_CXSCREEN);
    int screen_height = GetSystemMetrics(SM_CYSCREEN);
    const char *text = window_text();
    int length = int(std::strlen(text));
    SIZE extent = {0, 0};
    GetTextExtentPoint32A(context, text, length, &extent);
    RECT rect = {0, 0, extent.cx, extent.cy};
    DrawTextA(context, text, length, &rect, DT_CALCRECT | DT_CENTER | DT_VCENTER);
    int width = rect.right + 6 * button_width;
    int height = rect.bottom + 4 * button_height;
    SetWindowPos(window, HWND_TOPMOST, screen_width / 2 - width / 2, screen_height / 2 - height / 2, width,
                 height, SWP_NOACTIVATE);
    ReleaseDC(window, context);
}

// The system keeps a sizable (WS_THICKFRAME) window between tracking sizes
// of its own, which on_create's size may leave on either side: a short text
// gives a window narrower than the least tracking width, and one wider than
// the screen a window wider than the largest, which the system would cut to
// about the screen's width while on_create's place stays, so that the text,
// centred in the cut window, would sit off the left of the screen. Opening
// both limits keeps the size exactly that of on_create.
void on_get_min_max_info(MINMAXINFO *limits)
{
    constexpr LONG kLargest = 32767;
    limits->ptMinTrackSize = {0, 0};
    limits->ptMaxTrackSize = {kLargest, kLargest};
}

// One line of text in the middle of the client area, in the button colours;
// the class brush (COLOR_BTNFACE) fills the rest.
void on_paint(HWND window)
{
    PAINTSTRUCT paint;
    HDC context = BeginPaint(window, &paint);
    RECT client;
    GetClientRect(window, &client);
    SetTextColor(context, GetSysColor(COLOR_BTNTEXT));
    SetBkColor(context, GetSysColor(COLOR_BTNFACE));
    DrawTextA(context, window_text(), -1, &client, DT_SINGLELINE | DT_CENTER | DT_VCENTER);
    EndPaint(window, &paint);
}

// After a failed run the window ends the run itself; after a launch the
// installer posts kWmBootDone when it is done.
void on_boot_start()
{
    if (stage_and_launch() == 0)
        PostMessageA(static_cast<HWND>(boot_state.boot_window), kWmBootDone, 0, 0);
}

void on_boot_done(HWND window)
{
    clean_up();
    DestroyWindow(window);
}

void on_destroy()
{
    PostQuitMessage(0);
}

}  // namespace

LRESULT CALLBACK boot_window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    switch (message) {
    case WM_CREATE:
        on_create(window);
        return 0;
    case WM_GETMINMAXINFO:
        on_get_min_max_info(reinterpret_cast<MINMAXINFO *>(lparam));
        return 0;
    case WM_PAINT:
        on_paint(window);
        return 0;
    case kWmBootStart:
        on_boot_start();
        return 0;
    case kWmBootDone:
        on_boot_done(window);
        return 0;
    case WM_DESTROY:
        on_destroy();
        return 0;
    default:
        return DefWindowProcA(window, message, wparam, lparam);
    }
}
